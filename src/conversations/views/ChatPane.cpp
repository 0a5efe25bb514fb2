/*
 * Shows one conversation and turns what the user does into calls on the shared store and
 * generation. The messages stay in the store: its signals lead to the sync methods, which read the
 * state anew and set the widgets, while changes of model or thinking go through mutate() and
 * commit(). Streamed text takes its own path, from pieceArrived() to flushPieces(), at most about
 * once a frame. Files wait in pending_: attachTask() reads them in the background,
 * attachmentsProblem() checks them against the model, and sendTask() copies them before the
 * message is sent.
 */
#include "conversations/views/ChatPane.h"

#include "conversations/ChatGeneration.h"
#include "conversations/ChatStore.h"
#include "conversations/Markdown.h"

#include "conversations/AttachmentFolder.h"
#include "conversations/views/AttachmentChips.h"
#include "conversations/views/MessageField.h"
#include "conversations/views/MessageList.h"
#include "conversations/views/MessageView.h"
#include "conversations/views/ModelSettingsView.h"
#include "conversations/views/NamedComboBox.h"
#include "core/AppPaths.h"
#include "core/Fmt.h"
#include "core/MachineMemory.h"
#include "core/ModelSettingsStore.h"
#include "core/views/Icons.h"
#include "core/views/ProminentButton.h"
#include "core/views/Style.h"
#include "core/views/Switch.h"
#include "engine/EngineManager.h"
#include "library/ModelCatalog.h"
#include "library/ModelLists.h"

#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace {

// Looked up among the model's capabilities; the Think switch shows only for a model that lists it.
const QString kThinking = QStringLiteral("thinking");

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

} // namespace

// The order matters: widgets first, then connections, then the first sync calls, which touch
// nearly every widget made here.
ChatPane::ChatPane(const ChatParts &parts, const QUuid &id, QWidget *parent)
    : QWidget(parent)
    , parts_(parts)
    , store_(parts.chats)
    , generation_(parts.generation)
    , lists_(parts.lists)
    , id_(id) {
    setObjectName(QStringLiteral("chatPane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    header->setSpacing(12);
    chatsButton_ = Icons::toolButton(Symbol::chat, tr("Show chats"), "toggleChatsButton", this);
    chatsButton_->setText(tr("Show chats"));
    chatsButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    chatsButton_->hide();
    header->addWidget(chatsButton_);
    modelChoice_ = new NamedComboBox(this);
    modelChoice_->setObjectName(QStringLiteral("modelChoice"));
    modelChoice_->setAccessibleName(tr("Model"));
    modelChoice_->setToolTip(tr("Model"));
    modelChoice_->setMaximumWidth(280);
    // As wide as its text, but it may shrink (and cut the text) on a narrow screen.
    modelChoice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    modelChoice_->setMinimumWidth(100);
    header->addWidget(modelChoice_);
    think_ = new Switch(tr("Think"), this);
    think_->setObjectName(QStringLiteral("thinkSwitch"));
    think_->setAccessibleName(tr("Think"));
    think_->setToolTip(tr("Let the model reason before it answers"));
    header->addWidget(think_);
    inMemory_ = new QLabel(this);
    inMemory_->setObjectName(QStringLiteral("inMemory"));
    inMemory_->setFont(Style::caption());
    inMemory_->setText(tr("In memory"));
    Style::tint(inMemory_, Style::green());
    auto *memoryIcon = new QLabel(this);
    memoryIcon->setPixmap(Icons::icon(Symbol::cpu).pixmap(14, 14));
    auto *memory = new QWidget(this);
    auto *memoryRow = new QHBoxLayout(memory);
    memoryRow->setContentsMargins(0, 0, 0, 0);
    memoryRow->setSpacing(4);
    memoryRow->addWidget(memoryIcon);
    // The layout makes `memory` the label's parent. syncHeader() relies on that: it shows or hides
    // icon and label together through inMemory_->parentWidget().
    memoryRow->addWidget(inMemory_);
    memory->setObjectName(QStringLiteral("inMemoryMark"));
    header->addWidget(memory);
    header->addStretch(1);
    settingsButton_ =
        Icons::toolButton(Symbol::sliders, tr("Settings for this model"), "settingsButton", this);
    exportButton_ =
        Icons::toolButton(Symbol::share, tr("Export as Markdown"), "exportButton", this);
    deleteButton_ =
        Icons::toolButton(Symbol::trash, tr("Delete this chat"), "deleteChatButton", this);
    header->addWidget(settingsButton_);
    header->addWidget(exportButton_);
    header->addWidget(deleteButton_);
    column->addLayout(header);
    // The conversation's model is not on the engine it talks to: said, not silently replaced.
    modelMissing_ = Style::label({}, Style::callout(), this);
    modelMissing_->setObjectName(QStringLiteral("modelMissing"));
    modelMissing_->setContentsMargins(10, 0, 10, 10);
    Style::selectable(modelMissing_);
    modelMissing_->hide();
    column->addWidget(modelMissing_);
    headerLine_ = divider(this);
    column->addWidget(headerLine_);

    // Messages.
    list_ = new MessageList(this);
    list_->setAccessibleName(tr("Messages"));
    // The list asks for a row's widget through this call and for a guessed height through the
    // next, so a long conversation need not have a widget for every message.
    list_->setFactory([this](int row, QWidget *parent) { return makeRow(row, parent); });
    list_->setEstimate([this](int row, int width) { return estimateRow(row, width); });
    column->addWidget(list_, 1);
    column->addWidget(divider(this));

    // Why a message waits: the application writes one reply at a time.
    busyNotice_ =
        Style::label(tr("Another reply is running. Stop it or wait."), Style::caption(), this);
    busyNotice_->setObjectName(QStringLiteral("busyNotice"));
    busyNotice_->setContentsMargins(10, 8, 10, 0);
    Style::secondary(busyNotice_);
    busyNotice_->hide();
    column->addWidget(busyNotice_);

    // The files going with the next message, and why one could not be attached.
    chips_ = new AttachmentChips(this);
    chips_->setContentsMargins(10, 8, 10, 0);
    column->addWidget(chips_);
    attachProblem_ = Style::label(QString(), Style::caption(), this);
    attachProblem_->setObjectName(QStringLiteral("attachProblem"));
    attachProblem_->setWordWrap(true);
    attachProblem_->setContentsMargins(10, 6, 10, 0);
    attachProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    attachProblem_->hide();
    raiseContext_ = new QPushButton(tr("Raise Context Length…"), this);
    raiseContext_->setObjectName(QStringLiteral("raiseContextButton"));
    raiseContext_->setAccessibleName(tr("Raise Context Length"));
    raiseContext_->hide();
    auto *problemRow = new QHBoxLayout;
    problemRow->setContentsMargins(0, 0, 10, 0);
    problemRow->addWidget(attachProblem_, 1);
    problemRow->addWidget(raiseContext_, 0, Qt::AlignBottom);
    column->addLayout(problemRow);

    // Laid over the messages, where most drops land.
    dropHint_ = new QLabel(tr("Drop files to attach them"), this);
    dropHint_->setObjectName(QStringLiteral("dropHint"));
    dropHint_->setAlignment(Qt::AlignCenter);
    dropHint_->setFont(Style::headline());
    // The hint is in no layout; dragEnterEvent() gives it its place. Mouse events go through it to
    // the messages below.
    dropHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropHint_->hide();
    setAcceptDrops(true);

    // Composer.
    auto *composer = new QHBoxLayout;
    composer->setContentsMargins(10, 10, 10, 10);
    composer->setSpacing(8);
    attachButton_ = Icons::toolButton(Symbol::attach, tr("Attach files"), "attachButton", this);
    attachButton_->setToolTip(tr("Attach files (Ctrl+Shift+A)"));
    composer->addWidget(attachButton_, 0, Qt::AlignBottom);
    field_ = new MessageField(this);
    composer->addWidget(field_, 1, Qt::AlignBottom);
    sendButton_ = new ProminentButton(tr("Send"), this);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    sendButton_->setAccessibleName(tr("Send"));
    sendButton_->setIcon(Icons::icon(Symbol::send));
    stopButton_ = new ProminentButton(tr("Stop"), this);
    stopButton_->setObjectName(QStringLiteral("stopButton"));
    stopButton_->setAccessibleName(tr("Stop"));
    stopButton_->setIcon(Icons::icon(Symbol::stop));
    composer->addWidget(sendButton_, 0, Qt::AlignBottom);
    composer->addWidget(stopButton_, 0, Qt::AlignBottom);
    column->addLayout(composer);

    // Pieces are applied once a frame, however fast they come. The frame in whole
    // milliseconds is rounded down (16 at 60 Hz), so a piece never waits longer than one.
    const QScreen *screen = this->screen();
    // A missing screen or a reported rate under 20 Hz counts as 60 Hz. At 144 Hz the frame is 6.94
    // ms, kept as 6; the lower bound of 1 ms covers rates above 1000 Hz.
    const double hz = screen && screen->refreshRate() >= 20 ? screen->refreshRate() : 60.0;
    frameNs_ = std::max<qint64>(1, qint64(1000.0 / hz)) * 1'000'000;
    frame_.setSingleShot(true);
    frame_.setTimerType(Qt::PreciseTimer);
    connect(&frame_, &QTimer::timeout, this, &ChatPane::flushPieces);
    sinceBatch_.start();

    // activated() comes only from the user's choice, not from syncHeader() refilling the box. The
    // item's data is the bare model name, as the visible text also carries the size.
    connect(modelChoice_, &QComboBox::activated, this, [this](int index) {
        const QString name = modelChoice_->itemData(index).toString();
        const ConversationSummary *c = store_.summary(id_);
        if (!c || c->model == name)
            return;
        store_.mutate(id_, [&](Conversation &conv) { conv.model = name; });
        store_.commit(id_);
    });
    // toggled() also follows a change made in code, so syncHeader() blocks it; the comparison
    // below stops a needless write as well.
    connect(think_, &QAbstractButton::toggled, this, [this](bool on) {
        const ConversationSummary *c = store_.summary(id_);
        if (!c || c->think == on)
            return;
        store_.mutate(id_, [on](Conversation &conv) { conv.think = on; });
        store_.commit(id_);
    });
    connect(settingsButton_, &QToolButton::clicked, this, [this] { openSettings(); });
    connect(exportButton_, &QToolButton::clicked, this, &ChatPane::exportConversation);
    connect(deleteButton_, &QToolButton::clicked, this, &ChatPane::deleteRequested);
    connect(chatsButton_, &QToolButton::clicked, this, &ChatPane::chatsToggleRequested);
    connect(field_, &MessageField::submitted, this, &ChatPane::sendDraft);
    connect(field_, &QPlainTextEdit::textChanged, this, &ChatPane::syncComposer);
    connect(sendButton_, &QPushButton::clicked, this, &ChatPane::sendDraft);
    connect(attachButton_, &QToolButton::clicked, this, &ChatPane::chooseFiles);
    connect(field_, &MessageField::filesOffered, this, &ChatPane::attachFiles);
    connect(field_, &MessageField::imageOffered, this, &ChatPane::attachImage);
    auto *attachKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), this);
    attachKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(attachKey, &QShortcut::activated, this, &ChatPane::chooseFiles);
    // A chip's index is also its index in pending_, because syncChips() makes one chip per entry
    // in the same order. The range is checked before anything is removed.
    connect(chips_, &AttachmentChips::removeRequested, this, [this](int index) {
        if (index < 0 || index >= pending_.size())
            return;
        pending_.removeAt(index);
        // The sentence may have been about the file that goes, so it is taken down with it.
        setAttachProblem({});
        syncChips();
        // With the last chip gone there is no remove button left to take the focus, so it returns
        // to the field.
        if (pending_.isEmpty())
            field_->setFocus(Qt::OtherFocusReason);
    });
    connect(&lists_, &ModelLists::capabilitiesChanged, this, &ChatPane::syncChips);
    connect(raiseContext_, &QPushButton::clicked, this, [this] {
        if (ModelSettingsView *sheet = openSettings())
            sheet->focusContextLength();
    });
    // A context raised in the sheet lets the files go: the sentence follows it.
    connect(&parts_.settings, &ModelSettingsStore::changed, this, &ChatPane::recheckAttachments);
    connect(stopButton_, &QPushButton::clicked, &generation_, &ChatGeneration::stop);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // The generation is shared by all chats. Without the test, Escape in this pane would stop the
    // reply of another one.
    connect(escape, &QShortcut::activated, this, [this] {
        if (generating())
            generation_.stop();
    });

    connect(&store_, &ChatStore::conversationChanged, this, [this](const QUuid &changed) {
        if (changed == id_) {
            syncMessages();
            syncHeader();
        }
    });
    connect(&store_, &ChatStore::messageGrew, this, &ChatPane::pieceArrived);
    // Opened from its file in the background: the messages show once they are read.
    connect(&store_, &ChatStore::conversationLoaded, this, [this](const QUuid &loaded) {
        if (loaded != id_)
            return;
        syncHeader();
        syncMessages();
        syncComposer();
        orderFocus();
    });
    // The last pieces are drawn first; then the rows and the composer learn that a reply began or
    // ended.
    connect(&generation_, &ChatGeneration::generatingIDChanged, this, [this] {
        flushPieces();
        syncMessages();
        syncComposer();
        // A finished reply may have grown controls of its own (a code block's Copy).
        orderFocusSoon();
    });
    connect(&lists_, &ModelLists::installedChanged, this, &ChatPane::syncHeader);
    connect(&lists_, &ModelLists::loadedChanged, this, &ChatPane::syncHeader);
    connect(&lists_, &ModelLists::capabilitiesChanged, this, &ChatPane::syncHeader);
    // An engine that has just come up may now answer what the model can do; loadCapabilities()
    // returns at once if that is known.
    connect(&parts.engine, &EngineManager::stateChanged, this, &ChatPane::loadCapabilities);
    connect(&parts.engine, &EngineManager::endpointChanged, this, [this] {
        syncEmptyText();
        syncHeader();
    });

    syncEmptyText();

    // Opened after the connections are made, so conversationLoaded() cannot be missed. If the
    // messages are already there, the calls below fill the pane; if not, the summary fills the
    // header and the rest follows on that signal.
    store_.open(id_);
    syncHeader();
    syncMessages();
    syncComposer();
    loadCapabilities();
    orderFocus();
}

void ChatPane::focusField() {
    field_->setFocus(Qt::OtherFocusReason);
}

void ChatPane::setChatsToggle(bool shown, bool listOpen) {
    const QString text = listOpen ? tr("Hide chats") : tr("Show chats");
    chatsButton_->setText(text);
    chatsButton_->setToolTip(text);
    chatsButton_->setAccessibleName(text);
    Style::setShown(chatsButton_, shown);
}

// Joins the pane to a widget outside it: `before` leads to the first control here, and
// orderFocus() lines up the others behind that one.
void ChatPane::placeFocusAfter(QWidget *before) {
    setTabOrder(before, chatsButton_);
    orderFocus();
}

// Joins many requests into one pass: while one is posted, others return. The posted call runs from
// the event loop, after the widgets of the current change are in place, and is dropped if the pane
// is destroyed first. The flag falls before the work, so a request made during it is posted anew.
void ChatPane::orderFocusSoon() {
    if (focusOrderDue_)
        return;
    focusOrderDue_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            focusOrderDue_ = false;
            orderFocus();
        },
        Qt::QueuedConnection);
}

// Rebuilds the tab order from top to bottom: header, list, the controls of rows that have a view,
// chips, composer. Rows without a view are passed over; placeRowFocus() adds them when they are
// made.
void ChatPane::orderFocus() {
    QList<QWidget *> chain{chatsButton_,  modelChoice_,  think_, settingsButton_,
                           exportButton_, deleteButton_, list_};
    for (int row = 0; row < list_->rowCount(); ++row) {
        if (QWidget *view = list_->rowView(row))
            chain << tabStops(view);
    }
    chain << tabStops(chips_) << attachButton_ << field_ << sendButton_ << stopButton_;
    // setTabOrder() only puts its second widget after its first, so the chain is tied pair by pair
    // from the front.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        setTabOrder(chain.at(i), chain.at(i + 1));
}

// Slots one new row into the tab order without walking the whole chain. If rows 3 and 5 have views
// and row 4 is made, its controls go after the last one of row 3, and those of row 5 still follow.
void ChatPane::placeRowFocus(int row, QWidget *view) {
    const QList<QWidget *> stops = tabStops(view);
    if (stops.isEmpty())
        return;
    // After the last control of the nearest row above that has a view, or the list itself.
    QWidget *before = list_;
    for (int r = row - 1; r >= 0; --r) {
        if (QWidget *above = list_->rowView(r)) {
            if (const QList<QWidget *> aboveStops = tabStops(above); !aboveStops.isEmpty()) {
                before = aboveStops.last();
                break;
            }
        }
    }
    // Each control becomes the anchor for the next; tying all of them to the same widget would
    // reverse their order.
    for (QWidget *w : stops) {
        setTabOrder(before, w);
        before = w;
    }
}

// Collects the controls below `root`, at any depth but not `root` itself, that Tab can reach. One
// with a focus proxy is left out, as it hands its focus to another widget. Hidden ones are kept:
// Qt passes over them while tabbing, and they have their place once shown.
QList<QWidget *> ChatPane::tabStops(QWidget *root) {
    QList<QWidget *> stops;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy())
            stops.append(w);
    }
    return stops;
}

// For a reply, last means the final row; for a question, that no other question follows. With
// question, reply, question, reply, rows 2 and 3 are last, rows 0 and 1 are not. A row out of
// range is never last.
bool ChatPane::rowIsLast(const Conversation &c, int row) const {
    const auto &messages = c.messages;
    if (row < 0 || row >= messages.size())
        return false;
    if (!messages.at(row).isUser())
        return row == messages.size() - 1;
    // From the end: the last question is at most a reply or two away from it.
    for (qsizetype i = messages.size() - 1; i > row; --i) {
        if (messages.at(i).isUser())
            return false;
    }
    return true;
}

// Null until the messages are read. The pointer is asked for anew instead of kept: the send
// methods fetch it again after send(), which changes the conversation.
const Conversation *ChatPane::conversation() const {
    return store_.find(id_);
}

// True only for a reply in this conversation; generation_.isGenerating() is true for one in any
// chat. syncComposer() and the edit handler need the two apart.
bool ChatPane::generating() const {
    return generation_.generatingID() == id_;
}

QString ChatPane::draft() const {
    return field_->toPlainText();
}

void ChatPane::setDraft(const QString &text) {
    field_->setPlainText(text);
    field_->moveCursor(QTextCursor::End);
}

// Null for a row that has no widget at the moment, so callers must test it.
MessageView *ChatPane::messageView(int row) const {
    return qobject_cast<MessageView *>(list_->rowView(row));
}

// Asks only when the model is set and its answer is not held yet. The answer comes back through
// capabilitiesChanged(), which runs syncChips() and syncHeader().
void ChatPane::loadCapabilities() {
    const ConversationSummary *c = store_.summary(id_);
    if (!c || c->model.isEmpty() || lists_.capabilities().contains(c->model))
        return;
    // Runs in the model lists, which outlive the pane and keep the answer for all.
    lists_.loadCapabilities(c->model);
}

void ChatPane::syncHeader() {
    // The list's fields: the header shows before the messages are read.
    const ConversationSummary *c = store_.summary(id_);
    if (!c)
        return;
    // Compared before model_ is overwritten: the block at the end, which asks for capabilities and
    // renews the chips, runs only when the model is another one.
    const bool modelChanged = c->model != model_;
    model_ = c->model;
    {
        // Clearing and refilling moves the current index several times; nobody should take that
        // for a choice.
        const QSignalBlocker block(modelChoice_);
        modelChoice_->clear();
        // A model that is not installed, or none at all, still gets an item, at index 0. With "x"
        // chosen and only "a" and "b" installed, the box holds x, a, b and shows x, so no other
        // model seems to be chosen.
        if (model_.isEmpty() || !lists_.isInstalled(model_))
            modelChoice_->addItem(model_.isEmpty() ? tr("Choose a model") : model_, model_);
        // By name, each with its size; the name alone is the item's data.
        QList<InstalledModel> models = lists_.installed();
        std::ranges::sort(models, {}, &InstalledModel::name);
        for (const InstalledModel &m : models)
            modelChoice_->addItem(tr("%1 · %2").arg(m.name, Fmt::bytes(m.size)), m.name);
        // findData() gives -1 when nothing matches; the first item is then shown.
        modelChoice_->setCurrentIndex(std::max(0, modelChoice_->findData(model_)));
    }
    const auto caps = lists_.capabilities().value(model_);
    Style::setShown(think_, caps.contains(kThinking));
    {
        // Without this, setChecked() would emit toggled() for a change that came from the store
        // and not from the user.
        const QSignalBlocker block(think_);
        think_->setChecked(c->think);
    }
    Style::setShown(inMemory_->parentWidget(), !model_.isEmpty() && lists_.isLoaded(model_));
    // Only once the engine has answered with its list: an empty list after a switch is
    // not yet "missing".
    const bool missing =
        !model_.isEmpty() && lists_.installedKnown() && !lists_.isInstalled(model_);
    if (missing) {
        const EngineManager &engine = parts_.engine;
        const QString sentence = engine.isRemote()
                                     ? tr("%1 is not on %2. Pick another model.")
                                           .arg(model_, engine.endpoint().displayHost())
                                     : tr("%1 is not installed. Pick another model.").arg(model_);
        modelMissing_->setText(sentence);
        // Index 0 is the item added above for the model that is not installed: `missing` is true
        // only in cases where that item was made.
        modelChoice_->setItemData(0, sentence, Qt::ToolTipRole);
        modelChoice_->setToolTip(sentence);
    } else {
        modelChoice_->setToolTip(tr("Model"));
    }
    Style::setShown(modelMissing_, missing);
    settingsButton_->setEnabled(!model_.isEmpty());
    // Whether Send is enabled depends on the conversation's model, so the composer follows the
    // header.
    syncComposer();
    if (modelChanged) {
        loadCapabilities();
        // The chips' warnings and Send's sentence are about the model: known ones at once.
        if (!pending_.isEmpty())
            syncChips();
    }
}

// The wording depends on where messages go, so it is set again each time the endpoint changes.
void ChatPane::syncEmptyText() {
    const EngineManager &engine = parts_.engine;
    list_->setEmptyText(
        engine.isRemote() ? tr("Say hello. Messages go to %1.").arg(engine.endpoint().displayHost())
                          : tr("Say hello. Everything stays on this computer."));
}

// Sets the composer from the present state alone, so it may be called after any change. Of Send
// and Stop one is shown at a time: Stop only while this conversation's own reply runs.
void ChatPane::syncComposer() {
    const Conversation *c = conversation();
    const bool busy = generating();
    // Another conversation's reply runs: what is typed waits in the field.
    const bool elsewhere = generation_.isGenerating() && !busy;
    // Files alone are enough to send; text of spaces only is not.
    const bool typed = !draft().trimmed().isEmpty() || !pending_.isEmpty();
    Style::setShown(sendButton_, !busy);
    Style::setShown(stopButton_, busy);
    // copying_ closes the gap while sendTask() copies files: no reply runs yet, but a second press
    // must not send the same draft again.
    sendButton_->setEnabled(c && !c->model.isEmpty() && typed && !elsewhere && !copying_);
    // The refused edit has nothing to wait for once the other reply is over, so its notice goes
    // too.
    if (!elsewhere)
        editWaits_ = false;
    Style::setShown(busyNotice_, elsewhere && (typed || editWaits_));
}

// Compares the ids shown with the ids in the store and renews only from the first difference. With
// a, b, c shown and a, b, d stored, `first` is 2: rows 0 and 1 keep their widgets, and the list is
// told that rows from 2 on are new.
void ChatPane::syncMessages() {
    const Conversation *c = conversation();
    if (!c)
        return;
    const QList<ChatMessage> &messages = c->messages;
    int first = 0;
    while (first < shownIds_.size() && first < messages.size() &&
           shownIds_.at(first) == messages.at(first).id)
        ++first;
    const bool countChanged = shownIds_.size() != messages.size();
    shownIds_.clear();
    shownIds_.reserve(messages.size());
    for (const ChatMessage &m : messages)
        shownIds_.append(m.id);
    // Rows kept: their state (last, generating) may have changed.
    const bool busy = generating();
    // A row can be unchanged in id and still need this: when a message is added, the former last
    // row is last no more. Rows without a view take their state in makeRow().
    for (int i = 0; i < first; ++i) {
        if (auto *view = messageView(i))
            view->setMessage(messages.at(i), rowIsLast(*c, i), busy);
    }
    list_->setRowCount(int(messages.size()), first);
    // Only when messages were added or taken away; a change within the same number of rows leaves
    // the reader's place alone.
    if (countChanged)
        list_->scrollToBottom();
}

// Decides when a piece of streamed text is drawn; the text itself is already in the store. While a
// batch is posted, further pieces need nothing, because flushPieces() reads the whole message as
// it then stands.
void ChatPane::pieceArrived(const QUuid &conversationId, int) {
    if (conversationId != id_)
        return;
    if (batchDue_)
        return;
    const qint64 since = sinceBatch_.nsecsElapsed();
    if (since >= frameNs_) {
        // A frame has passed since the last batch: this piece starts the next one. It is
        // applied at the next pass of the event loop, with the pieces of the same delivery;
        // posted, as posted events go before timers that are due by then.
        batchDue_ = true;
        // Counted from the moment the batch is posted and not from when it is drawn, so a slow
        // drawing does not push the next batch back.
        sinceBatch_.start();
        frame_.stop();
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The batch may have been drawn already, when the generation's state changed
                // between the post and this call; flushPieces() clears the flag.
                if (batchDue_)
                    flushPieces();
            },
            Qt::QueuedConnection);
    } else if (!frame_.isActive()) {
        // For a pause in the stream: the waiting pieces go a frame after the last batch.
        // Two milliseconds later than that, so a steady stream starts its batches as
        // pieces come, never between two.
        frame_.start(int((frameNs_ - since) / 1'000'000) + 2);
    }
}

// Draws the newest state of the last message, the one that grows. It is reached from the posted
// batch, from the timer, and straight when the generation's state changes, so it must do no harm
// when nothing new has come.
void ChatPane::flushPieces() {
    frame_.stop();
    // A posted batch started the clock in pieceArrived(); for the timer or a direct call it starts
    // here.
    if (!batchDue_)
        sinceBatch_.start();
    batchDue_ = false;
    const Conversation *c = conversation();
    if (!c || c->messages.isEmpty())
        return;
    const int last = int(c->messages.size() - 1);
    // The message may be in the store before syncMessages() has given the list a row for it.
    if (last >= list_->rowCount())
        return;
    // With a view, its text is replaced in place. Without one there is nothing to draw, and the
    // list is only told that the row changed.
    if (auto *view = messageView(last))
        view->setMessage(c->messages.at(last), rowIsLast(*c, last), generating());
    else
        list_->rowChanged(last);
    list_->relayoutNow();
}

// Called by the list for a row that needs a widget. The conversation is not tested for null,
// because the list has rows only after syncMessages() has counted them in a conversation that was
// read.
QWidget *ChatPane::makeRow(int row, QWidget *parent) {
    const Conversation *c = conversation();
    const ChatMessage &m = c->messages.at(row);
    auto *view = new MessageView(m, rowIsLast(*c, row), generating(), parent);
    if (m.isUser() && !m.attachments.isEmpty())
        view->setAttachments(m.attachments, AttachmentFolder(store_.folder(), id_).path());
    connect(view, &MessageView::regenerateRequested, this, [this] { generation_.regenerate(id_); });
    connect(view, &MessageView::editRequested, this, [this] {
        const QString typed = draft();
        if (generation_.isGenerating() && !generating()) {
            // Nothing is taken back while another chat's reply runs; the reason shows.
            editWaits_ = true;
            syncComposer();
            return;
        }
        QList<ChatAttachment> files;
        // Takes the question out of the conversation and hands over its text and its files.
        // Without a result, draft and chips stay as they are.
        if (const auto text = generation_.takeLastUserMessage(id_, &files)) {
            // What was typed meanwhile is kept, after the question taken back.
            setDraft(typed.trimmed().isEmpty() ? *text : *text + QStringLiteral("\n\n") + typed);
            // Its files come back as chips, read from their stored copies.
            const AttachmentFolder folder(store_.folder(), id_);
            QStringList paths, names;
            for (const ChatAttachment &a : files) {
                // A file whose stored copy cannot be resolved is left out. Path and name are added
                // together, since attachTask() matches them by index.
                if (const std::optional<QString> path = folder.resolve(a.file)) {
                    paths << *path;
                    names << a.name;
                }
            }
            if (!paths.isEmpty())
                attachTask(paths, names);
            focusField();
        }
    });
    // Made as it scrolls into view: its controls join the tab order at its place.
    placeRowFocus(row, view);
    return view;
}

// Gives the list a height for a row it has not built. At width 700 a line holds 100 characters, so
// 250 characters make 3 lines and 40 + 60 = 100 pixels, 30 more with thinking.
int ChatPane::estimateRow(int row, int width) const {
    const Conversation *c = conversation();
    if (!c || row >= c->messages.size())
        return 60;
    const ChatMessage &m = c->messages.at(row);
    // About 7 pixels a character and 20 a line; exact once the row is shown.
    const qsizetype perLine = std::max<qsizetype>(20, width / 7);
    const qsizetype lines = 1 + m.content.size() / perLine;
    return int(std::min<qsizetype>(40 + lines * 20 + (m.thinking.isEmpty() ? 0 : 30) +
                                       MessageView::attachmentsHeight(m.attachments),
                                   1 << 20));
}

namespace {
// The one test for entering, moving and dropping, so a drag that is shown as welcome is also taken
// when dropped.
bool carriesAttachments(const QMimeData *data) {
    return data && (!MessageField::localFiles(data).isEmpty() || data->hasImage());
}
} // namespace

void ChatPane::dragEnterEvent(QDragEnterEvent *event) {
    if (!carriesAttachments(event->mimeData()))
        return;
    event->acceptProposedAction();
    // The colours of now: the theme may have changed since the last drag.
    const QPalette p = palette();
    QColor wash = p.color(QPalette::Highlight);
    wash.setAlphaF(0.12f);
    dropHint_->setStyleSheet(
        QStringLiteral("QLabel#dropHint { border: 2px dashed %1; border-radius: 8px;"
                       " background: rgba(%2, %3, %4, %5); color: %6; }")
            .arg(p.color(QPalette::Highlight).name())
            .arg(wash.red())
            .arg(wash.green())
            .arg(wash.blue())
            .arg(wash.alphaF())
            .arg(p.color(QPalette::WindowText).name()));
    // Taken from the list at each drag, as the hint does not follow a resize by itself; raised so
    // that it lies over the list.
    dropHint_->setGeometry(list_->geometry().adjusted(8, 8, -8, -8));
    dropHint_->raise();
    dropHint_->show();
}

void ChatPane::dragMoveEvent(QDragMoveEvent *event) {
    if (carriesAttachments(event->mimeData()))
        event->acceptProposedAction();
}

void ChatPane::dragLeaveEvent(QDragLeaveEvent *) {
    dropHint_->hide();
}

void ChatPane::dropEvent(QDropEvent *event) {
    // Hidden before the data is looked at: a drop ends the drag without a leave event.
    dropHint_->hide();
    const QMimeData *data = event->mimeData();
    if (!carriesAttachments(data))
        return;
    event->acceptProposedAction();
    // Files come first. Data that offers both a file and its picture is attached as the file, with
    // its own name and bytes.
    if (const QStringList files = MessageField::localFiles(data); !files.isEmpty())
        attachFiles(files);
    else
        attachImage(qvariant_cast<QImage>(data->imageData()));
}

// open() returns at once, and the choice arrives through filesSelected(). Cancelling emits no such
// signal, and the dialog deletes itself when it closes.
void ChatPane::chooseFiles() {
    // The desktop's own chooser where the platform theme or a portal gives one.
    auto *dialog = new QFileDialog(this, tr("Attach Files"));
    dialog->setObjectName(QStringLiteral("attachDialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    connect(dialog, &QFileDialog::filesSelected, this, &ChatPane::attachFiles);
    dialog->open();
}

void ChatPane::attachFiles(const QStringList &paths) {
    if (!paths.isEmpty())
        attachTask(paths, {});
}

void ChatPane::attachImage(const QImage &image) {
    if (image.isNull())
        return;
    // A pasted picture becomes a file of ours first; Send copies it like any other.
    const QString dir = AppPaths::pastedDir();
    AppPaths::ensure(dir);
    // A fresh UUID for each name, so a second pasted picture never overwrites one that still waits
    // to be sent.
    const QString path =
        QStringLiteral("%1/%2.png").arg(dir, QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!image.save(path, "PNG")) {
        setAttachProblem(tr("The pasted image could not be kept."));
        return;
    }
    attachFiles({path});
}

QStringList ChatPane::attachedNames() const {
    QStringList names;
    for (const Pending &p : pending_)
        names << p.read.name;
    return names;
}

// Reads files in the background and adds those that pass to pending_. The arguments are taken by
// value because the coroutine goes on after its caller has returned. `names` is either empty or
// runs parallel to `paths`.
QCoro::Task<> ChatPane::attachTask(QStringList paths, QStringList names) {
    QPointer<ChatPane> self(this);
    // Reading a PDF or decoding a photo takes its time: never on the window's thread.
    QFuture<QList<Pending>> reading = QtConcurrent::run([paths, names] {
        QList<Pending> out;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString &path = paths[i];
            Pending p{path, AttachmentReader::read(path), {}};
            if (i < names.size())
                p.read.name = names[i]; // a stored copy shows the name the user knew
            if (p.read.ok() && p.read.kind == AttachmentReader::Kind::image)
                p.thumbnail = QImage::fromData(p.read.data)
                                  .scaled(2 * AttachmentChips::thumbnailSize,
                                          2 * AttachmentChips::thumbnailSize, Qt::KeepAspectRatio,
                                          Qt::SmoothTransformation);
            out.append(std::move(p));
        }
        return out;
    });
    QList<Pending> read = co_await reading;
    // The pane may have been closed while the files were read. No member may be touched before
    // this test.
    if (!self)
        co_return;
    QStringList problems;
    for (Pending &p : read) {
        if (!p.read.ok()) {
            problems << p.read.problem;
            continue;
        }
        // Gathered anew for each file, so it is judged together with those just admitted from the
        // same batch and with whatever was added or removed during the reading.
        QList<AttachmentReader::Attachment> current;
        for (const Pending &q : std::as_const(pending_))
            current << q.read;
        if (const QString refused = AttachmentReader::admit(current, p.read); !refused.isEmpty()) {
            problems << refused;
            continue;
        }
        pending_.append(std::move(p));
    }
    // One refused file does not hold back the others. All reasons show together, a line each; with
    // none, the text is empty and an older sentence goes.
    setAttachProblem(problems.join(QLatin1Char('\n')));
    syncChips();
}

// Shows a sentence, or hides the label when it is empty. The mark for a checked problem is dropped
// here, so a caller whose sentence should be kept up to date sets problemFromCheck_ after this
// call, not before.
void ChatPane::setAttachProblem(const QString &text, bool offerContext) {
    problemFromCheck_ = false;
    attachProblem_->setText(text);
    Style::setShown(attachProblem_, !text.isEmpty());
    Style::setShown(raiseContext_, !text.isEmpty() && offerContext);
}

// Says why the waiting files cannot go with this model, or gives an empty string when they can.
// `context` becomes true only if a longer context would help. Images are looked at first, as no
// context length cures a model without vision.
QString ChatPane::attachmentsProblem(bool *context) const {
    if (context)
        *context = false;
    const Conversation *c = conversation();
    if (!c || pending_.isEmpty())
        return {};
    const QStringList caps = lists_.capabilities().value(c->model);
    const bool images = std::any_of(pending_.cbegin(), pending_.cend(), [](const Pending &p) {
        return p.read.kind == AttachmentReader::Kind::image;
    });
    // Known only once the engine has said what the model can do.
    if (images && !caps.isEmpty() && !caps.contains(QStringLiteral("vision"))) {
        // A model to name only where its fit is known: this computer's memory.
        const CatalogModel *seeing =
            parts_.engine.isRemote() ? nullptr : ModelCatalog::visionPick(parts_.memory.bytes());
        if (!seeing)
            return tr("%1 can't see images. Pick a model that can.").arg(c->model);
        return tr("%1 can't see images. Pick a model that can, such as %2.")
            .arg(c->model, seeing->name);
    }
    // Adds up the draft and every document, and names the largest document in the sentence. A
    // draft of 100 tokens with documents of 3000 and 5000 gives 8100 and names the second. Earlier
    // messages are not counted.
    qint64 tokens = AttachmentReader::estimateTokens(draft());
    QString largest;
    // Below zero, so that a document estimated at 0 tokens is still picked as the largest.
    qint64 largestTokens = -1;
    for (const Pending &p : pending_) {
        if (p.read.kind != AttachmentReader::Kind::document)
            continue;
        const qint64 t = AttachmentReader::estimateTokens(p.read.text);
        tokens += t;
        if (t > largestTokens) {
            largestTokens = t;
            largest = p.read.name;
        }
    }
    if (largest.isEmpty())
        return {};
    const QString problem = AttachmentReader::contextProblem(
        largest, tokens, parts_.settings.settingsFor(c->model).numCtx);
    if (context)
        *context = !problem.isEmpty();
    return problem;
}

// Rebuilds the chips from pending_, one per entry in the same order, which the remove handler
// relies on. Every change to pending_ ends here, as the problem sentence and the Send button
// depend on it too.
void ChatPane::syncChips() {
    const Conversation *c = conversation();
    const QStringList caps = c ? lists_.capabilities().value(c->model) : QStringList();
    // An empty capability list means the answer is not known yet, and then no image gets a
    // warning.
    const bool blind = !caps.isEmpty() && !caps.contains(QStringLiteral("vision"));
    QList<AttachmentChip> chips;
    for (const Pending &p : pending_) {
        const bool image = p.read.kind == AttachmentReader::Kind::image;
        chips.append({p.read.name, image, p.thumbnail,
                      image && blind ? tr("This model can't see images.") : QString()});
    }
    chips_->setChips(chips);
    orderFocusSoon(); // the remove buttons are new
    recheckAttachments();
    syncComposer();
}

void ChatPane::recheckAttachments() {
    // Another model, what it can do or its context: Send's sentence says what holds now.
    if (!problemFromCheck_)
        return;
    bool context = false;
    const QString problem = attachmentsProblem(&context);
    setAttachProblem(problem, context);
    // Set again because setAttachProblem() has just cleared it; without this the next change of
    // model or context would leave an outdated sentence.
    problemFromCheck_ = !problem.isEmpty();
}

// Copies the files into the conversation's folder off the window's thread, then sends the message
// with their records. `sources` and `names` run parallel. The background part holds only copied
// values, never the pane, which may be gone before it ends.
QCoro::Task<> ChatPane::sendTask(QString text, QList<QString> sources, QList<QString> names) {
    QPointer<ChatPane> self(this);
    const QUuid id = id_;
    const QString chats = store_.folder();
    copying_ = true;
    syncComposer();
    // The copies are on disk before the message that names them.
    QFuture<std::expected<QList<ChatAttachment>, QString>> copying = QtConcurrent::run(
        [chats, id, sources, names]() -> std::expected<QList<ChatAttachment>, QString> {
            const AttachmentFolder folder(chats, id);
            QList<ChatAttachment> records;
            for (qsizetype i = 0; i < sources.size(); ++i) {
                AttachmentFolder::Copied copied = folder.copyIn(sources[i], names[i]);
                // The first failure ends the copying and nothing is sent. Draft and chips stay, so
                // the user can remove the file or try again.
                if (!copied)
                    return std::unexpected(
                        tr("%1 could not be attached: %2").arg(names[i], copied.error().reason()));
                records.append(*copied);
            }
            return records;
        });
    std::expected<QList<ChatAttachment>, QString> records = co_await copying;
    if (!self)
        co_return;
    // Dropped before either outcome, success or failure, so that Send can be enabled again.
    copying_ = false;
    if (!records) {
        setAttachProblem(records.error());
        syncComposer();
        co_return;
    }
    const Conversation *c = conversation();
    const qsizetype before = c ? c->messages.size() : 0;
    generation_.send(text, id_, *records);
    c = conversation();
    // A longer conversation is the sign that send() took the message; otherwise draft and files
    // are kept.
    if (c && c->messages.size() > before) {
        field_->clear();
        // Pasted images are in the conversation now; their first copies go.
        const QString pasted = AppPaths::pastedDir() + u'/';
        for (const QString &source : std::as_const(sources))
            if (source.startsWith(pasted))
                QFile::remove(source);
        pending_.clear();
        syncChips();
    }
    syncComposer();
}

// Reached from the button and from the field's submitted() signal, so it tests for itself what
// syncComposer() expresses by disabling the button. Text alone is sent at once; with files, they
// are checked first and the rest happens in sendTask().
void ChatPane::sendDraft() {
    const QString text = draft();
    const bool files = !pending_.isEmpty();
    if ((text.trimmed().isEmpty() && !files) || generation_.isGenerating() || copying_) {
        // Kept: it goes once the other reply is over.
        syncComposer();
        return;
    }
    if (files) {
        bool context = false;
        if (const QString problem = attachmentsProblem(&context); !problem.isEmpty()) {
            setAttachProblem(problem, context);
            // Marks the sentence as one that recheckAttachments() keeps up to date; it must follow
            // the call above, which clears the mark.
            problemFromCheck_ = true;
            return;
        }
        QList<QString> sources, names;
        for (const Pending &p : std::as_const(pending_)) {
            sources << p.source;
            names << p.read.name;
        }
        sendTask(text, sources, names);
        return;
    }
    const Conversation *c = conversation();
    const qsizetype before = c ? c->messages.size() : 0;
    generation_.send(text, id_);
    // Cleared only once the message is in the conversation.
    c = conversation();
    if (c && c->messages.size() > before)
        field_->clear();
}

// Opens the model's settings, or hands back the sheet that is already open, so there is one at a
// time and the caller can move to a field in it. Null when the conversation has no model yet.
ModelSettingsView *ChatPane::openSettings() {
    const ConversationSummary *c = store_.summary(id_);
    if (!c || c->model.isEmpty())
        return nullptr;
    if (settings_)
        return settings_;
    settings_ = new ModelSettingsView(parts_.settings, c->model, window());
    settings_->setAttribute(Qt::WA_DeleteOnClose);
    settings_->open();
    return settings_;
}

void ChatPane::exportConversation() {
    // Not before the messages are read.
    const Conversation *snapshot = conversation();
    if (!snapshot)
        return;
    // Parented to the window, not the pane: the pane may go away while the dialog is open.
    auto *dialog = new QFileDialog(window(), tr("Export as Markdown"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("exportDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(tr("Markdown (*.md)"));
    dialog->setDefaultSuffix(QStringLiteral("md"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty())
        dialog->setDirectory(documents);
    dialog->selectFile(Markdown::suggestedFileName(snapshot->title));
    // What was shown when the dialog opened; generation outlives both, does the file work
    // off the window's thread and reports a failure.
    connect(dialog, &QFileDialog::finished, dialog,
            [dialog, generation = &generation_, snapshot = *snapshot](int answer) {
                const QStringList picked = dialog->selectedFiles();
                if (answer == QDialog::Accepted && !picked.isEmpty() && !picked.first().isEmpty())
                    generation->exportMarkdown(snapshot, picked.first());
            });
    dialog->open();
}
