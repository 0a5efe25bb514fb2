#pragma once
// The chat list's search: over a snapshot of the store's list, on a thread of its own, with
// each conversation's text folded once and kept while searches follow one another. Lives on
// the main thread; the store owns it and tells it which conversations change.
#include "conversations/Conversation.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>

class QThreadPool;
class QTimer;
struct FoldedConversation;
struct SearchScan;

class ChatSearch : public QObject {
    Q_OBJECT

public:
    explicit ChatSearch(QObject *parent = nullptr);
    // Moves the ticket on and waits for the search thread, which stops at its next
    // conversation; a result still on its way is never delivered.
    ~ChatSearch() override;

    // The ids of the conversations of `list`, in its order, whose title or any message
    // content contains the query (spaces and tabs around it ignored, case ignored).
    // Reasoning is not searched. A blank query matches all. On the calling thread.
    QList<QUuid> search(const QList<Conversation> &list, QStringView query);
    // The same on the search thread, over `snapshot` (a copy that shares its texts with
    // the caller's list). Returns the ticket; finished(ticket, ids) follows from the event
    // loop, only while the ticket is still the latest.
    quint64 start(const QList<Conversation> &snapshot, QString query);
    // Cancels the search running and drops the folded texts.
    void stop();
    // Before a conversation's text changes: its folded copy goes, so that the change does
    // not have to copy the text the copy still shares.
    void forget(const QUuid &id);

    // Tests: see ChatStore::setSearchHookForTesting.
    using Hook = std::function<void(quint64 ticket, qsizetype index)>;
    void setHookForTesting(Hook hook) { hook_ = std::move(hook); }

signals:
    void finished(quint64 ticket, const QList<QUuid> &ids);

private:
    void keepFolded(QHash<QUuid, FoldedConversation> built);
    void searchEnded(quint64 ticket, quint64 epoch, const SearchScan &scan);
    QThreadPool &searchPool(); // made at the first search

    // Each conversation's text folded to one byte a character (TextSearch), made by the
    // first search that needs it, kept while searches follow one another.
    QHash<QUuid, FoldedConversation> folded_;
    quint64 foldedEpoch_ = 0;               // bumped when folded_ is dropped
    std::atomic<quint64> latestSearch_ = 0; // a running search stops when this moves on
    QTimer *foldedExpiry_ = nullptr;
    Hook hook_;
    std::unique_ptr<QThreadPool> searchPool_; // one thread; not the global pool, which paints
};
