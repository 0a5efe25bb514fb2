#pragma once
// The conversations of a ChatStore as a flat list model, newest first, kept current with
// row-level changes (a reply, a rename or a deletion never resets it). Shows nothing until
// the store's background load arrives, so the first paint never waits for the files; the
// load's first rows reset the empty model, the rest are inserted batch by batch.
#include <QAbstractListModel>
#include <QPointer>

class ChatStore;

class ConversationListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QUuid
        TitleRole,                 // QString, also the display text
        ModelRole,                 // QString
        UpdatedAtRole,             // QDateTime (UTC)
    };

    explicit ConversationListModel(ChatStore &store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of the first conversation with that id, or -1.
    int rowOf(const QUuid &id) const;

private:
    void conversationChanged(const QUuid &id);

    QPointer<ChatStore> store_;
};
