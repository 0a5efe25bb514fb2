#pragma once
// The chat screen: the searchable conversation list on the left, the selected
// conversation (or an invitation to start one) on the right. Narrower than foldWidth the
// list folds away; the conversation's "Show chats" button lays it over the conversation.
#include "conversations/views/ChatPane.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class ChatStore;
class Navigation;
class QAbstractItemModel;
class QLineEdit;
class QLabel;
class QListView;
class QMessageBox;
class QSortFilterProxyModel;
class QStackedWidget;
class QTimer;
class RenameSheet;

class ChatView : public QWidget {
    Q_OBJECT
public:
    ChatView(const ChatParts &parts, Navigation &navigation, QWidget *parent = nullptr);

    ChatPane *pane() const { return pane_; }
    QListView *list() const { return list_; }
    QLineEdit *searchField() const { return search_; }
    // The ids the list shows now, in order.
    QList<QUuid> shownIds() const;

    // Opens the rename sheet (window-modal) for a conversation.
    RenameSheet *startRename(const QUuid &id);
    // Asks (window-modal) whether to delete the conversation; deletes it on "Delete".
    QMessageBox *askDelete(const QUuid &id);
    // Puts the cursor in the message field of the conversation shown.
    void focusComposer();
    // Whether the list is folded away (a narrow screen).
    bool listFolded() const { return folded_; }

    static constexpr int sidebarWidth = 230;
    static constexpr int foldWidth = 560;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSelection();
    void selectInList();
    void searchNow();
    void searchFinished(quint64 ticket, const QList<QUuid> &ids);
    QUuid idAt(const QModelIndex &index) const;
    QUuid currentListId() const;
    void contextMenu(const QPoint &pos);
    void newChat();
    void updateFold();
    void setListOpen(bool open);
    void updateNoMatch();

    ChatParts parts_;
    Navigation &navigation_;
    ChatStore &store_;
    QLineEdit *search_;
    QListView *list_;
    QWidget *sidebar_;
    QWidget *divider_;
    QLabel *noMatch_;
    QAbstractItemModel *model_;
    QSortFilterProxyModel *filter_;
    QStackedWidget *right_;
    QWidget *empty_;
    ChatPane *pane_ = nullptr;
    QTimer *searchDelay_;
    quint64 searchTicket_ = 0; // the latest search started; only its result is shown
    bool syncing_ = false;
    bool folded_ = false;   // narrow: the list is out of the layout
    bool listOpen_ = false; // folded, and laid over the conversation
    QPointer<QMessageBox> confirm_;
};
