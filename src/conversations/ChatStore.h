#pragma once
// Every conversation's summary (what the list shows) in memory, the messages of the few
// conversations that were opened lately or have changes not yet on disk, and one JSON file
// per conversation in the chats folder. Lives on the main thread and composes the workers:
// the folder is read by a ConversationLoader (with its cache of the list's fields), files
// are written by a ConversationWriter (in the background, one conversation at a time, always
// ending with the latest snapshot), and searches run in a ChatSearch, which reads the files
// of the conversations that are not in memory itself.
#include "conversations/Conversation.h"
#include "core/AtomicWrite.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class ChatSearch;
class ConversationLoader;
class ConversationWriter;

class ChatStore : public QObject {
    Q_OBJECT

public:
    // Loads the summary of every conversation file of AppPaths::chatsDir(), newest first.
    // The files are read in the background on the store's own threads; the first use of
    // the list (conversations()) waits for them. A reader that looked at the list before
    // (loadedConversations()) is told: the first rows by listAboutToBeReset()/listReset(),
    // the rest in batches of rows inserted at the end, one batch per pass of the event loop.
    //
    // With `whenAsked` the reading starts at startLoading() or at the first look at the
    // store, whichever comes first: the app starts it once its window has painted, so that
    // the loading threads do not slow the first paint down.
    enum class LoadStart { now, whenAsked };
    explicit ChatStore(QObject *parent = nullptr, LoadStart start = LoadStart::now);
    // The same with another folder (tests).
    explicit ChatStore(const QString &folder, QObject *parent = nullptr,
                       LoadStart start = LoadStart::now);
    // Waits for the writes still running, so a saved conversation reaches its file. A
    // load still running is abandoned, never waited for.
    ~ChatStore() override;

    QString folder() const { return folder_; }

    // The whole list, most recently updated first; waits for the load.
    const QList<ConversationSummary> &conversations() const {
        ensureLoaded();
        return conversations_;
    }

    // The list as far as it is loaded, without waiting: empty until the background load has
    // been taken in, then growing batch by batch. For list models and the selection, so
    // that the window never waits for the files.
    const QList<ConversationSummary> &loadedConversations() const {
        if (loader_) {
            sawUnloaded_ = true;
            const_cast<ChatStore *>(this)->startLoading();
        }
        return conversations_;
    }
    // Starts reading the folder in the background, if it has not started yet.
    void startLoading();
    // True once every file's summary is in the list.
    bool isLoaded() const { return !loader_ && arriving_.isEmpty(); }

    // Of the rows loaded so far, never waiting: the first with that id, or null (valid until
    // the store next changes), and its position, or -1.
    const ConversationSummary *summary(const QUuid &id) const;
    qsizetype indexOf(const QUuid &id) const;

    // The conversation with its messages when they are in memory (opened lately, streaming,
    // or changed and not yet saved), else null; never reads a file. Valid until the store
    // next changes.
    const Conversation *find(const QUuid &id) const;
    // Makes the messages available: true when they are in memory already; otherwise they are
    // read in the background and conversationLoaded(id) follows. The conversations opened
    // last stay in memory (keptOpen), and so does any with changes not yet written.
    bool open(const QUuid &id);
    static constexpr int keptOpen = 8;
    // Whether the messages are in memory.
    bool isOpen(const QUuid &id) const { return open_.contains(id); }

    // A copy of the whole conversation: from memory, or read from its file now (on the
    // calling thread: tests, tools, the export of a conversation that is not shown).
    std::optional<Conversation> conversation(const QUuid &id) const;

    // Creates a conversation for the model, puts it on top, selects and saves it.
    Conversation newConversation(const QString &model);

    // Applies the change to the stored conversation in place and emits
    // conversationChanged(id). Never saves or reorders. False when there is no such id.
    // A conversation that is not in memory is read first, on this thread: the views change
    // only the one they show, whose messages are in.
    bool mutate(const QUuid &id, const std::function<void(Conversation &)> &change);

    // The streaming path: appends to the last message of the conversation in place (and
    // sets its speed when given), emits messageGrew(id, index). No copy of the list, no
    // sort, no save, no file read. False when its messages are not in memory or it has no
    // message. The conversation stays in memory until its next touch().
    bool appendToLastMessage(const QUuid &id, QStringView content, QStringView thinking,
                             std::optional<double> tokensPerSecond = std::nullopt);

    // Saves the conversation to its file in the background; the snapshot's serial (saved()
    // or notSaved() tell how its write ended), or 0 when there is no such conversation.
    // Also saves again, at once, every conversation whose last save failed.
    quint64 commit(const QUuid &id);
    // The serial of the newest snapshot of the conversation known to be on disk (0: none
    // since the store started).
    quint64 savedSerial(const QUuid &id) const { return savedSerial_.value(id); }
    // Whether a conversation's last save failed and waits for its retry.
    bool hasUnsaved() const { return !unsaved_.isEmpty(); }
    // Marks it as just updated, restores the list order and saves it.
    void touch(const QUuid &id);
    // A title trimmed of white space; a blank title changes and saves nothing. The list shows
    // it at once; a conversation not in memory is read in the background and then saved.
    void rename(const QUuid &id, const QString &title);
    // Removes every conversation with that id, its file and its attachments' folder; moves the
    // selection if needed.
    void remove(const QUuid &id);

    // The Markdown export text (Markdown::markdown).
    static QString markdown(const Conversation &conversation);

    // The ids of the conversations, in list order, whose title or any message content
    // contains the query (spaces and tabs around it ignored, Unicode simple case folding).
    // Reasoning is not searched. A blank query matches all. Runs on the calling thread
    // (tests, the benchmark); the chat list uses startSearch().
    QList<QUuid> search(QStringView query);

    // The same search in the background, over the list as it is now (a change after this
    // call is not seen: search again). Returns the search's ticket; searchFinished(ticket,
    // ids) follows from the event loop. Starting another search cancels this one: only the
    // latest search's result is delivered.
    quint64 startSearch(QString query);
    // Cancels the search running, if any, and drops the folded copies of the text kept for
    // the searches that follow one another while the user types (the field was cleared).
    // They are dropped by themselves a minute after the last search, too.
    void stopSearching();

    // Blocks until every write handed to the background has finished (tests, shutdown); a
    // rename waiting for its conversation's read is read and saved first, and every
    // conversation whose last save failed is saved once more.
    void waitForPendingWrites();
    // The same for at most `msecs`; false when writes were still running.
    bool waitForPendingWrites(int msecs);
    // Tests: called on the writing thread after a file's new text is written and synced,
    // just before it replaces the old file.
    void setWriteHookForTesting(std::function<void(const QUuid &)> hook);
    // Tests: called on the search thread before a background search looks at each
    // conversation (index in its snapshot) and, with the snapshot's size, once it has looked
    // at all; so that a test can hold a search while it runs.
    using SearchHook = std::function<void(quint64 ticket, qsizetype index)>;
    void setSearchHookForTesting(SearchHook hook);
    // Tests: stands in for ::write(fd, data, size) when saving (short writes, a full disk).
    using WriteFunction = AtomicWrite::WriteFunction;
    void setWriteFunctionForTesting(WriteFunction write);
    // Tests: the pause before the first retry of a failed save, doubled after each failed
    // retry up to `longest` (1 s and 30 s).
    void setRetryDelaysForTesting(std::chrono::milliseconds first,
                                  std::chrono::milliseconds longest);
    // Tests and benchmarks: how many files the load read from their JSON (the others came
    // from the list cache), and a wait for the cache's new text, if one is being written.
    int filesParsedAtLoad() const { return filesParsed_; }
    void waitForListCache();
    // The list cache's file.
    QString listCacheFile() const;
    // Tests and benchmarks: the ids whose messages are in memory.
    QList<QUuid> openIds() const;

signals:
    // Row-level changes, for list models: each "AboutTo" signal comes before the list
    // changes, the other one after. Rows are positions in conversations().
    void conversationAboutToBeInserted(int row);
    void conversationInserted(int row);
    // A batch of the load: rows first … last inserted at the end.
    void conversationsAboutToBeInserted(int first, int last);
    void conversationsInserted(int first, int last);
    void conversationAboutToBeRemoved(int row);
    void conversationRemoved(int row);
    // `to` is the conversation's row after the move.
    void conversationAboutToBeMoved(int from, int to);
    void conversationMoved(int from, int to);
    // The whole list is replaced (the load's first rows arrived after a reader looked).
    void listAboutToBeReset();
    void listReset();
    // The load's first rows are in (the newest conversations): `told` when a reader had
    // seen the empty list before.
    void firstRowsLoaded(bool told);
    // Every file is in; `told` as above.
    void loadFinished(bool told);

    // The list was replaced, reordered, grew or shrank: emitted once per operation, after
    // the row-level signals.
    void conversationsChanged();
    // After newConversation's conversationsChanged: the conversation it made.
    void conversationCreated(const QUuid &id);
    // After remove's conversationsChanged: the conversation that went.
    void conversationDeleted(const QUuid &id);
    // One conversation changed in place (mutate, rename, touch).
    void conversationChanged(const QUuid &id);
    // The messages of a conversation open() had to read are in memory now.
    void conversationLoaded(const QUuid &id);
    // The last message of a conversation grew by a streamed piece.
    void messageGrew(const QUuid &conversationId, int messageIndex);
    // A save failed and the file kept its previous text; `reason` is one sentence ("No
    // space left on device."). Once per run of failures: the next is told only after a
    // save has succeeded again. The conversation stays in memory and is saved again
    // (after a growing pause, at the next change or commit, at quit) until allSaved().
    void saveFailed(const QString &reason);
    // The write of the conversation's snapshot `serial` (and so of every earlier one) has
    // reached the disk: synced and renamed.
    void saved(const QUuid &id, quint64 serial);
    // The write of that snapshot failed; `reason` as in saveFailed. It is retried.
    void notSaved(const QUuid &id, quint64 serial, const QString &reason);
    // After a failure, every conversation is saved again: nothing waits for a retry.
    void allSaved();
    // The result of startSearch(ticket), in list order; only for the latest ticket.
    void searchFinished(quint64 ticket, const QList<QUuid> &ids);

private:
    struct UuidHash {
        size_t operator()(const QUuid &id) const noexcept { return qHash(id); }
    };
    // A conversation whose messages are in memory.
    struct Open {
        Conversation conversation;
        quint64 lastUse = 0;
        quint64 revision = 0;
        bool dirty = false;     // changed since it was last handed to the writer
        bool streaming = false; // grown by appendToLastMessage since its last touch
    };
    // A background read of open(), with the changes that wait for it.
    struct Reading {
        std::vector<std::pair<std::function<void(Conversation &)>, bool /*commit*/>> changes;
        bool wanted = false; // asked for by open(), not only by a rename
    };

    void ensureLoaded() const {
        if (loader_ || !arriving_.isEmpty())
            finishLoading();
    }
    void finishLoading() const;
    // Takes the loader's result: the first rows now, the rest batch by batch.
    void takeLoad() const;
    // The rows a long parse knows early: the first ones shown, the rest later.
    void showEarly(QList<ConversationSummary> rows);
    void insertArriving(qsizetype rows) const;
    void scheduleArriving();
    // Restores newest-first order with row moves; true when anything moved.
    bool sortNewestFirst();
    // The file the first row with that id was read from.
    QString pathOf(const ConversationSummary &s) const;
    // The entry of a conversation in memory, read from its file now if needed; null when
    // there is no such row or its file does not read.
    Open *ensureOpen(const QUuid &id);
    Open &keep(Conversation conversation, quint64 revision);
    void opened(const QUuid &id, std::optional<Conversation> read);
    // After a change in memory: the rows' fields and revision follow the conversation.
    void changed(Open &entry);
    // Drops the messages of conversations beyond the kept ones whose file holds them.
    void trim();
    void written(const QUuid &id, quint64 serial, bool ok, const QString &reason);
    quint64 save(const QUuid &id);
    // Saves again every conversation whose last save failed (but `except`).
    void retryUnsaved(const QUuid &except = {});
    void scheduleRetry();
    void forgetUnsaved(const QUuid &id);
    void removeCopies(const QStringList &paths) const;
    // Starts the background read; `wanted` when a view asked for the messages.
    void read(const QUuid &id, bool wanted);
    // Reads now the conversations whose changes wait for a background read, and saves them.
    void settleReadings();

    QString folder_;
    mutable std::unique_ptr<ConversationLoader> loader_; // null once taken in
    mutable bool sawUnloaded_ = false;
    mutable bool tellArriving_ = false;
    mutable bool earlyShown_ = false;
    mutable bool arrivingScheduled_ = false;
    mutable int filesParsed_ = 0;
    mutable std::function<void()> waitForCache_;
    QList<ConversationSummary> conversations_;
    mutable QList<ConversationSummary> arriving_; // loaded, not yet in the list (oldest last)
    QHash<QUuid, QStringList> otherFiles_; // files a conversation was read from, by other names
    std::unordered_map<QUuid, Open, UuidHash> open_;
    QHash<QUuid, std::shared_ptr<Reading>> reading_;
    quint64 useClock_ = 0;
    quint64 revisionClock_ = 0;
    std::unique_ptr<ConversationWriter> writer_;
    quint64 saveClock_ = 0;
    QHash<QUuid, quint64> savedSerial_;
    QSet<QUuid> unsaved_; // their last save failed
    // Runs only while something is unsaved.
    QTimer retry_;
    std::chrono::milliseconds firstRetry_{1000};
    std::chrono::milliseconds longestRetry_{30000};
    std::chrono::milliseconds nextRetry_{1000};

    std::unique_ptr<ChatSearch> search_; // destroyed first: it waits for its thread
};
