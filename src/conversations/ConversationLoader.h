#pragma once
// One background read of a chats folder: only regular files, each bounded in size, never
// through a link; a save's leftover temporary files are removed on the way. The folder is
// listed and read on two threads of the loader's own, so the first paint never queues
// behind the files.
#include "conversations/Conversation.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

class QObject;

class ConversationLoader {
public:
    struct Loaded {
        QList<Conversation> conversations;    // newest first
        QHash<QUuid, QStringList> otherFiles; // files a conversation was read from, by other names
    };

    explicit ConversationLoader(QString folder);
    // Abandons a read still running, never waits for it: the threads stop at their next file.
    ~ConversationLoader();

    // Starts the read, once. When it has finished, `done` is called on `receiver`'s thread,
    // unless take() or the destructor came first (or the receiver is gone).
    void start(QObject *receiver, std::function<void()> done);
    // Starts the read if needed and waits for it.
    Loaded take();

    // The order of the list: most recently updated first.
    static bool newerFirst(const Conversation &a, const Conversation &b) {
        return a.updatedAt > b.updatedAt;
    }

private:
    struct Job;
    std::shared_ptr<Job> job_; // shared with the loading threads
    bool started_ = false;
};
