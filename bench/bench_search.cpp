// Search over 10,000 conversations against a raw scan of the same text (std::string_view::find
// over the conversations' UTF-8 text), for queries found nowhere or once, so that both read
// everything; one query's first character never occurs. Prints medians and the ratio.
//
//   build/bench/bench_search [conversations, default 10000] [runs, default 15]
#include "conversations/ChatStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template<typename F> double timeMs(int runs, F &&f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return medianMs(times);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 15;

    // Conversations of 10 messages of ordinary text each, in a store of their own.
    QTemporaryDir dir;
    ChatStore store(dir.path());
    const QString sentence = QStringLiteral(
        "The quick brown fox jumps over the lazy dog while the model explains a loop in "
        "Python and then summarises the meeting notes for tomorrow morning. ");
    std::string raw;
    for (int i = 0; i < count; ++i) {
        const Conversation c = store.newConversation(QStringLiteral("qwen3:4b"));
        store.mutate(c.id, [&](Conversation &conv) {
            conv.title = QStringLiteral("Chat number %1").arg(i);
            for (int m = 0; m < 10; ++m) {
                conv.messages.append(ChatMessage::make(
                    m % 2 ? ChatMessage::assistantRole() : ChatMessage::userRole(),
                    sentence.repeated(3) + QString::number(i * 10 + m)));
            }
        });
        const Conversation *stored = store.find(c.id);
        raw += stored->title.toStdString();
        raw += '\n';
        for (const ChatMessage &m : stored->messages) {
            raw += m.content.toStdString();
            raw += '\n';
        }
    }
    store.waitForPendingWrites();

    std::printf("%d conversations, %.1f MB of text, medians of %d runs\n", count,
                double(raw.size()) / 1e6, runs);
    std::printf("%-20s %10s %10s %8s\n", "query", "search ms", "find ms", "ratio");
    for (const char *query : {"zebra crossing", "@home", "Chat number 9999", "9999x"}) {
        const QString q = QString::fromLatin1(query);
        qsizetype hits = 0;
        const double ours = timeMs(runs, [&] { hits = store.search(q).size(); });
        const std::string needle(query);
        // Read through volatile pointers, so the scan is not hoisted out of the timing.
        const char *volatile hay = raw.data();
        const char *volatile pin = needle.data();
        volatile size_t at = 0;
        const double raw_ms = timeMs(runs, [&] {
            at = std::string_view(hay, raw.size()).find(std::string_view(pin, needle.size()));
        });
        (void)at;
        std::printf("%-20s %10.2f %10.2f %7.2fx  (%lld hits)\n", query, ours, raw_ms,
                    raw_ms > 0 ? ours / raw_ms : 0.0, static_cast<long long>(hits));
    }
    return 0;
}
