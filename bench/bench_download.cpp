// The engine download against curl: serves one large file of random bytes from a small
// HTTP server on 127.0.0.1 (its own thread, sendfile), then fetches it in turn with curl and
// with FileDownloader (writing and SHA-256 hashing, as the installer does), each into the
// same folder. Prints the medians: throughput ratio against curl, the app's memory growth
// (peak RSS above the start) and the longest stall of the event loop while downloading.
//
//   bench_download [size in MiB, default 1024] [runs, default 3] [folder, default /tmp]
#include "engine/FileDownloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// One file, one GET per connection, the body by sendfile: the server costs next to nothing.
class FileServer {
public:
    // The listener is bound, listening and its port known before the thread starts, so url() is
    // usable as soon as the constructor returns and serve() finds path and listener ready.
    explicit FileServer(QByteArray path)
        : path(std::move(path)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free one, which getsockname() reads back below for url().
        a.sin_port = 0;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listener, 16) != 0)
            qFatal("cannot listen on 127.0.0.1");
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~FileServer() {
        // Set before the shutdown: that makes the blocked accept4() fail, and serve() then checks
        // this flag and leaves its loop. The other way round, the thread could miss it on that
        // check. The listener is closed only after the join, so the thread never uses a closed
        // descriptor.
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        worker.join();
        ::close(listener);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/file").arg(port); }

private:
    // Connections are answered one after another on the worker thread, which leaves the main
    // thread free to block in curl() or run the downloader's event loop.
    void serve() {
        while (!stopping) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            answer(c);
            ::close(c);
        }
    }
    // The request is read up to its blank line and not looked at further, so whatever the path,
    // the same file comes back. The caller closes the connection, also after an early return.
    void answer(int c) {
        QByteArray request;
        char buf[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0)
                return;
            request.append(buf, n);
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        // The length comes from the file itself, so the client can tell a complete body from one
        // cut short.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                "Connection: close\r\nContent-Length: " +
                                QByteArray::number(qint64(st.st_size)) + "\r\n\r\n";
        if (::write(c, head.constData(), size_t(head.size())) == head.size()) {
            off_t offset = 0;
            // One sendfile() call may send less than asked, about 2 GiB at most on Linux. It
            // advances offset itself, so the loop carries on from there until the file is out or
            // the client has gone.
            while (offset < st.st_size) {
                if (::sendfile(c, fd, &offset, size_t(st.st_size - offset)) <= 0)
                    break;
            }
        }
        ::close(fd);
    }

    QByteArray path;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping = false;
    std::thread worker;
};

// The field is passed with its colon: for "VmRSS:" the line "VmRSS:   20480 kB" gives 20480.
// Returns -1 if the file cannot be read or has no such line.
qint64 statusKiB(const char *field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Resets VmHWM to the current RSS, so the peak of the next run is its own.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

void makeRandomFile(const QString &path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // A fixed seed, so the same size gives the same bytes every time.
    std::mt19937_64 random(20261218);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = bytes; left > 0;) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i)
            words[i] = random();
        // The last block is cut to what is left when the size is no whole number of MiB.
        const qint64 n = std::min<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            qFatal("cannot write %s", qPrintable(path));
        left -= n;
    }
}

struct Run {
    double seconds = 0;
    // Peak resident memory during the download less the resident memory just before it.
    double growthMiB = 0;
    // Longest gap between two ticks of a 5 ms timer, so even an idle loop shows about 5.
    double stallMs = 0;
    int progressCalls = 0;
    QByteArray digest;
};

// One timed download, which ends the program if it fails. The peak is reset before the starting
// value is read, so both belong to this run.
Run ours(const QString &url, const QString &destination) {
    resetPeak();
    const qint64 before = statusKiB("VmRSS:");
    Run run;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(5);
    qint64 longest = 0;
    // restart() returns the milliseconds since the last tick and begins the next gap. If something
    // holds the loop for 40 ms, the tick comes late and records about 40.
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, sinceTick.restart()); });
    FileDownloader d(destination);
    d.computeDigest(QCryptographicHash::Sha256);
    d.onProgress = [&](qint64, qint64) { ++run.progressCalls; };
    QElapsedTimer clock;
    clock.start();
    // Started before the ticker, whose first tick already reads it.
    sinceTick.start();
    ticker.start();
    // Runs an event loop until the download is done, which is what lets the ticker fire meanwhile.
    const Result<void> result = QCoro::waitFor(d.download(QNetworkRequest(QUrl(url))));
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    ticker.stop();
    if (!result)
        qFatal("download failed");
    run.growthMiB = double(statusKiB("VmHWM:") - before) / 1024.0;
    run.stallMs = double(longest);
    run.digest = d.digest().toHex();
    return run;
}

// Wall time of a whole curl process, its start included. The -1 lifts QProcess's default limit of
// 30 seconds, which a large file could exceed.
double curl(const QString &url, const QString &destination) {
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), destination, url});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        qFatal("curl failed");
    return double(clock.nsecsElapsed()) / 1e9;
}

// Sorts its own copy, so the caller's order stays. An even count takes the mean of the middle two:
// 4, 1, 3, 2 gives 2.5. The list must not be empty, which main() ensures by refusing fewer than
// one run.
double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Text that is no number becomes 0 and is refused by the check below.
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 1024;
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    const QString base = args.size() > 3 ? args[3] : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_download-XXXXXX"));
    if (!dir.isValid() || mib < 1 || runs < 1)
        qFatal("usage: bench_download [MiB] [runs] [folder]");
    const qint64 bytes = mib * 1024 * 1024;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    makeRandomFile(source, bytes);
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {source});
    sum.waitForFinished(-1);
    // sha256sum prints 64 hex digits and then the file name. Only the digits are kept, to compare
    // with Run::digest.
    const QByteArray expected = sum.readAll().left(64);

    FileServer server(QFile::encodeName(source));
    const QString target = dir.filePath(QStringLiteral("downloaded.bin"));
    QList<double> curlSeconds, ourSeconds, growth, stalls;
    // The app has its network stack loaded (the release lookup) before any download.
    ours(server.url(), target);
    for (int i = 0; i < runs; ++i) {
        // Interleaved, alternating who goes first, each into a fresh file.
        for (int turn = 0; turn < 2; ++turn) {
            QFile::remove(target);
            ::sync(); // the previous run's dirty pages are not this one's cost
            // Even rounds begin with curl, odd ones with FileDownloader: for i = 1, turn 0
            // compares true with false and goes to the else branch.
            if ((turn == 0) == (i % 2 == 0)) {
                curlSeconds << curl(server.url(), target);
                if (QFileInfo(target).size() != bytes)
                    qFatal("curl wrote the wrong size");
            } else {
                const Run r = ours(server.url(), target);
                if (QFileInfo(target).size() != bytes || r.digest != expected)
                    qFatal("the download is not the file");
                ourSeconds << r.seconds;
                growth << r.growthMiB;
                stalls << r.stallMs;
                std::printf("run %d: ours %.2f s (%.0f MB/s), +%.1f MiB, longest stall %.0f ms, "
                            "%d progress reports\n",
                            i + 1, r.seconds, double(bytes) / r.seconds / 1e6, r.growthMiB,
                            r.stallMs, r.progressCalls);
            }
        }
        // Printed after both turns, when this round's curl time is the last in the list whichever
        // went first.
        std::printf("run %d: curl %.2f s (%.0f MB/s)\n", i + 1, curlSeconds.last(),
                    double(bytes) / curlSeconds.last() / 1e6);
        std::fflush(stdout);
    }
    QFile::remove(target);

    const double c = median(curlSeconds), o = median(ourSeconds);
    std::printf("\n%lld MiB, %d interleaved runs, medians:\n", mib, runs);
    std::printf("  curl          %.2f s  %.0f MB/s\n", c, double(bytes) / c / 1e6);
    std::printf("  FileDownloader %.2f s  %.0f MB/s\n", o, double(bytes) / o / 1e6);
    // Both fetch the same bytes, so the ratio of times is the inverse ratio of speeds: curl at 2.0
    // s against 2.5 s gives 0.80x.
    std::printf("  throughput vs curl: %.2fx (goal >= 0.9x)\n", c / o);
    std::printf("  memory growth: %.1f MiB (goal < 20 MiB)\n", median(growth));
    std::printf("  longest event-loop stall: %.0f ms\n", median(stalls));
    // The server is declared after the temporary folder and so destroyed first: its thread has
    // ended before the folder is removed.
    return 0;
}
