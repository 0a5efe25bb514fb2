/*
 * Opens with a spinner, asks the server about one model and puts the details or the failure in the
 * spinner's place. The constructor builds the frame and calls load(), which starts the fetch()
 * coroutine; that ends in showDetails() or showError(), and both emit loadFinished() last. The
 * coroutine stands outside the class and holds only guarded pointers and copies, so it can outlast
 * the dialog.
 */
#include "library/views/ModelDetailsView.h"

#include "client/Friendly.h"
#include "core/views/BusyIndicator.h"
#include "core/views/Style.h"
#include "engine/EngineManager.h"
#include "library/ModelLists.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

namespace {

// Everything is passed by value because the coroutine goes on after its caller has returned, when
// references could dangle. The QPointers turn null once their objects are destroyed, so both are
// tested after the wait.
QCoro::Task<> fetch(QPointer<ModelDetailsView> view, QPointer<EngineManager> engine,
                    EngineEndpoint endpoint, QString model) {
    auto answer = co_await ModelLists::details(endpoint, model);
    if (!view)
        co_return; // the dialog was closed meanwhile
    if (answer) {
        view->showDetails(*answer);
        co_return;
    }
    // A server elsewhere is named; the plain words speak of our own engine.
    const bool elsewhere = engine && endpoint.isRemote() && engine->endpoint() == endpoint;
    // The engine may be gone, or set to another server, by the time the answer comes. The endpoint
    // asked then no longer matches, and the plain words are used.
    view->showError(elsewhere ? engine->failureText(answer.error())
                              : Friendly::message(answer.error()));
}

} // namespace

ModelDetailsView::ModelDetailsView(EngineManager &engine, const QString &model, QWidget *parent)
    : QDialog(parent)
    , name_(model)
    , engine_(&engine) {
    setObjectName(QStringLiteral("modelDetails"));
    setWindowTitle(model);
    setFixedSize(520, 460);
    setModal(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto *title = Style::label(model, Style::title2(), this);
    title->setObjectName(QStringLiteral("detailsName"));
    Style::selectable(title);
    column->addWidget(title);

    body_ = new QVBoxLayout;
    body_->setSpacing(0);
    spinner_ = new BusyIndicator(this);
    spinner_->setObjectName(QStringLiteral("detailsSpinner"));
    spinner_->setAccessibleName(tr("Loading"));
    spinner_->setFixedSize(120, 8);
    body_->addWidget(spinner_, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    column->addLayout(body_, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("closeDetails"));
    close->setAccessibleName(close->text());
    // Makes Enter press Close.
    close->setDefault(true);
    close->setAutoDefault(true);
    buttons->addWidget(close);
    column->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // Comes last because the answer works on body_ and spinner_, which must exist by then.
    load(engine.endpoint());
}

void ModelDetailsView::load(const EngineEndpoint &endpoint) {
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    fetch(QPointer<ModelDetailsView>(this), engine_, endpoint, name_);
}

// Counts graphemes, not QChars. For "e" plus a combining accent plus "a", a count of 1 moves to
// boundary 2 and returns both halves of the accented letter. With a count of 5 the boundaries run
// out and the whole text comes back, as it does for an empty text.
QString ModelDetailsView::firstCharacters(const QString &text, int count) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count) {
        if (graphemes.toNextBoundary() < 0)
            return text;
        ++seen;
    }
    return text.left(graphemes.position());
}

QLabel *ModelDetailsView::row(QVBoxLayout *column, const QString &label, const QString &value,
                              const QString &objectName) {
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    auto *key = Style::label(label, font());
    key->setObjectName(objectName + QStringLiteral("Label"));
    // Each row is a layout of its own, so a fixed key width is what lines the values up in one
    // column.
    key->setFixedWidth(120);
    key->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Style::secondary(key);
    line->addWidget(key, 0, Qt::AlignTop);
    auto *text = Style::label(value, font());
    text->setObjectName(objectName);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Style::selectable(text);
    line->addWidget(text, 1, Qt::AlignTop);
    // The labels were made without a parent; joining the column of a widget gives them one, which
    // then owns them.
    column->addLayout(line);
    return text;
}

void ModelDetailsView::showDetails(const ModelDetails &d) {
    loaded_ = d;
    failure_.reset();
    spinner_->hide();
    if (errorLabel_)
        errorLabel_->hide();
    // Lets this method run again: the earlier page goes with all its labels and leaves the layout.
    // On the first call the pointer is null and delete does nothing.
    delete scroll_;

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("detailsScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll_);
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    row(column, tr("Family"), d.family, QStringLiteral("detailsFamily"));
    row(column, tr("Parameters"), d.parameterSize, QStringLiteral("detailsParameterSize"));
    row(column, tr("Quantization"), d.quantization, QStringLiteral("detailsQuantization"));
    // An unknown length leaves the value empty but keeps the row. The two sections further down
    // are left out, heading included, when they have no text.
    row(column, tr("Context length"),
        d.contextLength ? tr("%n token(s)", nullptr, int(*d.contextLength)) : QString(),
        QStringLiteral("detailsContextLength"));
    row(column, tr("Capabilities"), d.capabilities.join(QStringLiteral(", ")),
        QStringLiteral("detailsCapabilities"));

    if (!d.parameters.isEmpty()) {
        auto *heading = Style::label(tr("Default settings"), Style::headline());
        heading->setObjectName(QStringLiteral("detailsDefaultsHeading"));
        column->addWidget(heading);
        auto *text = Style::label(d.parameters, Style::monoCaption());
        text->setObjectName(QStringLiteral("detailsDefaults"));
        Style::selectable(text);
        column->addWidget(text);
    }
    if (!d.license.isEmpty()) {
        auto *heading = Style::label(tr("License"), Style::headline());
        heading->setObjectName(QStringLiteral("detailsLicenseHeading"));
        column->addWidget(heading);
        auto *text = Style::label(firstCharacters(d.license, licenseLimit), Style::caption());
        text->setObjectName(QStringLiteral("detailsLicense"));
        Style::selectable(text);
        column->addWidget(text);
    }
    // Takes up the spare height, so a short page stays at the top instead of spreading out.
    column->addStretch(1);
    // The scroll area now owns the content, which is why deleting scroll_ is enough to clear a
    // page.
    scroll_->setWidget(content);
    body_->addWidget(scroll_, 1);
    // Shown now rather than by the layout's queued show, so the answer is on screen when
    // loadFinished says so.
    scroll_->show();
    emit loadFinished();
}

void ModelDetailsView::showError(const QString &text) {
    failure_ = text;
    spinner_->hide();
    // The label is made at the first failure and reused for later ones, so repeated errors do not
    // pile up in the layout.
    if (!errorLabel_) {
        errorLabel_ = Style::label({}, font(), this);
        errorLabel_->setObjectName(QStringLiteral("detailsError"));
        errorLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        Style::tint(errorLabel_, Style::red());
        Style::selectable(errorLabel_);
        body_->addWidget(errorLabel_, 1, Qt::AlignTop);
    }
    errorLabel_->setText(text);
    errorLabel_->show();
    emit loadFinished();
}
