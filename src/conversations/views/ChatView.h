#pragma once
// The chat screen: the searchable conversation list on the left, the selected
// conversation (or an invitation to start one) on the right.
#include <QUuid>
#include <QWidget>

class AppState;
class ChatPane;
class ChatStore;
class QAbstractItemModel;
class QLineEdit;
class QListView;
class QSortFilterProxyModel;
class QStackedWidget;
class QTimer;
class RenameSheet;

class ChatView : public QWidget {
    Q_OBJECT
public:
    explicit ChatView(AppState &app, QWidget *parent = nullptr);

    ChatPane *pane() const { return pane_; }
    QListView *list() const { return list_; }
    QLineEdit *searchField() const { return search_; }
    // The ids the list shows now, in order.
    QList<QUuid> shownIds() const;

    // Opens the rename sheet (window-modal) for a conversation.
    RenameSheet *startRename(const QUuid &id);

    static constexpr int sidebarWidth = 230;

private:
    void showSelection();
    void selectInList();
    void searchNow();
    void searchFinished(quint64 ticket, const QList<QUuid> &ids);
    QUuid idAt(const QModelIndex &index) const;
    QUuid currentListId() const;
    void contextMenu(const QPoint &pos);

    AppState &app_;
    ChatStore &store_;
    QLineEdit *search_;
    QListView *list_;
    QAbstractItemModel *model_;
    QSortFilterProxyModel *filter_;
    QStackedWidget *right_;
    QWidget *empty_;
    ChatPane *pane_ = nullptr;
    QTimer *searchDelay_;
    quint64 searchTicket_ = 0; // the latest search started; only its result is shown
    bool syncing_ = false;
};
