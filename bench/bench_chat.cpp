// Chat screen figures: the main-thread cost of one streamed piece at 500 and at 50,000
// characters, a 20-second stream of 1,000 pieces a second (busy share of the main thread
// and how far the shown reply falls behind), and opening 10 against 1,000 messages.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_chat [seconds of the stream, default 20]
#include "app/AppState.h"
#include "app/views/Screens.h"
#include "conversations/views/ChatPane.h"
#include "conversations/views/MessageList.h"
#include "conversations/views/MessageView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace {

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The pieces a model sends: words, line breaks, now and then a bullet or bold text.
QString piece(int i) {
    static const char *words[] = {"the ",   "model ",  "streams ", "a ",     "reply ",     "in ",
                                  "small ", "pieces ", "of ",      "text, ", "**quite** ", "fast "};
    QString p = QString::fromLatin1(words[i % 12]);
    if (i % 97 == 96)
        p += QStringLiteral("\n\n- ");
    else if (i % 23 == 22)
        p += u'\n';
    return p;
}

QString replyOf(qsizetype size) {
    QString s = QStringLiteral("Here is the plan.\n\n```cpp\nint main() { return 0; }\n```\n\n");
    for (int i = 0; s.size() < size; ++i)
        s += piece(i);
    s.truncate(size);
    return s;
}

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Host {
    AppState &app;
    QWidget window;
    ChatPane *pane = nullptr;
    explicit Host(AppState &a)
        : app(a) {
        window.resize(900, 700);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        window.show();
    }
    void open(const QUuid &id) {
        delete pane;
        pane = new ChatPane(Screens::chatParts(app), id, &window);
        window.layout()->addWidget(pane);
        settle();
        window.repaint();
    }
};

QUuid conversationWith(AppState &app, int messages, qsizetype replySize) {
    const QUuid id = app.chats().newConversation(QStringLiteral("bench:1b")).id;
    app.chats().mutate(id, [&](Conversation &c) {
        for (int i = 0; i < messages; ++i) {
            if (i % 2 == 0)
                c.messages.append(ChatMessage::make(
                    ChatMessage::userRole(), QStringLiteral("Tell me about item %1").arg(i)));
            else
                c.messages.append(
                    ChatMessage::make(ChatMessage::assistantRole(), replyOf(replySize)));
        }
    });
    return id;
}

// Mean main-thread time of one piece applied and painted at once (no frame coalescing,
// the worst case), with the reply starting at `size` characters.
double pieceCost(AppState &app, Host &host, qsizetype size) {
    const QUuid id = conversationWith(app, 2, size);
    host.open(id);
    for (int i = 0; i < 50; ++i) { // warm up
        app.chats().appendToLastMessage(id, piece(i), {});
        host.pane->flushPieces();
        host.window.repaint();
    }
    std::vector<double> times;
    for (int i = 0; i < 400; ++i) {
        const double t0 = threadCpuMs();
        app.chats().appendToLastMessage(id, piece(i), {});
        host.pane->flushPieces();
        QCoreApplication::sendPostedEvents();
        host.window.repaint();
        times.push_back(threadCpuMs() - t0);
    }
    return median(times);
}

double openCost(AppState &app, Host &host, int messages) {
    const QUuid id = conversationWith(app, messages, 600);
    std::vector<double> times;
    for (int round = 0; round < 7; ++round) {
        delete host.pane;
        host.pane = nullptr;
        settle();
        QElapsedTimer t;
        t.start();
        host.open(id);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir profile;
    for (const char *sub : {"data", "config", "cache", "runtime"})
        QDir().mkpath(profile.path() + "/" + sub);
    qputenv("XDG_DATA_HOME", (profile.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (profile.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (profile.path() + "/cache").toUtf8());
    qputenv("OLLAMA_HOST", "127.0.0.1:1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    AppState app(AppState::Timing{}, false);
    Host host(app);

    if (!qEnvironmentVariableIsEmpty("BENCH_STREAM_ONLY"))
        goto stream;
    {
        const double small = pieceCost(app, host, 500);
        const double large = pieceCost(app, host, 50000);
        std::printf("piece at 500 chars:    %.3f ms (main thread, applied and painted)\n", small);
        std::printf("piece at 50,000 chars: %.3f ms\n", large);
        std::printf("ratio 50,000 / 500:    %.2f (goal: at most 2)\n\n", large / small);

        const double open10 = openCost(app, host, 10);
        const double open1000 = openCost(app, host, 1000);
        std::printf("open 10 messages:      %.2f ms\n", open10);
        std::printf("open 1,000 messages:   %.2f ms\n", open1000);
        std::printf("ratio 1,000 / 10:      %.2f (goal: at most 2)\n\n", open1000 / open10);
    }
stream:
    // The stream: 1,000 pieces a second, applied by the pane once a frame.
    const QUuid id = conversationWith(app, 1, 0);
    app.chats().mutate(id, [](Conversation &c) {
        c.messages.append(ChatMessage::make(ChatMessage::assistantRole(), QString()));
    });
    if (qEnvironmentVariableIsEmpty("BENCH_BARE"))
        host.open(id);
    else
        delete std::exchange(host.pane, nullptr);
    // The reply's length after each piece without its trailing white space, which the
    // shown answer leaves out (a piece ending in " \n" is shown two characters short).
    std::vector<qsizetype> ends;
    qsizetype length = 0;
    qsizetype shownLength = 0;
    int sent = 0;
    int maxBehind = 0;
    QElapsedTimer wall;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(1);
    const qint64 total = qint64(seconds) * 1000;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // How many pieces the shown reply is behind, measured before the next ones.
        if (auto *view = host.pane ? host.pane->messageView(1) : nullptr) {
            const qsizetype shown = view->answer().size();
            const auto firstMissing = std::upper_bound(ends.begin(), ends.end(), shown);
            maxBehind = std::max(maxBehind, int(ends.end() - firstMissing));
        }
        const qint64 due = std::min(total, wall.elapsed());
        while (sent < due) {
            const QString p = piece(sent);
            app.chats().appendToLastMessage(id, p, {});
            length += p.size();
            qsizetype kept = p.size();
            while (kept > 0 && p.at(kept - 1).isSpace())
                --kept;
            if (kept > 0)
                shownLength = length - (p.size() - kept);
            ends.push_back(shownLength);
            ++sent;
        }
        if (sent >= total)
            QCoreApplication::quit();
    });
    const double cpu0 = threadCpuMs();
    wall.start();
    feeder.start();
    QCoreApplication::exec();
    const double busy = (threadCpuMs() - cpu0) / double(wall.elapsed());
    const double perFrame = 1000.0 / 60.0;
    std::printf("stream: %d pieces in %.1f s, reply %lld characters\n", sent,
                double(wall.elapsed()) / 1000.0, static_cast<long long>(length));
    std::printf("main thread busy:      %.1f %% (goal: under 25 %%)\n", busy * 100.0);
    std::printf("largest lag:           %d pieces (one frame = %.1f pieces)\n", maxBehind,
                perFrame);
    return 0;
}
