/*
 * Exercises folders, preferences, port search, child processes, the speed meter, text formatting
 * and the model catalogue, using real files, sockets and shell processes. QtTest runs the private
 * slots in order of declaration; a slot ending in _data fills a table, and its partner then runs
 * once for each row, fetching the columns by name. The preferences object, the profile folders,
 * the umask and the free-space override belong to the whole process, so what one test leaves
 * behind is seen by the next. That is why several tests call TestEnv::resetProfile() or undo their
 * own change. Some preference tests also open the settings file through a separate QSettings, to
 * plant or inspect values without going through Prefs.
 */
#include "TestEnv.h"
#include "TestFiles.h"
#include "client/Friendly.h"

#include "core/AppPaths.h"
#include "core/Fmt.h"
#include "core/Prefs.h"
#include "core/Process.h"
#include "core/SpeedMeter.h"
#include "library/ModelCatalog.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMetaEnum>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <sys/stat.h>

namespace {
// Runs an event loop until the task is done and hands back its result, so a plain test slot can
// use a coroutine. The task is moved because a QCoro task can't be copied.
template<typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

using TestFiles::writeFile;
} // namespace

class TestCore : public QObject {
    Q_OBJECT
private slots:
    // The check that the chats folder is absent needs a profile in which nothing has created it
    // yet, so no earlier step may call ensure() on it.
    void folders() {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        QCOMPARE(AppPaths::appDir(), data + "/Vantrel");
        QCOMPARE(AppPaths::engineDir(), data + "/Vantrel/engine");
        QCOMPARE(AppPaths::modelsDir(), data + "/Vantrel/models");
        QCOMPARE(AppPaths::chatsDir(), data + "/Vantrel/chats");
        QCOMPARE(AppPaths::tempDir(), data + "/Vantrel/tmp");
        // Reading a folder never creates it.
        QVERIFY(!QFileInfo::exists(AppPaths::chatsDir()));
        AppPaths::ensure(AppPaths::chatsDir());
        QVERIFY(QFileInfo(AppPaths::chatsDir()).isDir());
    }

    void preferencesLiveInTheConfigFolder() {
        Prefs::shared().setPort(12000);
        // The file is looked for right after the setter, with no event loop turn in between. On a
        // fresh profile, a write left to the delayed sync of QSettings would not be there yet.
        QVERIFY(
            QFileInfo::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vantrel/Vantrel.conf"));
        QCOMPARE(Prefs::shared().serverWanted(), true);
        QVERIFY(!Prefs::shared().isStored(Prefs::Key::serverWanted)); // a default is never written
        Prefs::shared().setServerWanted(false);
        QCOMPARE(Prefs::shared().serverWanted(), false);
        TestEnv::resetProfile();
        // storedPort() gives 0 when nothing is stored, whereas port() would give the default, so
        // only this getter shows that the reset took the value away.
        QCOMPARE(Prefs::shared().storedPort(), 0);
    }

    // Our folders and the preferences file are the owner's only, whatever the umask.
    void privateFolders_data() {
        QTest::addColumn<int>("mask");
        // The masks are octal. A plain mkdir with mode 0777 would give 0755 under the first and
        // 0777 under the second, so neither row reaches 0700 without explicit permissions.
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 000") << 0;
    }
    void privateFolders() {
        QFETCH(int, mask);
        TestEnv::resetProfile();
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vantrel";
        // A folder that already exists would keep the mode it got earlier, so these are removed to
        // be made again under this row's mask.
        QDir(config).removeRecursively();
        QDir(AppPaths::runtimeDir()).removeRecursively();
        // The umask belongs to the whole process. It is put back before the first check, because a
        // failing QVERIFY returns at once and would leave the changed mask to later tests.
        const mode_t before = ::umask(mode_t(mask));
        Prefs::shared().setPort(12001);
        for (const QString &folder : {AppPaths::chatsDir(), AppPaths::modelsDir(),
                                      AppPaths::tempDir() + "/work/deeper", AppPaths::runtimeDir()})
            AppPaths::ensure(folder);
        ::umask(before);
        // The mask 07777 keeps the setuid, setgid and sticky bits along with the permissions, so
        // an extra bit fails the comparison. A path that can't be read gives 01, which equals
        // neither 0700 nor 0600, so a missing folder fails too.
        const auto modeOf = [](const QString &path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777
                                                                         : mode_t(01);
        };
        // Includes folders that were not passed to ensure() themselves, such as "work": parents
        // made on the way down must be just as private as the last folder.
        for (const QString &folder :
             {config, AppPaths::appDir(), AppPaths::chatsDir(), AppPaths::modelsDir(),
              AppPaths::tempDir(), AppPaths::tempDir() + "/work",
              AppPaths::tempDir() + "/work/deeper", AppPaths::runtimeDir()})
            QVERIFY2(modeOf(folder) == 0700, qPrintable(folder));
        QCOMPARE(modeOf(config + "/Vantrel.conf"), mode_t(0600));
        QCOMPARE(Prefs::shared().storedPort(), 12001);
        TestEnv::resetProfile();
    }

    // What the engine listens on for a stored port: out-of-range numbers mean the default.
    void effectivePort_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("effective");
        QTest::newRow("a usable port") << 12000 << 12000;
        QTest::newRow("the lowest") << 1 << 1;
        QTest::newRow("the highest") << 65535 << 65535;
        QTest::newRow("zero") << 0 << 11435;
        QTest::newRow("negative") << -5 << 11435;
        QTest::newRow("too large") << 70000 << 11435;
    }
    void effectivePort() {
        QFETCH(int, stored);
        QFETCH(int, effective);
        // The setter keeps the number as given, so -5 and 70000 come back from storedPort()
        // unchanged. Only port() replaces what lies outside 1 to 65535, which leaves the stored
        // value intact.
        Prefs::shared().setPort(stored);
        QCOMPARE(Prefs::shared().storedPort(), stored);
        QCOMPARE(Prefs::shared().port(), effective);
    }

    // Each key signals once per real change, wherever the change is made, and not for a
    // write of the same value.
    void changeSignals() {
        Prefs &p = Prefs::shared();
        QSignalSpy guide(&p, &Prefs::guideDoneChanged);
        QSignalSpy tray(&p, &Prefs::showTrayIconChanged);
        QSignalSpy any(&p, &Prefs::changed);
        // Counts as a change only if guideDone reads false beforehand, so this test needs a
        // profile where it isn't set.
        p.setGuideDone(true);
        p.setGuideDone(true);
        QCOMPARE(guide.count(), 1);
        QCOMPARE(tray.count(), 0);
        QCOMPARE(any.count(), 1);
        QCOMPARE(any.at(0).at(0).value<Prefs::Key>(), Prefs::Key::guideDone);
        // Storing the default value explicitly is not a change of what readers see.
        QSignalSpy wanted(&p, &Prefs::serverWantedChanged);
        // The default is true, so storing false is the first change, and removing the key, which
        // brings true back, is the second.
        p.setServerWanted(false);
        p.remove(Prefs::Key::serverWanted);
        QCOMPARE(wanted.count(), 2);
        QCOMPARE(p.serverWanted(), true);
        QSignalSpy manual(&p, &Prefs::manualEnginePathChanged);
        p.setManualEnginePath(QStringLiteral("/opt/ollama"));
        // An empty path removes the key instead of storing an empty string, as the isStored()
        // check below requires.
        p.setManualEnginePath(QString());
        QCOMPARE(manual.count(), 2);
        QVERIFY(!p.isStored(Prefs::Key::manualEnginePath));
    }

    // Every value of Prefs::Key has exactly one row in the table, under its own name.
    void everyKeyHasOneRow() {
        const QMetaEnum keys = QMetaEnum::fromType<Prefs::Key>();
        const QStringList names = Prefs::names();
        QCOMPARE(names.size(), keys.keyCount());
        // The count alone would let a missing row and a doubled one cancel out, so repeated names
        // are ruled out separately.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
        for (int i = 0; i < keys.keyCount(); ++i) {
            const auto key = static_cast<Prefs::Key>(keys.value(i));
            QVERIFY2(names.count(Prefs::name(key)) == 1, keys.key(i));
        }
        // The loop only compares the table with itself. This literal pins one name as it is
        // written in the settings file, where a changed spelling would lose the stored value.
        QCOMPARE(Prefs::name(Prefs::Key::showTrayIcon), QStringLiteral("showTrayIcon"));
    }

    // Every key signals its own change signal and the common one, and no other key's.
    void everyKeySignalsItsOwnChange() {
        Prefs &p = Prefs::shared();
        const QMetaObject &meta = Prefs::staticMetaObject;
        const QMetaEnum keys = QMetaEnum::fromType<Prefs::Key>();
        for (int i = 0; i < keys.keyCount(); ++i) {
            const auto key = static_cast<Prefs::Key>(keys.value(i));
            // A new key needs a signal named after it, as in port and portChanged(). The lookup
            // takes the normalized signature without spaces.
            const QByteArray own = QByteArray(keys.key(i)) + "Changed()";
            QVERIFY2(meta.indexOfSignal(own) >= 0, own.constData());
            QList<QSignalSpy *> spies;
            QSignalSpy *mine = nullptr;
            for (int j = 0; j < keys.keyCount(); ++j) {
                // The leading "2" is what Qt's SIGNAL() macro puts before a signature; the string
                // constructor of QSignalSpy doesn't accept a signal without it.
                const QByteArray sig = "2" + QByteArray(keys.key(j)) + "Changed()";
                spies << new QSignalSpy(&p, sig.constData());
                if (j == i)
                    mine = spies.last();
            }
            QSignalSpy any(&p, &Prefs::changed);
            // One of "0" and "1" differs from the key's default, so removing it is a change.
            for (const char *value : {"0", "1"}) {
                {
                    // Writing here bypasses the setters, so the signals counted come from
                    // remove(). The inner scope ends before that call, and the destructor of
                    // QSettings writes the value out.
                    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Vantrel",
                                  "Vantrel");
                    raw.setValue(Prefs::name(key), QString::fromLatin1(value));
                }
                p.remove(key);
            }
            int total = 0;
            for (QSignalSpy *s : spies)
                total += s->count();
            // The number depends on the default. For a key that is true by default, removing "0"
            // is a change and removing "1" is not, which gives one signal; a default that equals
            // neither value, such as a port number, gives two.
            QVERIFY2(mine->count() >= 1, keys.key(i));
            // The total covers the spies of every key, so it equals this key's own count only if
            // no other key signalled.
            QCOMPARE(total, mine->count());
            QCOMPARE(any.count(), mine->count());
            for (const QList<QVariant> &args : any)
                QCOMPARE(args.at(0).value<Prefs::Key>(), key);
            qDeleteAll(spies);
        }
    }

    // The tray preference used to be stored as "showMenuBar": a stored value carries over
    // to the new name once, and the old name is removed.
    void trayKeyMigrates_data() {
        QTest::addColumn<QVariant>("oldValue");
        QTest::addColumn<QVariant>("newValue");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("newStored");
        // An invalid QVariant means that the key is absent from the file, which is different from
        // a stored false.
        QTest::newRow("old true") << QVariant(true) << QVariant() << true << true;
        // False is also the default, as the next row shows, yet it must end up stored: a carried
        // value stays an explicit choice.
        QTest::newRow("old false") << QVariant(false) << QVariant() << false << true;
        QTest::newRow("both absent") << QVariant() << QVariant() << false << false;
        // The old key must disappear in this row too, although its value is not used.
        QTest::newRow("new wins over old") << QVariant(true) << QVariant(false) << false << true;
        QTest::newRow("new alone") << QVariant() << QVariant(true) << true << true;
    }
    void trayKeyMigrates() {
        QFETCH(QVariant, oldValue);
        QFETCH(QVariant, newValue);
        QFETCH(bool, expected);
        QFETCH(bool, newStored);
        TestEnv::resetProfile();
        {
            // The scope closes before the migration, so both planted values are written out by
            // then.
            QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Vantrel", "Vantrel");
            if (oldValue.isValid())
                raw.setValue("showMenuBar", oldValue);
            if (newValue.isValid())
                raw.setValue("showTrayIcon", newValue);
        }
        Prefs::shared().migrateRenamedKeys();
        QCOMPARE(Prefs::shared().showTrayIcon(), expected);
        QCOMPARE(Prefs::shared().isStored(Prefs::Key::showTrayIcon), newStored);
        // Opened afresh to look at the file's own keys. The getters of Prefs alone would not show
        // a leftover old name.
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Vantrel", "Vantrel");
        QVERIFY(!raw.contains("showMenuBar"));
        QCOMPARE(raw.contains("showTrayIcon"), newStored);
        // Running it again changes nothing.
        Prefs::shared().migrateRenamedKeys();
        QCOMPARE(Prefs::shared().showTrayIcon(), expected);
    }

    // A hand-edited file with a value of the wrong type reads as the default.
    void wrongTypeReadsAsDefault() {
        {
            QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Vantrel", "Vantrel");
            // Planted through QSettings because setPort() takes a number and could not store this
            // text.
            raw.setValue(Prefs::name(Prefs::Key::port), "eleven");
        }
        QCOMPARE(Prefs::shared().port(), 11435);
        QCOMPARE(Prefs::shared().githubAPI(), QStringLiteral("https://api.github.com"));
    }

    void findBinary() {
        QTemporaryDir dir;
        QCOMPARE(AppPaths::findBinary(dir.path()), std::nullopt);
        // A folder named ollama never matches.
        QDir(dir.path()).mkpath("a/ollama");
        QCOMPARE(AppPaths::findBinary(dir.path()), std::nullopt);
        writeFile(dir.path() + "/a/b/ollama", "x");
        // The search goes down into subfolders: "a/ollama" is passed over as a folder, and
        // "a/b/ollama" is found.
        QCOMPARE(AppPaths::findBinary(dir.path()), dir.path() + "/a/b/ollama");
        writeFile(dir.path() + "/ollama", "y");
        // The deeper file is still there, so this shows that a match directly in the folder wins
        // over one further down.
        QCOMPARE(AppPaths::findBinary(dir.path()), dir.path() + "/ollama");
        QCOMPARE(AppPaths::findBinary(dir.path() + "/missing"), std::nullopt);
    }

    void directorySize() {
        QTemporaryDir dir;
        QCOMPARE(AppPaths::directorySize(dir.path() + "/missing"), 0);
        writeFile(dir.path() + "/ten", "0123456789");
        QDir(dir.path()).mkpath("empty");
        // Counts the bytes of file contents only: the empty folder adds nothing to the ten bytes
        // of the file.
        QCOMPARE(AppPaths::directorySize(dir.path()), 10);
        writeFile(dir.path() + "/deep/.hidden/five", "12345");
        // Hidden folders and nested files count as well, so 10 + 5 gives 15.
        QCOMPARE(AppPaths::directorySize(dir.path()), 15);
    }

    void ports() {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::Any, quint16(TestEnv::freePort())));
        const int taken = holder.serverPort();
        QVERIFY(!AppPaths::isPortFree(taken));
        // The test socket is closed again, so testing twice gives the same answer.
        const int free = TestEnv::freePort();
        QVERIFY(AppPaths::isPortFree(free));
        QVERIFY(AppPaths::isPortFree(free));
        // The search starts after the port it is given, so the first candidate here is the taken
        // one and must be skipped.
        const auto next = AppPaths::findFreePort(taken - 1);
        QVERIFY(next);
        QVERIFY(*next != taken);
        // The upper bound is 200 ports above the start: from 30000 the answer must lie between
        // 30001 and 30200.
        QVERIFY(*next > taken - 1 && *next <= taken + 199);
        // No valid port follows 65535, so the search has to end with nothing instead of running
        // past the range.
        QCOMPARE(AppPaths::findFreePort(65535), std::nullopt);
    }

    // A port handed to a test is held for the whole process by a lock file that every
    // test process checks, so suites run side by side never get the same one.
    void freePortIsHeldForTheProcess() {
        QSet<int> seen;
        for (int i = 0; i < 40; ++i) {
            const int p = TestEnv::freePort();
            QVERIFY(p > 0);
            // 11435 is what Prefs::port() falls back to. A test that was given it could not tell a
            // stored port from the default.
            QVERIFY(p != 11434 && p != 11435);
            QVERIFY2(!seen.contains(p), qPrintable(QString::number(p)));
            seen.insert(p);
            // The hold is a lock file and not a bound socket, so the port can still be listened on
            // by the test that received it.
            QVERIFY(AppPaths::isPortFree(p));
            const QString lock =
                QDir::tempPath() + "/vantrel-test-ports/" + QString::number(p) + ".lock";
            QVERIFY2(QFileInfo::exists(lock), qPrintable(lock));
            QDir().mkpath(QFileInfo(lock).absolutePath());
            QLockFile other(lock);
            // A second lock object on the same path stands in for another test process. The
            // timeout of 0 makes it give up at once instead of waiting for the holder.
            QVERIFY(!other.tryLock(0));
        }
    }

    void findFreePortSkipsTakenRun() {
        // Hold a run of ports and check the search jumps past all of them.
        QList<QTcpServer *> held;
        int base = 0;
        for (int attempt = 0; attempt < 20 && held.isEmpty(); ++attempt) {
            // The process id spreads suites that run side by side over different ports. With
            // process id 1234, the first attempt has base 20034 and holds 20035 to 20039; the
            // second has base 20534.
            base = 20000 + attempt * 500 + (QCoreApplication::applicationPid() % 400);
            for (int p = base + 1; p <= base + 5; ++p) {
                auto *s = new QTcpServer;
                if (!s->listen(QHostAddress::Any, p)) {
                    // This server isn't in the list yet, so it is deleted by itself. Clearing the
                    // list releases the partial run and lets the outer loop try the next base.
                    delete s;
                    qDeleteAll(held);
                    held.clear();
                    break;
                }
                held << s;
            }
        }
        QVERIFY(!held.isEmpty());
        const auto next = AppPaths::findFreePort(base);
        QVERIFY(next);
        // All five ports after base are held, so the nearest possible answer is base + 6.
        QVERIFY(*next > base + 5);
        qDeleteAll(held);
    }

    void freeBytes() {
        // With no answer, value_or(-1) fails the comparison instead of reading an empty optional.
        QVERIFY(AppPaths::freeBytes(QDir::tempPath()).value_or(-1) > 0);
        QCOMPARE(AppPaths::freeBytes("/no/such/place"), std::nullopt);
        AppPaths::setFreeBytesOverride([](const QString &) { return std::optional<qint64>(42); });
        QCOMPARE(AppPaths::freeBytes("/no/such/place"), 42);
        // The override outlives this test, so it is cleared here; otherwise later callers in this
        // process would still be told 42.
        AppPaths::setFreeBytesOverride({});
    }

    void runProcess_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        // Both streams land in one output string in the order they were written, and a non-zero
        // exit is still a result, not an error.
        QTest::newRow("merged in order") << "printf a; printf b >&2; exit 3" << 3 << "ab";
        // The shell's printf turns \377 into the byte 0xFF, which is never valid in UTF-8. It
        // becomes one replacement character, and the text after it is kept.
        QTest::newRow("invalid utf-8") << "printf 'ok\\377!'" << 0 << QString("ok\uFFFD!");
        // $$ is the shell's own process id, so the shell kills itself. The status then holds the
        // signal number.
        QTest::newRow("killed by a signal") << "kill -9 $$" << 9 << "";
    }
    void runProcess() {
        QFETCH(QString, script);
        QFETCH(int, status);
        QFETCH(QString, output);
        // The leading :: is needed because this slot has the same name as the free function and
        // hides it.
        auto result = await(::runProcess("/bin/sh", {"-c", script}));
        QVERIFY(result);
        QCOMPARE(result->status, status);
        QCOMPARE(result->output, output);
    }

    void runProcessLargeOutputAndEnvironment() {
        // More than a pipe holds: the child must not block on a full pipe.
        auto big = await(::runProcess("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x"}));
        QVERIFY(big);
        // A Linux pipe holds 64 KiB by default, so the full count arrives only if the output is
        // read while the child is still running.
        QCOMPARE(big->output.size(), 300000);
        QProcessEnvironment env;
        // The environment passed in replaces the parent's instead of adding to it: HOME expands to
        // nothing, which leaves "this:".
        env.insert("ONLY", "this");
        auto e = await(::runProcess("/bin/sh", {"-c", "echo \"$ONLY:$HOME\""}, env));
        QVERIFY(e);
        QCOMPARE(e->output, QString("this:\n"));
    }

    void runProcessLaunchFailure() {
        auto result = await(::runProcess("/no/such/program", {}));
        QVERIFY(!result);
        // A program that never started is reported through the error side, unlike one that ran and
        // failed, which gives a status.
        QVERIFY(std::holds_alternative<SimpleError>(result.error()));
        QVERIFY(!describe(result.error()).isEmpty());
    }

    void speedMeter() {
        // All times are passed in as offsets from this point, so the test needs no waiting and the
        // rates come out exact.
        const auto t0 = SpeedMeter::Clock::now();
        using namespace std::chrono_literals;
        SpeedMeter m(t0);
        m.update(500, t0 + 200ms); // too soon: dropped
        QCOMPARE(m.speed(), 0.0);
        m.update(1000000, t0 + 1s);
        // The first rate is taken unsmoothed. The dropped sample must not move the starting point
        // either: measured from it, the rate would be 999500 bytes in 0.8 s, or 1249375.
        QCOMPARE(m.speed(), 1000000.0);
        m.update(3000000, t0 + 2s);
        // The new rate weighs 0.3 and the old speed 0.7: 2000000 * 0.3 + 1000000 * 0.7 = 1300000.
        QCOMPARE(m.speed(), 1300000.0);
        m.update(2000000, t0 + 3s); // going backwards smooths a negative rate in
        QCOMPARE(m.speed(), -1000000.0 * 0.3 + 1300000.0 * 0.7);
    }

    void bytes_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 bytes";
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(999) << "999 bytes";
        QTest::newRow("kb") << qint64(980000) << "980 KB";
        // Units are steps of 1000, not 1024, and KB has no decimals, so 1.499 becomes 1.
        QTest::newRow("kb rounds") << qint64(1499) << "1 KB";
        QTest::newRow("mb") << qint64(12400000) << "12.4 MB";
        QTest::newRow("mb whole") << qint64(5000000) << "5 MB";
        QTest::newRow("gb") << qint64(1210000000) << "1.21 GB";
        QTest::newRow("gb one decimal") << qint64(4500000000) << "4.5 GB";
        // 999.999999 MB would round to 1000 MB, so the unit has to be chosen with rounding in
        // mind.
        QTest::newRow("rounds up a unit") << qint64(999999999) << "1 GB";
        QTest::newRow("tb") << qint64(2000000000000) << "2 TB";
    }
    void bytes() {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(Fmt::bytes(count), text);
    }

    void speedAndEta_data() {
        // The texts are made while the table is filled, since the rows call two different
        // functions; the test itself only compares them.
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("speed") << Fmt::speed(12400000.9) << "12.4 MB/s";
        QTest::newRow("speed zero") << Fmt::speed(0) << "0 bytes/s";
        // Seconds are cut off, not rounded, so "60 s left" doesn't appear just before the switch
        // to minutes. Likewise, 3599 s stays at 59 minutes.
        QTest::newRow("59.9 s") << Fmt::eta(59.9) << "59 s left";
        QTest::newRow("60 s") << Fmt::eta(60) << "1 min left";
        QTest::newRow("3599 s") << Fmt::eta(3599) << "59 min left";
        QTest::newRow("3600 s") << Fmt::eta(3600) << "1.0 h left";
        QTest::newRow("5400 s") << Fmt::eta(5400) << "1.5 h left";
        // Converting NaN to an integer is undefined in C++, so it must be caught before the
        // seconds are cut off.
        QTest::newRow("not a number") << Fmt::eta(std::nan("")) << "0 s left";
    }
    void speedAndEta() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void fit_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<quint64>("memory");
        QTest::addColumn<int>("fit");
        const quint64 gib = 1ull << 30;
        // 8 GiB is 8589934592 bytes, so 5 GB takes about 58 % and is tight. On 16 GiB it takes
        // about 29 % and is good.
        QTest::newRow("5 GB on 8 GiB") << qint64(5000000000) << 8 * gib << int(Fit::tight);
        QTest::newRow("5 GB on 16 GiB") << qint64(5000000000) << 16 * gib << int(Fit::good);
        // Both limits belong to the worse side: 35 % is already tight, and 60 % is already too
        // big.
        QTest::newRow("exactly 35 %") << qint64(35) << quint64(100) << int(Fit::tight);
        QTest::newRow("exactly 60 %") << qint64(60) << quint64(100) << int(Fit::tooBig);
        // Without memory there is no share to work out, and the answer must come without dividing
        // by zero.
        QTest::newRow("no memory") << qint64(1) << quint64(0) << int(Fit::tooBig);
    }
    void fit() {
        QFETCH(qint64, size);
        QFETCH(quint64, memory);
        QFETCH(int, fit);
        QCOMPARE(int(ModelCatalog::fit(size, memory)), fit);
    }

    void bestPick_data() {
        QTest::addColumn<quint64>("memory");
        QTest::addColumn<QString>("name");
        const quint64 gib = 1ull << 30;
        QTest::newRow("8 GiB") << 8 * gib << "qwen3:4b";
        QTest::newRow("12 GiB") << 12 * gib << "qwen2.5:7b";
        QTest::newRow("16 GiB") << 16 * gib << "qwen2.5:7b";
        QTest::newRow("32 GiB") << 32 * gib << "llama3.1:8b";
        QTest::newRow("64 GiB") << 64 * gib << "llama3.1:8b";
        QTest::newRow("4 GiB") << 4 * gib << "qwen3:1.7b";
        QTest::newRow("1 GiB") << 1 * gib << "qwen3:0.6b";
        // There is a pick even when no model fits: the fallback is the smallest entry, the first
        // in the catalogue.
        QTest::newRow("0") << quint64(0) << "qwen3:0.6b";
    }
    void bestPick() {
        QFETCH(quint64, memory);
        QFETCH(QString, name);
        QCOMPARE(ModelCatalog::bestPick(memory).name, name);
    }

    void visionPick_data() {
        QTest::addColumn<quint64>("memory");
        QTest::addColumn<QString>("name");
        const quint64 gib = 1ull << 30;
        QTest::newRow("4 GiB: none fits") << 4 * gib << "";
        QTest::newRow("8 GiB: the small one, tight") << 8 * gib << "gemma3:4b";
        QTest::newRow("16 GiB") << 16 * gib << "gemma3:4b";
        QTest::newRow("24 GiB: the larger one fits well") << 24 * gib << "gemma3:12b";
        QTest::newRow("64 GiB") << 64 * gib << "gemma3:12b";
        QTest::newRow("0") << quint64(0) << "";
    }
    void visionPick() {
        QFETCH(quint64, memory);
        QFETCH(QString, name);
        // A pointer, unlike the result of bestPick(), because there may be no fitting model. Null
        // is compared as an empty name, which is what the rows for 4 GiB and 0 expect.
        const CatalogModel *pick = ModelCatalog::visionPick(memory);
        QCOMPARE(pick ? pick->name : QString(), name);
        if (pick)
            QVERIFY(pick->vision);
    }

    void normalized_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("normal");
        QTest::newRow("no tag") << "phi3.5"
                                << "phi3.5:latest";
        QTest::newRow("capitals") << "QWEN3:4B"
                                  << "qwen3:4b";
        QTest::newRow("blanks") << " \tmistral-nemo \t"
                                << "mistral-nemo:latest";
        QTest::newRow("empty") << ""
                               << ":latest";
        // Only spaces and tabs are stripped at the ends. QString::trimmed() would take the line
        // break as well and fail this row.
        QTest::newRow("line break kept") << "llama3.2\n"
                                         << "llama3.2\n:latest";
    }
    void normalized() {
        QFETCH(QString, name);
        QFETCH(QString, normal);
        QCOMPARE(ModelCatalog::normalized(name), normal);
    }

    void catalogue() {
        const auto &all = ModelCatalog::models();
        // A model added to the catalogue changes this count, and the names below too if it becomes
        // the smallest or the largest.
        QCOMPARE(all.size(), 12);
        QCOMPARE(all.front().name, "qwen3:0.6b");
        QCOMPARE(all.back().name, "gemma3:12b");
        // Smallest first, as the library lists them.
        for (qsizetype i = 1; i < all.size(); ++i)
            QVERIFY2(all[i - 1].sizeBytes <= all[i].sizeBytes, qPrintable(all[i].name));
        // The lookup normalizes the name first, so the capital letter doesn't matter. The tag
        // does: "mini" must not fall back to the "latest" entry.
        QVERIFY(ModelCatalog::find("Phi3.5:latest"));
        QCOMPARE(ModelCatalog::find("phi3.5:mini"), nullptr);
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file,
// so its generated code has to be compiled here.
VANTREL_TEST_MAIN(TestCore)
#include "tst_core.moc"
