// The engine child must never outlive the application, however it ends, and what a run
// kept only for itself is gone at the next start.
#include "TestEnv.h"
#include "TestFiles.h"

#include "Fixtures.h"

#include "core/AppPaths.h"
#include "engine/EngineManager.h"
#include "engine/EngineWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <signal.h>

namespace {

// The pid the stand-in wrote to its event log at start; 0 when none yet.
qint64 loggedPid(const QString &events) {
    QFile f(events);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("pid "))
            return line.mid(4).toLongLong();
    }
    return 0;
}

// Gone, or a zombie nobody has reaped yet.
bool processGone(qint64 pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 1).trimmed().startsWith('Z');
}

} // namespace

class TestLifetime : public QObject {
    Q_OBJECT
private slots:
    void engineEndsWithTheApp_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void engineEndsWithTheApp() {
        QFETCH(int, signal);
        TestEnv::resetProfile();
        const int port = TestEnv::freePort();
        // The app reads the same temporary profile as this test.
        Fixtures::pointPrefsAtStandIn(port);

        // The engine child inherits the app's environment; its event log shows the signal.
        const QString events = TestEnv::root() + "/events-" + QTest::currentDataTag();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STANDIN_EVENT_LOG", events);
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(VANTREL_APP_PATH), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::answers(port, 300), 20000);

        ::kill(static_cast<pid_t>(app.processId()), signal);
        QVERIFY(app.waitForFinished(10000));
        if (signal != SIGKILL) {
            QCOMPARE(app.exitStatus(), QProcess::NormalExit); // a clean quit, not a crash
            QCOMPARE(app.exitCode(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!Fixtures::answers(port, 300), 10000);
        QFile log(events);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("signal TERM"));
    }

    // An image pasted and never sent waits only while its run lasts.
    void pastedImagesOfAnEarlierRunGoAtStart() {
        TestEnv::resetProfile();
        const int port = TestEnv::freePort();
        Fixtures::pointPrefsAtStandIn(port);
        const QString pasted = AppPaths::pastedDir();
        QVERIFY(QDir().mkpath(pasted + "/inner"));
        for (const QString &name : {pasted + "/left.png", pasted + "/inner/deeper.png"}) {
            TestFiles::writeFile(name, "picture");
        }
        // Beside it, what the user keeps stays.
        const QString kept = AppPaths::appDir() + "/kept.txt";
        TestFiles::writeFile(kept, {});
        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(VANTREL_APP_PATH), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::answers(port, 300), 20000);
        const bool gone = !QFileInfo::exists(pasted);
        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        QVERIFY(gone);
        QVERIFY(QFileInfo::exists(kept));
    }

    // A quit that the engine ignores still frees the port: after two seconds it is killed.
    void engineIgnoringTermIsKilledAtQuit() {
        TestEnv::resetProfile();
        const int port = TestEnv::freePort();
        Fixtures::pointPrefsAtStandIn(port);
        const QString events = TestEnv::root() + "/events-stubborn";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STANDIN_EVENT_LOG", events);
        env.insert("STANDIN_IGNORE_TERM", "1");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(VANTREL_APP_PATH), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::answers(port, 300), 20000);
        const qint64 engine = loggedPid(events);
        QVERIFY(engine > 0);

        ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        bool gone = false;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(processGone(engine), 10000);
            gone = true;
        }();
        if (!gone)
            ::kill(static_cast<pid_t>(engine), SIGKILL); // leave no stray behind
        QVERIFY(gone);
        QVERIFY(!Fixtures::answers(port, 300));
        QFile log(events);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("ignored TERM")); // it was asked first
    }

    // A killed app still ends an engine that ignores the polite request: its watchdog asks
    // first, then kills it, so no engine is left holding the port (the design gives it two
    // seconds).
    void engineIgnoringTermEndsAfterAppKilled() {
        TestEnv::resetProfile();
        const int port = TestEnv::freePort();
        Fixtures::pointPrefsAtStandIn(port);
        const QString events = TestEnv::root() + "/events-killed-stubborn";
        QFile::remove(events);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STANDIN_EVENT_LOG", events);
        env.insert("STANDIN_IGNORE_TERM", "1");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(VANTREL_APP_PATH), {});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::answers(port, 300), 20000);
        const qint64 engine = loggedPid(events);
        QVERIFY(engine > 0);

        ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
        QVERIFY(app.waitForFinished(10000));
        bool gone = false;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(processGone(engine), 10000);
            gone = true;
        }();
        if (!gone)
            ::kill(static_cast<pid_t>(engine), SIGKILL); // leave no stray behind
        QVERIFY(gone);
        QTRY_VERIFY(!Fixtures::answers(port, 300));
        QFile log(events);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("ignored TERM")); // it was asked first
    }

    // An engine of ours that an earlier run left behind is ended before a new one starts,
    // never adopted as someone else's server.
    void leftoverEngineEndedAtNextStart() {
        TestEnv::resetProfile();
        const int port = TestEnv::freePort();
        Fixtures::pointPrefsAtStandIn(port);
        const QString events = TestEnv::root() + "/events-leftover";
        QFile::remove(events);
        QProcess leftover;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OLLAMA_HOST", QString("127.0.0.1:%1").arg(port));
        env.insert("STANDIN_EVENT_LOG", events);
        env.insert("STANDIN_IGNORE_TERM", "1");
        leftover.setProcessEnvironment(env);
        leftover.setProcessChannelMode(QProcess::ForwardedChannels);
        leftover.start(TestEnv::standinPath(), {"serve"});
        QVERIFY(leftover.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Fixtures::answers(port, 300), 20000);
        EngineWatch::record(leftover.processId());
        QVERIFY(QFile::exists(EngineWatch::recordPath()));

        EngineManager engine;
        engine.setTiming({40, std::chrono::milliseconds(100)});
        engine.start();
        // Asked, then killed.
        QTRY_VERIFY_WITH_TIMEOUT(leftover.state() == QProcess::NotRunning, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(engine.state().kind == EngineManager::State::Kind::running, 20000);
        QVERIFY(!engine.isAdopted());
        QFile log(events);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("ignored TERM"));
        engine.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!Fixtures::answers(port, 300), 10000);
    }

    // A recorded pid that now belongs to another program, or to another process of the same
    // program, is never signalled.
    void reusedPidLeftAlone_data() {
        QTest::addColumn<bool>("otherProgram");
        QTest::newRow("another program") << true;
        QTest::newRow("another start time") << false;
    }
    void reusedPidLeftAlone() {
        QFETCH(bool, otherProgram);
        TestEnv::resetProfile();
        const int port = TestEnv::freePort();
        Fixtures::pointPrefsAtStandIn(port);
        QProcess other;
        other.start("/bin/sleep", {"300"});
        QVERIFY(other.waitForStarted());
        const auto who = EngineWatch::identify(other.processId());
        QVERIFY(who);
        const QString program = otherProgram ? TestEnv::standinPath() : who->program;
        const quint64 start = otherProgram ? who->startTime : who->startTime + 1;
        QDir().mkpath(AppPaths::runtimeDir());
        QFile record(EngineWatch::recordPath());
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(QByteArray::number(who->pid) + '\n' + QByteArray::number(start) + '\n' +
                     QFile::encodeName(program) + '\n');
        record.close();

        EngineManager engine;
        engine.setTiming({40, std::chrono::milliseconds(100)});
        engine.start();
        QTRY_VERIFY_WITH_TIMEOUT(engine.state().kind == EngineManager::State::Kind::running, 20000);
        QCOMPARE(other.state(), QProcess::Running);
        QVERIFY(!processGone(other.processId()));
        engine.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!Fixtures::answers(port, 300), 10000);
        other.kill();
        other.waitForFinished();
    }

    // Every short-lived child (tar, a version check) ends with the app, even a killed one.
    void runProcessChildDiesWithTheApp() {
        const QString pidFile = TestEnv::root() + "/runchild.pid";
        QFile::remove(pidFile);
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        helper.start(QStringLiteral(RUNCHILD_PATH), {pidFile});
        QVERIFY(helper.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 10000);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 child = f.readAll().trimmed().toLongLong();
        QVERIFY(child > 0);
        QVERIFY(!processGone(child));

        ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(10000));
        bool gone = false;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(processGone(child), 10000);
            gone = true;
        }();
        if (!gone)
            ::kill(static_cast<pid_t>(child), SIGKILL);
        QVERIFY(gone);
    }
};

VANTREL_TEST_MAIN(TestLifetime)
#include "tst_lifetime.moc"
