/*
 * Downloads from a scripted local HTTP server through FileDownloader and checks both the returned
 * Result and what is left on disk. Each test gives the server a route, which says which bytes come
 * and how the answer ends, then downloads to a path in a newly prepared folder. The result is
 * awaited with QCoro::waitFor, which keeps the event loop turning, except where a test has to act
 * in the middle of a transfer. The rule behind the disk checks is that the destination holds
 * either the complete new file or what was there before.
 */
#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "client/Friendly.h"

#include "core/AppPaths.h"
#include "engine/FileDownloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <qcoro/qcorotask.h>

#include <memory>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using Response = FakeHttpServer::Response;

namespace {

constexpr auto contentOf = TestFiles::readFile;
using TestFiles::writeFile;

// The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is (1792 +
// 1) & 0xff = 1. Neighbouring blocks of 256 bytes therefore differ, and swapping them would show
// in a comparison.
QByteArray pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 251) & 0xff);
    return b;
}

// The path is added to baseURL() as it stands, so callers pass it with its leading slash.
QNetworkRequest requestFor(const FakeHttpServer &server, const QByteArray &path) {
    return QNetworkRequest(QUrl(server.baseURL() + QString::fromLatin1(path)));
}

// Keeps a running download's result where a QTRY_ macro can look for it.
QCoro::Task<> collect(QCoro::Task<Result<void>> task,
                      std::shared_ptr<std::optional<Result<void>>> out) {
    *out = co_await std::move(task);
}

// error() is read just when r holds an error, so this may be called on a success as well and then
// gives an empty string.
QString messageOf(const Result<void> &r) {
    return r ? QString() : describe(r.error());
}

} // namespace

// Qt Test runs the private slots as tests, except for init(), which runs before each test and each
// data row, and the _data slots, which supply rows to the slot of the same name.
class TestDownloader : public QObject {
    Q_OBJECT

    QString folder;

private slots:
    void init() {
        TestEnv::resetProfile();
        folder = AppPaths::tempDir() + "/dl";
        QDir().mkpath(folder);
    }

    // Only the destination may appear in the folder: no temporary leftovers.
    void errorStatusWritesNothing_data() {
        // With an earlier file, the failed download must leave its bytes as they were; without
        // one, no file may appear, not even an empty one.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("existing");
        QTest::newRow("404, no file yet") << 404 << false;
        QTest::newRow("404, earlier file kept") << 404 << true;
        QTest::newRow("500") << 500 << true;
    }
    void errorStatusWritesNothing() {
        QFETCH(int, status);
        QFETCH(bool, existing);
        FakeHttpServer server;
        Response r;
        r.status = status;
        // If the downloader saved whatever arrives without looking at the status, this page would
        // end up in archive.
        r.body = "<html>Not the file you want, but a rather long error page body</html>";
        server.route("GET", "/file", r);
        const QString dest = folder + "/archive";
        if (existing)
            writeFile(dest, "earlier");

        FileDownloader d(dest);
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file")));
        QVERIFY(!result);
        QVERIFY(std::holds_alternative<SimpleError>(result.error()));
        QCOMPARE(messageOf(result),
                 QStringLiteral("The download server answered with error %1.").arg(status));
        if (existing)
            QCOMPARE(contentOf(dest), QByteArray("earlier"));
        else
            QVERIFY(!QFile::exists(dest));
        // Hidden files are listed too, as a temporary file whose name starts with a dot would
        // otherwise escape the check.
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, existing ? QStringList{"archive"} : QStringList{});
    }

    void wholeFileWithLengthReplacesDestination() {
        FakeHttpServer server;
        const QByteArray body = pattern(300000);
        Response r;
        r.body = body;
        r.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/octet-stream"));
        server.route("GET", "/file", r);
        const QString dest = folder + "/archive";
        writeFile(dest, "an older archive that must be replaced");

        FileDownloader d(dest);
        QList<std::pair<qint64, qint64>> reports;
        // A QCOMPARE that fails in here leaves the lambda and not the test function, but the test
        // still counts as failed.
        d.onProgress = [&](qint64 written, qint64 expected) {
            reports.append({written, expected});
            // The old file stays until the whole new one has arrived.
            QCOMPARE(contentOf(dest), QByteArray("an older archive that must be replaced"));
        };
        d.computeDigest(QCryptographicHash::Sha256);
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file")));
        QVERIFY2(result, qPrintable(messageOf(result)));
        QCOMPARE(contentOf(dest), body);
        // The expected digest is worked out from the body that was sent, not from the saved file,
        // so it has to cover all 300000 bytes in order.
        QCOMPARE(d.digest(), QCryptographicHash::hash(body, QCryptographicHash::Sha256));
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last(), std::make_pair(qint64(body.size()), qint64(body.size())));
        // The count must grow from one report to the next, so reporting the same count twice fails
        // too.
        for (qsizetype i = 1; i < reports.size(); ++i)
            QVERIFY(reports[i].first > reports[i - 1].first);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"archive"});
    }

    void noLengthReportsUnknownTotal() {
        FakeHttpServer server;
        const QByteArray a = pattern(5000), b = pattern(7000);
        Response r;
        // Pieces without a contentLength make an answer that announces no length; the 30 is a
        // delay in milliseconds before the transfer is complete.
        r.pieces = {{a, 0}, {b, 30}};
        server.route("GET", "/file", r);
        const QString dest = folder + "/archive";

        FileDownloader d(dest);
        QList<std::pair<qint64, qint64>> reports;
        d.onProgress = [&](qint64 written, qint64 expected) {
            reports.append({written, expected});
        };
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file")));
        QVERIFY2(result, qPrintable(messageOf(result)));
        QCOMPARE(contentOf(dest), a + b);
        QVERIFY(!reports.isEmpty());
        // Any value below 1 stands for an unknown total, so 0 and -1 both pass. The written count
        // must still end at 5000 + 7000 = 12000.
        for (const auto &[written, expected] : reports)
            QVERIFY(expected < 1);
        QCOMPARE(reports.last().first, qint64(a.size() + b.size()));
    }

    void followsRedirect() {
        FakeHttpServer server;
        Response moved;
        moved.status = 302;
        moved.headers.append(
            QPair<QByteArray, QByteArray>("Location", server.baseURL().toUtf8() + "/real"));
        server.route("GET", "/file", moved);
        Response real;
        real.body = "the real file";
        server.route("GET", "/real", real);

        FileDownloader d(folder + "/archive");
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file")));
        QVERIFY2(result, qPrintable(messageOf(result)));
        QCOMPARE(contentOf(folder + "/archive"), QByteArray("the real file"));
    }

    void cancelBeforeStartSendsNothing() {
        FakeHttpServer server;
        Response r;
        r.body = "data";
        server.route("GET", "/file", r);
        CancelToken cancel;
        cancel.cancel();
        FileDownloader d(folder + "/archive");
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file"), cancel));
        QVERIFY(!result);
        QVERIFY(isCancellation(result.error()));
        QVERIFY(!QFile::exists(folder + "/archive"));
        QTest::qWait(100); // a request would have arrived by now
        QVERIFY(server.requests().isEmpty());
    }

    void cancelDuringTransfer() {
        FakeHttpServer server;
        Response r;
        r.pieces = {{pattern(4000), 0}};
        // The server sends 4000 bytes and then keeps the connection open, so the transfer does not
        // complete by itself before the token is cancelled.
        r.end = FakeHttpServer::End::hold;
        server.route("GET", "/file", r);
        const QString dest = folder + "/archive";
        writeFile(dest, "earlier");

        CancelToken cancel;
        auto d = std::make_unique<FileDownloader>(dest);
        qint64 seen = 0;
        d->onProgress = [&](qint64 written, qint64) { seen = written; };
        auto out = std::make_shared<std::optional<Result<void>>>();
        // The Task that collect() returns is dropped at once: a QCoro coroutine starts when it is
        // called and goes on without its Task. The result lands in *out, which the test and the
        // coroutine own together.
        collect(d->download(requestFor(server, "/file"), cancel), out);
        QTRY_COMPARE(seen, qint64(4000));
        QVERIFY(!out->has_value());
        // The spy is set up before cancel(), so a close that follows at once is not missed.
        QSignalSpy closed(&server, &FakeHttpServer::clientClosed);
        cancel.cancel();
        QTRY_VERIFY(out->has_value());
        QVERIFY(!**out);
        const Error e = (*out)->error();
        QVERIFY(isCancellation(e));
        QTRY_COMPARE(closed.count(), 1);
        QCOMPARE(contentOf(dest), QByteArray("earlier"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"archive"});
    }

    void cutConnectionFails() {
        FakeHttpServer server;
        Response r;
        // Qt cannot always tell a chunked body cut short from a complete one; an announced
        // length it can.
        r.pieces = {{pattern(3000), 0}};
        // 3000 of the announced 10000 bytes arrive before the drop, so 7000 are missing.
        r.contentLength = 10000;
        r.end = FakeHttpServer::End::drop;
        server.route("GET", "/file", r);
        const QString dest = folder + "/archive";
        FileDownloader d(dest);
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file")));
        QVERIFY(!result);
        QVERIFY(std::holds_alternative<TransportError>(result.error()));
        // No token was cancelled here, so the failure must not be taken for a cancellation.
        QVERIFY(!isCancellation(result.error()));
        QVERIFY(!QFile::exists(dest));
    }

    void silentServerTimesOut() {
        FakeHttpServer server;
        Response r;
        r.neverAnswer = true;
        server.route("GET", "/file", r);
        FileDownloader d(folder + "/archive");
        d.setIdleTimeout(std::chrono::milliseconds(300));
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file")));
        QVERIFY(!result);
        QCOMPARE(result.error(), Error(TransportError::timedOut()));
        QVERIFY(!QFile::exists(folder + "/archive"));
    }

    // Data arriving restarts the idle clock: a slow but live transfer is never cut at the
    // idle limit, however long it takes in all (each gap shorter, the total longer).
    void tricklingTransferIsNotCut_data() {
        QTest::addColumn<bool>("announced");
        QTest::newRow("chunked") << false;
        QTest::newRow("length announced") << true;
    }
    void tricklingTransferIsNotCut() {
        QFETCH(bool, announced);
        FakeHttpServer server;
        const QByteArray body = pattern(12 * 1000);
        Response r;
        // Twelve pieces 100 ms apart take about 1200 ms, three times the idle limit of 400 ms,
        // while each gap is a quarter of it. A clock started once with the request would cut this
        // off after about four pieces.
        for (int i = 0; i < 12; ++i)
            r.pieces.append({body.mid(i * 1000, 1000), 100});
        if (announced)
            r.contentLength = body.size();
        server.route("GET", "/file", r);
        FileDownloader d(folder + "/archive");
        d.setIdleTimeout(std::chrono::milliseconds(400));
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file")));
        QVERIFY2(result, qPrintable(messageOf(result)));
        QCOMPARE(contentOf(folder + "/archive"), body);
    }

    // A write that fails half-way (here: a file size limit, as a full disk would) ends the
    // transfer with the system's reason and leaves the earlier file and nothing else.
    void writeFailureKeepsEarlierFile() {
        FakeHttpServer server;
        Response r;
        // The first piece alone goes past the 100000-byte limit set below. The connection is then
        // held open, so the transfer ends through the failed write and not because the server is
        // done.
        r.pieces = {{pattern(200000), 0}, {pattern(200000), 20}};
        r.end = FakeHttpServer::End::hold;
        server.route("GET", "/file", r);
        const QString dest = folder + "/archive";
        writeFile(dest, "earlier");

        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored, the write fails with EFBIG instead, and the downloader can report it.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Just the soft limit is lowered; with the hard limit unchanged, an ordinary user may
        // raise it again afterwards.
        small.rlim_cur = 100000;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        FileDownloader d(dest);
        d.computeDigest(QCryptographicHash::Sha256);
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file")));
        // Limit and handler belong to the whole process. They are put back before the result is
        // checked, because a failing check returns from the function and later tests would inherit
        // them.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!result);
        QVERIFY(std::holds_alternative<SimpleError>(result.error()));
        QCOMPARE(messageOf(result), QString::fromLocal8Bit(std::strerror(EFBIG)));
        QCOMPARE(contentOf(dest), QByteArray("earlier"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"archive"});
        QTRY_COMPARE(server.closedByClient(), 1);
    }

    void unwritableDestinationFails() {
        FakeHttpServer server;
        Response r;
        r.body = "data";
        server.route("GET", "/file", r);
        // The folders below dl do not exist, while the server would answer normally, so the
        // failure comes from the destination. The wording is left open; the message just may not
        // be empty.
        FileDownloader d(folder + "/no/such/folder/archive");
        const Result<void> result = QCoro::waitFor(d.download(requestFor(server, "/file")));
        QVERIFY(!result);
        QVERIFY(!messageOf(result).isEmpty());
    }
};

VANTREL_TEST_MAIN(TestDownloader)
#include "tst_downloader.moc"
