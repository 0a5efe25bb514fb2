// The engine installer never reaches outside its work folder and the engine folder, and
// runs nothing but the archive's own program. Each archive here is built to try.
#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "TestFiles.h"

#include "core/AppPaths.h"
#include "core/Fmt.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"
#include "engine/ReleaseInfo.h"
#include "engine/UnpackedTree.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using Kind = EngineManager::State::Kind;

namespace {

void writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0644) {
    TestFiles::writeFile(path, bytes, mode);
}

// Uses lstat, so a link reports its own mode and not its target's. The result includes the file
// type, which callers mask off with 07777; 0 means the path could not be examined.
mode_t modeOf(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

// Makes a gzip archive of the tree. Extra options go to tar, for instance to record other owners.
QByteArray pack(const QString &tree, const QString &out, const QStringList &extra = {}) {
    return TestFiles::pack(tree, out, "-z", extra);
}

} // namespace

// Most tests build a folder tree, pack it, let a real EngineManager install it from a local
// server, and then look at the error, the engine folder and the bait file. The later ones call
// UnpackedTree directly or just create a manager.
class TestUnpack : public QObject {
    Q_OBJECT

    QTemporaryDir fixtures;
    // The archive name the installer looks for on this machine's processor. The release list and
    // the download address must both use it.
    QString tgzName;
    std::unique_ptr<FakeHttpServer> server;
    QString outside; // a folder beside the profile that no install may touch
    QString bait;    // outside/ollama: mode 600, leaves a mark when it runs
    QString baitMark;

    // The tree of a good release: the program and a library with its version link.
    QString goodTree(const QString &name) {
        // Trees live in the shared fixtures folder, so each test passes its own name; QFile::copy
        // would not replace an existing program.
        const QString tree = fixtures.path() + "/" + name;
        QDir().mkpath(tree + "/bin");
        QFile::copy(TestEnv::standinPath(), tree + "/bin/ollama");
        ::chmod(QFile::encodeName(tree + "/bin/ollama").constData(), 0755);
        writeFile(tree + "/lib/ollama/libx.so.1", "not really a library");
        // A relative target, so the link still points to the library beside it after unpacking
        // elsewhere.
        QFile::link("libx.so.1", tree + "/lib/ollama/libx.so");
        return tree;
    }

    // Answers the two requests of an install: the release list naming one archive, and the archive
    // itself. The size listed is the real one, so the two agree.
    void serve(const QByteArray &archive) {
        const QString url = server->baseURL() + "/dl/" + tgzName;
        QJsonObject asset{
            {"name", tgzName}, {"browser_download_url", url}, {"size", double(archive.size())}};
        server->route("GET", "/repos/ollama/ollama/releases/latest",
                      FakeHttpServer::json(
                          200, QJsonDocument(QJsonObject{{"assets", QJsonArray{asset}}}).toJson()));
        FakeHttpServer::Response r;
        r.body = archive;
        server->route("GET", ("/dl/" + tgzName).toUtf8(), r);
    }

    // Runs a whole installation and returns its error, with nullopt for success. The manager is
    // gone on return, so the error and the program path are kept in last and lastPath for the
    // tests.
    std::optional<QString> install(const QByteArray &archive) {
        serve(archive);
        auto m = std::make_unique<EngineManager>();
        m->installLatest();
        // On failure the macro executes a plain return, which is not allowed in a function with a
        // result, so it sits in a lambda. A timeout is recorded as a failure and the code below
        // still runs.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!m->isInstalling(), 60000); }();
        last = m->installError();
        lastPath = m->enginePath();
        return last;
    }
    std::optional<QString> last;
    std::optional<QString> lastPath;

    // The bait starts with mode 0600 and writes a mark when run. A chmod that followed a link
    // would change the mode, and running it would leave the mark.
    void verifyBaitUntouched() {
        QCOMPARE(modeOf(bait) & 07777, mode_t(0600));
        QVERIFY(!QFile::exists(baitMark));
    }

private slots:
    void initTestCase() {
        QVERIFY(fixtures.isValid());
        tgzName = ReleaseInfo::linuxArchives(QSysInfo::currentCpuArchitecture())[1];
        outside = fixtures.path() + "/outside";
        bait = outside + "/ollama";
        baitMark = outside + "/ran";
    }

    void init() {
        TestEnv::resetProfile();
        // An empty list keeps an engine already installed on this machine from being found.
        EngineManager::setWellKnownLocationsForTesting(QStringList{});
        AppPaths::setFreeBytesOverride({});
        server = std::make_unique<FakeHttpServer>();
        // Points the installer at the local server instead of the public service.
        Prefs::shared().setGithubAPI(server->baseURL());
        QDir(outside).removeRecursively();
        // Written anew for each test, after the folder is emptied, so no mark or changed mode is
        // left from the one before. It prints a version number, so running it would look like
        // success.
        writeFile(bait, "#!/bin/sh\ntouch '" + baitMark.toUtf8() + "'\necho 0.13.0\n", 0600);
    }

    void cleanup() {
        AppPaths::setFreeBytesOverride({});
        server.reset();
    }

    void listedSize_data() {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("readable");
        // Only the two plain files count: 12345678 + 22 = 12345700. One name has a space in it,
        // which must not upset the reading of the columns.
        QTest::newRow("files, folder and link")
            << "drwxr-xr-x 0/0               0 2025-01-31 12:00 ./\n"
               "-rwxr-xr-x 0/0        12345678 2025-01-31 12:00 ./bin/ollama\n"
               "-rw-r--r-- 1000/1000        22 2025-01-31 12:00 ./lib/a b.so\n"
               "lrwxrwxrwx 0/0               0 2025-01-31 12:00 ./lib/x -> a b.so\n"
            << qint64(12345700) << true;
        // A hard link adds no data, so the 10 bytes are counted once.
        QTest::newRow("set-id bits and a hard link")
            << "-rwsr-sr-x 0/0 10 2025-01-31 12:00 ./a\n"
               "hrw-r--r-- 0/0  0 2025-01-31 12:00 ./b link to ./a\n"
            << qint64(10) << true;
        // A device has its two numbers where the size would be, and they must not be taken for
        // one.
        QTest::newRow("device counts nothing") << "crw-r--r-- 0/0 1,3 2025-01-31 12:00 ./null\n"
                                               << qint64(0) << true;
        // A message from tar itself among the entries is passed over, while the gzip message
        // further down makes the listing unreadable.
        QTest::newRow("tar's own notes") << "tar: Removing leading `/' from member names\n"
                                            "-rw-r--r-- 0/0 5 2025-01-31 12:00 /a\n"
                                         << qint64(5) << true;
        // 10 * 1024^3 bytes, more than 32 bits can hold.
        QTest::newRow("ten gigabytes") << "-rw-r--r-- 0/0 10737418240 2025-01-31 12:00 ./zeros\n"
                                       << qint64(10737418240) << true;
        QTest::newRow("empty") << "" << qint64(0) << true;
        QTest::newRow("not a listing") << "gzip: stdin: not in gzip format\n" << qint64(0) << false;
        // The first size is the largest qint64, so adding 1 would overflow. The answer must be no
        // value rather than a wrapped total.
        QTest::newRow("overflow") << "-rw-r--r-- 0/0 9223372036854775807 2025-01-31 12:00 ./a\n"
                                     "-rw-r--r-- 0/0 1 2025-01-31 12:00 ./b\n"
                                  << qint64(0) << false;
    }
    void listedSize() {
        QFETCH(QString, listing);
        QFETCH(qint64, size);
        QFETCH(bool, readable);
        const auto got = UnpackedTree::listedSize(listing);
        // An unreadable listing gives no value, which differs from a readable one that adds up to
        // 0; the size column is ignored for such rows.
        QCOMPARE(got.has_value(), readable);
        if (readable)
            QCOMPARE(*got, size);
    }

    // The program or its folder is a link to a file outside: that file keeps its mode
    // and never runs.
    void linkOutIsNeverTheProgram_data() {
        QTest::addColumn<QString>("linked"); // which entry points outside
        QTest::newRow("ollama") << "bin/ollama";
        QTest::newRow("bin") << "bin";
        QTest::newRow("top-level ollama, relative") << "ollama";
    }
    void linkOutIsNeverTheProgram() {
        QFETCH(QString, linked);
        // The slash is replaced so that the name stays a single folder.
        const QString tree = fixtures.path() + "/link-" + QString(linked).replace('/', '-');
        QDir(tree).removeRecursively();
        QDir().mkpath(tree + "/lib");
        writeFile(tree + "/lib/libx.so", "library");
        if (linked == "bin/ollama") {
            QDir().mkpath(tree + "/bin");
            QVERIFY(QFile::link(bait, tree + "/bin/ollama"));
        } else if (linked == "bin") {
            // Here the whole bin folder is a link, so bin/ollama leads to the bait although it is
            // not itself a link.
            QVERIFY(QFile::link(outside, tree + "/bin"));
        } else {
            // Enough steps up to reach the root from wherever it is unpacked.
            QVERIFY(QFile::link("../../../../../../../../../../.." + bait, tree + "/ollama"));
        }
        // The archive is written beside the tree, not in it, so it does not become part of its own
        // contents.
        const auto error = install(pack(tree, tree + ".tgz"));
        QCOMPARE(error, std::optional<QString>("The download did not contain the ollama program."));
        QVERIFY(!lastPath);
        verifyBaitUntouched();
    }

    // Links that stay inside (a library's version name) are kept; those that leave go.
    void linksInsideKeptOutsideRemoved() {
        const QString tree = goodTree("links");
        QVERIFY(QFile::link("../../../../../../../../../../" + outside, tree + "/lib/out"));
        QVERIFY(QFile::link(outside + "/ollama", tree + "/lib/absolute"));
        // Stays inside the tree but has no target, and is expected to be removed as well.
        QVERIFY(QFile::link("nothing-here", tree + "/lib/dangling"));
        const auto error = install(pack(tree, tree + ".tgz"));
        QCOMPARE(error, std::nullopt);
        const QString engine = AppPaths::engineDir();
        QCOMPARE(lastPath, std::optional<QString>(engine + "/bin/ollama"));
        // symLinkTarget gives an absolute path, so this shows that the link now leads into the
        // engine folder.
        QCOMPARE(QFileInfo(engine + "/lib/ollama/libx.so").symLinkTarget(),
                 engine + "/lib/ollama/libx.so.1");
        // isSymLink looks at the link itself. exists() would follow it and report a dangling link
        // as absent even if it were still there.
        QVERIFY(!QFileInfo(engine + "/lib/out").isSymLink());
        QVERIFY(!QFileInfo(engine + "/lib/absolute").isSymLink());
        QVERIFY(!QFileInfo(engine + "/lib/dangling").isSymLink());
        verifyBaitUntouched();
    }

    // Neither the archive's owners nor its set-id bits survive unpacking.
    void noOwnersNoSetId() {
        const QString tree = goodTree("setid");
        // Three kinds of special mode: set-user-id on the program (04755), set-group-id with group
        // write on a helper (02775), and set-group-id plus sticky on a folder open to everyone
        // (03777).
        QVERIFY(::chmod(QFile::encodeName(tree + "/bin/ollama").constData(), 04755) == 0);
        writeFile(tree + "/lib/helper", "#!/bin/sh\n", 02775);
        QDir().mkpath(tree + "/shared");
        QVERIFY(::chmod(QFile::encodeName(tree + "/shared").constData(), 03777) == 0);
        // The owner options make tar record 4321 in the archive, without any file on disk having
        // to belong to that user.
        const auto error =
            install(pack(tree, tree + ".tgz", {"--owner=4321", "--group=4321", "--numeric-owner"}));
        QCOMPARE(error, std::nullopt);
        const QString engine = AppPaths::engineDir();
        for (const QString &p : {engine + "/bin/ollama", engine + "/lib/helper", engine + "/shared",
                                 engine + "/bin", engine}) {
            const mode_t m = modeOf(p);
            QVERIFY2(!(m & (S_ISUID | S_ISGID | S_ISVTX)), qPrintable(p));
            QVERIFY2(!(m & (S_IWGRP | S_IWOTH)), qPrintable(p));
            struct stat st {};
            QVERIFY(::lstat(QFile::encodeName(p).constData(), &st) == 0);
            // The files must belong to the user running the install, not to the 4321 in the
            // archive.
            QCOMPARE(st.st_uid, ::getuid());
        }
        QCOMPARE(modeOf(engine + "/bin/ollama") & 07777, mode_t(0755));
        // 02775 ends as 0755: the set-group-id bit and the group's write permission are both gone.
        QCOMPARE(modeOf(engine + "/lib/helper") & 07777, mode_t(0755));
    }

    // A small archive that unpacks to far more than the disk holds is refused before a
    // byte of it is written.
    void unpackedSizeCheckedFirst() {
        const QString tree = goodTree("bomb");
        {
            // The block closes the file, so its buffered data is on disk before the tree is
            // packed.
            QFile zeros(tree + "/lib/zeros");
            QVERIFY(zeros.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 20, '\0');
            for (int i = 0; i < 64; ++i)
                zeros.write(block);
        }
        const QByteArray archive = pack(tree, tree + ".tgz");
        // The 64 MiB of zeros must have shrunk to a small archive, or the test would not show the
        // difference between packed and unpacked size.
        QVERIFY(archive.size() < 2 * 1024 * 1024);
        // 64 MiB is 67108864 bytes, then the program, then the 20 bytes of the library text. The
        // library's link adds nothing.
        const qint64 unpacked = (64 << 20) + QFileInfo(tree + "/bin/ollama").size() + 20;
        // A 1 MiB archive would give 3145728 + 4096 = 3149824 bytes, far below the unpacked size.
        const qint64 free = 3 * qint64(archive.size()) + 4096; // enough for the old check
        QVERIFY(free < unpacked);
        AppPaths::setFreeBytesOverride(
            [=](const QString &) { return std::optional<qint64>(free); });
        const auto error = install(archive);
        // The message holds the formatted total, so the installer must have arrived at this sum
        // from the archive's contents.
        QCOMPARE(error, std::optional<QString>("Not enough free disk space to install Ollama "
                                               "(needs about " +
                                               Fmt::bytes(unpacked) + ")."));
        QVERIFY(!lastPath);
        // The refusal comes early enough that the engine folder is not even created.
        QVERIFY(!QFileInfo::exists(AppPaths::engineDir()));
    }

    // A file that shares its data with one outside the tree goes, and the outside file keeps
    // its mode; files hard-linked to each other inside stay.
    void hardLinksOutRemovedOutsideModeKept() {
        // Works on UnpackedTree directly. Hard links need both names on one file system, so the
        // outside file sits beside the tree under the same base folder.
        const QString base = fixtures.path() + "/hard";
        QDir(base).removeRecursively();
        const QString tree = base + "/tree";
        const QString shared = base + "/outside-shared";
        writeFile(shared, "outside data", 0700);
        writeFile(tree + "/lib/first", "inside data", 0600);
        QDir().mkpath(tree + "/bin");
        QVERIFY(::link(QFile::encodeName(shared).constData(),
                       QFile::encodeName(tree + "/bin/ollama").constData()) == 0);
        QVERIFY(::link(QFile::encodeName(tree + "/lib/first").constData(),
                       QFile::encodeName(tree + "/lib/second").constData()) == 0);
        // The shared file has two names, one of them outside the tree; first and second also share
        // a file, but both names are inside.
        QVERIFY(UnpackedTree::secure(tree));
        QVERIFY(!QFileInfo::exists(tree + "/bin/ollama"));
        // Both names lead to the same file, so a mode set through the one in the tree would show
        // up here.
        QCOMPARE(modeOf(shared) & 07777, mode_t(0700));
        QCOMPARE(TestFiles::readFile(shared), QByteArray("outside data"));
        QCOMPARE(TestFiles::readFile(tree + "/lib/second"), QByteArray("inside data"));
        // A plain file goes from 0600 to 0644.
        QCOMPARE(modeOf(tree + "/lib/first") & 07777, mode_t(0644));
        QCOMPARE(UnpackedTree::findProgram(tree), std::nullopt);
    }

    // The program is made executable only through real folders of the tree: never a link,
    // never a ".." step to a file beside it. The refusal says why.
    void makeExecutableStaysInside_data() {
        QTest::addColumn<QString>("relative");
        // makeExecutable returns 0 or an errno value, which tells the kinds of refusal apart.
        QTest::addColumn<int>("error");
        QTest::newRow("own program") << "bin/ollama" << 0;
        QTest::newRow("a step up") << "../outside/ollama" << int(EINVAL);
        QTest::newRow("a step up inside") << "bin/../../outside/ollama" << int(EINVAL);
        // A link gives different errors by position: as a folder on the way it is ENOTDIR, as the
        // last part ELOOP. Linux gives the same answers when opening without following links.
        QTest::newRow("through a link") << "out/ollama" << int(ENOTDIR);
        QTest::newRow("the link itself") << "bin/bait" << int(ELOOP);
        QTest::newRow("missing") << "bin/nothing" << int(ENOENT);
        QTest::newRow("a folder") << "bin" << int(EISDIR);
    }
    void makeExecutableStaysInside() {
        QFETCH(QString, relative);
        QFETCH(int, error);
        const QString root = fixtures.path() + "/exec/tree";
        QDir(fixtures.path() + "/exec").removeRecursively();
        writeFile(root + "/bin/ollama", "program", 0600);
        writeFile(fixtures.path() + "/exec/outside/ollama", "beside", 0600);
        QVERIFY(QFile::link(outside, root + "/out"));
        QVERIFY(QFile::link(bait, root + "/bin/bait"));
        // 0700 differs from the program's final 0755, so a mode set on the folder by mistake would
        // be noticed.
        QVERIFY(::chmod(QFile::encodeName(root + "/bin").constData(), 0700) == 0);
        QCOMPARE(UnpackedTree::makeExecutable(root, relative), error);
        // The program changes only when it is the one asked for; after a refusal it is still 0600.
        QCOMPARE(modeOf(root + "/bin/ollama") & 07777, mode_t(error == 0 ? 0755 : 0600));
        QCOMPARE(modeOf(fixtures.path() + "/exec/outside/ollama") & 07777, mode_t(0600));
        QCOMPARE(modeOf(root + "/bin") & 07777, mode_t(0700)); // a folder is never changed
        verifyBaitUntouched();
    }

    // Work folders of runs that never finished go at the next start; nothing else does.
    void leftoversRemovedAtStart() {
        const QString tmp = AppPaths::tempDir();
        // Upper case is what marks a work folder as ours; toString gives lower case. The
        // lower-case one made below is left alone, so case matters in the match.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        writeFile(tmp + "/" + uuid + "/unpacked/bin/ollama", "half an engine");
        const QString lower = QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeFile(tmp + "/" + lower + "/file", "not ours");
        writeFile(tmp + "/keep-me/file", "not ours");
        const QString linkName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // A link with a matching name must be removed itself, without deleting the contents of the
        // folder it leads to.
        QVERIFY(QFile::link(outside, tmp + "/" + linkName));
        writeFile(AppPaths::engineDir() + "/bin/ollama", "installed", 0755);

        // Creating the manager does the clearing, and it is finished when the constructor returns,
        // as the checks follow without a wait.
        EngineManager m;
        QVERIFY(!QFileInfo::exists(tmp + "/" + uuid));
        QVERIFY(!QFileInfo(tmp + "/" + linkName).isSymLink());
        QVERIFY(QFile::exists(tmp + "/" + lower + "/file"));
        QVERIFY(QFile::exists(tmp + "/keep-me/file"));
        QVERIFY(QFile::exists(bait)); // the link's target stays
        QVERIFY(QFile::exists(AppPaths::engineDir() + "/bin/ollama"));
    }
};

VANTREL_TEST_MAIN(TestUnpack)
#include "tst_unpack.moc"
