// Saves conversations in a loop until it is killed: the crash test kills it at random
// moments and then checks that every conversation file in the folder still reads.
// Usage: chatsaver <folder> <seed>
#include "conversations/ChatStore.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>

namespace {

// Returns `length` + 2 UTF-16 units, so 30 gives 32. Each character of the alphabet is a single
// unit, so picking by index cannot split a surrogate pair.
QString randomText(QRandomGenerator &rng, int length) {
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyz ABC \"quotes\" \\ \n\t{}[]:, äöü ✓ 日本語 ");
    QString s;
    s.reserve(length + 2);
    for (int i = 0; i < length; ++i)
        s += alphabet[rng.bounded(int(alphabet.size()))];
    s += QChar(0xD83D); // a surrogate pair (emoji) at the end
    s += QChar(0xDE00);
    return s;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The same seed repeats the same choices and texts; an argument that is no number counts as 0.
    QRandomGenerator rng(quint32(QByteArray(argv[2]).toUInt()));

    ChatStore store(folder);
    while (store.conversations().size() < 6)
        store.newConversation(QStringLiteral("qwen3:4b"));

    bool announced = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto &list = store.conversations();
        // The id is copied because `list` refers to the store's own list, which the changes below
        // may alter.
        const QUuid id = list[rng.bounded(int(list.size()))].id;
        // Of ten equally likely values, 0 replaces a conversation, 1 renames one and the other
        // eight append messages.
        switch (rng.bounded(10)) {
        case 0:
            store.remove(id);
            store.newConversation(QStringLiteral("llama3.2:3b"));
            break;
        case 1:
            store.rename(id, randomText(rng, 30));
            break;
        default:
            store.mutate(id, [&](Conversation &c) {
                c.messages.append(ChatMessage::make(ChatMessage::userRole(), randomText(rng, 200)));
                ChatMessage reply =
                    ChatMessage::make(ChatMessage::assistantRole(), randomText(rng, 20000));
                reply.thinking = randomText(rng, 3000);
                reply.tokensPerSecond = rng.generateDouble() * 100;
                c.messages.append(reply);
                // Each round adds two messages, so a conversation at 30 grows to 32 and loses its
                // two oldest.
                while (c.messages.size() > 30)
                    c.messages.removeFirst();
            });
            store.touch(id);
            break;
        }
        // Printed after the first change has returned, so whoever reads it knows saving is under
        // way. The flush matters because stdout is buffered when it is a pipe.
        if (!announced) {
            announced = true;
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    });
    // An interval of 0 runs the next round as soon as the event loop is free; nothing here quits
    // the loop.
    timer.start(0);
    return app.exec();
}
