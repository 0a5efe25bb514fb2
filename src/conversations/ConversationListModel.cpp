/*
 * Shows the store's loaded conversations to Qt views as a flat list. It keeps no copy: row counts
 * and values are read from the store at each call, so the model's work is to pass on the store's
 * signals as the begin and end calls Qt expects. The store therefore has to announce a change
 * before its list changes and confirm it afterwards. Once the store is destroyed, the model stays
 * usable but empty.
 */
#include "conversations/ConversationListModel.h"

#include "conversations/ChatStore.h"

ConversationListModel::ConversationListModel(ChatStore &store, QObject *parent)
    : QAbstractListModel(parent)
    , store_(&store) {
    // Views read the old rows while begin runs and the new ones after end, so each pair must
    // enclose the actual change. An unmatched signal would leave the views out of step.
    connect(&store, &ChatStore::conversationAboutToBeInserted, this,
            [this](int row) { beginInsertRows({}, row, row); });
    connect(&store, &ChatStore::conversationInserted, this, [this] { endInsertRows(); });
    connect(&store, &ChatStore::conversationsAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(&store, &ChatStore::conversationsInserted, this, [this] { endInsertRows(); });
    connect(&store, &ChatStore::conversationAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows({}, row, row); });
    connect(&store, &ChatStore::conversationRemoved, this, [this] { endRemoveRows(); });
    // `to` is the row after the move. From 1 to 3, Qt is given 4, the gap behind old row 3; from 3
    // to 1 it is given 1 unchanged.
    connect(&store, &ChatStore::conversationAboutToBeMoved, this, [this](int from, int to) {
        // Qt counts the destination before the row is taken out.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    });
    connect(&store, &ChatStore::conversationMoved, this, [this] { endMoveRows(); });
    connect(&store, &ChatStore::listAboutToBeReset, this, [this] { beginResetModel(); });
    connect(&store, &ChatStore::listReset, this, [this] { endResetModel(); });
    connect(&store, &ChatStore::conversationChanged, this,
            &ConversationListModel::conversationChanged);
    // By the time this signal comes, the ChatStore part of the object is already gone, so the
    // pointer is only cleared, never followed. The reset makes views drop their rows.
    connect(&store, &QObject::destroyed, this, [this] {
        beginResetModel();
        store_ = nullptr;
        endResetModel();
    });
}

int ConversationListModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a row, and rows of a flat list have no children.
    if (parent.isValid() || !store_)
        return 0;
    return int(store_->loadedConversations().size());
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const {
    // Refuses indexes of another model or beyond the current rows, so at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        !store_)
        return {};
    const ConversationSummary &c = store_->loadedConversations().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
    case TitleRole:
        return c.title;
    case IdRole:
        return c.id;
    case ModelRole:
        return c.model;
    case UpdatedAtRole:
        return c.updatedAt;
    default:
        return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const {
    return {{Qt::DisplayRole, "display"},
            {IdRole, "id"},
            {TitleRole, "title"},
            {ModelRole, "model"},
            {UpdatedAtRole, "updatedAt"}};
}

// The first row with this id, or -1 when there is none or the store is gone. The row holds only
// until the list next changes.
int ConversationListModel::rowOf(const QUuid &id) const {
    if (!store_)
        return -1;
    const QList<ConversationSummary> &list = store_->loadedConversations();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].id == id)
            return int(i);
    }
    return -1;
}

void ConversationListModel::conversationChanged(const QUuid &id) {
    if (!store_)
        return;
    // A copied file can put one id on several rows.
    const QList<ConversationSummary> &list = store_->loadedConversations();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].id == id) {
            const QModelIndex at = index(int(i));
            // Without a list of roles, views take all roles of the row as changed.
            emit dataChanged(at, at);
        }
    }
}
