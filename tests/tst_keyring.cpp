/*
 * Puts MemoryKeyring and SystemKeyring through write, read and remove, then checks both the status
 * answered and what is left behind, in memory for the first and on disk for the second.
 * initTestCase must come first: it starts a private session bus and sets its address before
 * QDBusConnection::sessionBus() is called, as that connection is made once and kept. The system
 * tests depend on the order in which they are declared: a bus with no keyring, then one whose
 * keyring fails to start, then a real daemon that stays until cleanupTestCase. Each of those three
 * stores a fresh random secret and searches the test's root folder for its bytes.
 */
#include "TestEnv.h"

#include "core/Keyring.h"
#include "core/Process.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>

using Status = Keyring::Answer::Status;
using Secrets = QHash<QString, QString>;
// Lets the status be a column of the data table: addColumn and QFETCH handle values by their meta
// type.
Q_DECLARE_METATYPE(Keyring::Answer::Status)

namespace {
// Runs an event loop until the task is done, so that a plain test slot can use the keyring's
// coroutines. The task is moved because it cannot be copied. Nothing here bounds the wait.
template<typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// The bus name a Secret Service owns while it runs, so asking whether it is registered tells
// whether a keyring is there.
const QString secretService = QStringLiteral("org.freedesktop.secrets");

// Every regular file under `folder` whose bytes hold the secret in plain (or in base64).
QStringList filesHolding(const QString &folder, const QString &secret) {
    const QByteArray plain = secret.toUtf8();
    // The secrets searched for are UUIDs without braces, 36 ASCII bytes, so their base64 is 48
    // characters with no padding. It therefore also matches at the start of a longer encoded text.
    const QByteArray base64 = plain.toBase64();
    QStringList found;
    // Hidden takes in dot files, which a listing leaves out by default. Links are neither listed
    // nor followed, so the walk stays inside the folder.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isFile())
            continue; // the bus's and the keyring's sockets
        QFile f(path);
        // A file that cannot be opened, such as one removed since it was listed, counts as not
        // holding the secret.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Read whole, so a match cannot be split between two chunks.
        const QByteArray bytes = f.readAll();
        if (bytes.contains(plain) || bytes.contains(base64))
            found << path;
    }
    return found;
}
} // namespace

// QTest runs the slots from top to bottom. A test that needs a bus without a keyring must stand
// above secretServiceKeepsSecrets, which leaves its daemon running.
class TestKeyring : public QObject {
    Q_OBJECT
private slots:
    // The process's one session bus is a private one, made before anything here reaches the
    // bus: no test sees the user's bus or keyring. It starts with no keyring on it.
    void initTestCase() {
        const QString folder = TestEnv::root() + "/bus";
        QDir().mkpath(folder + "/services"); // empty: the bus can start no keyring
        const QString config = folder + "/session.conf";
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One arg() fills both places marked %1. With unix:dir the daemon picks the socket's name
        // itself, so the address is known only once it is printed. The one servicedir is the only
        // place where this bus looks for programs to start, and the policy lets a client own any
        // name, as the keyring must.
        f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                               "Configuration 1.0//EN\" "
                               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type>"
                               "<listen>unix:dir=%1</listen><servicedir>%1/services</servicedir>"
                               "<auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                               "</busconfig>\n")
                    .arg(folder)
                    .toUtf8());
        // Closing flushes the text, so the daemon reads a complete file.
        f.close();

        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        QVERIFY2(!daemon.isEmpty(), "dbus-daemon is missing: run scripts/setup.sh");
        bus_ = std::make_unique<QProcess>();
        Process::dieWithParent(*bus_, Process::DeathSignal::terminate);
        // With --nofork the daemon stays the very process that bus_ holds, so cleanupTestCase can
        // end it. The address goes to standard output, where it is read below.
        bus_->start(daemon, {"--config-file=" + config, "--nofork", "--print-address=1"});
        QVERIFY2(bus_->waitForStarted(), qPrintable(bus_->errorString()));
        // Waits for a whole line, so a half-written address is never taken.
        QTRY_VERIFY_WITH_TIMEOUT(bus_->canReadLine(), 20000);
        const QByteArray address = bus_->readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Children started later inherit this too, which is how the keyring daemon joins the same
        // bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // QtKeychain picks its back end by the desktop: none here, so the Secret Service.
        for (const char *name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
              "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "GNOME_KEYRING_CONTROL"})
            qunsetenv(name);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // The starting point the first system test relies on: nobody owns the keyring's name.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(secretService));
    }

    void cleanupTestCase() {
        // The keyring goes before the bus it is connected to. Either pointer is null if its
        // process was never made, as when the keyring test is skipped.
        for (auto *p : {keyringDaemon_.get(), bus_.get()}) {
            if (p && p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
            }
        }
    }

    // `before` is stored first, `after` is everything that must be held at the end, and `read` is
    // the secret in the answer, empty unless a read finds one.
    void memoryKeyring_data() {
        QTest::addColumn<bool>("available");
        QTest::addColumn<Secrets>("before");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("read");
        QTest::addColumn<Secrets>("after");
        const Secrets stored{{"server", "old"}};
        QTest::newRow("read a stored secret") << true << stored << "read"
                                              << "" << Status::ok << "old" << stored;
        QTest::newRow("read a missing one") << true << Secrets{} << "read"
                                            << "" << Status::notFound << "" << Secrets{};
        QTest::newRow("write a new one") << true << Secrets{} << "write"
                                         << "new" << Status::ok << "" << Secrets{{"server", "new"}};
        QTest::newRow("write over one") << true << stored << "write"
                                        << "new" << Status::ok << "" << Secrets{{"server", "new"}};
        QTest::newRow("remove one") << true << stored << "remove"
                                    << "" << Status::ok << "" << Secrets{};
        // Removing what is not there is ok, while reading it is notFound: the state asked for
        // already holds.
        QTest::newRow("remove a missing one") << true << Secrets{} << "remove"
                                              << "" << Status::ok << "" << Secrets{};
        for (const char *op : {"read", "write", "remove"})
            QTest::newRow(qPrintable(QString("%1 with no keyring").arg(op)))
                << false << stored << op << "new" << Status::noKeyring << "" << stored;
    }
    void memoryKeyring() {
        QFETCH(bool, available);
        QFETCH(Secrets, before);
        QFETCH(QString, op);
        QFETCH(QString, secret);
        QFETCH(Status, status);
        QFETCH(QString, read);
        QFETCH(Secrets, after);
        MemoryKeyring keyring;
        for (auto [name, value] : before.asKeyValueRange())
            QVERIFY(await(keyring.write(name, value)).ok());
        // Switched only after the seeding, whose writes need an available keyring. For "write with
        // no keyring", "old" is stored, the keyring goes away, writing "new" answers noKeyring,
        // and "old" must still be held.
        keyring.setAvailable(available);
        const Keyring::Answer a = op == "read"    ? await(keyring.read("server"))
                                  : op == "write" ? await(keyring.write("server", secret))
                                                  : await(keyring.remove("server"));
        QCOMPARE(a.status, status);
        QCOMPARE(a.secret, read);
        // A missing secret and a missing keyring are told by the status alone, with no error text.
        QVERIFY(a.error.isEmpty());
        QCOMPARE(keyring.contents(), after);
    }

    void sharedIsTheSystemKeyringUnlessReplaced() {
        QVERIFY(qobject_cast<SystemKeyring *>(&Keyring::shared()));
        MemoryKeyring memory;
        Keyring::setSharedForTesting(&memory);
        QCOMPARE(&Keyring::shared(), &memory);
        // `memory` is local to this slot, so the shared pointer must let go of it before the slot
        // returns. Null brings the system keyring back.
        Keyring::setSharedForTesting(nullptr);
        QVERIFY(qobject_cast<SystemKeyring *>(&Keyring::shared()));
    }

    // A bus with no keyring running and none to start: the bus is asked, not waited on.
    void noSecretServiceAnswersNoKeyring() {
        SystemKeyring keyring;
        // A new random value each time, so a match on disk can only come from this test's write.
        const QString secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QElapsedTimer clock;
        clock.start();
        const Keyring::Answer written = await(keyring.write("server", secret));
        // The time is logged, not checked, so a slow machine cannot fail the test here.
        qInfo("no keyring told after %lld ms", static_cast<long long>(clock.elapsed()));
        QCOMPARE(written.status, Status::noKeyring);
        QVERIFY(!written.error.contains(secret));
        QCOMPARE(await(keyring.read("server")).status, Status::noKeyring);
        QCOMPARE(await(keyring.remove("server")).status, Status::noKeyring);
        // No fallback into a plain file.
        QCOMPARE(filesHolding(TestEnv::root(), secret), QStringList{});
    }

    // The bus says a keyring can be started, but it never comes: QtKeychain's error is told
    // as a failure, with its text and never the secret.
    void keyringThatFailsToStartIsAFailure() {
        const QString service = TestEnv::root() + "/bus/services/secrets.service";
        QFile f(service);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Makes the name one the bus can start on demand. /bin/false exits at once without taking
        // the name, so the start fails.
        f.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n");
        f.close();
        QVERIFY(reloadBus());
        SystemKeyring keyring;
        const QString secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const Keyring::Answer written = await(keyring.write("server", secret));
        // Undone before the checks, since a failed check returns from the slot and would leave the
        // broken service to the next test.
        QFile::remove(service);
        QVERIFY(reloadBus());
        qInfo("the failure reads: %s", qPrintable(written.error));
        QCOMPARE(written.status, Status::failed);
        QVERIFY(!written.error.isEmpty());
        QVERIFY(!written.error.contains(secret));
        QCOMPARE(filesHolding(TestEnv::root(), secret), QStringList{});
    }

    // gnome-keyring on the private bus, its keyring unlocked with a throw-away password and
    // kept in the test's own data folder.
    void secretServiceKeepsSecrets() {
        const QString program = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (program.isEmpty())
            QSKIP("gnome-keyring-daemon is not installed: the system keyring's Secret Service "
                  "path is not tested here (Debian package gnome-keyring)");
        keyringDaemon_ = std::make_unique<QProcess>();
        Process::dieWithParent(*keyringDaemon_, Process::DeathSignal::terminate);
        keyringDaemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // --foreground keeps the daemon in this process, and --unlock takes the password from
        // standard input.
        keyringDaemon_->start(program, {"--foreground", "--unlock", "--components=secrets"});
        QVERIFY2(keyringDaemon_->waitForStarted(), qPrintable(keyringDaemon_->errorString()));
        keyringDaemon_->write("test password\n");
        // The daemon reads the password up to the end of its input; closing the channel, once the
        // pending bytes are written, gives it that end.
        keyringDaemon_->closeWriteChannel();
        // A started process is not yet a keyring: it can be used only once it owns its name.
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(secretService), 20000);

        SystemKeyring keyring;
        const QString secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString name = QStringLiteral("server https://example.invalid");
        // notFound, not noKeyring, shows that the daemon was reached and simply holds no such
        // entry.
        QCOMPARE(await(keyring.read(name)).status, Status::notFound);

        const Keyring::Answer written = await(keyring.write(name, secret));
        QVERIFY2(written.ok(), qPrintable(written.error));
        const Keyring::Answer read = await(keyring.read(name));
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.secret, secret);
        QCOMPARE(await(keyring.read("another server")).status, Status::notFound);
        // Kept encrypted in the profile's own keyring file, and in no file in plain.
        const QString keyrings = qEnvironmentVariable("XDG_DATA_HOME") + "/keyrings";
        // A keyring file must exist, or the empty search below would only show that nothing had
        // been stored.
        QVERIFY(!QDir(keyrings).entryList({"*.keyring"}, QDir::Files).isEmpty());
        QCOMPARE(filesHolding(TestEnv::root(), secret), QStringList{});

        // The second write must replace the first: the read gives the newer value, and after a
        // single remove nothing is found under the name.
        const QString newer = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(await(keyring.write(name, newer)).ok());
        QCOMPARE(await(keyring.read(name)).secret, newer);

        QVERIFY(await(keyring.remove(name)).ok());
        QCOMPARE(await(keyring.read(name)).status, Status::notFound);
        QVERIFY(await(keyring.remove(name)).ok()); // already gone
        QCOMPARE(filesHolding(TestEnv::root(), secret), QStringList{});
        QCOMPARE(filesHolding(TestEnv::root(), newer), QStringList{});
    }

private:
    // Makes the bus read its service folder again. The call blocks until the daemon answers, so a
    // changed service file counts once this returns true; an error reply or a timeout gives false.
    static bool reloadBus() {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "ReloadConfig"));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    std::unique_ptr<QProcess> bus_;
    // Declared after bus_, so it is destroyed first. Null until the test that needs it finds the
    // program.
    std::unique_ptr<QProcess> keyringDaemon_;
};

VANTREL_TEST_MAIN(TestKeyring)
#include "tst_keyring.moc"
