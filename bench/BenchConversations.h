#pragma once
// Conversations in the program's own file format, written for the benchmarks that need a
// history on disk (bench_startup, bench_history).
#include "conversations/Conversation.h"
#include "conversations/ConversationFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace BenchConversations {

// A reply-sized paragraph that varies with the seed.
inline QString paragraph(int seed) {
    static const char *const words[] = {
        "model",  "engine", "context", "reply",  "token",   "stream", "local", "memory",
        "prompt", "weight", "layer",   "answer", "the",     "a",      "of",    "and",
        "quick",  "server", "window",  "search", "history", "code",   "think", "message"};
    constexpr int count = int(std::size(words));
    QString text;
    unsigned state = 2166136261u ^ unsigned(seed);
    while (text.size() < 420) {
        state = state * 1103515245u + 12345u;
        text += QLatin1String(words[(state >> 16) % count]);
        text += (state & 0x700) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text;
}

// Writes the conversations, the first begun `daysAgo` days ago and one every ten minutes
// after it; the total bytes written. A file that cannot be written ends the benchmark.
inline qint64 write(const QString &folder, int conversations, int messages, int daysAgo) {
    QDir().mkpath(folder);
    qint64 total = 0;
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-daysAgo);
    for (int c = 0; c < conversations; ++c) {
        Conversation conv = Conversation::make(QStringLiteral("llama3.2:3b"));
        conv.title = QStringLiteral("Conversation %1 about %2").arg(c).arg(paragraph(c).left(24));
        conv.createdAt = base.addSecs(c * 600);
        for (int m = 0; m < messages; ++m) {
            const bool user = m % 2 == 0;
            ChatMessage msg =
                ChatMessage::make(user ? ChatMessage::userRole() : ChatMessage::assistantRole(),
                                  paragraph(c * 100 + m));
            msg.createdAt = conv.createdAt.addSecs(m * 5);
            if (!user)
                msg.tokensPerSecond = 40.0 + (m % 7);
            conv.messages.append(msg);
        }
        conv.updatedAt = conv.createdAt.addSecs(messages * 5);
        const std::optional<QByteArray> bytes = ConversationFile::encode(conv);
        QFile file(folder + QLatin1Char('/') + ConversationFile::fileName(conv.id));
        if (!bytes || !file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            std::exit(1);
        }
        total += bytes->size();
    }
    return total;
}

} // namespace BenchConversations
