/*
 * Lays out the chat screen: a searchable conversation list on the left and, on the right, one
 * conversation's pane or an empty state. The shared selection decides what is open: picking a row
 * only sets it, and its change signal then swaps the pane and moves the list's highlight. Search
 * text passes through a timer to the store, whose answer returns by signal with a ticket and
 * narrows the filter between model and list. When a conversation is open and the width is small,
 * the sidebar leaves the layout and is laid over the pane.
 */
#include "conversations/views/ChatView.h"

#include "conversations/ChatSelection.h"
#include "conversations/ChatStore.h"
#include "conversations/ConversationListModel.h"
#include "conversations/views/ChatPane.h"
#include "conversations/views/ConversationDelegate.h"
#include "conversations/views/RenameSheet.h"
#include "core/Navigation.h"
#include "core/views/Confirmation.h"
#include "core/views/Icons.h"
#include "core/views/ProminentButton.h"
#include "core/views/Style.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QSet>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kIdRole = ConversationListModel::IdRole;

// Only the conversations the search found, in the store's order.
class SearchFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // Swaps the result set and has the proxy test its rows again. Rows that appear or vanish are
    // announced by the proxy's own signals, which is how updateNoMatch hears of them.
    void setMatches(std::optional<QSet<QUuid>> ids) {
        matches_ = std::move(ids);
        invalidateFilter();
    }
    bool filtering() const { return matches_.has_value(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override {
        if (!matches_)
            return true;
        // The row and parent given here are the source model's, so the id must be read from there
        // and not through the proxy's own index().
        return matches_->contains(sourceModel()->index(row, 0, parent).data(kIdRole).toUuid());
    }

private:
    // No value means no search, so every row passes; an empty set means a search that found
    // nothing, so no row passes.
    std::optional<QSet<QUuid>> matches_;
};

} // namespace

ChatView::ChatView(const ChatParts &parts, Navigation &navigation, QWidget *parent)
    : QWidget(parent)
    , parts_(parts)
    , navigation_(navigation)
    , store_(parts.chats) {
    setObjectName(QStringLiteral("chatScreen"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Sidebar.
    auto *sidebar = new QWidget(this);
    // Kept as a member because updateFold takes it out of the layout and puts it back.
    sidebar_ = sidebar;
    sidebar->setObjectName(QStringLiteral("chatSidebar"));
    sidebar->setFixedWidth(sidebarWidth);
    // Opaque, for when it lies over the conversation.
    sidebar->setAutoFillBackground(true);
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(6);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(8, 8, 8, 0);
    search_ = new QLineEdit(sidebar);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setAccessibleName(tr("Search chats"));
    search_->setPlaceholderText(tr("Search chats"));
    search_->setClearButtonEnabled(true);
    top->addWidget(search_, 1);
    auto *newChat = Icons::toolButton(Symbol::compose, tr("New chat"), "newChatButton", sidebar);
    top->addWidget(newChat);
    side->addLayout(top);

    list_ = new QListView(sidebar);
    list_->setObjectName(QStringLiteral("conversationList"));
    list_->setAccessibleName(tr("Chats"));
    list_->setFrameShape(QFrame::NoFrame);
    // The view measures one row and takes the rest to be the same, so the delegate must give all
    // rows one height.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setItemDelegate(new ConversationDelegate(list_));
    noMatch_ = new QLabel(tr("No matching chats"), sidebar);
    noMatch_->setObjectName(QStringLiteral("noMatchingChats"));
    noMatch_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noMatch_->setForegroundRole(QPalette::PlaceholderText);
    noMatch_->setWordWrap(true);
    noMatch_->setContentsMargins(8, 12, 8, 0);
    noMatch_->hide();
    // Shares the column with the list; updateNoMatch shows one of the two at a time.
    side->addWidget(noMatch_);
    // Row-level: the load's batches, a reply, a rename never reset it (nor the selection).
    model_ = new ConversationListModel(store_, this);
    // The list sees only this proxy, so its row numbers are not the store's: going from a store
    // position to a list row needs mapFromSource, as in selectInList.
    filter_ = new SearchFilter(this);
    filter_->setSourceModel(model_);
    list_->setModel(filter_);
    side->addWidget(list_, 1);
    row->addWidget(sidebar);

    auto *divider = new QFrame(this);
    divider_ = divider;
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    divider->setFixedWidth(1);
    row->addWidget(divider);

    // Right side: the pane or the empty state.
    right_ = new QStackedWidget(this);
    // This page stays in the stack for good, while panes are added and removed beside it by
    // showSelection.
    empty_ = new QWidget(right_);
    empty_->setObjectName(QStringLiteral("noChatSelected"));
    auto *emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    auto *symbol = new QLabel(empty_);
    symbol->setPixmap(Icons::icon(Symbol::chat).pixmap(40, 40, QIcon::Disabled));
    symbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(symbol);
    auto *noChat = new QLabel(tr("No chat selected"), empty_);
    noChat->setFont(Style::headline());
    noChat->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(noChat);
    auto *emptyNew = new ProminentButton(tr("New chat"), empty_);
    emptyNew->setObjectName(QStringLiteral("emptyNewChatButton"));
    emptyNew->setAccessibleName(tr("New chat"));
    emptyColumn->addWidget(emptyNew, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    right_->addWidget(empty_);
    row->addWidget(right_, 1);

    // Single shot with no delay: the search runs when control is back in the event loop, and each
    // start() replaces the waiting one. Several text changes in one go, or a text change together
    // with a store change, therefore cost one search.
    searchDelay_ = new QTimer(this);
    searchDelay_->setSingleShot(true);
    searchDelay_->setInterval(0);
    connect(searchDelay_, &QTimer::timeout, this, &ChatView::searchNow);
    connect(search_, &QLineEdit::textChanged, searchDelay_, qOverload<>(&QTimer::start));

    connect(newChat, &QToolButton::clicked, this, &ChatView::newChat);
    connect(emptyNew, &QPushButton::clicked, this, &ChatView::newChat);
    connect(filter_, &QAbstractItemModel::rowsInserted, this, &ChatView::updateNoMatch);
    connect(filter_, &QAbstractItemModel::rowsRemoved, this, &ChatView::updateNoMatch);
    connect(filter_, &QAbstractItemModel::modelReset, this, &ChatView::updateNoMatch);
    connect(filter_, &QAbstractItemModel::layoutChanged, this, &ChatView::updateNoMatch);
    // Must come after setModel, which gives the view its selection model; setting another model
    // later would leave this connection on the old one.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                // syncing_ is set while selectInList moves the highlight, so that move is not
                // written back as a user's choice. An invalid index leaves the shared selection as
                // it is.
                if (syncing_ || !current.isValid())
                    return;
                parts_.selection.set(idAt(current));
            });
    connect(list_, &QListView::customContextMenuRequested, this, &ChatView::contextMenu);
    connect(&parts_.selection, &ChatSelection::changed, this, [this] {
        showSelection();
        selectInList();
    });
    // Also covers the open conversation being removed, which brings back the empty state, and a
    // selected one turning up in the store only later, which makes its pane.
    connect(&store_, &ChatStore::conversationsChanged, this, [this] {
        showSelection();
        selectInList();
        // A result on its way was made from the list before this change: search again.
        if (!search_->text().trimmed().isEmpty())
            searchDelay_->start();
    });
    connect(&store_, &ChatStore::searchFinished, this, &ChatView::searchFinished);

    // The owner is the shortcut's parent and also the widget it listens on: with WidgetShortcut
    // the keys work only while that widget has the focus, with WindowShortcut anywhere in its
    // window.
    auto shortcut = [this](const QKeySequence &keys, QWidget *owner, Qt::ShortcutContext context,
                           auto action) {
        auto *s = new QShortcut(keys, owner);
        s->setContext(context);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::New, this, Qt::WindowShortcut, [this] { this->newChat(); });
    // Esc empties the search; the cursor stays in the field.
    shortcut(QKeySequence(Qt::Key_Escape), search_, Qt::WidgetShortcut, [this] {
        // One step for each press: text is cleared first, and only with an empty field does Esc
        // fold a list that lies over the conversation.
        if (!search_->text().isEmpty())
            search_->clear();
        else if (folded_ && listOpen_)
            setListOpen(false);
    });
    shortcut(QKeySequence::Find, this, Qt::WindowShortcut, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    shortcut(QKeySequence(Qt::Key_F2), this, Qt::WindowShortcut, [this] {
        if (const QUuid id = currentListId(); !id.isNull())
            startRename(id);
    });
    // Bound to the list alone, so that Delete keeps its editing meaning in the text fields.
    shortcut(QKeySequence::Delete, list_, Qt::WidgetShortcut, [this] {
        if (const QUuid id = currentListId(); !id.isNull())
            askDelete(id);
    });
    shortcut(QKeySequence(Qt::Key_Escape), list_, Qt::WidgetShortcut, [this] {
        if (folded_ && listOpen_)
            setListOpen(false);
    });

    // The connections above report later changes only, so the state that already holds is applied
    // once here.
    showSelection();
    selectInList();
    updateNoMatch();
}

// Tells whether a chat was made by comparing counts around the call: 3 before and 4 after moves
// the cursor to the composer, 3 and 3 leaves it.
void ChatView::newChat() {
    const qsizetype before = store_.conversations().size();
    navigation_.newChat();
    // Without a model the app shows the models instead; the cursor stays where it was.
    if (store_.conversations().size() > before)
        focusComposer();
}

// Does nothing while the empty state is shown.
void ChatView::focusComposer() {
    if (pane_)
        pane_->focusField();
}

void ChatView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    updateFold();
}

// Brings sidebar, divider and the pane's toggle button in line with the width, pane_ and
// listOpen_. Call it after any of these changes; repeating it is harmless, since the layout is
// touched only when the fold flips.
void ChatView::updateFold() {
    // Only a conversation folds the list: the empty state fits beside it.
    const bool fold = pane_ && width() < foldWidth;
    // Rests on the constructor having installed a QHBoxLayout as this widget's layout.
    auto *row = static_cast<QHBoxLayout *>(layout());
    if (fold != folded_) {
        folded_ = fold;
        if (fold) {
            // Leaving the layout does not change the parent: both remain children of this view and
            // can be placed by hand below.
            row->removeWidget(sidebar_);
            row->removeWidget(divider_);
        } else {
            // Positions 0 and 1 restore the order sidebar, divider, right side.
            row->insertWidget(0, sidebar_);
            row->insertWidget(1, divider_);
            listOpen_ = false;
        }
    }
    // folded_ implies a pane, so pane_ can be used here without a test. The geometry is set on
    // each call because no layout resizes the two widgets now.
    if (folded_) {
        // Over the conversation, at the left, below its header.
        const int top = pane_->headerLine()->mapTo(this, QPoint(0, 0)).y() + 1;
        // With the header's line at y = 48 in this view, top is 49, and in a view 600 high the
        // list gets 551.
        sidebar_->setGeometry(0, top, sidebarWidth, height() - top);
        divider_->setGeometry(sidebarWidth, top, 1, height() - top);
        sidebar_->setVisible(listOpen_);
        divider_->setVisible(listOpen_);
        // The right side was created after the sidebar and would otherwise be stacked above it.
        sidebar_->raise();
        divider_->raise();
    } else {
        sidebar_->show();
        divider_->show();
    }
    if (pane_)
        pane_->setChatsToggle(folded_, listOpen_);
}

void ChatView::setListOpen(bool open) {
    if (listOpen_ == open)
        return;
    listOpen_ = open;
    // Read before updateFold, because hiding the sidebar takes the focus away from anything inside
    // it.
    const bool hadFocus = sidebar_->isAncestorOf(QApplication::focusWidget());
    updateFold();
    if (open)
        list_->setFocus(Qt::OtherFocusReason);
    else if (hadFocus)
        focusComposer();
}

void ChatView::updateNoMatch() {
    // Both conditions are needed: with no search running, an empty store shows a plain empty list
    // and not the label.
    const bool none = static_cast<SearchFilter *>(filter_)->filtering() && filter_->rowCount() == 0;
    Style::setShown(noMatch_, none);
    Style::setShown(list_, !none);
}

// One question at a time: while a box is open it is returned again, even when asked about another
// conversation. Null when the store does not know the id.
QMessageBox *ChatView::askDelete(const QUuid &id) {
    if (confirm_)
        return confirm_;
    const ConversationSummary *c = store_.summary(id);
    if (!c)
        return nullptr;
    confirm_ = Confirmation::ask(
        this,
        {.objectName = QStringLiteral("deleteChatConfirmation"),
         .question = tr("Delete this chat?"),
         .detail = tr("“%1” will be deleted. This can't be undone.").arg(c->title),
         .action = tr("Delete"),
         .actionObjectName = QStringLiteral("confirmDeleteChat"),
         .keep = tr("Cancel"),
         .keepObjectName = QStringLiteral("cancelDeleteChat"),
         .wide = true},
        [this, id](bool remove) {
            // Cleared on either answer, so that the next request opens a new box.
            confirm_ = nullptr;
            // The conversation may have gone meanwhile; removing it again does nothing.
            if (remove)
                store_.remove(id);
        });
    return confirm_;
}

QUuid ChatView::idAt(const QModelIndex &index) const {
    return index.data(kIdRole).toUuid();
}

// The list's current row comes first, then the open conversation. The result can be null, which
// the shortcuts test before acting.
QUuid ChatView::currentListId() const {
    const QModelIndex current = list_->currentIndex();
    return current.isValid() ? idAt(current) : parts_.selection.id();
}

// Follows the filter: during a search these are the matches only, from top to bottom as listed.
QList<QUuid> ChatView::shownIds() const {
    QList<QUuid> ids;
    for (int r = 0; r < filter_->rowCount(); ++r)
        ids.append(idAt(filter_->index(r, 0)));
    return ids;
}

// Makes the right side fit the shared selection. A pane already showing that conversation is kept,
// so store changes do not rebuild it and take the focus from it; a null or unknown id leads to the
// empty state.
void ChatView::showSelection() {
    const QUuid id = parts_.selection.id();
    const bool exists = !id.isNull() && store_.summary(id);
    if (pane_ && exists && pane_->id() == id)
        return;
    if (pane_) {
        // Only takes the page out of the stack; the widget itself lives on until deleteLater runs.
        right_->removeWidget(pane_);
        // Later: this may run inside one of the pane's own slots (its delete button).
        pane_->hide();
        pane_->deleteLater();
        pane_ = nullptr;
    }
    if (!exists) {
        right_->setCurrentWidget(empty_);
        // pane_ is null by now, so this also puts a folded sidebar back beside the empty state.
        updateFold();
        return;
    }
    pane_ = new ChatPane(parts_, id, right_);
    // Tab goes from the list into the conversation, whenever the pane was made.
    pane_->placeFocusAfter(list_);
    // The id is captured by value, so the question is about this pane's conversation whatever is
    // selected later.
    connect(pane_, &ChatPane::deleteRequested, this, [this, id] { askDelete(id); });
    connect(pane_, &ChatPane::chatsToggleRequested, this, [this] { setListOpen(!listOpen_); });
    right_->addWidget(pane_);
    right_->setCurrentWidget(pane_);
    // Another chat picked in the list laid over the conversation: the list folds again.
    listOpen_ = false;
    updateFold();
}

// Goes from store position to model row to list row: with matches at store positions 2 and 5, the
// conversation at 5 is list row 1. The index is invalid when the conversation is gone or filtered
// out, and then nothing is highlighted. Relies on the model keeping the store's order.
void ChatView::selectInList() {
    const qsizetype source = store_.indexOf(parts_.selection.id());
    const QModelIndex index =
        source < 0 ? QModelIndex() : filter_->mapFromSource(model_->index(int(source), 0));
    syncing_ = true;
    if (index.isValid()) {
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        list_->scrollTo(index);
    } else {
        list_->selectionModel()->clearSelection();
    }
    syncing_ = false;
}

// Blanks alone count as no search; other text goes to the store as typed, and the ticket it
// returns marks the one answer that will be accepted.
void ChatView::searchNow() {
    const QString query = search_->text();
    if (query.trimmed().isEmpty()) {
        // All at once: no search, and a result still on its way is not applied.
        searchTicket_ = 0;
        store_.stopSearching();
        static_cast<SearchFilter *>(filter_)->setMatches(std::nullopt);
        selectInList();
        return;
    }
    // The list keeps the previous result until this one arrives.
    searchTicket_ = store_.startSearch(query);
}

void ChatView::searchFinished(quint64 ticket, const QList<QUuid> &ids) {
    // Drops answers that were overtaken: if "ca" got ticket 7 and "cat" ticket 8, a late result
    // for 7 is ignored.
    if (ticket != searchTicket_)
        return;
    static_cast<SearchFilter *>(filter_)->setMatches(QSet<QUuid>(ids.cbegin(), ids.cend()));
    // The filter has just changed which rows exist, so the open conversation's row is looked up
    // and highlighted again.
    selectInList();
}

// Returns at once with the sheet open, or null for an unknown id. The sheet deletes itself on
// closing, so callers must not keep the pointer beyond that.
RenameSheet *ChatView::startRename(const QUuid &id) {
    const ConversationSummary *c = store_.summary(id);
    if (!c)
        return nullptr;
    auto *sheet = new RenameSheet(store_, id, c->title, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

void ChatView::contextMenu(const QPoint &pos) {
    // The position is in the viewport's coordinates, which indexAt expects and which popup below
    // needs mapped to the screen. A click beside the rows opens no menu.
    const QModelIndex index = list_->indexAt(pos);
    if (!index.isValid())
        return;
    // The actions hold the id and not the index, since rows can move or vanish while the menu is
    // open.
    const QUuid id = idAt(index);
    // Not a nested event loop: the actions act when picked.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("conversationMenu"));
    // A menu hides rather than closes; it goes once the picked action has run.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    QAction *rename = menu->addAction(tr("Rename…"));
    rename->setObjectName(QStringLiteral("renameAction"));
    QAction *remove = menu->addAction(Icons::icon(Symbol::trash), tr("Delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(rename, &QAction::triggered, this, [this, id] { startRename(id); });
    connect(remove, &QAction::triggered, this, [this, id] { askDelete(id); });
    menu->popup(list_->viewport()->mapToGlobal(pos));
}
