// Chat screen figures: the main-thread cost of one streamed piece at 500 and at 50,000
// characters, a 20-second stream of 1,000 pieces a second (busy share of the main thread
// and how far the shown reply falls behind, also while other processes spin on every core),
// and opening 10 against 1,000 messages.
// BENCH_MEMORY=1: memory after 40 replies of 5,000 pieces streamed one after another
// through the store and the shown pane, against the text they added; BENCH_MEMORY=engine
// the same through the whole reply path, from the engine stand-in. Knobs for finding what
// holds memory: BENCH_REPLIES (40), BENCH_TPS (the stand-in's pace; as fast as it can),
// BENCH_STATUS (resident memory by kind), BENCH_BARE (no pane), BENCH_TOUCH (the pane path
// saves after each reply, as a real reply does), BENCH_NOSAVE (no saves while streaming),
// BENCH_SQUEEZE (each finished reply's text cut to its size).
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_chat [seconds of the stream, default 20]
#include "app/AppState.h"
#include "app/views/Screens.h"
#include "conversations/views/ChatPane.h"
#include "conversations/views/MessageList.h"
#include "conversations/views/MessageView.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <numeric>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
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

struct Stream {
    int sent = 0;
    qsizetype length = 0;
    double seconds = 0;
    double busy = 0; // share of the wall time the main thread ran
    int maxBehind = 0;
};

// A reply streamed at 1,000 pieces a second for `seconds`, into a new conversation.
Stream runStream(AppState &app, Host &host, int seconds) {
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
    Stream out;
    qsizetype shownLength = 0;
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
            out.maxBehind = std::max(out.maxBehind, int(ends.end() - firstMissing));
        }
        const qint64 due = std::min(total, wall.elapsed());
        while (out.sent < due) {
            const QString p = piece(out.sent);
            app.chats().appendToLastMessage(id, p, {});
            out.length += p.size();
            qsizetype kept = p.size();
            while (kept > 0 && p.at(kept - 1).isSpace())
                --kept;
            if (kept > 0)
                shownLength = out.length - (p.size() - kept);
            ends.push_back(shownLength);
            ++out.sent;
        }
        if (out.sent >= total)
            QCoreApplication::quit();
    });
    const double cpu0 = threadCpuMs();
    wall.start();
    feeder.start();
    QCoreApplication::exec();
    out.seconds = double(wall.elapsed()) / 1000.0;
    out.busy = (threadCpuMs() - cpu0) / double(wall.elapsed());
    return out;
}

// Other processes keeping every core busy: children that spin until they are ended, for
// at most `limit` seconds, and die with this process.
class Load {
public:
    Load(int processes, int limit) {
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                alarm(unsigned(limit));
                [[maybe_unused]] static volatile unsigned long sink = 0;
                for (unsigned long spin = 0;; ++spin)
                    sink = spin;
            }
            if (pid > 0)
                children_.push_back(pid);
        }
    }
    ~Load() { end(); }
    void end() {
        for (pid_t pid : children_)
            kill(pid, SIGKILL);
        for (pid_t pid : children_)
            waitpid(pid, nullptr, 0);
        children_.clear();
    }

private:
    std::vector<pid_t> children_;
};

// Resident kB of the heap of the main thread, of other anonymous mappings (other threads'
// heaps, large blocks) and of files, for BENCH_STATUS.
QString residentByKind() {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    qint64 heap = 0, anon = 0, file = 0;
    int kind = 0;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.contains('-')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            const QByteArray name = parts.size() > 5 ? parts[5] : QByteArray();
            kind = name == "[heap]" ? 0 : name.isEmpty() ? 1 : 2;
        } else if (line.startsWith("Rss:")) {
            const qint64 kb = line.mid(4).trimmed().split(' ').first().toLongLong();
            (kind == 0 ? heap : kind == 1 ? anon : file) += kb;
        }
    }
    return QStringLiteral("heap %1 kB, other anonymous %2 kB, files %3 kB")
        .arg(heap)
        .arg(anon)
        .arg(file);
}

// Resident memory in bytes, after handing freed memory back to the system.
qint64 residentBytes() {
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Replies streamed one after another into one conversation shown by the pane, 16 pieces a
// frame; returns the characters they added.
qsizetype streamReplies(AppState &app, Host &host, const QUuid &id, int replies, int pieces) {
    qsizetype added = 0;
    for (int r = 0; r < replies; ++r) {
        app.chats().mutate(id, [r](Conversation &c) {
            c.messages.append(ChatMessage::make(ChatMessage::userRole(),
                                                QStringLiteral("Question number %1").arg(r)));
            c.messages.append(ChatMessage::make(ChatMessage::assistantRole(), QString()));
        });
        for (int i = 0; i < pieces; ++i) {
            const QString p = piece(i + r);
            app.chats().appendToLastMessage(id, p, {});
            added += p.size();
            if (i % 16 == 15 && host.pane) {
                host.pane->flushPieces();
                QCoreApplication::sendPostedEvents();
                host.window.repaint();
            }
        }
        if (host.pane)
            host.pane->flushPieces();
        if (!qEnvironmentVariableIsEmpty("BENCH_TOUCH"))
            app.chats().touch(id);
        settle();
        host.window.repaint();
    }
    return added;
}

// The same through the real reply path: ChatGeneration asks the engine stand-in, which sends
// the reply's 5,000 words as fast as it can.
qsizetype generateReplies(AppState &app, Host &host, const QUuid &id, int replies) {
    const qsizetype before = app.chats().find(id) ? [&] {
        qsizetype n = 0;
        for (const ChatMessage &m : app.chats().find(id)->messages)
            n += m.content.size();
        return n;
    }() : 0;
    for (int r = 0; r < replies; ++r) {
        app.generation().send(QStringLiteral("Question number %1").arg(r), id);
        QElapsedTimer limit;
        limit.start();
        while (app.generation().isGenerating() && limit.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 16);
            host.window.repaint();
        }
        if (!qEnvironmentVariableIsEmpty("BENCH_SQUEEZE"))
            app.chats().mutate(id, [](Conversation &c) { c.messages.last().content.squeeze(); });
        settle();
    }
    qsizetype after = 0;
    for (const ChatMessage &m : app.chats().find(id)->messages)
        after += m.content.size();
    return after - before;
}

bool startStandIn(AppState &app) {
    const QString standin = QDir(QCoreApplication::applicationDirPath())
                                .filePath(QStringLiteral("../standin/bin/ollama"));
    QString reply;
    for (int i = 0; i < 5000; ++i)
        reply += piece(i).trimmed() + (i % 23 == 22 ? QStringLiteral("\n") : QStringLiteral(" "));
    qputenv("STANDIN_CHAT_REPLY", reply.toUtf8());
    qputenv("STANDIN_PRELOADED_MODELS", "bench:1b");
    if (qEnvironmentVariableIsSet("BENCH_TPS"))
        qputenv("STANDIN_CHAT_TPS", qgetenv("BENCH_TPS"));
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    Prefs::shared().setManualEnginePath(standin);
    Prefs::shared().setPort(port);
    app.setServer(true);
    QElapsedTimer limit;
    limit.start();
    while (app.engine().state().kind != EngineManager::State::Kind::running &&
           limit.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    while (!app.lists().isInstalled(QStringLiteral("bench:1b")) && limit.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return app.lists().isInstalled(QStringLiteral("bench:1b"));
}

void memoryFigure(AppState &app, Host &host, bool engine) {
    if (engine && !startStandIn(app)) {
        std::fprintf(stderr, "the engine stand-in does not run\n");
        std::exit(1);
    }
    if (!qEnvironmentVariableIsEmpty("BENCH_NOSAVE"))
        app.generation().setStreamSaveInterval(std::chrono::hours(1));
    const QUuid id = app.chats().newConversation(QStringLiteral("bench:1b")).id;
    if (qEnvironmentVariableIsEmpty("BENCH_BARE"))
        host.open(id);
    const auto stream = [&](int replies) {
        return engine ? generateReplies(app, host, id, replies)
                      : streamReplies(app, host, id, replies, 5000);
    };
    // One reply first, so that fonts, caches and the first rows are in before the count.
    stream(1);
    const qint64 before = residentBytes();
    if (!qEnvironmentVariableIsEmpty("BENCH_STATUS"))
        std::printf("before: %s\n", qPrintable(residentByKind()));
    const int replies = qEnvironmentVariableIsSet("BENCH_REPLIES")
                            ? qEnvironmentVariableIntValue("BENCH_REPLIES")
                            : 40;
    const qsizetype chars = stream(replies);
    const qint64 after = residentBytes();
    if (!qEnvironmentVariableIsEmpty("BENCH_STATUS"))
        std::printf("after:  %s\n", qPrintable(residentByKind()));
    const double mib = 1024.0 * 1024.0;
    const double text = double(chars) * 2; // UTF-16 as the store keeps it
    const double growth = double(after - before);
    std::printf("40 replies of 5,000 pieces: %.2f MiB of text added (UTF-16)\n", text / mib);
    std::printf("resident memory grew:  %.2f MiB (%.2fx the text)\n", growth / mib, growth / text);
    std::printf("beyond the text:       %.2f MiB (goal: at most 1 MiB)\n", (growth - text) / mib);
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

    if (!qEnvironmentVariableIsEmpty("BENCH_MEMORY")) {
        memoryFigure(app, host, qgetenv("BENCH_MEMORY") == "engine");
        // What is still held stays so (a heap profiler reports it as not freed).
        std::fflush(stdout);
        _exit(0);
    }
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
    // The stream: 1,000 pieces a second, applied by the pane once a frame; then the same
    // while other processes spin on every core (BENCH_NO_LOAD=1 leaves that out).
    const double perFrame = 1000.0 / 60.0;
    const Stream quiet = runStream(app, host, seconds);
    std::printf("stream: %d pieces in %.1f s, reply %lld characters\n", quiet.sent, quiet.seconds,
                static_cast<long long>(quiet.length));
    std::printf("main thread busy:      %.1f %% (goal: under 25 %%)\n", quiet.busy * 100.0);
    std::printf("largest lag:           %d pieces (one frame = %.1f pieces)\n", quiet.maxBehind,
                perFrame);
    if (qEnvironmentVariableIsEmpty("BENCH_NO_LOAD")) {
        const int cores = int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
        Load load(cores, seconds + 5);
        const Stream loaded = runStream(app, host, seconds);
        load.end();
        std::printf("\nthe same with %d processes spinning, one a core:\n", cores);
        std::printf("main thread busy:      %.1f %%\n", loaded.busy * 100.0);
        std::printf("largest lag:           %d pieces (goal: within two frames, %.1f pieces)\n",
                    loaded.maxBehind, 2 * perFrame);
    }
    return 0;
}
