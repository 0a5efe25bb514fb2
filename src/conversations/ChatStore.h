#pragma once
// All conversations in memory, the selection of the chat screen, and one JSON file per
// conversation in the chats folder. Lives on the main thread and composes the workers: the
// folder is read by a ConversationLoader, files are written by a ConversationWriter (in the
// background, one conversation at a time, always ending with the latest snapshot), and
// searches run in a ChatSearch, over a snapshot of the list.
#include "conversations/Conversation.h"
#include "core/AtomicWrite.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class ChatSearch;
class ConversationLoader;
class ConversationWriter;

class ChatStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Conversation> conversations READ conversations NOTIFY conversationsChanged)

public:
    // Loads every conversation file of AppPaths::chatsDir(), newest first, and selects the
    // first conversation. The files are read in the background on the store's own threads;
    // the first use of the store waits for them, and a reader that looked at the list
    // before (loadedConversations()) is told by listAboutToBeReset()/listReset().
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

    // The whole list, most recently updated first. Read it in place; a kept copy makes the
    // next streamed piece copy the list.
    const QList<Conversation> &conversations() const {
        ensureLoaded();
        return conversations_;
    }

    // The list as far as it is loaded, without waiting: empty until the background load has
    // been taken in. For list models, so that the first paint never waits for the files.
    const QList<Conversation> &loadedConversations() const {
        if (loader_) {
            sawUnloaded_ = true;
            const_cast<ChatStore *>(this)->startLoading();
        }
        return conversations_;
    }
    // Starts reading the folder in the background, if it has not started yet.
    void startLoading();
    // True once the files have been taken in.
    bool isLoaded() const { return !loader_; }

    // A copy of the first conversation with that id.
    std::optional<Conversation> conversation(const QUuid &id) const;
    // The same without a copy; the pointer is valid until the store next changes.
    const Conversation *find(const QUuid &id) const;
    // Position in conversations(), or -1.
    qsizetype indexOf(const QUuid &id) const;

    // Creates a conversation for the model, puts it on top, selects and saves it.
    Conversation newConversation(const QString &model);

    // Applies the change to the stored conversation in place and emits
    // conversationChanged(id). Never saves or reorders. False when there is no such id.
    bool mutate(const QUuid &id, const std::function<void(Conversation &)> &change);

    // The streaming path: appends to the last message of the conversation in place (and
    // sets its speed when given), emits messageGrew(id, index). No copy of the list, no
    // sort, no save. False when there is no such conversation or it has no message.
    bool appendToLastMessage(const QUuid &id, QStringView content, QStringView thinking,
                             std::optional<double> tokensPerSecond = std::nullopt);

    // Saves the conversation to its file in the background.
    void commit(const QUuid &id);
    // Marks it as just updated, restores the list order and saves it.
    void touch(const QUuid &id);
    // A title trimmed of white space; a blank title changes and saves nothing.
    void rename(const QUuid &id, const QString &title);
    // Removes every conversation with that id and its file; moves the selection if needed.
    void remove(const QUuid &id);

    // The Markdown export text (Markdown::markdown).
    static QString markdown(const Conversation &conversation);

    // The ids of the conversations, in list order, whose title or any message content
    // contains the query (spaces and tabs around it ignored, case ignored). Reasoning
    // is not searched. A blank query matches all. Runs on the calling thread (tests, the
    // benchmark); the chat list uses startSearch().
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

    // Blocks until every write handed to the background has finished (tests, shutdown).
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

signals:
    // Row-level changes, for list models: each "AboutTo" signal comes before the list
    // changes, the other one after. Rows are positions in conversations().
    void conversationAboutToBeInserted(int row);
    void conversationInserted(int row);
    void conversationAboutToBeRemoved(int row);
    void conversationRemoved(int row);
    // `to` is the conversation's row after the move.
    void conversationAboutToBeMoved(int from, int to);
    void conversationMoved(int from, int to);
    // The whole list is replaced (the background load arrived after a reader looked).
    void listAboutToBeReset();
    void listReset();
    // The files were taken in; `told` when a reader had seen the empty list before.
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
    // The last message of a conversation grew by a streamed piece.
    void messageGrew(const QUuid &conversationId, int messageIndex);
    // A save failed and the file kept its previous text; `reason` is one sentence ("No
    // space left on device."). Once per run of failures: the next is told only after a
    // save has succeeded again. The conversation stays in memory; the next save retries.
    void saveFailed(const QString &reason);
    // The result of startSearch(ticket), in list order; only for the latest ticket.
    void searchFinished(quint64 ticket, const QList<QUuid> &ids);

private:
    void ensureLoaded() const {
        if (loader_)
            finishLoading();
    }
    void finishLoading() const;
    // Restores newest-first order with row moves; true when anything moved.
    bool sortNewestFirst();

    QString folder_;
    mutable std::unique_ptr<ConversationLoader> loader_; // null once taken in
    mutable bool sawUnloaded_ = false;
    QList<Conversation> conversations_;
    QHash<QUuid, QStringList> otherFiles_; // files a conversation was read from, by other names
    std::unique_ptr<ConversationWriter> writer_;

    std::unique_ptr<ChatSearch> search_; // destroyed first: it waits for its thread
};
