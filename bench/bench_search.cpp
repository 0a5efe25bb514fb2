// Search over 10,000 conversations against a raw scan of the same text (std::string_view::find
// and memmem over the conversations' UTF-8 text), for queries found nowhere or once, so that
// both read everything; one query's first character never occurs. Prints medians and the
// ratio to the faster raw scan.
//
// The conversations are on disk and none is in memory, as after a start: the search thread
// reads their files. "search" is a search while the user types: the folded copy of the text
// (UTF-8, case folded) is already there. "first" is the first search after the field was
// cleared, which reads the files and makes that copy. "async" is startSearch() to
// searchFinished() through the event loop (the main thread is free meanwhile). The last two
// queries are not ASCII; they are folded and scanned the same way.
//
//   build/bench/bench_search [conversations, default 10000] [runs, default 15]
#include "conversations/ChatStore.h"
#include "conversations/ConversationFile.h"
#include "conversations/TextSearch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <string.h>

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

    // Conversations of 10 messages of ordinary text each, written as the program writes them;
    // the store reads them as at a start.
    QTemporaryDir dir;
    const QString sentence = QStringLiteral(
        "The quick brown fox jumps over the lazy dog while the model explains a loop in "
        "Python and then summarises the meeting notes for tomorrow morning. ");
    std::string raw;
    const QDateTime base = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        Conversation conv = Conversation::make(QStringLiteral("qwen3:4b"));
        conv.title = QStringLiteral("Chat number %1").arg(i);
        conv.updatedAt = base.addSecs(-i);
        for (int m = 0; m < 10; ++m) {
            conv.messages.append(
                ChatMessage::make(m % 2 ? ChatMessage::assistantRole() : ChatMessage::userRole(),
                                  sentence.repeated(3) + QString::number(i * 10 + m)));
        }
        QFile file(dir.filePath(ConversationFile::fileName(conv.id)));
        if (!file.open(QIODevice::WriteOnly) || file.write(*ConversationFile::encode(conv)) < 0)
            return 1;
        raw += conv.title.toStdString();
        raw += '\n';
        for (const ChatMessage &m : conv.messages) {
            raw += m.content.toStdString();
            raw += '\n';
        }
    }
    ChatStore store(dir.path());
    store.conversations();

    std::printf("%d conversations, %.1f MB of text, medians of %d runs, %s\n", count,
                double(raw.size()) / 1e6, runs, TextSearch::simdName(TextSearch::bestSimd()));
    std::printf("%-18s %8s %8s %8s %8s %9s %7s\n", "query", "search", "first", "async", "find",
                "memmem", "ratio");
    for (const char *query :
         {"zebra crossing", "@home", "Chat number 9999", "9999x", "zebr\xc3\xa4",
          "\xc3\x89"
          "COLE"}) {
        const QString q = QString::fromUtf8(query);
        qsizetype hits = 0;
        std::vector<double> firsts;
        for (int i = 0; i < 3; ++i) {
            store.stopSearching();
            // The dropped copy is freed on the search thread; let that end first.
            QThread::msleep(100);
            firsts.push_back(timeMs(1, [&] { hits = store.search(q).size(); }));
        }
        const double first = medianMs(firsts);
        const double ours = timeMs(runs, [&] { hits = store.search(q).size(); });
        const double async = timeMs(runs, [&] {
            QEventLoop loop;
            const quint64 ticket = store.startSearch(q);
            QObject::connect(&store, &ChatStore::searchFinished, &loop, [&](quint64 done) {
                if (done == ticket)
                    loop.quit();
            });
            loop.exec();
        });
        const std::string needle(query);
        // Read through volatile pointers, so the scan is not hoisted out of the timing.
        const char *volatile hay = raw.data();
        const char *volatile pin = needle.data();
        volatile size_t at = 0;
        const void *volatile found = nullptr;
        const double find_ms = timeMs(runs, [&] {
            at = std::string_view(hay, raw.size()).find(std::string_view(pin, needle.size()));
        });
        const double memmem_ms =
            timeMs(runs, [&] { found = memmem(hay, raw.size(), pin, needle.size()); });
        (void)at;
        (void)found;
        const double faster = std::min(find_ms, memmem_ms);
        std::printf("%-18s %8.2f %8.2f %8.2f %8.2f %9.2f %6.2fx  (%lld hits)\n", query, ours, first,
                    async, find_ms, memmem_ms, faster > 0 ? ours / faster : 0.0,
                    static_cast<long long>(hits));
    }
    std::printf("times in ms; ratio: search / the faster of find and memmem (goal <= 3x)\n");
    return 0;
}
