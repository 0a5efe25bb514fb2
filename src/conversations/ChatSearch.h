#pragma once
// The chat list's search: over a snapshot of the store's list, on a thread of its own, with
// each conversation's text folded once (TextSearch::appendCaseFolded) and kept while
// searches follow one another. A conversation whose messages are in memory is searched as
// it is there (unsaved changes and a streaming reply included); any other is read from its
// file by the search thread (bounded, no links followed, as the loader reads). Lives on the
// main thread; the store owns it and tells it which conversations change.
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
    // Searches the conversations of `folder`.
    explicit ChatSearch(QString folder, QObject *parent = nullptr);
    // Moves the ticket on and waits for the search thread, which stops at its next
    // conversation; a result still on its way is never delivered.
    ~ChatSearch() override;

    // A conversation in memory, with the store's revision of it.
    struct InMemory {
        Conversation conversation;
        quint64 revision = 0;
    };
    // What a search looks at: the list's rows (a copy that shares its data with the store's)
    // and the conversations in memory, which win over their files.
    struct Snapshot {
        QList<ConversationSummary> rows;
        QHash<QUuid, InMemory> inMemory;
    };

    // The ids of the rows, in order, whose title or any message content contains the query
    // (spaces and tabs around it ignored, Unicode simple case folding). Reasoning is not
    // searched. A blank query matches all. On the calling thread.
    QList<QUuid> search(const Snapshot &snapshot, QStringView query);
    // The same on the search thread. Returns the ticket; finished(ticket, ids) follows from
    // the event loop, only while the ticket is still the latest.
    quint64 start(Snapshot snapshot, QString query);
    // Cancels the search running and drops the folded texts.
    void stop();
    // A conversation's text changed: its folded copy goes (it would not be used again: its
    // revision is old).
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

    const QString folder_;
    // Each conversation's text folded, made by the first search that needs it, kept while
    // searches follow one another.
    QHash<QUuid, FoldedConversation> folded_;
    quint64 foldedEpoch_ = 0;               // bumped when folded_ is dropped
    std::atomic<quint64> latestSearch_ = 0; // a running search stops when this moves on
    QTimer *foldedExpiry_ = nullptr;
    Hook hook_;
    std::unique_ptr<QThreadPool> searchPool_; // one thread; not the global pool, which paints
};
