/*
 * Builds the models page and connects its data to its rows. Installed and loaded models, memory
 * and the engine's endpoint are fed into ModelRows; its row signals drive ModelRowList, which
 * calls back to makeRow() whenever it needs a widget. Requests travel the other way: a row's
 * delete and details signals open dialogs here, and a typed name goes to the download queue.
 * showPlace() adapts the page to where the engine runs, and followOthers() keeps the heading
 * between the two groups of rows in step with their counts.
 */
#include "library/views/ModelsView.h"

#include "core/Fmt.h"
#include "core/MachineMemory.h"
#include "core/views/AfterPaint.h"
#include "core/views/Confirmation.h"
#include "core/views/Icons.h"
#include "core/views/Style.h"
#include "core/views/TextLabel.h"
#include "engine/EngineManager.h"
#include "library/DownloadQueue.h"
#include "library/ModelLists.h"
#include "library/ModelRows.h"
#include "library/views/FitBadge.h"
#include "library/views/ModelDetailsView.h"
#include "library/views/ModelRow.h"
#include "library/views/ModelRowList.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

ModelsView::ModelsView(ModelLists &lists, DownloadQueue &queue, EngineManager &engine,
                       MachineMemory &memory, Navigation &navigation, QWidget *banner,
                       QWidget *parent)
    : QWidget(parent)
    , lists_(lists)
    , queue_(queue)
    , engine_(engine)
    , memory_(memory)
    , navigation_(navigation) {
    setObjectName(QStringLiteral("modelsScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("modelsScroll"));
    // The page's own controls take the focus; the area itself would be a Tab stop with no look.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The page takes the viewport's width. As the horizontal bar is off as well, whatever is put
    // on the page has to wrap or shorten its text to fit.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Row heights depend on the width. With the bar always there, the viewport keeps its width
    // when the content grows past the screen, and no row has to be measured again for that.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("modelsPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    scroll->setWidget(page);

    // The banner is optional. Adding it to the column makes the page its parent, whatever parent
    // it had.
    if (banner)
        column->addWidget(banner);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *title = Style::label(tr("Model library"), Style::title2(), page);
    title->setObjectName(QStringLiteral("modelsTitle"));
    title->setWordWrap(false);
    header->addWidget(title);
    memoryLine_ = Style::label({}, Style::callout(), page);
    memoryLine_->setObjectName(QStringLiteral("modelsMemory"));
    // Wraps rather than widening a narrow page.
    memoryLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Style::secondary(memoryLine_);
    header->addWidget(memoryLine_, 1);
    // The fit rule's "?": its tooltip on hover, and the same text at once on a click or from
    // the keyboard (Tab, then Space), where no pointer can hover.
    help_ = new QToolButton(page);
    help_->setObjectName(QStringLiteral("fitRuleHelp"));
    help_->setAutoRaise(true);
    help_->setFocusPolicy(Qt::StrongFocus);
    help_->setIconSize(QSize(16, 16));
    help_->setToolTip(FitBadge::ruleText());
    help_->setAccessibleName(tr("How fit is rated"));
    help_->setAccessibleDescription(FitBadge::ruleText());
    header->addWidget(help_);
    // The header keeps its height when the help goes for a server elsewhere: no jump.
    memoryLine_->setMinimumHeight(help_->sizeHint().height());
    connect(help_, &QToolButton::clicked, this, [this] {
        QToolTip::showText(help_->mapToGlobal(QPoint(0, help_->height())), help_->toolTip(), help_);
    });
    column->addLayout(header);

    serverNote_ = Style::label(DownloadQueue::serverManagesModelsText(), Style::callout(), page);
    serverNote_->setObjectName(QStringLiteral("modelsServerNote"));
    Style::secondary(serverNote_);
    // Hidden for now, like the other parts that depend on the engine; showPlace() at the end of
    // the constructor settles them.
    Style::setShown(serverNote_, false);
    column->addWidget(serverNote_);

    rows_ = new ModelRows(queue, this);
    // Made without a parent because ModelRowList adopts and hides it. It has to start hidden,
    // since followOthers() compares against that to see whether anything changed.
    otherHeading_ = Style::label(tr("Other models"), Style::headline(), nullptr);
    otherHeading_->setObjectName(QStringLiteral("otherModelsHeading"));
    otherHeading_->setContentsMargins(0, 8, 0, 0);
    list_ = new ModelRowList(
        *rows_, [this](QWidget *parent) { return makeRow(parent); }, otherHeading_, page);
    list_->setScrollArea(scroll);
    column->addWidget(list_);
    // A list longer than the bound says how much of it is left out.
    moreNote_ = Style::label(QString(), Style::callout(), page);
    moreNote_->setObjectName(QStringLiteral("modelsMoreNote"));
    Style::secondary(moreNote_);
    Style::setShown(moreNote_, false);
    column->addWidget(moreNote_);
    // At zero the old text stays in the hidden label. The connection below is made before the rows
    // are filled, so a count reported during the first filling reaches the note too.
    const auto showHidden = [this] {
        const int hidden = rows_->hiddenCount();
        if (hidden > 0)
            moreNote_->setText(
                tr("%n more models are on the engine but not shown here.", nullptr, hidden));
        Style::setShown(moreNote_, hidden > 0);
    };
    connect(rows_, &ModelRows::hiddenCountChanged, this, showHidden);

    // One widget, hidden whole for a server that takes no download.
    addSection_ = new QWidget(page);
    addSection_->setObjectName(QStringLiteral("addModelSection"));
    auto *add = new QVBoxLayout(addSection_);
    add->setSpacing(6);
    add->setContentsMargins(0, 8, 0, 0);
    auto *addTitle = Style::label(tr("Add any other model"), Style::headline(), addSection_);
    addTitle->setObjectName(QStringLiteral("addModelHeading"));
    add->addWidget(addTitle);
    auto *field = new QHBoxLayout;
    field->setSpacing(6);
    custom_ = new QLineEdit(addSection_);
    custom_->setObjectName(QStringLiteral("customName"));
    custom_->setPlaceholderText(tr("Model name, for example gemma3:4b"));
    custom_->setAccessibleName(custom_->placeholderText());
    custom_->setClearButtonEnabled(false);
    field->addWidget(custom_, 1);
    customDownload_ = new QPushButton(tr("Download"), addSection_);
    customDownload_->setObjectName(QStringLiteral("customDownload"));
    customDownload_->setAccessibleName(customDownload_->text());
    // Matches the empty field; from here on textChanged keeps the two in step.
    customDownload_->setEnabled(false);
    field->addWidget(customDownload_);
    add->addLayout(field);
    addHint_ = new TextLabel({}, addSection_);
    addHint_->setObjectName(QStringLiteral("addModelHelp"));
    addHint_->setFont(Style::caption());
    addHint_->setWordWrap(true);
    addHint_->setTextFormat(Qt::RichText);
    // Qt opens the link in the browser itself, so no linkActivated handler is needed. The
    // interaction flags on the next line make the link reachable by keyboard as well as by mouse.
    addHint_->setOpenExternalLinks(true);
    addHint_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The focused link shows no rectangle of its own in every style.
    addHint_->setProperty("focusRing", true);
    Style::secondary(addHint_);
    add->addWidget(addHint_);
    column->addWidget(addSection_);
    // Gives the order of Tab around the rows: from the help button through the rows that have
    // widgets to the name field, its button and the link. The list applies it again each time it
    // places its rows.
    list_->setTabNeighbours(help_, {custom_, customDownload_, addHint_});
    column->addStretch(1);

    // Uses the same trimming as addCustom(), so a field holding only blanks leaves the button
    // disabled.
    connect(custom_, &QLineEdit::textChanged, this, [this](const QString &text) {
        customDownload_->setEnabled(!trimSpacesAndTabs(text).isEmpty());
    });
    // Return works even while the button is disabled, which is why addCustom() checks for an empty
    // name itself.
    connect(custom_, &QLineEdit::returnPressed, this, &ModelsView::addCustom);
    connect(customDownload_, &QPushButton::clicked, this, &ModelsView::addCustom);

    // The rows are filled before their insert, remove, move and change signals are connected, so
    // the list takes them all in one reset() and not one by one. That reset() is required: it
    // brings the list's widget slots to the number of rows, and placing the rows indexes one by
    // the other.
    rows_->setPlace(ModelRows::placeOf(engine.endpoint()));
    rows_->setMemory(memory.bytes());
    rows_->setInstalled(lists.installed());
    rows_->setLoaded(lists.loaded());
    list_->reset();
    followOthers();
    // The rows' hidden action parts wait until the screen has painted.
    AfterPaint::run(this, [this] { list_->prepareActions(); });
    // The list must hear of the row first. followOthers() may place the rows at once, and by then
    // there has to be a slot for each row: with a sixth row added but only five slots, placing
    // would read past the end. Removal keeps the same order.
    connect(rows_, &ModelRows::rowInserted, this, [this](int r) {
        list_->inserted(r);
        followOthers();
    });
    connect(rows_, &ModelRows::rowRemoved, this, [this](int r) {
        list_->removed(r);
        followOthers();
    });
    // A move leaves the number of rows as it was, so the heading needs no check here.
    connect(rows_, &ModelRows::rowMoved, list_, &ModelRowList::moved);
    connect(rows_, &ModelRows::rowChanged, list_, &ModelRowList::changed);
    // The signal's arguments are not used; the current list is fetched afresh, and ModelRows
    // reports the differences through its own row signals.
    connect(&lists, &ModelLists::installedChanged, this,
            [this] { rows_->setInstalled(lists_.installed()); });
    connect(&lists, &ModelLists::loadedChanged, this,
            [this] { rows_->setLoaded(lists_.loaded()); });
    connect(&memory, &MachineMemory::changed, this, [this] {
        rows_->setMemory(memory_.bytes());
        showMemory();
    });
    // The place changes with every move of the engine, the API with it.
    connect(&engine, &EngineManager::endpointChanged, this, &ModelsView::showPlace);
    connect(&engine, &EngineManager::remoteChanged, this, &ModelsView::showPlace);
    // Brings the header, the notes, the add section and the heading into their first state; until
    // this call the memory line and the hint are empty.
    showPlace();
    drawIcons();
}

ModelsView::~ModelsView() = default;

QMessageBox *ModelsView::deleteConfirmation() const {
    return confirm_;
}
ModelDetailsView *ModelsView::detailsDialog() const {
    return details_;
}

// Strips only spaces and tabs, so unlike QString::trimmed() it leaves line breaks and other white
// space in place. For a space, a tab, "gemma3:4b" and a space, 12 characters in all, from stops at
// 2 and to at 11, which leaves the 9 characters of the name. In a text of blanks alone from runs
// up to to, the second loop does nothing and the result is empty.
QString ModelsView::trimSpacesAndTabs(const QString &text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(text.at(from)))
        ++from;
    while (to > from && blank(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// Null has two meanings here: no row has that name, or the row exists but has no widget because it
// is off screen. Use revealRow() when a widget is needed.
ModelRow *ModelsView::rowFor(const QString &name) const {
    for (int r = 0; r < rows_->count(); ++r) {
        if (rows_->row(r).name == name)
            return list_->widgetAt(r);
    }
    return nullptr;
}

// Scrolls as a side effect, and gives null only for an unknown name. Don't hold on to the result:
// once the row leaves the screen its widget can be given to another model.
ModelRow *ModelsView::revealRow(const QString &name) {
    for (int r = 0; r < rows_->count(); ++r) {
        if (rows_->row(r).name == name)
            return list_->reveal(r);
    }
    return nullptr;
}

// Called by the list for its visible rows and for the hidden one it measures with. One connection
// per widget is enough through all recycling, because the signals carry the name of the model
// shown at the time.
ModelRow *ModelsView::makeRow(QWidget *parent) {
    auto *widget = new ModelRow(navigation_, lists_, queue_, parent);
    connect(widget, &ModelRow::deleteRequested, this, &ModelsView::askDelete);
    connect(widget, &ModelRow::detailsRequested, this, &ModelsView::showDetails);
    return widget;
}

// Equality means a mismatch here: wanted and hidden, or unwanted and not hidden. With 10 rows of
// which 8 are the catalogue's, shown is true, so a hidden heading appears and a visible one is
// left alone. isHidden() reflects the heading's own setting, while isVisible() would be false for
// as long as the page itself is not on screen. The list has to be laid out again because the
// heading takes up height between its rows.
void ModelsView::followOthers() {
    const bool shown = rows_->count() > rows_->catalogRows();
    if (shown == otherHeading_->isHidden()) {
        Style::setShown(otherHeading_, shown);
        list_->relayout();
    }
}

// Also runs when the memory figure changes; for a remote engine that leaves the server's name in
// place.
void ModelsView::showMemory() {
    // Our memory says nothing about a server elsewhere: the line names the server instead.
    if (engine_.isRemote()) {
        memoryLine_->setText(tr("Models on %1").arg(engine_.endpoint().displayHost()));
        return;
    }
    memoryLine_->setText(tr("This computer: %1 memory").arg(Fmt::bytes(qint64(memory_.bytes()))));
}

// There are three cases. On this computer the help and the add section show; on another server
// that takes downloads only the add section does; on an OpenAI-style server the note replaces
// both. managed implies elsewhere, so the help is hidden there too.
void ModelsView::showPlace() {
    const ModelRows::Place place = ModelRows::placeOf(engine_.endpoint());
    // The rows first: their signals add, drop and redraw the row widgets.
    rows_->setPlace(place);
    const bool elsewhere = place != ModelRows::Place::thisComputer;
    const bool managed = place == ModelRows::Place::openAIServer;
    showMemory();
    Style::setShown(help_, !elsewhere);
    Style::setShown(serverNote_, managed);
    Style::setShown(addSection_, !managed);
    const QString heading = managed ? tr("Models on this server") : tr("Other models");
    // Compared first because a relayout discards the measured heights of the live rows and places
    // everything again, which an endpoint change with the same heading does not need.
    if (otherHeading_->text() != heading) {
        otherHeading_->setText(heading);
        list_->relayout();
    }
    const QString space = elsewhere ? DownloadQueue::freeSpaceUnknownText()
                                    : tr("I check for at least 2 GB of free disk space first.");
    // The label shows rich text, so both inserted strings are escaped. The two-argument arg()
    // fills its placeholders in one pass: %1 is replaced in both the target and the visible text,
    // and a percent sign inside the address is not taken for a placeholder.
    addHint_->setText(tr("Its size is not known in advance. Names come from <a "
                         "href=\"%1\">%1</a>. %2")
                          .arg(libraryAddress().toHtmlEscaped(), space.toHtmlEscaped()));
    // Checked once more at the end, since the new place may have changed how many of the rows
    // belong to the catalogue.
    followOthers();
}

// An icon of the desktop theme is preferred. The built-in one is tinted with the palette's
// placeholder colour at this moment, so it has to be drawn again when the palette changes.
void ModelsView::drawIcons() {
    const QString theme = Icons::themeName(Symbol::help);
    const QIcon icon =
        QIcon::hasThemeIcon(theme)
            ? QIcon::fromTheme(theme)
            : Icons::tinted(Symbol::help, palette().color(QPalette::PlaceholderText));
    help_->setIcon(icon);
}

void ModelsView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange)
        drawIcons();
    QWidget::changeEvent(event);
}

// The size is passed as unknown, since a typed name has no catalogue entry to take it from.
// Clearing the field fires textChanged, which disables the button again.
void ModelsView::addCustom() {
    const QString name = trimSpacesAndTabs(custom_->text());
    if (name.isEmpty())
        return;
    queue_.enqueue(name, std::nullopt);
    custom_->clear();
}

// One question at a time: a request made while another is open is dropped, so the stored name
// cannot change under a question the user is still reading.
void ModelsView::askDelete(const QString &name) {
    if (confirm_)
        return;
    deleteTarget_ = name;
    confirm_ = Confirmation::ask(
        this,
        {.objectName = QStringLiteral("deleteConfirmation"),
         .question = tr("Delete this model?"),
         .detail = engine_.isRemote()
                       ? tr("%1 will be removed from %2. You can download it again later.")
                             .arg(name, engine_.endpoint().displayHost())
                       : tr("%1 will be removed from your disk. You can download it again later.")
                             .arg(name),
         .action = tr("Delete"),
         .actionObjectName = QStringLiteral("confirmDelete"),
         .keep = tr("Cancel"),
         .keepObjectName = QStringLiteral("cancelDelete"),
         .wide = true},
        [this](bool remove) {
            // Copied and cleared before the deletion starts, so either answer leaves no target
            // behind and deleteModel() works on a name that no longer depends on the member.
            const std::optional<QString> target = deleteTarget_;
            deleteTarget_.reset();
            if (remove && target)
                lists_.deleteModel(*target);
        });
}

// As with deleting, a second request is ignored while a dialog is open.
void ModelsView::showDetails(const QString &name) {
    if (details_)
        return;
    detailsTarget_ = name;
    auto *dialog = new ModelDetailsView(engine_, name, this);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog frees itself once closed, so nothing here deletes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this] { detailsTarget_.reset(); });
    details_ = dialog;
    // open() returns at once, unlike exec(), so downloads and row updates go on behind the dialog;
    // the clean-up therefore hangs on the finished signal connected above.
    dialog->open();
}
