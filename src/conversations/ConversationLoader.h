#pragma once
// One background read of a chats folder: only regular files, each bounded in size, never
// through a link; a save's leftover temporary files are removed on the way. The folder is
// listed and read on two threads of the loader's own, so the first paint never queues
// behind the files.
//
// What the list needs of each file (ConversationSummary) is kept in a cache file beside the
// other caches, with each file's inode, size and modification time: a file whose stamp
// matches is not parsed again. The cache is never the source of truth: a file that changed,
// a new file, or a missing or damaged cache is read from its JSON, and the cache is written
// again (AtomicWrite) when it no longer matches the folder.
#include "conversations/Conversation.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QObject;

class ConversationLoader {
public:
    struct Loaded {
        QList<ConversationSummary> conversations; // newest first
        QHash<QUuid, QStringList> otherFiles; // files a conversation was read from, by other names
        int filesParsed = 0;                  // files read from their JSON, not from the cache
        bool cacheWritten = false;            // the cache did not match and is written again
        std::function<void()> waitForCache;   // until that write has ended (tests)
    };

    explicit ConversationLoader(QString folder);
    // Abandons a read still running, never waits for it: the threads stop at their next file.
    ~ConversationLoader();

    // Starts the read, once. When it has finished, `done` is called on `receiver`'s thread,
    // unless take() or the destructor came first (or the receiver is gone). When many files
    // must be parsed (no cache, or a stale one), `early` is called before, with the rows
    // known by then (the cache's and those of the newest files), newest first.
    void start(QObject *receiver, std::function<void()> done,
               std::function<void(QList<ConversationSummary>)> early = {});
    // Starts the read if needed and waits for it (not for the cache's new text).
    Loaded take();

    // The order of the list: most recently updated first.
    static bool newerFirst(const ConversationSummary &a, const ConversationSummary &b) {
        return a.updatedAt > b.updatedAt;
    }

    // One conversation file, whole: a regular file of at most 64 MB, never through a link.
    // Any thread.
    static std::optional<Conversation> readFile(const QString &path);

    // The list cache of a chats folder: $XDG_CACHE_HOME/Vantrel/chat-list-<hash of the
    // folder's path>.
    static QString cacheFileFor(const QString &folder);

private:
    struct Job;
    std::shared_ptr<Job> job_; // shared with the loading threads
    bool started_ = false;
};
