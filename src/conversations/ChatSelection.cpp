#include "conversations/ChatSelection.h"

#include "conversations/ChatStore.h"

ChatSelection::ChatSelection(ChatStore &store, QObject *parent)
    : QObject(parent)
    , store_(store) {
    // The first conversation shows once the load's first rows are in; a reader that saw
    // no selection is told.
    connect(&store_, &ChatStore::firstRowsLoaded, this, [this](bool told) {
        const QUuid before = id_;
        // The list started again with other first rows: a first conversation nobody chose
        // follows it.
        if (seeded_ && !id_.isNull() && id_ == seededId_)
            seeded_ = false, id_ = QUuid();
        seed();
        if ((told || asked_) && id_ != before)
            emit changed(id_);
    });
    if (store_.isLoaded())
        seed();
    connect(&store_, &ChatStore::conversationCreated, this, &ChatSelection::created);
    connect(&store_, &ChatStore::conversationDeleted, this, &ChatSelection::deleted);
}

void ChatSelection::seed() const {
    if (seeded_)
        return;
    // Never waits for the files: until the first rows are in, there is no selection.
    const QList<ConversationSummary> &list = store_.loadedConversations();
    if (list.isEmpty() && !store_.isLoaded()) {
        asked_ = true;
        return;
    }
    seeded_ = true;
    if (id_.isNull() && !list.isEmpty())
        seededId_ = id_ = list.first().id;
}

QUuid ChatSelection::id() const {
    seed();
    return id_;
}

void ChatSelection::set(const QUuid &id) {
    seed();
    if (id_ == id)
        return;
    id_ = id;
    emit changed(id_);
}

void ChatSelection::created(const QUuid &id) {
    seed();
    set(id);
}

void ChatSelection::deleted(const QUuid &id) {
    seed();
    if (id_ != id)
        return;
    const QList<ConversationSummary> &list = store_.conversations();
    id_ = list.isEmpty() ? QUuid() : list.first().id;
    if (id_ != id)
        emit changed(id_);
}
