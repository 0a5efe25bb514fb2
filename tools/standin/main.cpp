// A stand-in for the Ollama engine: the same command line (`--version`, `serve`), the
// same environment (OLLAMA_HOST, OLLAMA_MODELS) and the same HTTP answers, with made-up
// models, so the application can be tested, shown and demonstrated without a real engine.
// STANDIN_* variables steer its behaviour; see Config.h. STANDIN_TOKEN, STANDIN_TLS_CERT
// with STANDIN_TLS_KEY, and STANDIN_API=openai (with STANDIN_OPENAI_THINK_TAGS) make it a
// server elsewhere: behind a token-checking https proxy, or an OpenAI-compatible one.
#include "Config.h"
#include "Engine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler writes to [1] and the event loop reads from [0]. serveCommand() opens the
// pair.
int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions, which rules out Qt and memory
// allocation but allows write(). It therefore passes the signal number on as one byte and leaves
// the work to the event loop.
void onSignal(int sig) {
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Writes straight to descriptor 2 with no buffer, so the text leaves at once and in the pieces
// given. write() may take only part of it, hence the loop; on an error the rest is dropped.
void err(const QString &text) {
    const QByteArray b = text.toUtf8();
    qsizetype done = 0;
    while (done < b.size()) {
        const ssize_t n = ::write(2, b.constData() + done, size_t(b.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
}

void out(const QString &text) {
    std::fputs(text.toUtf8().constData(), stdout);
    // Output to a pipe is buffered in blocks, so without the flush a reader would wait for it.
    std::fflush(stdout);
}

// Each chunk is a hex size line, the data and a line break. For "5\r\nhello\r\n0\r\n\r\n" the
// first line ends at 1, the data starts at 3, and the next chunk is at 1 + 2 + 5 + 2 = 10, where
// size 0 ends the loop.
QByteArray dechunk(const QByteArray &body) {
    QByteArray result;
    qsizetype pos = 0;
    while (pos < body.size()) {
        const qsizetype eol = body.indexOf("\r\n", pos);
        if (eol < 0)
            break;
        bool ok = false;
        const qsizetype size = body.mid(pos, eol - pos).trimmed().toLongLong(&ok, 16);
        if (!ok || size == 0)
            break;
        result += body.mid(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
    return result;
}

// Asks a running server for its version, giving up after about a second.
QString serverVersion(const HostPort &hp) {
    QString host = hp.host;
    // These addresses mean "all interfaces" and are meant for listening, so the client goes to
    // loopback instead.
    if (host == QLatin1String("0.0.0.0"))
        host = QStringLiteral("127.0.0.1");
    else if (host == QLatin1String("::"))
        host = QStringLiteral("::1");
    // One deadline covers connecting and reading together, so the two waits do not add up.
    QDeadlineTimer deadline(1000);
    QTcpSocket socket;
    socket.connectToHost(host, hp.port);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return {};
    socket.write("GET /api/version HTTP/1.1\r\nHost: " + hp.text().toUtf8() +
                 "\r\nUser-Agent: ollama/standin\r\nAccept: application/json\r\n"
                 "Connection: close\r\n\r\n");
    QByteArray data;
    while (!deadline.hasExpired()) {
        // Waits only when nothing is buffered; otherwise it would wait for further data while
        // unread bytes are at hand.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        data += socket.readAll();
        const qsizetype headEnd = data.indexOf("\r\n\r\n");
        // Each pass parses everything received so far from the start, so an answer may arrive
        // split at any point.
        if (headEnd < 0)
            continue;
        const QByteArray head = data.left(headEnd).toLower();
        QByteArray body = data.mid(headEnd + 4);
        const qsizetype lenAt = head.indexOf("content-length:");
        if (lenAt >= 0) {
            const qsizetype end = head.indexOf("\r\n", lenAt);
            // 15 is the length of "content-length:". `head` stops before the blank line, so a last
            // header has no line break after it; `end` is then -1 and mid() takes the rest.
            const qint64 len =
                head.mid(lenAt + 15, end < 0 ? -1 : end - lenAt - 15).trimmed().toLongLong();
            if (body.size() < len)
                continue;
            body.truncate(len);
        } else if (head.contains("transfer-encoding: chunked")) {
            // The closing chunk follows the line break of the chunk before it, or stands at the
            // very start when the body is empty.
            if (!body.contains("\r\n0\r\n") && !body.startsWith("0\r\n"))
                continue;
            body = dechunk(body);
        } else {
            continue; // read to the end of the connection
        }
        // `head` was lower-cased above, so the status line is compared in lower case. Any other
        // status gives an empty string, just as if no server had answered.
        if (!head.startsWith("http/1.1 200") && !head.startsWith("http/1.0 200"))
            return {};
        return QJsonDocument::fromJson(body).object().value(QLatin1String("version")).toString();
    }
    return {};
}

// The exit code is 0 even without a server. The server's version is then empty, so it also differs
// from a non-empty configured version and both warnings are printed.
int versionCommand(const Config &config) {
    const QString server = serverVersion(config.address);
    if (server.isEmpty())
        out(QStringLiteral("Warning: could not connect to a running Ollama instance\n"));
    else
        out(QStringLiteral("ollama version is %1\n").arg(server));
    if (server != config.version)
        out(QStringLiteral("Warning: client version is %1\n").arg(config.version));
    return 0;
}

// Returns the exit code of the process: 0 after a signal, 1 if listening fails, or the configured
// code when the exit timer fires. The lambdas hold the locals by reference, which works because
// exec() returns before those go out of scope.
int serveCommand(QCoreApplication &app, const Config &config) {
    if (config.startupLines > 0) {
        QString lines;
        for (int i = 1; i <= config.startupLines; ++i)
            lines += QStringLiteral("startup line %1\n").arg(i);
        err(lines);
    }

    // The handlers are installed only once the pair exists, since they write to it. SA_RESTART
    // lets interrupted system calls resume instead of failing with EINTR.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    // Writing to a pipe or socket whose reader has gone would otherwise end the process; now the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    Engine engine(config);
    engine.logEvent(QStringLiteral("pid %1").arg(::getpid()));
    if (!config.splitLine.isEmpty()) {
        // One line in two writes, far enough apart to reach the reader as two pieces.
        const qsizetype half = config.splitLine.size() / 2;
        err(config.splitLine.left(half));
        ::usleep(300 * 1000);
        err(config.splitLine.mid(half) + u'\n');
    }
    engine.logInfo(QStringLiteral("routes.go:1331"), QStringLiteral("server config"),
                   QStringLiteral("env=\"map[OLLAMA_HOST:%1://%2 OLLAMA_MODELS:%3]\"")
                       .arg(config.tls() ? QStringLiteral("https") : QStringLiteral("http"),
                            config.address.text(), config.modelsDir));
    engine.logInfo(QStringLiteral("images.go:522"),
                   QStringLiteral("total blobs: %1").arg(engine.blobCount()));
    engine.logInfo(QStringLiteral("images.go:529"),
                   QStringLiteral("total unused blobs removed: 0"));

    // Moves signal handling into the event loop, where Qt and the engine may be used freely.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c = 0;
        if (::read(signalPipe[0], &c, 1) != 1)
            return;
        const bool term = c == SIGTERM;
        engine.logEvent(term ? QStringLiteral("signal TERM") : QStringLiteral("signal INT"));
        // Only TERM can be ignored; INT still shuts the server down.
        if (term && config.ignoreTerm) {
            engine.logEvent(QStringLiteral("ignored TERM"));
            return;
        }
        engine.logInfo(QStringLiteral("routes.go:1412"),
                       term ? QStringLiteral("received terminated, shutting down")
                            : QStringLiteral("received interrupt, shutting down"));
        app.exit(0);
    });

    // Runs from the start and again from the moment the server listens.
    QTimer exitTimer;
    exitTimer.setSingleShot(true);
    QObject::connect(&exitTimer, &QTimer::timeout, &app, [&] {
        if (!config.exitMessage.isEmpty())
            err(config.exitMessage + '\n');
        app.exit(config.exitCode);
    });
    // A negative value turns the timer off. Starting it again below restarts the full delay: with
    // an exit after 500 ms and listening after 200 ms the process ends at about 700 ms, but with
    // listening after 800 ms it ends at 500 ms without having listened.
    if (config.exitAfterMs >= 0)
        exitTimer.start(config.exitAfterMs);

    // Even with no delay this runs from the event loop. That matters because exit() has no effect
    // before exec() has started, so a failed listen could not end the process.
    QTimer::singleShot(qMax(0, config.listenDelayMs), &app, [&] {
        QString error;
        if (!engine.listen(&error)) {
            err(error + '\n');
            app.exit(1);
            return;
        }
        engine.logInfo(QStringLiteral("routes.go:1384"),
                       QStringLiteral("Listening on %1 (version %2)")
                           .arg(config.address.text(), config.version));
        engine.logInfo(QStringLiteral("types.go:130"), QStringLiteral("inference compute"),
                       QStringLiteral("id=cpu library=cpu compute=\"\" name=cpu description=cpu"));
        if (config.exitAfterMs >= 0)
            exitTimer.start(config.exitAfterMs);
    });
    return app.exec();
}

void usage() {
    out(QStringLiteral("Large language model runner\n\n"
                       "Usage:\n  ollama [flags]\n  ollama [command]\n\n"
                       "Available Commands:\n  serve       Start ollama\n"
                       "  help        Help about any command\n\n"
                       "Flags:\n  -h, --help      help for ollama\n"
                       "  -v, --version   Show version information\n"));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const Config config = Config::fromEnvironment();
    const QStringList args = app.arguments().mid(1);
    // value(0) gives an empty string when there are no arguments, which leads to the usage text
    // below.
    const QString cmd = args.value(0);

    if (cmd == QLatin1String("--version") || cmd == QLatin1String("-v"))
        return versionCommand(config);
    if (cmd == QLatin1String("serve") || cmd == QLatin1String("start"))
        return serveCommand(app, config);
    if (cmd.isEmpty() || cmd == QLatin1String("help") || cmd == QLatin1String("-h") ||
        cmd == QLatin1String("--help")) {
        usage();
        return 0;
    }
    err(QStringLiteral("Error: unknown command \"%1\" for \"ollama\"\n").arg(cmd));
    return 1;
}
