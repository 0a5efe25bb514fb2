#pragma once
// The conversation the chat screen shows: the chat screen's state, kept apart from the
// store. The first conversation once the list is loaded, a new conversation when one is
// made, the first left when the shown one is deleted; a null QUuid means none.
#include <QObject>
#include <QUuid>

class ChatStore;

class ChatSelection : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE set NOTIFY changed)
public:
    explicit ChatSelection(ChatStore &store, QObject *parent = nullptr);

    QUuid id() const;
    void set(const QUuid &id);

signals:
    void changed(const QUuid &id);

private:
    // The loaded list's first conversation, once the load's first rows are in; never waits.
    void seed() const;
    void created(const QUuid &id);
    void deleted(const QUuid &id);

    ChatStore &store_;
    mutable QUuid id_;
    mutable bool seeded_ = false;
    mutable bool asked_ = false; // id() was read before the first rows came
    mutable QUuid seededId_;     // the first conversation seed() chose
};
