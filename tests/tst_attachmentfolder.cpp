// The stored copies of a conversation's attachments: made names, private files, no way out
// of the conversation's folder.
#include "TestEnv.h"
#include "TestFiles.h"

#include "conversations/AttachmentFolder.h"
#include "conversations/ConversationFile.h"
#include "core/AppPaths.h"
#include "core/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto readAll = TestFiles::readFile;

// The eight bytes every PNG file starts with, and a little more.
const QByteArray pngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

// Asks lstat, not stat, so a symbolic link reports its own mode and not its target's. A path that
// can't be read gives 0, which equals none of the modes expected below, so a missing file fails
// the comparison.
mode_t modeOf(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // Drops the file type but keeps the set-user-ID, set-group-ID and sticky bits with the nine
    // permission bits. A comparison with 0600 therefore also fails if one of those special bits is
    // set.
    return st.st_mode & 07777;
}

// Hidden and System are asked for so that leftovers show too: a temporary file whose name starts
// with a dot, a named pipe or a dangling link. A folder that does not exist gives the same empty
// list as an empty one.
QStringList entries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// QUuid keeps only the value, and its toString() writes lower case. The upper-case folder names
// expected below therefore show that the name is put in upper case on purpose, not copied from
// this text.
const QUuid conversationId =
    QUuid::fromString(QStringLiteral("6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7B"));

// Restores the umask at the end of a test.
struct Umask {
    mode_t old;
    // umask() sets the new mask and returns the previous one, so a single call both changes and
    // remembers it. The mask belongs to the whole process, not to one thread.
    explicit Umask(mode_t mask)
        : old(::umask(mask)) {}
    // As a destructor this also runs when a failed QCOMPARE or QVERIFY returns early, so a changed
    // mask does not reach the tests that follow.
    ~Umask() { ::umask(old); }
};

} // namespace

// Most tests give AttachmentFolder a temporary chats folder of their own and look at the disk
// afterwards, not just at the returned value. What copyIn returns is checked as a condition first.
// Only then is the stored attachment read through it, or error() when the copy failed. Tests that
// replace the process-wide sync function must put it back before their first check.
class TestAttachmentFolder : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before each data row as well as before each plain test function, so rows
    // don't share a profile.
    void init() { TestEnv::resetProfile(); }

    // Checks both constructors: the one given only an ID works under AppPaths::chatsDir(), the
    // other under the folder it is handed. "/x/chats" need not exist, because a path is only put
    // together here; making the folder is left to copyIn.
    void folderBesideTheConversationsFile() {
        QCOMPARE(AttachmentFolder::folderName(conversationId),
                 QStringLiteral("6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7B.files"));
        QCOMPARE(AttachmentFolder(conversationId).path(),
                 AppPaths::chatsDir() + "/6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7B.files");
        QCOMPARE(AttachmentFolder("/x/chats", conversationId).path(),
                 QStringLiteral("/x/chats/6F1C2B0A-3D4E-4F50-9A1B-2C3D4E5F6A7B.files"));
        QVERIFY(!QFileInfo::exists(AttachmentFolder(conversationId).path())); // nothing made
    }

    // Each row pairs a given name with the one used on disk. Separators and characters other
    // systems refuse become underscores, control and invisible characters are dropped, and dots
    // and spaces are trimmed from both ends. If nothing is left the name is "attachment", and a
    // long result is cut to 120 UTF-8 bytes.
    void storedName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << "photo.png"
                               << "photo.png";
        QTest::newRow("spaces inside stay") << "my photo.png"
                                            << "my photo.png";
        QTest::newRow("letters of any script") << "\u00dcbersicht \U0001F600.pdf"
                                               << "\u00dcbersicht \U0001F600.pdf";
        // Replacing comes before trimming: "../../etc/passwd" becomes ".._.._etc_passwd", then
        // loses its two leading dots. The ".." left in the middle is plain text once no slash
        // stands beside it.
        QTest::newRow("slashes") << "../../etc/passwd"
                                 << "_.._etc_passwd";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "_etc_passwd";
        QTest::newRow("backslashes") << "..\\..\\boot.ini"
                                     << "_.._boot.ini";
        QTest::newRow("refused elsewhere") << "a:b*c?d\"e<f>g|h.txt"
                                           << "a_b_c_d_e_f_g_h.txt";
        QTest::newRow("dot") << "."
                             << "attachment";
        QTest::newRow("dot dot") << ".."
                                 << "attachment";
        QTest::newRow("dots only") << "....."
                                   << "attachment";
        QTest::newRow("hidden file") << ".bashrc"
                                     << "bashrc";
        // Dots and spaces are trimmed as one mixed run. Taking off only the spaces, or only the
        // dots, would stop at the first character of the other sort and leave a hidden name.
        QTest::newRow("leading dots and spaces") << " . .profile"
                                                 << "profile";
        QTest::newRow("trailing dots and spaces") << "notes.txt. . "
                                                  << "notes.txt";
        QTest::newRow("empty") << ""
                               << "attachment";
        // The tab goes as a control character and the spaces by trimming, so both rules are needed
        // before the name counts as empty.
        QTest::newRow("blank") << " \t "
                               << "attachment";
        QTest::newRow("new line and tab") << "a\nb\tc.txt"
                                          << "abc.txt";
        // The NUL is added as a QChar because a string literal starting with it would be read as
        // empty.
        QTest::newRow("nul") << QString(QChar(0)) + "a.txt"
                             << "a.txt";
        QTest::newRow("delete character") << "a\x7f.txt"
                                          << "a.txt";
        QTest::newRow("control characters only") << "\x01\x02\x1f"
                                                 << "attachment";
        // U+202E makes the text after it display from right to left, so this name would look like
        // "photoexe.png" on screen while really ending in ".exe". With the character dropped, the
        // true ending shows.
        QTest::newRow("right-to-left override") << "photo\u202Egnp.exe"
                                                << "photognp.exe";
        QTest::newRow("zero width space") << "a\u200Bb.txt"
                                          << "ab.txt";
        // Half of a surrogate pair stands for no character and has no valid UTF-8 form, so it
        // can't be part of a file name.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "a.txt"
                                        << "a.txt";
        // The extension is set aside first and the rest cut to fit: 116 letters and the 4 bytes of
        // ".png" make 120.
        QTest::newRow("very long, extension kept")
            << QString(300, u'a') + ".png" << QString(116, u'a') + ".png";
        QTest::newRow("very long, no extension") << QString(300, u'a') << QString(120, u'a');
        // An extension too long to keep is treated as ordinary text, so the whole name is simply
        // cut: "a." and 118 more letters make 120 bytes.
        QTest::newRow("very long extension is cut as text")
            << "a." + QString(300, u'x') << "a." + QString(118, u'x');
        // Four bytes a character: 29 whole ones and the extension fit in 120 bytes.
        QString emoji;
        // Each of these characters takes two QChars but four bytes. 29 of them are 116 bytes, and
        // ".png" brings that to exactly 120; a limit counted in QChars would let through far more.
        for (int i = 0; i < 100; ++i)
            emoji += QStringLiteral("\U0001F600");
        QString cut;
        for (int i = 0; i < 29; ++i)
            cut += QStringLiteral("\U0001F600");
        QTest::newRow("very long, never half a character") << emoji + ".png" << cut + ".png";
        // The part before ".png" may have 116 bytes, which here are 115 letters and the first of
        // the two dots. The name would then end in "..png", so the dot is trimmed after the cut as
        // well, leaving 119 bytes.
        QTest::newRow("cut just before a dot")
            << QString(115, u'a') + ".." + QString(10, u'b') + ".png"
            << QString(115, u'a') + ".png";
    }
    void storedName() {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        const QString made = AttachmentFolder::storedName(name);
        QCOMPARE(made, stored);
        // Whatever storedName makes must also pass the check that ConversationFile applies to file
        // names. Testing it on every row keeps the two sets of rules from drifting apart.
        QVERIFY(ConversationFile::isPlainFileName(made));
        // Measured in UTF-8 bytes, the unit in which Linux limits file names, not in QChars.
        QVERIFY(made.toUtf8().size() <= AttachmentFolder::maxStoredName);
    }

    void copyIsPrivateWholeAndDescribed_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("type");
        QTest::newRow("an image") << "photo.png" << pngBytes << "photo.png"
                                  << "image"
                                  << "image/png";
        QTest::newRow("a text") << "notes.txt" << QByteArray("some notes\n") << "notes.txt"
                                << "document"
                                << "text/plain";
        // Qt's MIME database calls empty content "application/x-zerosize", so the expected
        // "text/plain" can only come from the file's name.
        QTest::newRow("an empty file") << "empty.txt" << QByteArray() << "empty.txt"
                                       << "document"
                                       << "text/plain";
        // The slashes turn into underscores, giving ".._.._.bashrc", and the two leading dots are
        // then trimmed. The type in this row is only a marker that tells the test to leave the
        // type unchecked.
        QTest::newRow("a hostile name") << "../../.bashrc" << QByteArray("x") << "_.._.bashrc"
                                        << "document"
                                        << "application/x-shellscript";
    }
    void copyIsPrivateWholeAndDescribed() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QString, type);
        // With no mask at all, a file gets exactly the mode its creator asks for. The private
        // modes checked below must therefore be requested by copyIn itself and can't be owed to a
        // strict umask on the machine.
        const Umask mask(0);
        QTemporaryDir source;
        QTemporaryDir chats;
        const QString from = source.filePath("source");
        // The source is readable by everyone, so a copy that took over its mode would fail the
        // 0600 check.
        TestFiles::writeFile(from, bytes, 0644);
        const AttachmentFolder folder(chats.path(), conversationId);
        const auto copied = folder.copyIn(from, name);
        // The message reads error() only when the copy failed, because a successful result holds
        // no error to ask for.
        QVERIFY2(copied, qPrintable(copied ? QString() : copied.error().reason()));
        // The name given by the caller is kept unchanged for showing, even when it is hostile.
        // Only the file field holds the cleaned name, and that is the one used to build a path.
        QCOMPARE(copied->name, name);
        QCOMPARE(copied->file, file);
        QCOMPARE(copied->size, qint64(bytes.size()));
        QCOMPARE(copied->kind, kind);
        if (type != "application/x-shellscript") // what the system's database says varies
            QCOMPARE(copied->type, type);
        // The exact listings of both folders also prove that no temporary file stays behind,
        // neither beside the copy nor beside the conversation's folder.
        QCOMPARE(entries(chats.path()), QStringList{folder.folderName(conversationId)});
        QCOMPARE(entries(folder.path()), QStringList{file});
        const QString stored = folder.path() + "/" + file;
        QCOMPARE(readAll(stored), bytes);
        QCOMPARE(modeOf(folder.path()), mode_t(0700));
        QCOMPARE(modeOf(stored), mode_t(0600));
        // resolve returns the path with links resolved, so the expected one is made canonical too.
        // Otherwise a temporary directory reached through a link would make equal files look
        // different.
        QCOMPARE(folder.resolve(copied->file), QFileInfo(stored).canonicalFilePath());
    }

    // Without a second argument copyIn takes the last part of the source path as the name. The
    // space in it is kept both for showing and on disk.
    void nameOfTheSourceWhenNoneGiven() {
        QTemporaryDir chats;
        QTemporaryDir source;
        TestFiles::writeFile(source.filePath("Report 2025.pdf"), "%PDF-1.4\n");
        const auto copied = AttachmentFolder(chats.path(), conversationId)
                                .copyIn(source.filePath("Report 2025.pdf"));
        QVERIFY(copied);
        QCOMPARE(copied->name, QStringLiteral("Report 2025.pdf"));
        QCOMPARE(copied->file, QStringLiteral("Report 2025.pdf"));
        QCOMPARE(copied->type, QStringLiteral("application/pdf"));
    }

    // Numbers start at 2 and go before the last extension only, so the second "x.tar.gz" is
    // "x.tar-2.gz". The fallback name "attachment" is numbered in the same way, since many
    // different names can end up as it.
    void takenNamesGetANumber_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("with an extension") << "a.png" << QStringList{"a.png", "a-2.png", "a-3.png"};
        QTest::newRow("two extensions")
            << "x.tar.gz" << QStringList{"x.tar.gz", "x.tar-2.gz", "x.tar-3.gz"};
        QTest::newRow("no extension") << "README" << QStringList{"README", "README-2", "README-3"};
        QTest::newRow("nothing left of the name")
            << ".." << QStringList{"attachment", "attachment-2", "attachment-3"};
    }
    void takenNamesGetANumber() {
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        QTemporaryDir chats;
        QTemporaryDir source;
        const AttachmentFolder folder(chats.path(), conversationId);
        QStringList made;
        for (int i = 0; i < files.size(); ++i) {
            const QString from = source.filePath(QString::number(i));
            // Each source holds its own number as text. A copy that came back with the name of an
            // earlier file would show the wrong content just below.
            TestFiles::writeFile(from, QByteArray::number(i));
            const auto copied = folder.copyIn(from, name);
            QVERIFY(copied);
            QCOMPARE(copied->name, name);
            QCOMPARE(readAll(folder.path() + "/" + copied->file), QByteArray::number(i));
            made << copied->file;
        }
        QCOMPARE(made, files);
    }

    // Copies may run on any thread, several at once: each gets a name of its own.
    void copiesAtOnceOnOtherThreads() {
        QTemporaryDir chats;
        QTemporaryDir source;
        const AttachmentFolder folder(chats.path(), conversationId);
        constexpr int copies = 16;
        QMutex mutex;
        QSet<QString> files;
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        for (int i = 0; i < copies; ++i) {
            const QString from = source.filePath(QString::number(i));
            TestFiles::writeFile(from, QByteArray(4096, char('a' + i)));
            // from and i are captured by value because they change or end with each turn of the
            // loop. Everything else is captured by reference and has to outlive the pool's work.
            pool.start([&, from, i] {
                const auto copied = folder.copyIn(from, QStringLiteral("same.txt"));
                // Locked only after copyIn returns, so that the copies really overlap while the
                // shared set is still changed by one thread at a time. Failures are not reported
                // here; they show as a set that is too small.
                QMutexLocker lock(&mutex);
                if (copied &&
                    readAll(folder.path() + "/" + copied->file) == QByteArray(4096, char('a' + i)))
                    files.insert(copied->file);
            });
        }
        // Waiting comes before the set is read without the lock, and before the locals that the
        // tasks refer to go away.
        pool.waitForDone();
        // A set counts equal names once, so 16 entries mean that 16 copies succeeded with
        // different names and with their own bytes. The folder's listing then shows that nothing
        // else was left there.
        QCOMPARE(files.size(), copies);
        QCOMPARE(entries(folder.path()).size(), copies);
    }

    // The copy's bytes, its name and a new folder's name reach the disk before it returns.
    void copyIsSyncedBeforeItReturns() {
        QTemporaryDir chats;
        QTemporaryDir source;
        TestFiles::writeFile(source.filePath("a.png"), pngBytes);
        const AttachmentFolder folder(chats.path(), conversationId);
        QStringList synced;
        AtomicWrite::setSyncFunctionForTesting([&](int fd) {
            // Under Linux this link leads from an open descriptor to its path, which records what
            // was synced and under which name at that moment. The real fsync still runs, and its
            // result is passed on.
            synced << QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
            return ::fsync(fd);
        });
        const auto first = folder.copyIn(source.filePath("a.png"));
        const auto second = folder.copyIn(source.filePath("a.png"));
        // Put back before any check, because a failing check returns at once and would leave a
        // function that refers to the destroyed list.
        AtomicWrite::setSyncFunctionForTesting({});
        QVERIFY(first);
        QVERIFY(second);
        const QString chatsPath = QFileInfo(chats.path()).canonicalFilePath();
        const QString folderPath = QFileInfo(folder.path()).canonicalFilePath();
        // The first copy syncs three things: the parent for the new folder, the file, and the
        // folder for the file's name. The second finds the folder there and syncs two, which makes
        // five.
        QCOMPARE(synced.size(), 5);
        QCOMPARE(synced[0], chatsPath); // the new folder, once
        // The text after "a.png." shows that the bytes are synced under a temporary name. The
        // folder is synced after that, so the final name can't reach the disk ahead of the
        // content.
        QVERIFY2(synced[1].startsWith(folderPath + "/a.png."), qPrintable(synced[1]));
        QCOMPARE(synced[2], folderPath);
        QVERIFY2(synced[3].startsWith(folderPath + "/a-2.png."), qPrintable(synced[3]));
        QCOMPARE(synced[4], folderPath);
    }

    // A copy that fails leaves nothing in the folder: no half file, no name held.
    void failedCopyLeavesNothing_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("kind");
        QTest::newRow("a folder") << "folder" << int(AttachmentFolder::Failure::Kind::notAFile);
        // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
        // does here. A copy that opened it in that way would hang instead of reporting notAFile.
        QTest::newRow("a named pipe") << "fifo" << int(AttachmentFolder::Failure::Kind::notAFile);
        QTest::newRow("too large") << "large" << int(AttachmentFolder::Failure::Kind::tooLarge);
        QTest::newRow("missing") << "missing" << int(AttachmentFolder::Failure::Kind::system);
        QTest::newRow("the sync fails") << "sync" << int(AttachmentFolder::Failure::Kind::system);
    }
    void failedCopyLeavesNothing() {
        QFETCH(QString, what);
        QFETCH(int, kind);
        QTemporaryDir chats;
        QTemporaryDir source;
        const AttachmentFolder folder(chats.path(), conversationId);
        // The folder is made beforehand so that its creation needs no sync of the parent. In the
        // "sync" row the first sync to fail is then one that belongs to the copy itself.
        QDir(folder.path()).mkpath(".");
        const QString from = source.filePath("from");
        if (what == "folder")
            QVERIFY(QDir(source.path()).mkdir("from"));
        else if (what == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(from).constData(), 0600), 0);
        else if (what != "missing")
            TestFiles::writeFile(from, QByteArray(1001, 'x'));
        if (what == "sync") {
            // Fails in the way fsync does, with -1 and the reason in errno, so the code in the
            // returned error can be compared with EIO.
            AtomicWrite::setSyncFunctionForTesting([](int) {
                errno = EIO;
                return -1;
            });
        }
        // The comparison adds 0 or 1 to the limit. The file has 1001 bytes: for "large" the limit
        // is 1000 and it is one byte over, while for "sync" the limit is 1001 and the size just
        // passes, so the copy gets as far as syncing.
        const auto copied = folder.copyIn(from, QStringLiteral("a.txt"), 1000 + (what != "large"));
        AtomicWrite::setSyncFunctionForTesting({});
        QVERIFY(!copied);
        QCOMPARE(int(copied.error().kind), kind);
        QVERIFY(!copied.error().reason().isEmpty());
        if (what == "missing")
            QCOMPARE(copied.error().code, ENOENT);
        if (what == "sync")
            QCOMPARE(copied.error().code, EIO);
        QCOMPARE(entries(folder.path()), QStringList());
    }

    // Only a regular file directly in the folder, after every link is resolved.
    void resolveStaysInside_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("found");
        QTest::newRow("a stored file") << "a.png" << true;
        QTest::newRow("a link to a file inside") << "inside-link" << true;
        QTest::newRow("a link out") << "out-link" << false;
        // The link leads to the conversation's own file, which lies next to the folder. It is a
        // regular file, so only its place outside the folder can be the ground for refusing it.
        QTest::newRow("a link to the folder's parent") << "up-link" << false;
        QTest::newRow("a dangling link") << "dangling" << false;
        QTest::newRow("parent") << "../" + ConversationFile::fileName(conversationId) << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("a hidden file") << ".hidden" << false;
        QTest::newRow("a folder inside") << "inner" << false;
        // The file exists, so it is refused for lying one level too deep and not for being
        // missing.
        QTest::newRow("a file below a folder inside") << "inner/b.png" << false;
        QTest::newRow("missing") << "gone.png" << false;
        QTest::newRow("empty") << "" << false;
    }
    void resolveStaysInside() {
        QFETCH(QString, file);
        QFETCH(bool, found);
        QTemporaryDir chats;
        QTemporaryDir outside;
        const AttachmentFolder folder(chats.path(), conversationId);
        TestFiles::writeFile(chats.filePath(ConversationFile::fileName(conversationId)), "{}");
        // The folder has not been made at this point; writeFile is relied on to create missing
        // parents, here and for "inner".
        TestFiles::writeFile(folder.path() + "/a.png", pngBytes);
        TestFiles::writeFile(folder.path() + "/.hidden", "x");
        TestFiles::writeFile(folder.path() + "/inner/b.png", pngBytes);
        TestFiles::writeFile(outside.filePath("secret"), "secret");
        QVERIFY(QFile::link(folder.path() + "/a.png", folder.path() + "/inside-link"));
        QVERIFY(QFile::link(outside.filePath("secret"), folder.path() + "/out-link"));
        QVERIFY(QFile::link(chats.filePath(ConversationFile::fileName(conversationId)),
                            folder.path() + "/up-link"));
        QVERIFY(QFile::link(folder.path() + "/nothing", folder.path() + "/dangling"));
        const auto path = folder.resolve(file);
        QCOMPARE(bool(path), found);
        if (found) {
            // Both rows that succeed expect the path of a.png. For "inside-link" this means that
            // the target is returned and not the link, so the caller opens the very file that was
            // checked.
            QCOMPARE(*path, QFileInfo(folder.path() + "/a.png").canonicalFilePath());
            QCOMPARE(readAll(*path), pngBytes);
        }
    }

    // The folder itself replaced by a link: nothing through it is ours.
    void linkedFolderIsRefused() {
        QTemporaryDir chats;
        QTemporaryDir outside;
        TestFiles::writeFile(outside.filePath("a.png"), pngBytes);
        const AttachmentFolder folder(chats.path(), conversationId);
        QVERIFY(QFile::link(outside.path(), folder.path()));
        // Seen through the link, a.png is a regular file directly in the folder. The only thing
        // wrong is that the folder itself is a link, so that has to be checked separately from the
        // file.
        QVERIFY(!folder.resolve(QStringLiteral("a.png")));
        QTemporaryDir source;
        TestFiles::writeFile(source.filePath("b.png"), pngBytes);
        QVERIFY(!folder.copyIn(source.filePath("b.png")));
        QCOMPARE(entries(outside.path()), QStringList{"a.png"});
        // Removing it removes the link, never what it points to.
        QVERIFY(folder.remove());
        QVERIFY(!QFileInfo(folder.path()).isSymLink());
        QCOMPARE(readAll(outside.filePath("a.png")), pngBytes);
    }

    void removeTakesTheWholeFolder() {
        QTemporaryDir chats;
        QTemporaryDir outside;
        TestFiles::writeFile(outside.filePath("kept"), "kept");
        const AttachmentFolder folder(chats.path(), conversationId);
        const AttachmentFolder other(chats.path(), QUuid::createUuid());
        TestFiles::writeFile(folder.path() + "/a.png", pngBytes);
        // A hidden leftover of a copy that was cut short. A removal that listed only visible files
        // would leave it behind, and the folder could then not be deleted.
        TestFiles::writeFile(folder.path() + "/.a.png.Ab12cd", "half");
        TestFiles::writeFile(folder.path() + "/inner/deeper/b.png", pngBytes);
        // A link to a whole directory outside. Deleting must take the link itself; going down into
        // it would destroy "kept".
        QVERIFY(QFile::link(outside.path(), folder.path() + "/out"));
        TestFiles::writeFile(other.path() + "/c.png", pngBytes);
        // The conversation's file shares the ID with the folder but is not part of it, so it has
        // to survive, just like another conversation's folder.
        TestFiles::writeFile(chats.filePath(ConversationFile::fileName(conversationId)), "{}");
        QVERIFY(folder.remove());
        QVERIFY(!QFileInfo::exists(folder.path()));
        QCOMPARE(readAll(outside.filePath("kept")), QByteArray("kept"));
        QCOMPARE(readAll(other.path() + "/c.png"), pngBytes);
        QVERIFY(QFile::exists(chats.filePath(ConversationFile::fileName(conversationId))));
        QVERIFY(folder.remove()); // nothing left to remove is done
    }
};

VANTREL_TEST_MAIN(TestAttachmentFolder)
#include "tst_attachmentfolder.moc"
