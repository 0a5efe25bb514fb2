/*
 * Installs and adopts engines through a real EngineManager, with a local HTTP server standing in
 * for both the GitHub API and the download host. Archives are packed once before the tests, then
 * each test gets a reset profile, a new server and preferences that point at it. A test registers
 * its routes, creates a manager that records the progress lines it shows, runs it to the end, and
 * compares the error sentence, adopted path, stored preferences and request log. The failure cases
 * also check that nothing was adopted and that an earlier engine folder is untouched. The last
 * tests call ReleaseInfo directly and need no server.
 */
#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "TestFiles.h"

#include "core/AppPaths.h"
#include "core/Fmt.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"
#include "engine/ReleaseInfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSysInfo>
#include <qcoro/qcorotask.h>

#include <cerrno>
#include <memory>
#include <signal.h>

using Kind = EngineManager::State::Kind;
using Response = FakeHttpServer::Response;

namespace {

// These lines are compared for exact equality with what the manager shows, down to the
// single-character ellipsis. A rewording in the engine code has to be repeated here.
const QString kLookup = QStringLiteral("Looking up the latest Ollama…");
const QString kStarting = QStringLiteral("Starting download…");
const QString kUnpacking = QStringLiteral("Unpacking…");
const QString kInstalling = QStringLiteral("Installing…");
const QString kChecking = QStringLiteral("Checking that it runs…");
// The path below the API base address that init() stores in the preferences. Routes and request
// counts both match on it exactly.
const QByteArray kReleasePath = "/repos/ollama/ollama/releases/latest";

// Fixture files here are the owner's only, as an installed engine's would be.
void writeFile(const QString &path, const QByteArray &bytes, bool executable = false) {
    TestFiles::writeFile(path, bytes, TestFiles::ownerOnly(executable));
}

using TestFiles::readFile;

// The flag alone decides the compression. The packed bytes are returned, so tests can serve,
// measure and hash the archive without reading the file again.
QByteArray pack(const QString &tree, const QString &out, bool zstd) {
    return TestFiles::pack(tree, out, zstd ? "--zstd" : "-z");
}

// Builds one entry of a release's asset list. A null url or an empty size leaves that member out
// altogether, which is how the tests make entries without an address or a length. JSON numbers are
// written from a double here, exact for whole sizes up to 2^53.
QJsonObject asset(const QString &name, const QString &url, std::optional<qint64> size) {
    QJsonObject o{{"name", name}, {"content_type", "application/octet-stream"}};
    if (!url.isNull())
        o.insert("browser_download_url", url);
    if (size)
        o.insert("size", double(*size));
    return o;
}

QByteArray release(const QJsonArray &assets) {
    return QJsonDocument(QJsonObject{{"tag_name", "v0.13.0"}, {"assets", assets}}).toJson();
}

// Hidden entries count too, so a leftover dot file fails the check. A folder that does not exist
// lists nothing and therefore passes as empty.
bool workFolderEmpty() {
    return QDir(AppPaths::tempDir())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .isEmpty();
}

// Keeps the result of a running task where a QTRY_ macro can look for it.
QCoro::Task<> finishFlag(QCoro::Task<> task, std::shared_ptr<bool> done) {
    // The task and the flag are parameters, so they live in the coroutine's own frame. The shared
    // pointer keeps the flag valid even if the test function has already returned when the task
    // ends.
    co_await std::move(task);
    *done = true;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls init() and cleanup()
// around each data row. Only the fixture folder, the packed archives and the saved PATH carry over
// from one test to the next, so tests must not alter the archives.
class TestInstaller : public QObject {
    Q_OBJECT

    QTemporaryDir fixtures;
    // The archive names for the machine running the tests. Expected messages and served paths are
    // built from them, so the tests hold on each supported processor.
    QString zstName, tgzName;
    // Archives kept in memory: two complete ones that differ in compression, one with libraries
    // but no program, and one whose program exits with an error.
    QByteArray goodZst, goodTgz, noProgram, brokenProgram;
    std::unique_ptr<FakeHttpServer> server;
    QByteArray savedPath;
    QStringList texts; // every install line shown, in order
    // Grows in step with texts, so fractions[i] belongs to texts[i]. An empty entry means that the
    // line was shown without a progress fraction.
    QList<std::optional<double>> fractions;

    // Built on the current server, which init() replaces, so an address must not be kept from one
    // test to another.
    QString url(const QString &path) const { return server->baseURL() + path; }

    // Tests rely on a later call taking over from an earlier one for the same path, as
    // emptyDownload() and newRunClearsError() do.
    void serveRelease(const QJsonArray &assets) {
        server->route("GET", kReleasePath, FakeHttpServer::json(200, release(assets)));
    }
    void serveFile(const QString &path, const QByteArray &bytes) {
        Response r;
        r.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/octet-stream"));
        r.body = bytes;
        server->route("GET", path.toUtf8(), r);
    }
    // The usual release: this machine's zstd archive at /dl/<name>.
    void serveGood(std::optional<qint64> size = std::nullopt, const QByteArray &bytes = {}) {
        // The test is for null, not for empty. The default argument is null and selects the good
        // archive, while QByteArray("") is empty but not null and is served as a body of zero
        // bytes.
        const QByteArray body = bytes.isNull() ? goodZst : bytes;
        // Another platform's archive is listed first and has no route, so an installer that took
        // the first asset would fail. The declared size follows the body unless a test gives its
        // own: incompleteDownload() passes the archive's length plus 5000 and still serves the
        // whole archive.
        serveRelease({asset("ollama-darwin.tgz", url("/dl/ollama-darwin.tgz"), 1000),
                      asset(zstName, url("/dl/" + zstName), size.value_or(body.size()))});
        serveFile("/dl/" + zstName, body);
    }
    // Counts by exact path, whatever the method or the answer. A count of zero proves that a run
    // was refused before it fetched the archive.
    int requestsFor(const QByteArray &path) const {
        int n = 0;
        for (const auto &r : server->requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    // Starts a fresh record, so indexes into texts and fractions refer to this manager alone. The
    // lambda may hold the raw pointer because the connection ends with its sender. Once an
    // installation is over install() is empty, and that last change adds no line.
    std::unique_ptr<EngineManager> manager() {
        auto m = std::make_unique<EngineManager>();
        texts.clear();
        fractions.clear();
        EngineManager *raw = m.get();
        connect(raw, &EngineManager::installChanged, this, [this, raw] {
            if (const auto s = raw->install()) {
                texts << s->text;
                fractions << s->fraction;
            }
        });
        return m;
    }

    // Starts an installation and waits for its end.
    void install(EngineManager &m) {
        // The call returns with the installation already under way, and the waiting macro then
        // spins the event loop that carries it on. The minute is an upper limit, not a delay. A
        // failed check returns from this helper only, so callers go on to their own comparisons.
        m.installLatest();
        QVERIFY(m.isInstalling());
        QTRY_VERIFY_WITH_TIMEOUT(!m.isInstalling(), 60000);
    }

    // Holds only for tests that had no usable engine before the run. It also covers the leftovers:
    // no progress line still shown, no path stored, and the work folder cleared after a failure or
    // a cancel.
    void verifyNothingAdopted(const EngineManager &m) {
        QCOMPARE(m.state().kind, Kind::notInstalled);
        QVERIFY(!m.enginePath());
        QVERIFY(!Prefs::shared().isStored(Prefs::Key::ownEnginePath));
        QVERIFY(!m.install());
        QVERIFY(workFolderEmpty());
    }

    // The earlier engine is just a marker file without bin/ollama. The manager therefore still
    // reports notInstalled, while the marker shows whether the engine folder was kept or replaced.
    void putOldEngine() { writeFile(AppPaths::engineDir() + "/old-marker", "earlier engine"); }
    bool oldEngineThere() const {
        return readFile(AppPaths::engineDir() + "/old-marker") == "earlier engine";
    }

    // Makes a folder of links that can serve as the entire PATH, so that a tool left out cannot be
    // found through it. {"gzip"} gives <fixtures>/path-gzip holding one link. A second call with
    // the same tools finds the links already there, and the failed link call changes nothing.
    QString pathWithOnly(const QStringList &tools) {
        const QString dir = fixtures.path() + "/path-" + tools.join('-');
        QDir().mkpath(dir);
        for (const QString &t : tools)
            QFile::link("/usr/bin/" + t, dir + "/" + t);
        return dir;
    }

private slots:
    void initTestCase() {
        QVERIFY(fixtures.isValid());
        // The order matters: the zstd name comes first and the gzip name second. machineArchives()
        // pins that order for each processor name.
        const QStringList names = ReleaseInfo::linuxArchives(QSysInfo::currentCpuArchitecture());
        zstName = names[0];
        tgzName = names[1];
        const QString root = fixtures.path();

        // The program is packed without its execute bit: installing must set it.
        const QString good = root + "/good";
        QVERIFY(QDir().mkpath(good + "/bin"));
        QVERIFY(QFile::copy(TestEnv::standinPath(), good + "/bin/ollama"));
        QVERIFY(QFile::setPermissions(good + "/bin/ollama",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // success() reads this file back, to show that the whole tree is installed and not the
        // program alone.
        writeFile(good + "/lib/ollama/libx.so", "not really a library");
        // Bytes that do not compress, as many as the program's: the tree unpacks to at most
        // twice the archive, as a release does, however well this build of the program
        // compresses (a sanitized one by about seven times).
        QByteArray noise(QFileInfo(TestEnv::standinPath()).size(), Qt::Uninitialized);
        // The seed is fixed, so the filler words are the same on each run. The count is in 32-bit
        // words, not bytes: a buffer of 4,000,000 bytes takes 1,000,000 of them.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()),
                                      noise.size() / qsizetype(sizeof(quint32)));
        writeFile(good + "/lib/ollama/libdata.so", noise);
        goodZst = pack(good, root + "/good.tar.zst", true);
        goodTgz = pack(good, root + "/good.tgz", false);

        const QString libsOnly = root + "/libs-only";
        // A well-formed archive without bin/ollama. It gets past the download and tar, and can
        // only be refused once the unpacked tree is examined.
        writeFile(libsOnly + "/lib/ollama/libx.so", "not really a library");
        noProgram = pack(libsOnly, root + "/libs-only.tar.zst", true);

        const QString broken = root + "/broken";
        // Packed with its execute bit, so this program starts and then fails by its exit status.
        // The words it prints come back in parentheses in the message that programThatDoesNotRun()
        // expects.
        writeFile(broken + "/bin/ollama", "#!/bin/sh\necho 'broken engine'\nexit 1\n", true);
        brokenProgram = pack(broken, root + "/broken.tar.zst", true);
        // Taken before any test changes PATH. cleanup() puts it back after each test.
        savedPath = qgetenv("PATH");
    }

    void init() {
        // The profile is reset before the server's address is stored in the preferences, so the
        // address belongs to the new profile. The server must exist by then, because its address
        // comes from baseURL().
        TestEnv::resetProfile();
        // An empty list keeps an Ollama installed on this machine from being found, which would
        // break the tests that expect notInstalled at the start.
        EngineManager::setWellKnownLocationsForTesting(QStringList{});
        AppPaths::setFreeBytesOverride({});
        server = std::make_unique<FakeHttpServer>();
        Prefs::shared().setGithubAPI(server->baseURL());
    }

    // Qt Test calls this after a failed test too, so a changed PATH or a pretended disk size
    // cannot leak into the next one. The managers are local to the test functions and are gone
    // before the server is.
    void cleanup() {
        qputenv("PATH", savedPath);
        AppPaths::setFreeBytesOverride({});
        server.reset();
    }

    // Each later row differs from the plain one in a single flag, so a failing row points at its
    // cause.
    void success_data() {
        QTest::addColumn<bool>("checksum");
        QTest::addColumn<bool>("earlierEngine");
        QTest::addColumn<bool>("sizeGiven");
        QTest::newRow("plain") << false << false << true;
        QTest::newRow("checksum listed") << true << false << true;
        QTest::newRow("replaces an earlier engine") << false << true << true;
        QTest::newRow("release without size") << false << false << false;
    }
    void success() {
        QFETCH(bool, checksum);
        QFETCH(bool, earlierEngine);
        QFETCH(bool, sizeGiven);
        // Without a size in the release, the progress line must still name the full length. The
        // row "release without size" checks this through the same comparison further down.
        QJsonArray assets{asset(zstName, url("/dl/" + zstName),
                                sizeGiven ? std::optional<qint64>(goodZst.size()) : std::nullopt)};
        if (checksum) {
            assets.append(asset("sha256sum.txt", url("/dl/sha256sum.txt"), 200));
            // The list has another archive's line first, with a digest that does not match. Only a
            // lookup by name finds the digest on the second line, and the name is written with a
            // leading "./".
            const QByteArray hex =
                QCryptographicHash::hash(goodZst, QCryptographicHash::Sha256).toHex();
            serveFile("/dl/sha256sum.txt", QByteArray(64, 'a') + "  ./ollama-darwin.tgz\n" + hex +
                                               "  ./" + zstName.toUtf8() + "\n");
        }
        serveRelease(assets);
        serveFile("/dl/" + zstName, goodZst);
        if (earlierEngine)
            putOldEngine();
        // A stored manual path to a program that does not exist. It must not count as an engine at
        // the start, and a successful installation must remove it.
        Prefs::shared().setManualEnginePath("/no/such/ollama");

        auto m = manager();
        QCOMPARE(m->state().kind, Kind::notInstalled);
        m->installLatest();
        QVERIFY(m->isInstalling());
        // No event loop has run since the call, so the first line and the busy state are set
        // before installLatest() returns.
        QCOMPARE(m->install()->text, kLookup);
        QVERIFY(!m->install()->fraction);
        m->installLatest(); // refused while one runs
        QTRY_VERIFY_WITH_TIMEOUT(!m->isInstalling(), 60000);

        QCOMPARE(m->installError(), std::nullopt);
        const QString program = AppPaths::engineDir() + "/bin/ollama";
        QCOMPARE(m->enginePath(), std::optional<QString>(program));
        QCOMPARE(m->engineVersion(), QStringLiteral("0.13.0"));
        QCOMPARE(m->state().kind, Kind::stopped);
        QCOMPARE(Prefs::shared().ownEnginePath(), program);
        QVERIFY(!Prefs::shared().isStored(Prefs::Key::manualEnginePath));
        // locate() is asked without the manager, so this shows that the stored preferences alone
        // lead back to the installed program.
        QCOMPARE(EngineManager::locate(), std::optional<QString>(program));
        QVERIFY(QFileInfo(program).isExecutable());
        QCOMPARE(readFile(AppPaths::engineDir() + "/lib/ollama/libx.so"),
                 QByteArray("not really a library"));
        // The engine folder is replaced as a whole. A merge of old and new files would have left
        // the marker behind.
        QVERIFY(!QFile::exists(AppPaths::engineDir() + "/old-marker"));
        QVERIFY(workFolderEmpty());

        // The lines in their order, with the download's progress in between.
        const qsizetype lookup = texts.indexOf(kLookup);
        const qsizetype starting = texts.indexOf(kStarting);
        const qsizetype unpacking = texts.indexOf(kUnpacking);
        QVERIFY(lookup == 0);
        QVERIFY(starting > lookup);
        // At least one progress line must lie between the start and the unpacking. With starting
        // at 1, unpacking has to be 3 or more.
        QVERIFY(unpacking > starting + 1);
        // Compares everything from the first unpacking line to the end of the record, so a
        // repeated or additional line would fail as well.
        QCOMPARE(texts.mid(unpacking), (QStringList{kUnpacking, kInstalling, kChecking}));
        const QString lastProgress = texts[unpacking - 1];
        const QString full = Fmt::bytes(goodZst.size());
        // Only the beginning is fixed, since more text may follow the amounts. For an archive
        // shown as X, the line must start with "100% · X of X".
        QVERIFY2(lastProgress.startsWith("100% · " + full + " of " + full),
                 qPrintable(lastProgress));
        QCOMPARE(fractions[unpacking - 1], std::optional<double>(1.0));
        for (qsizetype i = starting + 1; i < unpacking; ++i)
            QVERIFY(fractions[i] && *fractions[i] >= 0 && *fractions[i] <= 1);

        // installLatest() was called twice, so a single lookup proves that the second call did
        // nothing.
        QCOMPARE(requestsFor(kReleasePath), 1);
        const auto &lookupRequest = server->requests().first();
        // The header names are looked up in lower case. The lookup must name its client and must
        // carry no credentials.
        QCOMPARE(lookupRequest.headers.value("accept"), QByteArray("application/vnd.github+json"));
        QVERIFY(!lookupRequest.headers.value("user-agent").isEmpty());
        QVERIFY(!lookupRequest.headers.contains("authorization"));
        QCOMPARE(requestsFor("/dl/" + zstName.toUtf8()), 1);
    }

    // 403 and 429 share the sentence about limited requests. Other statuses are named by their
    // number.
    void githubRefuses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString limited = "GitHub is limiting requests right now. Try again in a few "
                                "minutes, or choose Ollama manually.";
        QTest::newRow("403") << 403 << limited;
        QTest::newRow("429") << 429 << limited;
        QTest::newRow("404") << 404
                             << "GitHub answered with error 404. Try again later, or choose "
                                "Ollama manually.";
        QTest::newRow("502") << 502
                             << "GitHub answered with error 502. Try again later, or choose "
                                "Ollama manually.";
    }
    void githubRefuses() {
        QFETCH(int, status);
        QFETCH(QString, message);
        // The body speaks of a rate limit in each row, including 404 and 502. The sentence must
        // therefore be chosen by the status and not by the text of the answer.
        server->route("GET", kReleasePath,
                      FakeHttpServer::json(status, R"({"message":"API rate limit exceeded"})"));
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(), std::optional<QString>(message));
        verifyNothingAdopted(*m);
        // One request in all: a refused lookup is neither repeated nor followed by a download.
        QCOMPARE(server->requests().size(), 1);
    }

    void assetMissing_data() {
        QTest::addColumn<QByteArray>("body");
        // chopped(8) removes ".tar.zst", so on an x86_64 machine the second name becomes
        // ollama-linux-amd64-rocm.tar.zst. It begins like the wanted name, so only a comparison of
        // the whole name rejects it.
        QTest::newRow("only other platforms") << release(
            {asset("ollama-darwin.tgz", "https://example.invalid/a", 10),
             asset(zstName.chopped(8) + "-rocm.tar.zst", "https://example.invalid/b", 10),
             asset("ollama-windows-amd64.zip", "https://example.invalid/c", 10)});
        // This row and the next three are answers with status 200 whose content is of no use. They
        // must end in the same sentence as a missing archive, not in a parsing error.
        QTest::newRow("no assets member") << QByteArray(R"({"tag_name":"v1"})");
        QTest::newRow("assets not an array") << QByteArray(R"({"assets":{"name":"x"}})");
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>");
        QTest::newRow("top level array") << QByteArray(R"([{"assets":[]}])");
        // The right name three times, with no address, with text that is not an address, and with
        // an ftp address. None of them may be taken.
        QTest::newRow("name but no usable address")
            << release({asset(zstName, QString(), 10), asset(zstName, "not a url", 10),
                        asset(zstName, "ftp://example.invalid/x", 10)});
    }
    void assetMissing() {
        QFETCH(QByteArray, body);
        server->route("GET", kReleasePath, FakeHttpServer::json(200, body));
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(),
                 std::optional<QString>("The Linux download (" + zstName +
                                        ") was not found in the latest Ollama release. You can "
                                        "choose Ollama manually."));
        verifyNothingAdopted(*m);
    }

    // The search must go on past an entry that has the right name but no address, and take the
    // next one of the same name.
    void firstAssetWithoutAddressIsSkipped() {
        serveRelease({asset(zstName, QString(), goodZst.size()),
                      asset(zstName, url("/dl/second"), goodZst.size())});
        serveFile("/dl/second", goodZst);
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(), std::nullopt);
        QCOMPARE(m->state().kind, Kind::stopped);
        QCOMPARE(requestsFor("/dl/second"), 1);
    }

    // Only the gzip archive is listed, so the second name is tried when the first is not in the
    // release.
    void olderGzipRelease() {
        serveRelease({asset(tgzName, url("/dl/" + tgzName), goodTgz.size())});
        serveFile("/dl/" + tgzName, goodTgz);
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(), std::nullopt);
        QCOMPARE(m->enginePath(), std::optional<QString>(AppPaths::engineDir() + "/bin/ollama"));
    }

    void diskSpace_data() {
        QTest::addColumn<qint64>("extra"); // free space beyond three times the archive
        QTest::addColumn<bool>("enough");
        QTest::newRow("one byte short") << qint64(-1) << false;
        QTest::newRow("just enough") << qint64(0) << true;
    }
    void diskSpace() {
        QFETCH(qint64, extra);
        QFETCH(bool, enough);
        const qint64 size = goodZst.size();
        // The answer is the same for any folder asked about. With an archive of 10,000,000 bytes
        // the installer needs 30,000,000, so 29,999,999 is refused and exactly 30,000,000 is
        // enough.
        AppPaths::setFreeBytesOverride(
            [=](const QString &) -> std::optional<qint64> { return 3 * size + extra; });
        serveGood();
        auto m = manager();
        install(*m);
        if (enough) {
            QCOMPARE(m->installError(), std::nullopt);
            QCOMPARE(m->state().kind, Kind::stopped);
            return;
        }
        QCOMPARE(m->installError(),
                 std::optional<QString>("Not enough free disk space to install Ollama (needs "
                                        "about " +
                                        Fmt::bytes(3 * size) + ")."));
        verifyNothingAdopted(*m);
        // The space is checked before the archive is requested, so a refusal costs no download.
        QCOMPARE(requestsFor("/dl/" + zstName.toUtf8()), 0);
    }

    void unknownFreeSpacePasses() {
        // An empty answer means that the free space is not known. That must not block the
        // installation.
        AppPaths::setFreeBytesOverride([](const QString &) { return std::optional<qint64>(); });
        serveGood();
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(), std::nullopt);
    }

    void incompleteDownload() {
        putOldEngine();
        // The server sends a complete answer, only shorter than the release declares. An archive
        // of 1,000,000 bytes is declared as 1,005,000, so the shortfall shows only against the
        // release's figure.
        const qint64 announced = goodZst.size() + 5000;
        serveGood(announced);
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(),
                 std::optional<QString>("The download is incomplete (" +
                                        Fmt::bytes(goodZst.size()) + " of " +
                                        Fmt::bytes(announced) + "). Please try again."));
        verifyNothingAdopted(*m);
        QVERIFY(oldEngineThere());
        QVERIFY(!QFile::exists(AppPaths::engineDir() + "/bin/ollama"));
        // The length is checked before tar is started, so the unpacking line never appears.
        QVERIFY(!texts.contains(kUnpacking));
    }

    void emptyDownload() {
        // The body is zero bytes, and the next line replaces the release with one that gives no
        // size. With no declared length to fall short of, an empty file must still count as
        // incomplete, shown as zero of zero.
        serveGood(std::nullopt, QByteArray(""));
        serveRelease({asset(zstName, url("/dl/" + zstName), std::nullopt)});
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(),
                 std::optional<QString>("The download is incomplete (" + Fmt::bytes(0) + " of " +
                                        Fmt::bytes(0) + "). Please try again."));
        verifyNothingAdopted(*m);
    }

    void checksumMismatch() {
        putOldEngine();
        serveRelease({asset(zstName, url("/dl/" + zstName), goodZst.size()),
                      asset("sha256sum.txt", url("/dl/sums"), 300)});
        serveFile("/dl/" + zstName, goodZst);
        const QByteArray right =
            QCryptographicHash::hash(goodZst, QCryptographicHash::Sha256).toHex();
        QByteArray wrong = right;
        // One digit is changed and the result is still 64 hex digits. The line stays well formed,
        // so the failure comes from comparing digests and not from reading the list.
        wrong[10] = wrong[10] == '0' ? '1' : '0';
        // The right digest listed under another name must not count.
        serveFile("/dl/sums",
                  right + "  ./ollama-other.tar.zst\n" + wrong + "  ./" + zstName.toUtf8() + "\n");
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(),
                 std::optional<QString>(
                     "The download is damaged (its checksum does not match). Please try again."));
        verifyNothingAdopted(*m);
        QVERIFY(oldEngineThere());
        QVERIFY(!texts.contains(kUnpacking));
    }

    // A published list that cannot be had is never a reason to run an unchecked archive.
    void checksumListUnavailable_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("missing") << "missing";
        QTest::newRow("server error") << "500";
        QTest::newRow("cut short") << "cut";
    }
    void checksumListUnavailable() {
        QFETCH(QString, how);
        putOldEngine();
        serveRelease({asset(zstName, url("/dl/" + zstName), goodZst.size()),
                      asset("sha256sum.txt", url("/dl/sums"), 300)});
        serveFile("/dl/" + zstName, goodZst);
        // The row "missing" needs no branch: /dl/sums then has no route, and the server answers
        // such a path with 404, as downloadRefused() shows.
        if (how == "500") {
            server->route("GET", "/dl/sums", FakeHttpServer::json(500, "oops"));
        } else if (how == "cut") {
            Response cut;
            // The piece is 64 digits plus four characters, 68 bytes of the 300 announced, and then
            // the connection drops. A partial list must be treated like one that never came.
            cut.pieces = {{QByteArray(64, 'a') + "  ./", 0}};
            cut.contentLength = 300;
            cut.end = FakeHttpServer::End::drop;
            server->route("GET", "/dl/sums", cut);
        }
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(),
                 std::optional<QString>("The checksum list for this release could not be "
                                        "downloaded. Please try again."));
        verifyNothingAdopted(*m);
        QVERIFY(oldEngineThere());
        QVERIFY(!texts.contains(kUnpacking));
        // The list is fetched before the archive. When it cannot be had, the large download is not
        // started.
        QCOMPARE(requestsFor("/dl/" + zstName.toUtf8()), 0);
    }

    void downloadRefused() {
        // The path has no route, so the lookup succeeds and the download itself gets the 404. The
        // sentence names the download server and not GitHub.
        serveRelease({asset(zstName, url("/dl/gone"), 1000)});
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(),
                 std::optional<QString>("The download server answered with error 404."));
        verifyNothingAdopted(*m);
    }

    void tarFails() {
        putOldEngine();
        // A fixed pattern that is no archive: the bytes run 0, 31, 62 and so on, and wrap past
        // 255, so the tenth is 279 - 256 = 23. The declared size equals the body, so the length
        // check passes and the failure comes from unpacking.
        QByteArray garbage(40000, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 31) & 0xff);
        serveGood(std::nullopt, garbage);
        auto m = manager();
        install(*m);
        const QString error = m->installError().value_or(QString());
        QVERIFY2(error.startsWith("Unpacking failed: "), qPrintable(error));
        // The reason is in the tool's own words, which differ between systems. Only its bounds are
        // checked: it must not be empty and may have at most 200 characters.
        QVERIFY(error.size() > QString("Unpacking failed: ").size());
        QVERIFY(error.size() <= QString("Unpacking failed: ").size() + 200);
        verifyNothingAdopted(*m);
        QVERIFY(oldEngineThere());
    }

    void archiveWithoutProgram() {
        putOldEngine();
        serveGood(std::nullopt, noProgram);
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(),
                 std::optional<QString>("The download did not contain the ollama program."));
        verifyNothingAdopted(*m);
        QVERIFY(oldEngineThere());
    }

    // A new engine that does not run must not cost the user the one that did.
    void programThatDoesNotRun() {
        putOldEngine();
        serveGood(std::nullopt, brokenProgram);
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(),
                 std::optional<QString>("The program was found but does not run (broken engine)."));
        verifyNothingAdopted(*m);
        // The new program is tried before the earlier engine is given up. The marker is still in
        // place and no bin/ollama has appeared beside it.
        QVERIFY(oldEngineThere());
        QVERIFY(!QFile::exists(AppPaths::engineDir() + "/bin/ollama"));
    }

    void cancelDuringDownload() {
        putOldEngine();
        serveRelease({asset(zstName, url("/dl/" + zstName), goodZst.size())});
        Response slow;
        // Sends 1000 bytes of the archive and then keeps the connection open, so the download is
        // certain to be unfinished when the cancel comes.
        slow.pieces = {{goodZst.left(1000), 0}};
        slow.end = FakeHttpServer::End::hold;
        server->route("GET", "/dl/" + zstName.toUtf8(), slow);
        auto m = manager();
        m->installLatest();
        // A fraction appears only once the download reports progress. Waiting for it makes sure
        // that the cancel meets a transfer and not the lookup.
        QTRY_VERIFY_WITH_TIMEOUT(m->install() && m->install()->fraction, 20000);
        QVERIFY(m->install()->text.contains(" of " + Fmt::bytes(goodZst.size())));
        // Created before the cancel, since a spy records only what is emitted after it exists. The
        // single signal shows that cancelling closes the connection and does not merely stop
        // listening to it.
        QSignalSpy closed(server.get(), &FakeHttpServer::clientClosed);
        m->cancelInstall();
        QTRY_VERIFY(!m->isInstalling());
        QCOMPARE(m->installError(), std::optional<QString>("Installation cancelled."));
        verifyNothingAdopted(*m);
        QVERIFY(oldEngineThere());
        QTRY_COMPARE(closed.count(), 1);
    }

    // An answer longer than the release declares is cut at once, however long it goes on.
    void downloadLargerThanDeclared_data() {
        QTest::addColumn<bool>("announced");
        QTest::newRow("no length announced") << false;
        QTest::newRow("20 GB announced") << true;
    }
    void downloadLargerThanDeclared() {
        QFETCH(bool, announced);
        putOldEngine();
        // The release declares 1000 bytes and the first piece already holds 65,536, so the limit
        // is passed with the first data. The server repeats the piece without an end, so only the
        // client can stop the transfer.
        serveRelease({asset(zstName, url("/dl/" + zstName), 1000)});
        Response endless;
        endless.pieces = {{QByteArray(64 * 1024, 'x'), 0}};
        endless.end = FakeHttpServer::End::repeat;
        // The LL suffix makes the product 64-bit, as 20,000,000,000 does not fit in a 32-bit int.
        // Whether or not the answer announces its length, the release's figure is what limits it.
        if (announced)
            endless.contentLength = 20LL * 1000 * 1000 * 1000;
        server->route("GET", "/dl/" + zstName.toUtf8(), endless);
        QSignalSpy closed(server.get(), &FakeHttpServer::clientClosed);
        auto m = manager();
        m->installLatest();
        // Cut at once: never as far as the server's guard, where it would wait for the idle
        // limit.
        const auto ended = [&m] { return !m->isInstalling(); };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 30000);
        QCOMPARE(m->installError(),
                 std::optional<QString>(
                     "The download is larger than the release says. It was stopped."));
        verifyNothingAdopted(*m);
        QVERIFY(oldEngineThere());
        QVERIFY(!texts.contains(kUnpacking));
        QTRY_COMPARE(closed.count(), 1);
    }

    // A file failure says why, in the system's words or the common sentence for them.
    void fileFailuresSayWhy_data() {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("made executable, missing")
            << "The engine program could not be made executable." << int(ENOENT)
            << "The engine program could not be made executable: No such file or directory.";
        QTest::newRow("made executable, a link")
            << "The engine program could not be made executable." << int(ELOOP)
            << "The engine program could not be made executable: Too many levels of symbolic "
               "links.";
        QTest::newRow("read, permission")
            << "The downloaded file could not be read." << int(EACCES)
            << "The downloaded file could not be read: Permission denied.";
        // A full disk is the exception to the pattern. The other rows turn the final full stop
        // into a colon and the system's words, while here the sentence stays whole and advice
        // follows it.
        QTest::newRow("read, disk full")
            << "The downloaded file could not be read." << int(ENOSPC)
            << "The downloaded file could not be read. Your disk is full. Free some space and "
               "try again.";
    }
    // Calls the helper directly with an errno value, so no real file has to fail in these ways.
    void fileFailuresSayWhy() {
        QFETCH(QString, sentence);
        QFETCH(int, code);
        QFETCH(QString, expected);
        QCOMPARE(EngineInstaller::withReason(sentence, code), expected);
    }

    // A cancel while unpacking ends tar at once and shows at once; nothing is left behind.
    // A zstd that trickles one byte at a time holds tar for about a minute.
    void cancelDuringUnpacking() {
        putOldEngine();
        const QString slow = fixtures.path() + "/slow-zstd";
        // Clears what an earlier run of this test may have left, because an old marker would end
        // the wait below before this run's zstd has started.
        QDir(slow).removeRecursively();
        const QString marker = slow + "/running";
        // The script writes its process number to a .part file and renames it, so the marker
        // appears only with its content complete. The loop then prints one byte at a time and
        // stops when writing fails, which happens once tar no longer reads from the pipe.
        writeFile(slow + "/zstd",
                  "#!/bin/sh\necho $$ > '" + marker.toUtf8() + ".part' && mv '" + marker.toUtf8() +
                      ".part' '" + marker.toUtf8() + "'\nwhile printf x; do sleep 0.1; done\n",
                  true);
        // The script's folder goes in front, so this zstd is found first. The rest of PATH stays
        // because the script itself needs mv and sleep.
        qputenv("PATH", slow.toUtf8() + ":" + savedPath);
        serveGood();
        auto m = manager();
        m->installLatest();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
        QFile pidFile(marker);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t zstd = pid_t(pidFile.readAll().trimmed().toLongLong());
        // Text that is no number would give 0, and kill() takes 0 or a negative number to mean a
        // whole process group. The later kill() with signal 0 sends nothing and only asks whether
        // the process still exists.
        QVERIFY(zstd > 0);
        QVERIFY(m->isInstalling());
        QCOMPARE(m->install()->text, kUnpacking);

        m->cancelInstall();
        // The event loop has not run since the cancel, so the new text is set within
        // cancelInstall(). The installation itself still counts as running until tar has ended.
        QVERIFY(m->install());
        QCOMPARE(m->install()->text, QString("Cancelling…")); // before tar has ended
        QTRY_VERIFY_WITH_TIMEOUT(!m->isInstalling(), 10000);
        QCOMPARE(m->installError(), std::optional<QString>("Installation cancelled."));
        verifyNothingAdopted(*m);
        QVERIFY(oldEngineThere());
        // Without tar reading, the trickle ends on its own.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(zstd, 0) != 0, 10000);
    }

    void cancelDuringLookup() {
        Response silent;
        silent.neverAnswer = true;
        server->route("GET", kReleasePath, silent);
        auto m = manager();
        m->installLatest();
        // Waits until the request has reached the server. The cancel then has to end a lookup that
        // would never be answered.
        QTRY_COMPARE(server->requests().size(), 1);
        m->cancelInstall();
        QTRY_VERIFY(!m->isInstalling());
        QCOMPARE(m->installError(), std::optional<QString>("Installation cancelled."));
        verifyNothingAdopted(*m);
    }

    void newRunClearsError() {
        server->route("GET", kReleasePath, FakeHttpServer::json(404, "{}"));
        auto m = manager();
        install(*m);
        QVERIFY(m->installError());
        serveGood();
        // The same manager is used again. The old error must be gone as soon as the new run
        // starts, not only when it succeeds.
        m->installLatest();
        QCOMPARE(m->installError(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!m->isInstalling(), 60000);
        QCOMPARE(m->installError(), std::nullopt);
        QCOMPARE(m->state().kind, Kind::stopped);
    }

    void withoutZstdOnlyZstdArchive() {
        // The folder holds gzip and nothing else, so zstd cannot be found. With only a zstd
        // archive in the release there is nothing to fall back on, and the run ends before the
        // download.
        qputenv("PATH", pathWithOnly({"gzip"}).toUtf8());
        serveGood();
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(),
                 std::optional<QString>("Unpacking failed: the zstd program is needed to unpack "
                                        "Ollama. Install the zstd package and try again."));
        verifyNothingAdopted(*m);
        QCOMPARE(requestsFor("/dl/" + zstName.toUtf8()), 0);
    }

    void withoutZstdTakesGzipArchive() {
        qputenv("PATH", pathWithOnly({"gzip"}).toUtf8());
        // Both archives are listed with the zstd one first, so the choice depends on the tools at
        // hand and not on the order of the list. The request counts confirm which one was fetched.
        serveRelease({asset(zstName, url("/dl/" + zstName), goodZst.size()),
                      asset(tgzName, url("/dl/" + tgzName), goodTgz.size())});
        serveFile("/dl/" + zstName, goodZst);
        serveFile("/dl/" + tgzName, goodTgz);
        auto m = manager();
        install(*m);
        QCOMPARE(m->installError(), std::nullopt);
        QCOMPARE(m->state().kind, Kind::stopped);
        QCOMPARE(requestsFor("/dl/" + tgzName.toUtf8()), 1);
        QCOMPARE(requestsFor("/dl/" + zstName.toUtf8()), 0);
    }

    // --- the manual choice ------------------------------------------------------------

    void choiceAdoptsWorkingProgram() {
        auto m = manager();
        QCOMPARE(m->state().kind, Kind::notInstalled);
        // A failing choice comes first, so the next one also shows that a success clears the
        // earlier error.
        QCoro::waitFor(m->chooseEngine("/no/such/program"));
        QVERIFY(m->installError());
        QCoro::waitFor(m->chooseEngine(TestEnv::standinPath()));
        QCOMPARE(m->installError(), std::nullopt);
        QCOMPARE(m->state().kind, Kind::stopped);
        // The manager stores the absolute path, so the expected value is made absolute too before
        // the comparison.
        const QString chosen = QFileInfo(TestEnv::standinPath()).absoluteFilePath();
        QCOMPARE(m->enginePath(), std::optional<QString>(chosen));
        QCOMPARE(m->engineVersion(), QStringLiteral("0.13.0"));
        QCOMPARE(Prefs::shared().manualEnginePath(), chosen);
        // The next launch finds the same program first.
        QCOMPARE(EngineManager::locate(), std::optional<QString>(chosen));
    }

    void choiceFails_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("message"); // empty: the launch error, whatever its words
        // The file has no execute bit, so it cannot be started at all. The message is then the
        // launch error, whose wording this test leaves open.
        QTest::newRow("text file") << QByteArray("just some notes\n") << false << QString();
        QTest::newRow("exits with 1") << QByteArray("#!/bin/sh\necho boom\nexit 1\n") << true
                                      << "The program was found but does not run (boom).";
        // A successful exit is not enough. A program that prints nothing is refused, and the
        // parentheses in the message stay empty.
        QTest::newRow("prints nothing") << QByteArray("#!/bin/sh\nexit 0\n") << true
                                        << "The program was found but does not run ().";
    }
    void choiceFails() {
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(QString, message);
        // The row's name is part of the path, so each row has a file of its own.
        const QString file = fixtures.path() + "/choices/" + QTest::currentDataTag() + "/ollama";
        writeFile(file, content, executable);
        auto m = manager();
        // A working program is adopted first. The checks at the end then show that a failed choice
        // leaves its path, its version and the stored preference as they were.
        QCoro::waitFor(m->chooseEngine(TestEnv::standinPath()));
        const QString earlier = *m->enginePath();

        QCoro::waitFor(m->chooseEngine(file));
        QVERIFY(m->installError());
        if (!message.isEmpty())
            QCOMPARE(*m->installError(), message);
        else
            QVERIFY(!m->installError()->startsWith("The program was found"));
        QCOMPARE(m->enginePath(), std::optional<QString>(earlier));
        QCOMPARE(m->engineVersion(), QStringLiteral("0.13.0"));
        QCOMPARE(Prefs::shared().manualEnginePath(), earlier);
        QCOMPARE(m->state().kind, Kind::stopped);
    }

    // An empty path is treated as no choice at all: no error is set and nothing is stored.
    void emptyChoiceChangesNothing() {
        auto m = manager();
        QCoro::waitFor(m->chooseEngine(QString()));
        QCOMPARE(m->installError(), std::nullopt);
        QCOMPARE(m->state().kind, Kind::notInstalled);
        QVERIFY(!Prefs::shared().isStored(Prefs::Key::manualEnginePath));
    }

    void laterChoiceWins() {
        const QString slow = fixtures.path() + "/choices/slow/ollama";
        const QString fast = fixtures.path() + "/choices/fast/ollama";
        // The first program chosen answers after a second, long after the other. If the last
        // answer won, version 1.0.0 would end up adopted in place of 2.0.0.
        writeFile(slow, "#!/bin/sh\nsleep 1\necho 'ollama version is 1.0.0'\n", true);
        writeFile(fast, "#!/bin/sh\necho 'ollama version is 2.0.0'\n", true);
        auto m = manager();
        auto slowDone = std::make_shared<bool>(false);
        auto fastDone = std::make_shared<bool>(false);
        // QCoro tasks start at once and run on after the returned object is dropped, so both
        // checks are under way together. The comparisons wait for both flags, as the slower one
        // could otherwise still change the result.
        finishFlag(m->chooseEngine(slow), slowDone);
        finishFlag(m->chooseEngine(fast), fastDone);
        QTRY_VERIFY_WITH_TIMEOUT(*slowDone && *fastDone, 10000);
        QCOMPARE(m->enginePath(), std::optional<QString>(fast));
        QCOMPARE(m->engineVersion(), QStringLiteral("2.0.0"));
        QCOMPARE(Prefs::shared().manualEnginePath(), fast);
    }

    void choiceWhileRunningKeepsServer() {
        // The program and a free port are stored before the manager is created, so its server does
        // not meet one already listening on this machine.
        Prefs::shared().setManualEnginePath(TestEnv::standinPath());
        Prefs::shared().setPort(TestEnv::freePort());
        auto m = manager();
        m->setTiming({40, std::chrono::milliseconds(100)});
        QCoro::waitFor(m->start());
        QCOMPARE(m->state().kind, Kind::running);
        const QString other = fixtures.path() + "/choices/other/ollama";
        // This script only prints a version and cannot serve. If the choice restarted the server
        // with it, the state could not stay running, so the path and version change while the old
        // process goes on.
        writeFile(other, "#!/bin/sh\necho 'ollama version is 9.9.9'\n", true);
        QCoro::waitFor(m->chooseEngine(other));
        QCOMPARE(m->state().kind, Kind::running);
        QCOMPARE(m->enginePath(), std::optional<QString>(other));
        QCOMPARE(m->engineVersion(), QStringLiteral("9.9.9"));
        // The server started above is still running and has to be ended by the test.
        m->stop();
    }

    // --- the release record ------------------------------------------------------------

    void machineArchives_data() {
        QTest::addColumn<QString>("cpu");
        QTest::addColumn<QStringList>("names");
        // The zstd name must come first in each row, because initTestCase() takes the names by
        // position. The two spellings of the ARM processor lead to the same archives.
        QTest::newRow("x86_64") << "x86_64"
                                << QStringList{"ollama-linux-amd64.tar.zst",
                                               "ollama-linux-amd64.tgz"};
        QTest::newRow("arm64") << "arm64"
                               << QStringList{"ollama-linux-arm64.tar.zst",
                                              "ollama-linux-arm64.tgz"};
        QTest::newRow("aarch64") << "aarch64"
                                 << QStringList{"ollama-linux-arm64.tar.zst",
                                                "ollama-linux-arm64.tgz"};
    }
    void machineArchives() {
        QFETCH(QString, cpu);
        QFETCH(QStringList, names);
        QCOMPARE(ReleaseInfo::linuxArchives(cpu), names);
    }

    void assetSize_data() {
        QTest::addColumn<QByteArray>("size"); // JSON text of the member, empty: absent
        QTest::addColumn<qint64>("expected");
        // The first number needs more than 32 bits. A fraction is cut and not rounded, so 99.9
        // gives 99. A number written as a string is not converted and counts as 0, the same as a
        // size that is absent.
        QTest::newRow("integer") << QByteArray("1234567890123") << qint64(1234567890123);
        QTest::newRow("fraction") << QByteArray("99.9") << qint64(99);
        QTest::newRow("string") << QByteArray("\"100\"") << qint64(0);
        QTest::newRow("absent") << QByteArray() << qint64(0);
    }
    void assetSize() {
        QFETCH(QByteArray, size);
        QFETCH(qint64, expected);
        // The answer is put together as text, so a row can hold any JSON for the size. The row
        // with 99.9 ends in ,"size":99.9}]} and the absent one in }]} alone.
        QByteArray body =
            R"({"assets":[{"name":"a.tgz","browser_download_url":"https://x.invalid/a")";
        if (!size.isEmpty())
            body += ",\"size\":" + size;
        body += "}]}";
        const auto a = ReleaseInfo::findAsset(body, "a.tgz");
        QVERIFY(a);
        QCOMPARE(a->size, expected);
        QCOMPARE(a->url, QUrl("https://x.invalid/a"));
    }

    void checksumLines() {
        const QByteArray hex(64, 'c');
        const QByteArray upper(64, 'D');
        // One list with the variations that must be accepted: a line without a digest, a line for
        // another file, a name ending in a carriage return, and an upper-case digest with the "*"
        // of binary mode. The digest comes back in lower case.
        const QByteArray list = "garbage line\n" + QByteArray(64, 'e') + "  ./other.tgz\n" + hex +
                                "  ./wanted.tgz\r\n" + upper + " *binary.tgz\n";
        QCOMPARE(ReleaseInfo::checksumFor(list, "wanted.tgz"), std::optional<QByteArray>(hex));
        QCOMPARE(ReleaseInfo::checksumFor(list, "binary.tgz"),
                 std::optional<QByteArray>(QByteArray(64, 'd')));
        QCOMPARE(ReleaseInfo::checksumFor(list, "missing.tgz"), std::nullopt);
        // The name matches but the digest has 3 characters and not 64, so the line counts as no
        // checksum.
        QCOMPARE(ReleaseInfo::checksumFor("abc  wanted.tgz\n", "wanted.tgz"), std::nullopt);
    }
};

// The test class is declared in this source file with Q_OBJECT, so its generated moc code has to
// be included after the class for the program to link.
VANTREL_TEST_MAIN(TestInstaller)
#include "tst_installer.moc"
