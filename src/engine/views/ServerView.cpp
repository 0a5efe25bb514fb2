#include "engine/views/ServerView.h"

#include "app/AppState.h"
#include "core/views/Card.h"
#include "core/views/ProminentButton.h"
#include "core/views/StatusDot.h"
#include "core/views/Style.h"
#include "core/views/Switch.h"
#include "engine/views/EngineChoice.h"
#include "engine/views/StateColor.h"
#include "library/views/EngineInstallView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

QPushButton *button(const QString &text, const QString &name, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    return b;
}

} // namespace

ServerView::ServerView(AppState &app, EngineManager &engine, QWidget *parent)
    : QScrollArea(parent)
    , app(app)
    , engine(engine) {
    setObjectName(QStringLiteral("serverView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("serverPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto *title = Style::label(QStringLiteral("Server"), Style::title(), page);
    title->setObjectName(QStringLiteral("serverTitle"));
    column->addWidget(title);

    // Status.
    QVBoxLayout *status = nullptr;
    column->addWidget(section(QStringLiteral("Status"), QStringLiteral("statusSection"), status));
    auto *stateRow = new QHBoxLayout;
    stateRow->setSpacing(8);
    dot = new StatusDot(12, page);
    dot->setObjectName(QStringLiteral("serverStateDot"));
    stateRow->addWidget(dot);
    stateLabel = Style::label({}, Style::headline(), page);
    stateLabel->setObjectName(QStringLiteral("serverStateLabel"));
    stateLabel->setWordWrap(false);
    stateRow->addWidget(stateLabel);
    stateRow->addStretch(1);
    stopButton = button(QStringLiteral("Stop server"), QStringLiteral("stopServer"), page);
    stateRow->addWidget(stopButton);
    startButton = new ProminentButton(QStringLiteral("Start server"), page);
    startButton->setObjectName(QStringLiteral("startServer"));
    stateRow->addWidget(startButton);
    status->addLayout(stateRow);
    connect(stopButton, &QPushButton::clicked, this, [this] { this->app.setServer(false); });
    connect(startButton, &QPushButton::clicked, this, [this] { this->app.setServer(true); });

    failure = Style::label({}, font(), page);
    failure->setObjectName(QStringLiteral("failureMessage"));
    Style::tint(failure, Style::red());
    Style::selectable(failure);
    status->addWidget(failure);
    anotherPort =
        button(QStringLiteral("Use another port"), QStringLiteral("useAnotherPort"), page);
    status->addWidget(anotherPort, 0, Qt::AlignLeft);
    connect(anotherPort, &QPushButton::clicked, this, [this] { this->engine.useAnotherPort(); });

    addressRow = new QWidget(page);
    addressRow->setObjectName(QStringLiteral("addressRow"));
    auto *addressLine = new QHBoxLayout(addressRow);
    addressLine->setContentsMargins(0, 0, 0, 0);
    addressLine->setSpacing(8);
    addressText = new QLabel(addressRow);
    addressText->setObjectName(QStringLiteral("addressText"));
    addressText->setFont(Style::monoBody());
    Style::selectable(addressText);
    addressLine->addWidget(addressText);
    auto *copy = button(QStringLiteral("Copy"), QStringLiteral("copyServerAddress"), addressRow);
    addressLine->addWidget(copy);
    addressLine->addStretch(1);
    status->addWidget(addressRow);
    connect(copy, &QPushButton::clicked, this, [this] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(this->engine.address());
    });
    addressNote = Style::label(
        QStringLiteral("Other tools on this computer can use this address as their Ollama URL."),
        Style::caption(), page);
    addressNote->setObjectName(QStringLiteral("addressNote"));
    Style::secondary(addressNote);
    status->addWidget(addressNote);

    // Engine (Ollama).
    QVBoxLayout *program = nullptr;
    column->addWidget(
        section(QStringLiteral("Engine (Ollama)"), QStringLiteral("engineSection"), program));
    foundAt = Style::label({}, Style::callout(), page);
    foundAt->setObjectName(QStringLiteral("enginePathText"));
    Style::selectable(foundAt);
    program->addWidget(foundAt);
    version = Style::label({}, Style::caption(), page);
    version->setObjectName(QStringLiteral("engineVersionText"));
    Style::secondary(version);
    program->addWidget(version);
    notFound = Style::label(QStringLiteral("Ollama was not found on this computer."), font(), page);
    notFound->setObjectName(QStringLiteral("engineNotFound"));
    program->addWidget(notFound);
    installPanel = new EngineInstallView(engine, page);
    program->addWidget(installPanel);
    engineButtons = new QWidget(page);
    engineButtons->setObjectName(QStringLiteral("engineButtons"));
    auto *buttonRow = new QHBoxLayout(engineButtons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    auto *reinstall = button(QStringLiteral("Reinstall the latest Ollama"),
                             QStringLiteral("reinstallEngine"), engineButtons);
    buttonRow->addWidget(reinstall);
    auto *another =
        button(QStringLiteral("Choose another…"), QStringLiteral("chooseAnother"), engineButtons);
    buttonRow->addWidget(another);
    buttonRow->addStretch(1);
    program->addWidget(engineButtons);
    connect(reinstall, &QPushButton::clicked, this, [this] { this->engine.installLatest(); });
    connect(another, &QPushButton::clicked, this,
            [this] { EngineChoice::chooseManually(window(), this->engine); });
    engineError = Style::label({}, Style::caption(), page);
    engineError->setObjectName(QStringLiteral("engineInstallError"));
    Style::tint(engineError, Style::red());
    Style::selectable(engineError);
    program->addWidget(engineError);

    // Network.
    QVBoxLayout *network = nullptr;
    column->addWidget(
        section(QStringLiteral("Network"), QStringLiteral("networkSection"), network));
    shareSwitch = new Switch(QStringLiteral("Share on my network"), page);
    shareSwitch->setObjectName(QStringLiteral("shareSwitch"));
    shareSwitch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    network->addWidget(shareSwitch);
    connect(shareSwitch, &Switch::clicked, this, &ServerView::shareClicked);
    shareNote = Style::label({}, Style::caption(), page);
    shareNote->setObjectName(QStringLiteral("shareNote"));
    Style::secondary(shareNote);
    network->addWidget(shareNote);

    // Details.
    QVBoxLayout *details = nullptr;
    column->addWidget(
        section(QStringLiteral("Details"), QStringLiteral("detailsSection"), details));
    noOutput = Style::label(QStringLiteral("No output yet."), Style::caption(), page);
    noOutput->setObjectName(QStringLiteral("noOutput"));
    Style::secondary(noOutput);
    details->addWidget(noOutput);
    log = new QPlainTextEdit(page);
    log->setObjectName(QStringLiteral("logView"));
    log->setAccessibleName(QStringLiteral("Engine output"));
    log->setReadOnly(true);
    log->setFont(Style::monoCaption());
    log->setFixedHeight(160);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    log->setFrameShape(QFrame::NoFrame);
    log->setBackgroundVisible(false);
    log->viewport()->setAutoFillBackground(false);
    details->addWidget(log);

    column->addStretch(1);
    setWidget(page);

    for (auto signal : {&EngineManager::stateChanged, &EngineManager::enginePathChanged,
                        &EngineManager::engineVersionChanged, &EngineManager::installChanged,
                        &EngineManager::installErrorChanged, &EngineManager::portConflictChanged,
                        &EngineManager::portChanged, &EngineManager::shareOnNetworkChanged})
        connect(&engine, signal, this, &ServerView::refresh);
    connect(&engine, &EngineManager::logLinesChanged, this, &ServerView::refreshLog);
    refresh();
    refreshLog();
}

Card *ServerView::section(const QString &title, const QString &name, QVBoxLayout *&content) {
    auto *card = new Card(0.08);
    card->setObjectName(name);
    content = new QVBoxLayout(card);
    content->setContentsMargins(12, 12, 12, 12);
    content->setSpacing(8);
    auto *heading = Style::label(title, Style::headline(), card);
    heading->setObjectName(name + QStringLiteral("Title"));
    content->addWidget(heading);
    return card;
}

void ServerView::refresh() {
    using Kind = EngineManager::State::Kind;
    const auto state = engine.state();
    const bool on = engine.isOn();
    const bool known = engine.enginePath().has_value();

    dot->setColor(EngineViews::stateColor(state.kind));
    dot->setAccessibleName(state.word());
    stateLabel->setText(state.word());
    stopButton->setVisible(on);
    startButton->setVisible(!on);
    startButton->setEnabled(known);

    const bool failed = state.kind == Kind::failed;
    failure->setText(state.message);
    failure->setVisible(failed);
    anotherPort->setVisible(failed && engine.portConflict());

    const bool running = state.kind == Kind::running;
    addressText->setText(engine.address());
    addressRow->setVisible(running);
    addressNote->setVisible(running);

    const bool installing = engine.install().has_value();
    foundAt->setVisible(known);
    foundAt->setText(QStringLiteral("Found at ") + engine.enginePath().value_or(QString()));
    version->setVisible(known && !engine.engineVersion().isEmpty());
    version->setText(QStringLiteral("Version ") + engine.engineVersion());
    notFound->setVisible(!known);
    // Without a program the panel offers installing; with one it only shows a reinstall.
    installPanel->setVisible(!known || installing);
    engineButtons->setVisible(known && !installing);
    const auto error = engine.installError();
    engineError->setText(error.value_or(QString()));
    engineError->setVisible(known && !installing && error.has_value());

    shareSwitch->setChecked(engine.shareOnNetwork());
    shareNote->setText(QStringLiteral("Off by default. When on, the server listens on all network "
                                      "interfaces (0.0.0.0:") +
                       QString::number(engine.port()) +
                       QStringLiteral(") and anyone on your network could use it."));
}

void ServerView::refreshLog() {
    const QStringList lines = engine.logLines();
    noOutput->setVisible(lines.isEmpty());
    log->setVisible(!lines.isEmpty());
    QScrollBar *bar = log->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    log->setPlainText(lines.mid(qMax(0, lines.size() - shownLogLines)).join(QLatin1Char('\n')));
    // Keep the newest line in view unless the person scrolled back to read.
    if (atEnd)
        bar->setValue(bar->maximum());
}

void ServerView::shareClicked(bool on) {
    // The switch shows the setting, never the click: turning on waits for the confirmation.
    shareSwitch->setChecked(engine.shareOnNetwork());
    if (on) {
        askToShare();
        return;
    }
    engine.setShareOnNetwork(false);
    if (engine.isOn())
        engine.restart();
}

void ServerView::askToShare() {
    if (confirmation)
        return;
    confirmShare = true;
    auto *box = new QMessageBox(window());
    confirmation = box;
    box->setObjectName(QStringLiteral("shareConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Share on your network?"));
    box->setText(QStringLiteral("Share on your network?"));
    box->setInformativeText(QStringLiteral(
        "Anyone on your network could use this server and your models, with no password."));
    QPushButton *share = box->addButton(QStringLiteral("Share"), QMessageBox::DestructiveRole);
    share->setObjectName(QStringLiteral("confirmShare"));
    share->setAccessibleName(share->text());
    QPalette warn = share->palette();
    warn.setColor(QPalette::ButtonText, Style::red());
    share->setPalette(warn);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelShare"));
    cancel->setAccessibleName(cancel->text());
    // The safe choice answers Return and Escape.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);

    // A short alert reads better as a wide block than as a narrow column.
    if (auto *title = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        title->setFont(Style::headline());
    if (auto *message = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        message->setMinimumWidth(320);

    QPointer<QPushButton> shareButton(share);
    connect(box, &QMessageBox::finished, this, [this, box, shareButton] {
        confirmShare = false;
        if (!shareButton || box->clickedButton() != shareButton)
            return;
        engine.setShareOnNetwork(true);
        if (engine.isOn())
            engine.restart();
    });
    box->open();
}
