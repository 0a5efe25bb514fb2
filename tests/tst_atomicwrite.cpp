// The one file write every part of the program uses: whole or not at all.
#include "TestEnv.h"

#include "core/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An unreadable file gives the same empty result as an empty one, so tests that care about the
// difference also check that the file exists.
QByteArray readAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// How the disk takes the bytes.
enum class Disk {
    normal,
    shortWrites, // at most 7 bytes a call
    fullError,   // `room` bytes fit, then ENOSPC
    fullStalls,  // `room` bytes fit, then writes make no progress
    ioError,     // every write fails with EIO
    interrupted, // every other call is interrupted by a signal (EINTR) before it writes
};

// Builds a replacement for ::write with the same contract: the number of bytes taken, or -1 with
// errno set. An empty function leaves AtomicWrite with its ordinary writing.
AtomicWrite::WriteFunction diskFunction(Disk disk, qint64 room) {
    // Shared, because copying a std::function copies its captures; separate counters would give
    // each copy a disk of its own.
    auto left = std::make_shared<std::atomic<qint64>>(room);
    switch (disk) {
    case Disk::normal:
        return {};
    case Disk::shortWrites:
        return [](int fd, const char *data, qint64 size) {
            // The 3010 bytes of the test's text need at least 430 calls this way, so a writer that
            // ignores the returned count would lose most of them.
            return qint64(::write(fd, data, size_t(std::min<qint64>(size, 7))));
        };
    case Disk::fullError:
    case Disk::fullStalls:
        return [left, disk](int fd, const char *data, qint64 size) -> qint64 {
            // With room for 100 bytes, a first call with the whole text really writes 100 and
            // returns that number; the next finds nothing left and fails. The temporary file thus
            // holds part of the text when the error comes.
            const qint64 n = std::min(size, left->load());
            if (n <= 0) {
                // A return of 0 sets no errno. The writer has to treat it as a full disk itself,
                // or it would try again forever.
                if (disk == Disk::fullStalls)
                    return 0;
                errno = ENOSPC;
                return -1;
            }
            *left -= n;
            return ::write(fd, data, size_t(n));
        };
    case Disk::ioError:
        // The comma operator sets errno first and then yields -1 as the result.
        return [](int, const char *, qint64) -> qint64 { return errno = EIO, -1; };
    case Disk::interrupted:
        return [left](int fd, const char *data, qint64 size) -> qint64 {
            // Here `left` counts calls, not bytes. Starting from 0, calls 0, 2, 4 and so on are
            // interrupted, and the ones between write up to 1000 bytes: 3010 bytes take four
            // writes and four interruptions.
            if ((*left)++ % 2 == 0)
                return errno = EINTR, -1;
            return ::write(fd, data, size_t(std::min<qint64>(size, 1000)));
        };
    }
    // Each enumerator returns inside the switch, so this is reached only by a value outside the
    // enum.
    return {};
}

} // namespace

class TestAtomicWrite : public QObject {
    Q_OBJECT

private slots:
    void write_data() {
        QTest::addColumn<QByteArray>("before"); // null: no file yet
        QTest::addColumn<int>("disk");
        QTest::addColumn<qint64>("room");
        QTest::addColumn<int>("error"); // 0: the write succeeds
        const QByteArray old("the old text, which must stay whole");
        QTest::newRow("new file") << QByteArray() << int(Disk::normal) << qint64(0) << 0;
        QTest::newRow("replaces a file") << old << int(Disk::normal) << qint64(0) << 0;
        QTest::newRow("short writes") << old << int(Disk::shortWrites) << qint64(0) << 0;
        QTest::newRow("full disk at once") << old << int(Disk::fullError) << qint64(0) << ENOSPC;
        QTest::newRow("full disk part way") << old << int(Disk::fullError) << qint64(100) << ENOSPC;
        // A room of -1 stands for one byte less than the text, whose length is not known in this
        // table; write() turns it into 3009 of 3010 bytes.
        QTest::newRow("full disk at the last byte")
            << old << int(Disk::fullError) << qint64(-1) << ENOSPC;
        QTest::newRow("no progress is a full disk")
            << old << int(Disk::fullStalls) << qint64(100) << ENOSPC;
        QTest::newRow("no progress, no file yet")
            << QByteArray() << int(Disk::fullStalls) << qint64(0) << ENOSPC;
        QTest::newRow("input/output error") << old << int(Disk::ioError) << qint64(0) << EIO;
        QTest::newRow("interrupted writes are written again")
            << old << int(Disk::interrupted) << qint64(0) << 0;
    }
    void write() {
        QFETCH(QByteArray, before);
        QFETCH(int, disk);
        QFETCH(qint64, room);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString path = dir.filePath("file.json");
        // A null `before` means the file must not exist at all, which is why isNull() is asked and
        // not isEmpty().
        if (!before.isNull())
            QVERIFY(AtomicWrite::write(path, before).has_value());
        // 3010 bytes: 3000 letters, two for the accented one and eight for the ending. That is
        // more than the 100 bytes of room and the 1000 bytes of a single interrupted write, so
        // those cases really stop or continue part way.
        const QByteArray text = QByteArray(3000, 'x') + "\xc3\xa9 the end";

        AtomicWrite::Options options;
        options.write = diskFunction(Disk(disk), room < 0 ? text.size() - 1 : room);
        const AtomicWrite::Outcome outcome = AtomicWrite::write(path, text, options);

        if (error == 0) {
            QVERIFY(outcome.has_value());
            QCOMPARE(readAll(path), text);
        } else {
            QVERIFY(!outcome.has_value());
            QCOMPARE(outcome.error().code, error);
            QVERIFY(!outcome.error().reason().isEmpty());
            // Needed beside the next comparison, since readAll gives an empty result for a missing
            // file too: a failed first write must not leave an empty file behind.
            QCOMPARE(QFileInfo::exists(path), !before.isNull());
            QCOMPARE(readAll(path), before.isNull() ? QByteArray() : before);
        }
        // No temporary file stays behind, whatever happened.
        const QStringList expected =
            error != 0 && before.isNull() ? QStringList() : QStringList{"file.json"};
        // Hidden files are listed as well, so a temporary file whose name starts with a dot would
        // also be found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), expected);
    }

    // The new text is synced while it is still the temporary file, before it takes the name;
    // then the folder, so the rename reaches the disk too.
    void syncsTheFileBeforeTheRename() {
        QTemporaryDir dir;
        const QString path = dir.filePath("file.json");
        QVERIFY(AtomicWrite::write(path, "old").has_value());
        struct Sync {
            QString name;   // what the descriptor is
            QByteArray now; // the file's text at the time
        };
        QList<Sync> syncs;
        // The hook applies to writes in general until it is reset with {}. It refers to local
        // variables, so it is taken out right after the write and before any QVERIFY that could
        // leave the function.
        AtomicWrite::setSyncFunctionForTesting([&](int fd) {
            // On Linux the link /proc/self/fd/N names the file behind a descriptor, which tells
            // the temporary file from the folder. Reading `path` at the same moment shows whether
            // the rename has happened yet.
            syncs.append({QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget(),
                          readAll(path)});
            return ::fsync(fd);
        });
        const AtomicWrite::Outcome outcome = AtomicWrite::write(path, "new");
        AtomicWrite::setSyncFunctionForTesting({});
        QVERIFY(outcome.has_value());
        QCOMPARE(readAll(path), QByteArray("new"));
        QCOMPARE(syncs.size(), 2);
        // The links under /proc show resolved paths, so a temporary folder reached through a
        // symbolic link has to be resolved before comparing.
        const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY2(syncs[0].name.startsWith(canonical + "/file.json."), qPrintable(syncs[0].name));
        // The order is proved by the contents: "old" at the first sync means the name was not yet
        // taken, and "new" at the second means the folder is synced after the rename.
        QCOMPARE(syncs[0].now, QByteArray("old"));
        QCOMPARE(syncs[1].name, canonical);
        QCOMPARE(syncs[1].now, QByteArray("new"));

        // A scratch copy is not synced.
        AtomicWrite::setSyncFunctionForTesting([&](int) {
            // Adds an empty entry just to make a call visible; the count staying at 2 shows that
            // none was made.
            syncs.append(Sync{});
            return 0;
        });
        AtomicWrite::Options scratch;
        scratch.sync = false;
        QVERIFY(AtomicWrite::write(path, "scratch", scratch).has_value());
        AtomicWrite::setSyncFunctionForTesting({});
        QCOMPARE(syncs.size(), 2);
    }

    // A sync that fails is a failed write: the old file stays, the temporary one goes.
    void failedSyncKeepsTheOldFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("file.json");
        QVERIFY(AtomicWrite::write(path, "old").has_value());
        // The first sync is that of the temporary file and comes before the rename, so failing
        // there can still leave the old text in place.
        AtomicWrite::setSyncFunctionForTesting([](int) { return errno = EIO, -1; });
        const AtomicWrite::Outcome outcome = AtomicWrite::write(path, "new");
        AtomicWrite::setSyncFunctionForTesting({});
        QVERIFY(!outcome);
        QCOMPARE(outcome.error().code, EIO);
        QCOMPARE(readAll(path), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"file.json"});
    }

    void failureReasonsAreTheSystemsWords() {
        // Compares with the English wording, so the test needs the system's messages untranslated.
        QCOMPARE(AtomicWrite::Failure{ENOSPC}.reason(), QStringLiteral("No space left on device"));
    }

    // The places a file cannot be put: nothing is written, and what was there stays.
    void placesThatFail_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<int>("error");
        // The write does not create folders on the way to a file; the caller has to make them
        // first.
        QTest::newRow("missing folder") << "missing" << ENOENT;
        QTest::newRow("a folder in the way") << "folder" << EISDIR;
        QTest::newRow("unwritable folder") << "unwritable" << EACCES;
    }
    void placesThatFail() {
        QFETCH(QString, place);
        QFETCH(int, error);
        // Permission bits do not bind root, so the write would succeed and the expected EACCES
        // would never come.
        if (place == "unwritable" && ::geteuid() == 0)
            QSKIP("folder permissions do not stop the superuser");
        QTemporaryDir dir;
        QString path = dir.filePath("file");
        if (place == "missing")
            path = dir.filePath("missing/file");
        else if (place == "folder")
            QVERIFY(QDir(dir.path()).mkdir("file"));
        else
            QVERIFY(AtomicWrite::write(path, "before").has_value());
        const auto perms = QFile::permissions(dir.path());
        // The folder can still be listed and entered, and the file in it stays writable. The write
        // fails because a new file, the temporary one, cannot be made there.
        if (place == "unwritable")
            QVERIFY(
                QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const auto outcome = AtomicWrite::write(path, "after");
        // Restored before the outcome is checked, since a failing check leaves the function at
        // once and QTemporaryDir could not then empty a read-only folder.
        QVERIFY(QFile::setPermissions(dir.path(), perms));
        QVERIFY(!outcome);
        QCOMPARE(outcome.error().code, error);
        QCOMPARE(QFileInfo(dir.filePath("file")).isDir(), place == "folder");
        QCOMPARE(readAll(path), place == "unwritable" ? QByteArray("before") : QByteArray());
        // The Files filter leaves out the folder that stands in the way, so in that case the list
        // is empty unless a temporary file was left.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 place == "unwritable" ? QStringList{"file"} : QStringList());
    }

    // A file abandoned before its commit leaves nothing; the old file is untouched.
    void abandonedFileRemovesItsTemporary_data() {
        QTest::addColumn<bool>("finished"); // synced and closed before it was abandoned
        QTest::newRow("while writing") << false;
        QTest::newRow("after finishing") << true;
    }
    void abandonedFileRemovesItsTemporary() {
        QFETCH(bool, finished);
        QTemporaryDir dir;
        const QString path = dir.filePath("file");
        QVERIFY(AtomicWrite::write(path, "before").has_value());
        {
            // The inner block ends the life of `file` without a commit; its destructor has to
            // remove the temporary file, whether or not finish() has already closed it.
            AtomicWrite::File file;
            QVERIFY(file.open(path).has_value());
            QVERIFY(file.handle() >= 0);
            QVERIFY(file.write("after").has_value());
            if (finished)
                QVERIFY(file.finish().has_value());
            // Two entries, the old file and the temporary one: even finish() does not yet give the
            // new text its name.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"file"});
        QCOMPARE(readAll(path), QByteArray("before"));
    }

    void temporaryNameIsBesideTheFile_data() {
        QTest::addColumn<QByteArray>("infix");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("default") << QByteArray(".") << "^file\\.json\\.[A-Za-z0-9]{6}$";
        QTest::newRow("part") << QByteArray(".part-") << "^file\\.json\\.part-[A-Za-z0-9]{6}$";
    }
    void temporaryNameIsBesideTheFile() {
        QFETCH(QByteArray, infix);
        QFETCH(QString, pattern);
        QTemporaryDir dir;
        AtomicWrite::File file;
        AtomicWrite::Options options;
        options.tempInfix = infix;
        QVERIFY(file.open(dir.filePath("file.json"), options).has_value());
        const QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        // Before the commit the temporary file is the only one; "file.json" does not exist until
        // the new text is ready.
        QCOMPARE(names.size(), 1);
        QVERIFY2(QRegularExpression(pattern).match(names.first()).hasMatch(),
                 qPrintable(names.first()));
        // Called without finish(), so commit must complete the file by itself.
        QVERIFY(file.commit().has_value());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"file.json"});
    }

    void permissions_data() {
        QTest::addColumn<bool>("ownerOnly");
        QTest::addColumn<bool>("existing"); // 0640 before
        QTest::addColumn<uint>("mode");
        // The umask can be read only by setting it, so it is put back at once. With a umask of 022
        // a new file is expected to get 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QTest::newRow("new file") << false << false << uint(0666 & ~mask);
        QTest::newRow("replaced file keeps its bits") << false << true << 0640u;
        QTest::newRow("owner only, new") << true << false << 0600u;
        QTest::newRow("owner only, replaced") << true << true << 0600u;
    }
    void permissions() {
        QFETCH(bool, ownerOnly);
        QFETCH(bool, existing);
        QFETCH(uint, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath("file");
        if (existing) {
            QVERIFY(AtomicWrite::write(path, "before").has_value());
            // Set explicitly, because the mode the first write gives depends on the umask and
            // could not serve as a fixed starting point.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        }
        AtomicWrite::Options options;
        options.ownerOnly = ownerOnly;
        QVERIFY(AtomicWrite::write(path, "after", options).has_value());
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        // The mask drops the file type from st_mode: a regular file's 0100640 becomes 0640.
        QCOMPARE(uint(st.st_mode & 07777), mode);
    }

    void links_data() {
        QTest::addColumn<bool>("throughLinks");
        QTest::newRow("the link is replaced") << false;
        QTest::newRow("the target is replaced") << true;
    }
    void links() {
        QFETCH(bool, throughLinks);
        QTemporaryDir dir;
        const QString target = dir.filePath("target");
        const QString link = dir.filePath("link");
        QVERIFY(AtomicWrite::write(target, "target before").has_value());
        QVERIFY(QFile::link(target, link));
        AtomicWrite::Options options;
        options.throughLinks = throughLinks;
        QVERIFY(AtomicWrite::write(link, "new", options).has_value());
        // Without `throughLinks` the rename puts a regular file in the link's place and the target
        // keeps its text. With it the link survives and leads to the new text, so reading through
        // `link` gives "new" either way.
        QCOMPARE(QFileInfo(link).isSymLink(), throughLinks);
        QCOMPARE(readAll(target), throughLinks ? QByteArray("new") : QByteArray("target before"));
        QCOMPARE(readAll(link), QByteArray("new"));
        // Both names must remain and nothing else. QDir::System makes the listing include a link
        // whose target is gone, so a broken link would still be counted.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    }
};

VANTREL_TEST_MAIN(TestAtomicWrite)
#include "tst_atomicwrite.moc"
