/*
 * Shows one model as a row that can be handed to another model later. apply() stores a copy of the
 * new state and passes only the changed fields on to the widgets, then showActions() decides which
 * action part is visible. The progress view and the installed model's buttons come into being on
 * first need, through progressView() and installedView(). Click handlers read the stored state
 * when clicked, so a recycled row acts on the model it shows at that moment. Chat, unload and
 * download go straight to the objects passed in, while delete and details leave as signals for the
 * owner to handle.
 */
#include "library/views/ModelRow.h"

#include "core/Fmt.h"
#include "core/Navigation.h"
#include "core/views/ElidedLabel.h"
#include "core/views/Icons.h"
#include "core/views/ProminentButton.h"
#include "core/views/StatusDot.h"
#include "core/views/Style.h"
#include "core/views/WrapLayout.h"
#include "engine/EngineManager.h"
#include "library/ModelLists.h"
#include "library/views/DownloadProgressView.h"
#include "library/views/FitBadge.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A screen reader announces the row as a group with the model's name before its buttons.
QAccessibleInterface *rowAccessible(const QString &className, QObject *object) {
    // Qt asks a factory once for each class name up the object's inheritance chain, so the exact
    // match picks out this class. The widget check makes the static_cast below valid.
    if (className == QLatin1String("ModelRow") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Grouping);
    // Null passes the object on to the next factory and in the end to Qt's own.
    return nullptr;
}

} // namespace

ModelRow::ModelRow(Navigation &navigation, ModelLists &lists, DownloadQueue &queue, QWidget *parent)
    : QWidget(parent)
    , navigation_(navigation)
    , lists_(lists)
    , queue_(queue) {
    // A function-level static is initialised once per process, here with the first row. The comma
    // expression only gives it a value to hold.
    static const bool factory = (QAccessible::installFactory(rowAccessible), true);
    Q_UNUSED(factory);
    setObjectName(QStringLiteral("modelRow"));
    // Not Maximum: a row whose actions wrap below its texts is taller than its one-line hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // Text on the left and the actions on the right; in a narrow window the actions wrap
    // below the text, so no row is ever wider than the page.
    auto *row = new WrapLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    auto *infoBox = new QWidget(this);
    infoBox->setObjectName(QStringLiteral("rowInfo"));
    auto *info = new QVBoxLayout(infoBox);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    name_ = new ElidedLabel(infoBox);
    name_->setObjectName(QStringLiteral("rowName"));
    name_->setFont(Style::headline());
    line->addWidget(name_);
    star_ = new QLabel(infoBox);
    star_->setObjectName(QStringLiteral("rowStar"));
    star_->setToolTip(tr("Best pick for this computer's memory"));
    star_->setAccessibleName(star_->toolTip());
    line->addWidget(star_);
    badge_ = new FitBadge(infoBox);
    line->addWidget(badge_);
    line->addStretch(1);
    info->addLayout(line);
    // The texts start empty: a row shows nothing of a model until the first apply() with every
    // change flag set.
    bestFor_ = Style::label({}, Style::callout(), infoBox);
    bestFor_->setObjectName(QStringLiteral("rowBestFor"));
    info->addWidget(bestFor_);
    sizeLine_ = Style::label({}, Style::caption(), infoBox);
    sizeLine_->setObjectName(QStringLiteral("rowSize"));
    Style::secondary(sizeLine_);
    info->addWidget(sizeLine_);
    // Takes up spare height, so the texts stay together at the top when the actions beside them
    // are taller.
    info->addStretch(1);
    // Side by side only while the text keeps about thirty characters a line.
    row->addWidget(infoBox, fontMetrics().averageCharWidth() * 30, true);

    actions_ = new QWidget(this);
    actions_->setObjectName(QStringLiteral("rowActions"));
    // The same width whichever part is shown, so a row going from Download to the progress view
    // and then to Chat asks for no other width on the way.
    actions_->setFixedWidth(actionsWidth);
    actionColumn_ = new QVBoxLayout(actions_);
    actionColumn_->setContentsMargins(0, 0, 0, 0);
    actionColumn_->setSpacing(0);

    // The download view and the installed model's buttons are made when first needed or by
    // prepareActions(): made with every row, they were a good part of the first paint.
    download_ = new ProminentButton(tr("Download"), actions_);
    download_->setObjectName(QStringLiteral("rowDownload"));
    // Parts made later are inserted in front of this button, at index 0 or 1, so the stretch added
    // next stays last and holds them all at the top.
    actionColumn_->addWidget(download_, 0, Qt::AlignRight);
    actionColumn_->addStretch(1);
    row->addWidget(actions_, -1, false, Qt::AlignRight);

    // A catalogue model brings its size in bytes along; for other models the queue is told that
    // the size is not known, with an empty optional instead of a zero.
    connect(download_, &QPushButton::clicked, this, [this] {
        queue_.enqueue(state_.name, state_.catalog
                                        ? std::optional<qint64>(state_.catalog->sizeBytes)
                                        : std::nullopt);
    });
    // Draws only the star at this point, because the delete button does not exist yet;
    // installedView() calls it again once it does.
    drawIcons();
}

// Index 0 is right whether or not the installed part exists already: the download view goes on top
// and pushes that part down to index 1.
DownloadProgressView *ModelRow::progressView() {
    if (!progress_) {
        progress_ = new DownloadProgressView(queue_, Qt::AlignRight, actions_);
        actionColumn_->insertWidget(0, progress_);
    }
    return progress_;
}

// Sets details_, trash_, loaded_ and unload_ together with installed_. Code that has found
// installed_ non-null may therefore use the other four without checking them.
QWidget *ModelRow::installedView() {
    if (installed_)
        return installed_;
    installed_ = new QWidget(actions_);
    installed_->setObjectName(QStringLiteral("rowInstalled"));
    auto *installedColumn = new QVBoxLayout(installed_);
    installedColumn->setContentsMargins(0, 0, 0, 0);
    installedColumn->setSpacing(6);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    // The leading stretch pushes the buttons to the right edge, in line with the Download button;
    // the loaded line below does the same.
    buttons->addStretch(1);
    auto *chat = new ProminentButton(tr("Chat"), installed_);
    chat->setObjectName(QStringLiteral("rowChat"));
    buttons->addWidget(chat);
    details_ = Style::button(tr("Details"), QStringLiteral("rowDetails"), installed_);
    buttons->addWidget(details_);
    trash_ = new QToolButton(installed_);
    trash_->setObjectName(QStringLiteral("rowDelete"));
    trash_->setToolTip(tr("Delete this model"));
    trash_->setAccessibleName(trash_->toolTip());
    trash_->setAutoRaise(true);
    buttons->addWidget(trash_);
    installedColumn->addLayout(buttons);

    loaded_ = new QWidget(installed_);
    loaded_->setObjectName(QStringLiteral("rowLoaded"));
    auto *loadedRow = new QHBoxLayout(loaded_);
    loadedRow->setContentsMargins(0, 0, 0, 0);
    loadedRow->setSpacing(6);
    loadedRow->addStretch(1);
    auto *dot = new StatusDot(8, loaded_);
    dot->setColor(Style::green());
    loadedRow->addWidget(dot);
    auto *loadedText = Style::label(tr("Loaded in memory"), Style::caption(), loaded_);
    loadedText->setWordWrap(false);
    loadedRow->addWidget(loadedText);
    unload_ = Style::button(tr("Unload"), QStringLiteral("rowUnload"), loaded_);
    unload_->setFont(Style::caption());
    loadedRow->addWidget(unload_);
    installedColumn->addWidget(loaded_);
    // Below the download view when there is one, above the Download button.
    actionColumn_->insertWidget(progress_ ? 1 : 0, installed_);

    // These handlers are connected once per widget and look up the name on each click. Capturing
    // the name here would leave a recycled row chatting with, or deleting, the model it showed
    // before.
    connect(chat, &QPushButton::clicked, this, [this] { navigation_.openChat(state_.name); });
    connect(details_, &QPushButton::clicked, this, [this] { emit detailsRequested(state_.name); });
    connect(trash_, &QToolButton::clicked, this, [this] { emit deleteRequested(state_.name); });
    connect(unload_, &QPushButton::clicked, this, [this] { lists_.unload(state_.name); });
    // Needed for the delete button, which was missing at every earlier call and would otherwise
    // stay without an icon until the palette changed.
    drawIcons();
    return installed_;
}

// The star is a pixmap with its colour already in it, so it does not follow a new palette by
// itself. Called from the constructor, from installedView() and on each palette change.
void ModelRow::drawIcons() {
    star_->setPixmap(Icons::tinted(Symbol::star, Style::yellow()).pixmap(14, 14));
    if (trash_)
        trash_->setIcon(Icons::icon(Symbol::trash));
}

void ModelRow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange)
        drawIcons();
    QWidget::changeEvent(event);
}

QColor ModelRow::fillColor() const {
    if (state_.isBest) {
        QColor c = Style::yellow();
        c.setAlphaF(0.10f);
        return c;
    }
    // The alpha is scaled, not replaced, so a colour that is already translucent becomes fainter
    // still: an alpha of 0.5 ends up at 0.04, and a solid one at 0.08.
    QColor c = palette().color(QPalette::PlaceholderText);
    c.setAlphaF(float(c.alphaF() * 0.08));
    return c;
}

void ModelRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, fillColor());
}

// The state is stored before anything else because fillColor(), showActions() and the click
// handlers read the member and not the argument. A flag left out keeps the old content of its
// widgets, so a widget that takes over another model has to be given all flags.
void ModelRow::apply(const ModelRowState &state, ModelRowState::Changes changes) {
    using C = ModelRowState;
    state_ = state;
    if (changes & C::nameChanged) {
        name_->setFullText(state.name);
        setAccessibleName(state.name);
    }
    // The star is a child widget, but the fill behind the whole row also depends on isBest and is
    // painted here, hence the explicit update().
    if (changes & C::bestChanged) {
        Style::setShown(star_, state.isBest);
        update();
    }
    if (changes & C::fitChanged) {
        Style::setShown(badge_, state.fit.has_value());
        // Without a rating the badge keeps its last value, which does no harm while it is hidden.
        if (state.fit)
            badge_->setFit(*state.fit);
    }
    // The installed size counts too, since it is the source of the size line for a model outside
    // the catalogue.
    if (changes & (C::catalogChanged | C::installedSizeChanged)) {
        if (state.catalog) {
            bestFor_->setText(ModelCatalog::shown(state.catalog->bestFor));
            QString size = ModelCatalog::shown(state.catalog->sizeLabel);
            if (!state.catalog->note.isEmpty())
                size += QStringLiteral(" · ") + ModelCatalog::shown(state.catalog->note);
            sizeLine_->setText(size);
        } else {
            // A recycled row may have shown a catalogue model before.
            bestFor_->clear();
            // Three cases: no size at all gives the "not known" text, a size above zero is
            // formatted, and a size of zero is formatted as well but its line is hidden further
            // down.
            sizeLine_->setText(state.installedSize ? Fmt::bytes(*state.installedSize)
                                                   : tr("size not known in advance"));
        }
        Style::setShown(bestFor_, state.catalog.has_value());
        // A server that lists its models without their sizes.
        Style::setShown(sizeLine_,
                        state.catalog || !state.installedSize || *state.installedSize > 0);
    }
    // Goes before showActions(), which shows the progress view only if it exists: the first item
    // of a row makes the view here. When the item is gone the view keeps its last content and is
    // merely hidden.
    if ((changes & C::itemChanged) && state.item)
        progressView()->setItem(*state.item);
    // Name, star, fit and catalogue text have no say in which actions are shown, so a change of
    // those alone skips this.
    if (changes & (C::itemChanged | C::installedSizeChanged | C::loadedChanged |
                   C::canDownloadChanged | C::canManageChanged))
        showActions();
}

// Both parts are made regardless of the state, so showActions() has to follow and hide what the
// state does not call for.
void ModelRow::prepareActions() {
    progressView();
    installedView();
    showActions();
}

// The three groups exclude each other. A model that is installed and also has a queue item shows
// only the progress view; one that is neither installed nor queued and cannot be downloaded shows
// no action at all.
void ModelRow::showActions() {
    // Queue item first, then installed, then not installed.
    const bool hasItem = state_.item.has_value();
    if (progress_)
        Style::setShown(progress_, hasItem);
    // Made only when it is about to be shown; a row that is downloading or not installed does
    // without it.
    if (!hasItem && state_.installed())
        installedView();
    if (installed_) {
        Style::setShown(installed_, !hasItem && state_.installed());
        Style::setShown(loaded_, state_.loaded);
        // Chat and the "Loaded in memory" text do not depend on canManage. With loaded true and
        // canManage false the row therefore shows both, but no Details, Delete or Unload.
        for (QWidget *manage : {static_cast<QWidget *>(details_), static_cast<QWidget *>(trash_),
                                static_cast<QWidget *>(unload_)})
            Style::setShown(manage, state_.canManage);
    }
    Style::setShown(download_, !hasItem && !state_.installed() && state_.canDownload);
}
