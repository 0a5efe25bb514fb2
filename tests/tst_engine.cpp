#include "TestEnv.h"
#include "client/Friendly.h"

#include "FakeHttpServer.h"
#include "Fixtures.h"
#include "client/OllamaClient.h"
#include "core/AppPaths.h"
#include "core/Prefs.h"
#include "engine/ChildProcessHolder.h"
#include "engine/EngineManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <qcoro/qcorotask.h>

#include <signal.h>

using Kind = EngineManager::State::Kind;

namespace {

// Writes an executable shell script named `ollama` into a fresh folder under the profile.
QString script(const QString &name, const QString &body) {
    // The file has the same name in each folder, so scripts used side by side in a test need
    // different names here, or the later one replaces the earlier.
    const QString dir = TestEnv::root() + "/scripts/" + name;
    QDir().mkpath(dir);
    const QString path = dir + "/ollama";
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    // Closing flushes the text and gives up the write handle; a program file still open for
    // writing can be refused when it is run.
    f.close();
    // The script is started directly, not handed to a shell, so it needs the execute bit as well
    // as its first line.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

bool processAlive(qint64 pid) {
    // Signal 0 delivers nothing and just checks that the pid exists. A child that has ended but
    // was not yet collected by its parent still counts as alive, so callers poll this with
    // QTRY_VERIFY instead of asking once.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

    int port = 0;
    // Set by a test and cleared in cleanup(), which QTest runs after a failed test too, so no
    // setting reaches the next test or data row.
    StandInKnobs knobs;

    std::unique_ptr<EngineManager> manager(const QString &program = TestEnv::standinPath()) {
        // This must come before the construction below, because the manager reads its port and
        // looks for its program there. The program is stored as the manual choice, which locate()
        // prefers to all others.
        Fixtures::pointPrefsAt(port, program);
        auto m = std::make_unique<EngineManager>();
        // A short timing lets a start against an engine that never answers give up soon. Tests
        // that need a start to stay pending set a longer one afterwards.
        m->setTiming({20, std::chrono::milliseconds(100)});
        return m;
    }

private slots:
    void init() { port = Fixtures::freshProfile(); }
    void cleanup() { knobs.clear(); }

    // Checks what a manager takes from the preferences when it is built. A stored port of 0 is no
    // usable port and gives 11435 again.
    void construction() {
        auto m = std::make_unique<EngineManager>();
        QCOMPARE(m->state(), EngineManager::State::notInstalled());
        QCOMPARE(m->enginePath(), std::nullopt);
        QCOMPARE(m->port(), 11435);
        QCOMPARE(m->shareOnNetwork(), false);
        QCOMPARE(m->address(), "http://127.0.0.1:11435");
        Prefs::shared().setPort(0);
        QCOMPARE(EngineManager().port(), 11435);
        Prefs::shared().setPort(12000);
        Prefs::shared().setShareOnNetwork(true);
        // Built after the two changes above, since the stored values are taken at construction.
        EngineManager stored;
        QCOMPARE(stored.port(), 12000);
        QCOMPARE(stored.shareOnNetwork(), true);
        // The other direction: a port set on the manager is written back to the preferences.
        stored.setPort(12001);
        QCOMPARE(Prefs::shared().storedPort(), 12001);
    }

    // The order of search is the manual choice, the well-known locations, our own recorded copy,
    // then the engine folder. Each step adds or takes away one candidate and checks which of the
    // remaining ones wins.
    void locateOrder() {
        const QString wellKnown = script("wellknown", "echo 1");
        const QString own = script("own", "echo 1");
        const QString manual = script("manual", "echo 1");
        const QString inFolder = AppPaths::engineDir() + "/ollama";
        QDir().mkpath(AppPaths::engineDir());
        // The copy keeps the execute permission of its source, which it needs to count as a
        // candidate; that permission is taken away further down.
        QFile::copy(own, inFolder);
        // The first entry does not exist, so the search has to go past it to the second.
        EngineManager::setWellKnownLocationsForTesting(QStringList{"/no/such/ollama", wellKnown});
        QCOMPARE(EngineManager::locate(), wellKnown);
        Prefs::shared().setOwnEnginePath(own);
        QCOMPARE(EngineManager::locate(), wellKnown); // system-wide wins over our own copy
        Prefs::shared().setManualEnginePath(manual);
        QCOMPARE(EngineManager::locate(), manual);
        QFile::remove(manual); // a stale choice is skipped, not removed
        QCOMPARE(EngineManager::locate(), wellKnown);
        QCOMPARE(Prefs::shared().manualEnginePath(), manual);
        // With no well-known location left and the manual file deleted, the recorded copy is next
        // in line.
        EngineManager::setWellKnownLocationsForTesting(QStringList{});
        QCOMPARE(EngineManager::locate(), own);
        Prefs::shared().remove(Prefs::Key::ownEnginePath);
        QCOMPARE(EngineManager::locate(), inFolder);
        // The file is still there but can no longer be run. As it was the last candidate, nothing
        // is found.
        QFile(inFolder).setPermissions(QFileDevice::ReadOwner); // not executable
        QCOMPARE(EngineManager::locate(), std::nullopt);
        EngineManager m;
        QCOMPARE(m.state(), EngineManager::State::notInstalled());
    }

    // The text column holds the version when ok is true and the full error sentence when it is
    // false.
    void verify_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain line") << "echo 1.2.3" << true << "1.2.3";
        // Lines without a known version sentence are kept whole: the break between them stays, the
        // one at the end goes.
        QTest::newRow("two lines") << "echo a; echo b" << true << "a\nb";
        QTest::newRow("server sentence") << "echo 'ollama version is 0.13.0'" << true << "0.13.0";
        // Both lines go to standard error, so that stream has to be read too, and the version is
        // picked out of the second.
        QTest::newRow("warnings")
            << "echo 'Warning: could not connect to a running Ollama instance' >&2;"
               " echo 'Warning: client version is 0.13.0' >&2"
            << true << "0.13.0";
        // A successful exit code is not enough: without output there is no version, and the
        // brackets in the sentence stay empty.
        QTest::newRow("silent") << "exit 0" << false
                                << "The program was found but does not run ().";
        // Prints 250 times x, then 150 times y, and fails. The error quotes the last 150
        // characters of the output, so no x is left in it.
        QTest::newRow("fails with long output")
            << "printf 'x%.0s' $(seq 250); printf 'y%.0s' $(seq 150); exit 1" << false
            << "The program was found but does not run (" + QString(150, 'y') + ").";
    }
    void verify() {
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        // The row's name is the folder name, so each row runs its own script, and some of the
        // paths contain spaces.
        auto result = QCoro::waitFor(EngineManager::verify(script(QTest::currentDataTag(), body)));
        QCOMPARE(result.has_value(), ok);
        // The check above has already ended the test on a mismatch, so the side read here is the
        // one that is present.
        QCOMPARE(ok ? *result : describe(result.error()), text);
    }

    // The client version line wins over the server line wherever it stands, since it tells the
    // version of the program that was run. The server line may come from another server: with
    // 0.5.7 answering and a 0.13.0 client, the result is 0.13.0.
    void versionFromOutput_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("version");
        QTest::newRow("server line alone") << "ollama version is 0.12.3"
                                           << "0.12.3";
        QTest::newRow("another server answered")
            << "ollama version is 0.5.7\nWarning: client version is 0.13.0"
            << "0.13.0";
        QTest::newRow("client line first")
            << "Warning: client version is 0.13.0\nollama version is 0.5.7"
            << "0.13.0";
        QTest::newRow("nothing answered")
            << "Warning: could not connect to a running Ollama instance\n"
               "Warning: client version is 0.13.1"
            << "0.13.1";
        QTest::newRow("other text kept") << "1.2.3"
                                         << "1.2.3";
        // The sentence counts when it starts the line. Inside other text it is left alone and the
        // output comes back unchanged.
        QTest::newRow("sentence inside a line kept") << "note: ollama version is 0.1 here"
                                                     << "note: ollama version is 0.1 here";
    }
    void versionFromOutput() {
        QFETCH(QString, output);
        QFETCH(QString, version);
        QCOMPARE(EngineManager::versionFromOutput(output), version);
    }

    void verifyTheStandIn() {
        // Nothing answers on the stock address in tests: the warning form.
        auto result = QCoro::waitFor(EngineManager::verify(TestEnv::standinPath()));
        QVERIFY(result);
        QCOMPARE(*result, "0.13.0");
        // A path that does not exist ends as an error result, just like a program that fails.
        auto missing = QCoro::waitFor(EngineManager::verify("/no/such/ollama"));
        QVERIFY(!missing);
    }

    // Output arrives in pieces that can break anywhere, so the manager must remember whether its
    // last line is still open. Each row gives the pieces in order and the entries expected after
    // the last one.
    void appendLog_data() {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("blank lines leave nothing")
            << QStringList{"a\nb\n\n"} << QStringList{"a", "b"};
        // A lone CR ends a line, and a CR LF pair counts as one break, so this text gives three
        // entries.
        QTest::newRow("lone CR and CRLF") << QStringList{"a\rb\r\nc"} << QStringList{"a", "b", "c"};
        QTest::newRow("line in two pieces") << QStringList{"hel", "lo\n"} << QStringList{"hello"};
        // Text is shown before its line break arrives; a later piece extends that entry, as "hel"
        // and "lo" do in the row above.
        QTest::newRow("open line shows at once")
            << QStringList{"partial"} << QStringList{"partial"};
        // The CR closes "a". The LF that opens the next piece belongs to the same break and must
        // not leave an empty entry.
        QTest::newRow("CR LF split between pieces")
            << QStringList{"a\r", "\nb\n"} << QStringList{"a", "b"};
        // The break at the start of the second piece ends "a" first; otherwise the result would be
        // "ab".
        QTest::newRow("break first closes the open line")
            << QStringList{"a", "\nb"} << QStringList{"a", "b"};
        QTest::newRow("new line after a closed one")
            << QStringList{"a\n", "b"} << QStringList{"a", "b"};
    }
    void appendLog() {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, lines);
        EngineManager m;
        for (const QString &c : chunks)
            m.appendLog(c);
        QCOMPARE(m.logLines(), lines);
    }

    void logKeepsLast80() {
        EngineManager m;
        QStringList all;
        for (int i = 1; i <= 85; ++i)
            all << QString("line %1").arg(i);
        m.appendLog(all.join('\n'));
        QCOMPARE(m.logLines().size(), 80);
        QCOMPARE(m.logLines().front(), "line 6");
        QCOMPARE(m.logLines().back(), "line 85");
    }

    void startsAndStops() {
        const QString wrapper = script("env", "echo \"host=$OLLAMA_HOST models=$OLLAMA_MODELS\"\n"
                                              "exec '" +
                                                  TestEnv::standinPath() + "' \"$@\"");
        auto m = manager(wrapper);
        QCOMPARE(m->state(), EngineManager::State::stopped());
        QCoro::waitFor(m->start());
        QCOMPARE(m->state(), EngineManager::State::running());
        QVERIFY(m->isOn());
        QCOMPARE(m->engineVersion(), "0.13.0");
        // The printed line shows that the port and models folder reached the child through its
        // environment.
        QVERIFY(m->logLines().contains(
            QString("host=127.0.0.1:%1 models=%2").arg(port).arg(AppPaths::modelsDir())));
        QVERIFY(QFileInfo(AppPaths::modelsDir()).isDir());
        // Taken before the stop, because the holder is empty right after it while the process may
        // still be ending.
        const auto pid = ChildProcessHolder::shared().held();
        QVERIFY(pid);

        // A second start while running does nothing.
        QSignalSpy logSpy(m.get(), &EngineManager::logLinesChanged);
        QCoro::waitFor(m->start());
        // A second launch would have run the wrapper again and printed its line, so an unchanged
        // log shows that none took place.
        QCOMPARE(logSpy.count(), 0);

        m->stop();
        QCOMPARE(m->state(), EngineManager::State::stopped());
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);
        // stop() does not wait for the process, so its end is polled for.
        QTRY_VERIFY(!processAlive(*pid));
        // The exit that follows a stop is not an unexpected stop.
        QTest::qWait(200);
        QCOMPARE(m->state(), EngineManager::State::stopped());
    }

    void sharingListensEverywhere() {
        const QString wrapper = script("share", "echo \"host=$OLLAMA_HOST\"\n"
                                                "exec '" +
                                                    TestEnv::standinPath() + "' \"$@\"");
        auto m = manager(wrapper);
        // The listen address goes into the child's environment, so sharing has to be set before
        // the start.
        m->setShareOnNetwork(true);
        QCoro::waitFor(m->start());
        QCOMPARE(m->state(), EngineManager::State::running());
        QVERIFY(m->logLines().contains(QString("host=0.0.0.0:%1").arg(port)));
        QCOMPARE(m->address(), QString("http://127.0.0.1:%1").arg(port));
        m->stop();
    }

    void adoptsAnAnsweringServer() {
        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OLLAMA_HOST", QString("127.0.0.1:%1").arg(port));
        env.insert("OLLAMA_MODELS", TestEnv::root() + "/other-models");
        env.insert("STANDIN_VERSION", "9.9.9");
        other.setProcessEnvironment(env);
        other.start(TestEnv::standinPath(), {"serve"});
        // The other server has to answer before the manager starts, or the manager could find the
        // port free and launch an engine of its own.
        QTRY_VERIFY(Fixtures::answers(port));

        auto m = manager();
        QCoro::waitFor(m->start());
        QCOMPARE(m->state(), EngineManager::State::running());
        QCOMPARE(m->engineVersion(), "9.9.9");
        QCOMPARE(
            m->logLines(),
            QStringList{
                QString("An Ollama server is already answering on port %1; using it.").arg(port)});
        // An adopted server is not our child, so there is no pid to hold and stop() has nothing to
        // end.
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);
        m->stop();
        QCOMPARE(m->state(), EngineManager::State::stopped());
        QTest::qWait(200);
        QVERIFY(Fixtures::answers(port)); // an adopted server is never touched
        // The test started this process itself and must end it. Waiting for the exit keeps the
        // QProcess from being destroyed while it still runs.
        other.terminate();
        other.waitForFinished();
    }

    void takenPortThenAnotherPort() {
        QTcpServer squatter; // holds the port and never answers HTTP
        QVERIFY(squatter.listen(QHostAddress::Any, port));
        auto m = manager();
        QCoro::waitFor(m->start());
        QCOMPARE(m->state(), EngineManager::State::failed(
                                 QString("Port %1 is already used by another program.").arg(port)));
        QVERIFY(m->portConflict());
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);

        // One call chooses a port, stores it and starts the engine, which clears the conflict left
        // by the failed start. The search goes upward, so the new port is larger.
        QCoro::waitFor(m->useAnotherPort());
        QVERIFY(m->port() > port);
        QCOMPARE(Prefs::shared().storedPort(), m->port());
        QCOMPARE(m->state(), EngineManager::State::running());
        QVERIFY(!m->portConflict());
        m->stop();
    }

    // A taken port is found before the engine is run at all: no engine process starts
    // (the stand-in would report the bind error too, so its event log is the witness: it
    // writes its pid before it binds, and a start ends only after that engine ended).
    void takenPortStartsNoEngine() {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::Any, port));
        const QString events = TestEnv::root() + "/events-taken-port";
        // The check at the end relies on this file being absent, so one left from before must go
        // first.
        QFile::remove(events);
        knobs.set("STANDIN_EVENT_LOG", events.toUtf8());
        auto m = manager();
        QCoro::waitFor(m->start());
        QCOMPARE(m->state(), EngineManager::State::failed(
                                 QString("Port %1 is already used by another program.").arg(port)));
        QVERIFY(!QFile::exists(events));
    }

    // The wording decides between a port conflict and a plain exit. It is matched without regard
    // to case, since the text differs by system, and both forms below must be recognised.
    void childExitReasons_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("conflict");
        QTest::newRow("address in use, odd case")
            << QByteArray("Error: listen tcp 127.0.0.1:1: bind: Address Already In USE") << true;
        QTest::newRow("only one usage")
            << QByteArray("Only One Usage of each socket address") << true;
        QTest::newRow("plain exit") << QByteArray() << false;
    }
    void childExitReasons() {
        QFETCH(QByteArray, message);
        QFETCH(bool, conflict);
        knobs.set("STANDIN_EXIT_AFTER_MS", "300");
        // Even exit code 0 is a failure when nobody asked the engine to stop.
        knobs.set("STANDIN_EXIT_CODE", "0");
        if (!message.isEmpty())
            knobs.set("STANDIN_EXIT_MESSAGE", message);
        auto m = manager();
        QCoro::waitFor(m->start());
        // The exit may come while the start is still waiting or after it reported a running
        // engine, so the failed state is waited for and not read once.
        QTRY_COMPARE(m->state().kind, Kind::failed);
        QCOMPARE(m->portConflict(), conflict);
        QCOMPARE(m->state().text(EngineManager::State::Place::serverScreen),
                 conflict ? QString("Port %1 is already used by another program.").arg(port)
                          : QString("The engine stopped unexpectedly. See the details below."));
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);
    }

    void readinessBudget() {
        // Ten minutes, far longer than the manager's budget, so the start can end just by giving
        // up.
        knobs.set("STANDIN_LISTEN_DELAY_MS", "600000");
        auto m = manager();
        QCoro::waitFor(m->start());
        QCOMPARE(m->state().kind, Kind::failed);
        QCOMPARE(m->state().text(EngineManager::State::Place::serverScreen),
                 "The engine did not answer in time. See the details below.");
        // Giving up also lets go of the child: it is no longer held, though its process may take a
        // moment to end.
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);
        // The silent child was told to end, and its exit does not replace the message.
        QTest::qWait(300);
        QCOMPARE(m->state().text(EngineManager::State::Place::serverScreen),
                 "The engine did not answer in time. See the details below.");
    }

    // The one wait for a running engine: it starts one that is off, ends with the start's
    // outcome, a cancel or its time-out, and never stops a start it gave up on.
    void waitUntilRunning_data() {
        QTest::addColumn<QByteArray>("listenDelay");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("timeoutMs"); // negative: no limit
        // The outcome travels as an int, so the enum needs no metatype declaration.
        QTest::addColumn<int>("outcome");
        using R = EngineManager::Readiness;
        QTest::newRow("starts") << QByteArray() << false << -1 << int(R::running);
        QTest::newRow("starts within its time-out")
            << QByteArray() << false << 60000 << int(R::running);
        // There is no time-out in this row, so the cancel is the one thing that can end the wait.
        QTest::newRow("cancelled while starting")
            << QByteArray("600000") << true << -1 << int(R::cancelled);
        QTest::newRow("time-out while starting")
            << QByteArray("600000") << false << 300 << int(R::notRunning);
    }
    void waitUntilRunning() {
        QFETCH(QByteArray, listenDelay);
        QFETCH(bool, cancel);
        QFETCH(int, timeoutMs);
        QFETCH(int, outcome);
        if (!listenDelay.isEmpty())
            knobs.set("STANDIN_LISTEN_DELAY_MS", listenDelay);
        auto m = manager();
        // Replaces the short timing from manager(). The start has to outlast the 300 ms time-out,
        // or the state would be failed and not starting when the wait ends.
        m->setTiming({1000, std::chrono::milliseconds(50)});
        const CancelToken token;
        std::optional<std::chrono::milliseconds> timeout;
        if (timeoutMs >= 0)
            timeout = std::chrono::milliseconds(timeoutMs);
        // A QCoro task runs at once up to its first suspension, so the start is already under way
        // when the checks below run the event loop.
        auto task = m->waitUntilRunning(timeout, token);
        if (cancel) {
            // Waiting for a held child makes sure the cancel comes after the launch, while the
            // engine is being waited for.
            QTRY_VERIFY(ChildProcessHolder::shared().held());
            QCOMPARE(m->state(), EngineManager::State::starting());
            token.cancel();
        }
        QCOMPARE(int(QCoro::waitFor(std::move(task))), outcome);
        // A wait that was cancelled or timed out leaves the start going, so the state is still
        // starting. The stop below is what ends that start.
        if (outcome == int(EngineManager::Readiness::running))
            QCOMPARE(m->state(), EngineManager::State::running());
        else
            QCOMPARE(m->state(), EngineManager::State::starting());
        m->stop();
    }

    void waitForRunningEngineReturnsAtOnce() {
        auto m = manager();
        QCoro::waitFor(m->start());
        QCOMPARE(m->state(), EngineManager::State::running());
        // Created after the start, so it counts just the changes caused by the second wait, of
        // which there must be none.
        QSignalSpy changed(m.get(), &EngineManager::stateChanged);
        QCOMPARE(QCoro::waitFor(m->waitUntilRunning(std::nullopt, {})),
                 EngineManager::Readiness::running);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(EngineManager::notRunningText(),
                 "The local engine isn't running. Open the Server tab to see why.");
        m->stop();
    }

    // A stop can come while the start is suspended between two tries. The start must notice this
    // when it resumes and end without writing its own outcome over the stopped state.
    void stopDuringReadiness() {
        knobs.set("STANDIN_LISTEN_DELAY_MS", "600000");
        auto m = manager();
        m->setTiming({1000, std::chrono::milliseconds(50)});
        auto task = m->start();
        QTRY_VERIFY(ChildProcessHolder::shared().held());
        // Read now, since the stop empties the holder.
        const qint64 pid = *ChildProcessHolder::shared().held();
        m->stop();
        QCOMPARE(m->state(), EngineManager::State::stopped());
        QCoro::waitFor(std::move(task));
        QTRY_VERIFY(!processAlive(pid));
        // Leaves time for the child's exit to be reported; it must not turn the state into failed.
        QTest::qWait(200);
        QCOMPARE(m->state(), EngineManager::State::stopped());
    }

    void stopDuringAdoptionProbeLaunchesNothing() {
        FakeHttpServer silent; // accepts, never answers: the probe waits for its time-out
        silent.setFallback(FakeHttpServer::silence());
        // The manager is pointed at the silent server, so the start hangs in its first request,
        // before any launch.
        port = silent.port();
        auto m = manager();
        auto task = m->start();
        // The state changes before the start first suspends, so it can be checked without running
        // the event loop.
        QCOMPARE(m->state(), EngineManager::State::starting());
        // When the request times out, the start resumes in a stopped manager and has to end there.
        // Without that check it would go on to launch an engine nobody wants.
        m->stop();
        QCoro::waitFor(std::move(task));
        QCOMPARE(m->state(), EngineManager::State::stopped());
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);
    }

    // The engine runs afterwards if no stop came in the pause and either the restart is
    // unconditional or the server is still wanted when the pause is over. A stop in the pause wins
    // in both modes.
    void restart_data() {
        QTest::addColumn<bool>("always"); // the settings window's restart
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("wantedAfter"); // the user's wish once the pause is over
        QTest::addColumn<bool>("stopInPause");
        QTest::addColumn<bool>("runsAfter");
        QTest::newRow("sharing, still wanted") << false << true << true << false << true;
        QTest::newRow("sharing, wish off in the pause") << false << true << false << false << false;
        QTest::newRow("sharing, stopped in the pause") << false << true << true << true << false;
        QTest::newRow("settings, running") << true << true << true << false << true;
        // The stored wish is off throughout, yet this restart starts the engine, and it must not
        // switch the wish on.
        QTest::newRow("settings, starts a stopped server")
            << true << false << false << false << true;
        QTest::newRow("settings, stopped in the pause") << true << true << true << true << false;
    }
    void restart() {
        QFETCH(bool, always);
        QFETCH(bool, running);
        QFETCH(bool, wantedAfter);
        QFETCH(bool, stopInPause);
        QFETCH(bool, runsAfter);
        auto m = manager();
        // The third value is the pause between stop and start. It leaves room to change the wish
        // or to stop before the restart goes on.
        m->setTiming({20, std::chrono::milliseconds(100), std::chrono::milliseconds(200)});
        Prefs::shared().setServerWanted(running);
        // Stays empty when nothing ran before, and the check that the old process ended is then
        // skipped.
        std::optional<qint64> before;
        if (running) {
            QCoro::waitFor(m->start());
            QCOMPARE(m->state(), EngineManager::State::running());
            before = ChildProcessHolder::shared().held();
        }
        auto task = m->restart(always ? EngineManager::AfterPause::start
                                      : EngineManager::AfterPause::startIfWanted);
        // The old engine is stopped and let go before the task first suspends, so both checks hold
        // as soon as restart() returns.
        QCOMPARE(m->state(), EngineManager::State::stopped());
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);
        // Changed after the restart began, so the result depends on the wish being read at the end
        // of the pause and not at the call.
        Prefs::shared().setServerWanted(wantedAfter);
        if (stopInPause)
            m->stop();
        QCoro::waitFor(std::move(task));
        QCOMPARE(m->state(),
                 runsAfter ? EngineManager::State::running() : EngineManager::State::stopped());
        const auto after = ChildProcessHolder::shared().held();
        QCOMPARE(after.has_value(), runsAfter);
        if (before)
            QTRY_VERIFY(!processAlive(*before));
        QCOMPARE(Prefs::shared().serverWanted(), wantedAfter); // never written
        m->stop();
    }

    // The engine writes a line in two pieces; the log still shows it as one line.
    void lineInTwoPiecesIsOneEntry() {
        knobs.set("STANDIN_SPLIT_LINE", "level=INFO msg=\"one line written in two pieces\"");
        auto m = manager();
        QCoro::waitFor(m->start());
        QCOMPARE(m->state(), EngineManager::State::running());
        // The engine's output may arrive a little after it is reported as running, so the line is
        // waited for.
        QTRY_VERIFY(m->logLines().contains("level=INFO msg=\"one line written in two pieces\""));
        // Neither half may stand as an entry of its own beside the joined line.
        for (const QString &line : m->logLines())
            QVERIFY2(!line.startsWith("written in two") && line != "level=INFO msg=\"one line",
                     qPrintable(line));
        m->stop();
    }

    // A stopped engine that ignores the request is killed, so it cannot keep the port.
    void stoppedEngineThatIgnoresTermIsKilled() {
        knobs.set("STANDIN_IGNORE_TERM", "1");
        auto m = manager();
        // The fourth value is the grace period after the request to end: after 300 ms the engine
        // is killed. The third, the restart pause, plays no part here.
        m->setTiming({20, std::chrono::milliseconds(100), std::chrono::milliseconds(800),
                      std::chrono::milliseconds(300)});
        QCoro::waitFor(m->start());
        QCOMPARE(m->state(), EngineManager::State::running());
        // The pid outlives the stop here, whereas the holder gives it up at once.
        const qint64 pid = *ChildProcessHolder::shared().held();
        m->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 10000);
        // The freed port is the aim of the kill: a later start must not find the old engine
        // answering there.
        QTRY_VERIFY(!Fixtures::answers(port, 200));
        QCOMPARE(m->state(), EngineManager::State::stopped());
    }

    // At quit, every child we told to end gets the grace period, then is killed.
    void endAllKillsWhatIgnoresTerm() {
        QProcess stubborn;
        stubborn.start("/bin/sh", {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"});
        // "ready" is printed after the trap is set. Without this wait the first signal could reach
        // a shell that does not ignore it yet, and the kill would go untested.
        QVERIFY(stubborn.waitForReadyRead(5000));
        const qint64 pid = stubborn.processId();
        ChildProcessHolder::shared().hold(pid);
        ChildProcessHolder::shared().endAll(std::chrono::milliseconds(300));
        QVERIFY(stubborn.waitForFinished(5000));
        // CrashExit means the process was ended by a signal. The shell ignores TERM, so it must
        // have been the kill.
        QCOMPARE(stubborn.exitStatus(), QProcess::CrashExit);
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);
        // The process has been collected by now and the system may reuse its pid, so the holder
        // should not keep the number.
        ChildProcessHolder::shared().release(pid);
    }

    void launchFailure() {
        const QString program = script("vanishing", "echo 1");
        auto m = manager(program);
        QFile::remove(program); // found at construction, gone by the start
        QCoro::waitFor(m->start());
        QCOMPARE(m->state().kind, Kind::failed);
        // Just the start of the message is compared, as the rest depends on the system.
        QVERIFY(m->state().message.startsWith("The engine could not be started: "));
        QVERIFY(m->logLines().isEmpty());
        // A failed launch does not forget the path or search for another program.
        QCOMPARE(m->enginePath(), program);
    }

    // Without a program, start and stop both leave the state at notInstalled. The start also keeps
    // the log, as there is no new run to make room for.
    void startWithoutProgram() {
        EngineManager m;
        m.appendLog("kept");
        QCoro::waitFor(m.start());
        QCOMPARE(m.state(), EngineManager::State::notInstalled());
        QCOMPARE(m.logLines(), QStringList{"kept"});
        m.stop();
        QCOMPARE(m.state(), EngineManager::State::notInstalled());
    }

    // The endpoint is the one runtime copy of the port: it follows every real change once.
    void endpointFollowsThePort() {
        EngineManager m;
        QCOMPARE(m.endpoint(), EngineEndpoint::local(Prefs::shared().port()));
        QCOMPARE(m.endpoint().kind(), EngineEndpoint::Kind::ownChild);
        QSignalSpy changed(&m, &EngineManager::endpointChanged);
        // Picks a port that differs from the stored one, so the first setPort is a real change;
        // the second, with the same value, must not signal again.
        const int other = Prefs::shared().port() == 12002 ? 12003 : 12002;
        m.setPort(other);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m.endpoint(), EngineEndpoint::local(other));
        QCOMPARE(m.port(), other);
        QCOMPARE(m.address(), m.endpoint().displayAddress());
        m.setPort(other);
        QCOMPARE(changed.size(), 1);
    }

    void noFreePortFound() {
        auto m = manager();
        // This is the highest port there is, so the upward search has nothing left to try.
        m->setPort(65535);
        QCoro::waitFor(m->useAnotherPort());
        QCOMPARE(m->state(),
                 EngineManager::State::failed(
                     "I could not find a free port. Close some programs and try again."));
    }

    // Outside the Server screen nothing is below: the sentence names where the details are.
    void failureTextNamesWhereDetailsAre_data() {
        QTest::addColumn<QByteArray>("listenDelay");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("stopped") << QByteArray() << "The engine stopped unexpectedly.";
        QTest::newRow("no answer") << QByteArray("600000") << "The engine did not answer in time.";
    }
    void failureTextNamesWhereDetailsAre() {
        QFETCH(QByteArray, listenDelay);
        QFETCH(QString, sentence);
        // An empty delay selects the unexpected exit; otherwise the engine stays silent until the
        // start gives up.
        if (listenDelay.isEmpty())
            knobs.set("STANDIN_EXIT_AFTER_MS", "300");
        else
            knobs.set("STANDIN_LISTEN_DELAY_MS", listenDelay);
        auto m = manager();
        QCoro::waitFor(m->start());
        QTRY_COMPARE(m->state().kind, Kind::failed);
        using Place = EngineManager::State::Place;
        QCOMPARE(m->state().text(Place::serverScreen), sentence + " See the details below.");
        QCOMPARE(m->state().text(Place::elsewhere),
                 sentence + " See the Server screen for details.");
        // A failure with nothing in the log says no more than itself.
        const auto plain =
            EngineManager::State::failed("Port 1 is already used by another program.");
        // This failure gets no pointer to details, so both places show the bare message.
        QCOMPARE(plain.text(Place::elsewhere), plain.message);
        QCOMPARE(plain.text(Place::serverScreen), plain.message);
    }

    // The log ends with how the engine ended.
    void exitLineInLog_data() {
        QTest::addColumn<QByteArray>("exitCode"); // empty: killed
        QTest::addColumn<QString>("line");
        QTest::newRow("code 1") << QByteArray("1") << "Engine exited with code 1.";
        QTest::newRow("code 0") << QByteArray("0") << "Engine exited with code 0.";
        QTest::newRow("killed") << QByteArray() << "Engine was ended by signal 9 (Killed).";
    }
    void exitLineInLog() {
        QFETCH(QByteArray, exitCode);
        QFETCH(QString, line);
        if (!exitCode.isEmpty()) {
            knobs.set("STANDIN_EXIT_AFTER_MS", "300");
            knobs.set("STANDIN_EXIT_CODE", exitCode);
        }
        auto m = manager();
        QCoro::waitFor(m->start());
        if (exitCode.isEmpty()) {
            QTRY_COMPARE(m->state().kind, Kind::running);
            const auto pid = ChildProcessHolder::shared().held();
            QVERIFY(pid);
            // The signal bypasses the manager, which therefore sees an end it did not ask for.
            QCOMPARE(::kill(pid_t(*pid), SIGKILL), 0);
        }
        QTRY_COMPARE(m->state().kind, Kind::failed);
        // The exit line may be added after the state changes, and last() needs a list that is not
        // empty.
        QTRY_VERIFY(!m->logLines().isEmpty());
        QCOMPARE(m->logLines().last(), line);
    }

    // An access line is left out when it has status 200, a loopback peer, the verb GET and one of
    // the three polled paths. If any of these differs, the line stays.
    void ownPollsLeaveTheLog() {
        EngineManager m;
        const QString head =
            "[GIN] 2026/12/19 - 02:00:00 | %1 |    1.204ms |       %2 | %3 \"%4\"\n";
        // Fills the placeholders in order, with the peer right-aligned to 15 characters and the
        // verb padded to 7. "POST" thus gets three spaces of padding and one from the pattern, the
        // four expected further down.
        const auto access = [&](int status, const char *peer, const char *verb, const char *path) {
            return head.arg(status).arg(peer, 15).arg(verb, -7).arg(path);
        };
        m.appendLog("time=2026 level=INFO msg=\"Listening on 127.0.0.1:11435\"\n");
        m.appendLog("time=2026 level=INFO msg=\"inference compute\" library=cpu\n");
        // These 600 lines far exceed the 80 the log keeps, so the two lines above survive just
        // because polls take up no room.
        for (int i = 0; i < 200; ++i) {
            m.appendLog(access(200, "127.0.0.1", "GET", "/api/tags"));
            m.appendLog(access(200, "127.0.0.1", "GET", "/api/ps"));
            m.appendLog(access(200, "::1", "GET", "/api/version"));
        }
        // A poll line written in two pieces goes too.
        const QString split = access(200, "127.0.0.1", "GET", "/api/tags");
        // Twenty characters end inside the time, so the path is still unknown and the piece is
        // shown as an open line. It has to be taken out again once the rest arrives.
        m.appendLog(split.left(20));
        m.appendLog(split.mid(20));
        // Each of these three differs from a poll in one point: the verb, the status or the peer.
        // With the two start-up lines that makes five entries.
        m.appendLog(access(200, "127.0.0.1", "POST", "/api/chat"));
        m.appendLog(access(500, "127.0.0.1", "GET", "/api/tags"));
        m.appendLog(access(200, "192.168.1.7", "GET", "/api/tags"));
        const QStringList lines = m.logLines();
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[0].contains("Listening on"));
        QVERIFY(lines[1].contains("inference compute"));
        QVERIFY(lines[2].endsWith("POST    \"/api/chat\""));
        QVERIFY(lines[3].contains("| 500 |"));
        QVERIFY(lines[4].contains("192.168.1.7"));
    }

    // The same with the stand-in's own access lines: the start-up lines outlive many polls.
    void startupLinesOutlivePolls() {
        knobs.set("STANDIN_STARTUP_LINES", "3");
        auto m = manager();
        QCoro::waitFor(m->start());
        QCOMPARE(m->state().kind, Kind::running);
        // Sixty rounds of two requests give 120 access lines, enough to push the start-up lines
        // out if they were kept.
        for (int i = 0; i < 60; ++i) {
            QVERIFY(QCoro::waitFor(OllamaClient(m->endpoint()).tags()).has_value());
            QVERIFY(QCoro::waitFor(OllamaClient(m->endpoint()).ps()).has_value());
        }
        // The last poll's line is written after its answer: a request of another kind marks
        // the end.
        QVERIFY(!QCoro::waitFor(OllamaClient(m->endpoint()).show("none")).has_value());
        // Once this line is in the log, the poll lines written before it have been handled too, so
        // the checks below look at a settled log.
        QTRY_VERIFY(!m->logLines().isEmpty() && m->logLines().last().contains("/api/show"));
        QCOMPARE(m->logLines().first(), QStringLiteral("startup line 1"));
        for (const QString &line : m->logLines())
            QVERIFY2(!line.contains("/api/tags") && !line.contains("/api/ps"), qPrintable(line));
        m->stop();
    }

    // A pick that is not a program is told in our words, never the system's error text.
    void manualChoiceThatIsNotAProgram_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected"); // %1: the file's name
        const QString notProgram =
            "\u201c%1\u201d is not a program that can run on this computer. Choose the ollama "
            "program itself.";
        // The execute bit alone is not enough: the file can be found and started, but the system
        // cannot run its content.
        QTest::newRow("text file marked executable") << "text" << notProgram;
        QTest::newRow("script without #! line")
            << "script" << notProgram; // started without a shell, exactly like the engine
        QTest::newRow("file without execute permission")
            << "noexec"
            << "\u201c%1\u201d is not marked as a program that may run. Choose the ollama program "
               "itself.";
        QTest::newRow("folder") << "folder"
                                << "\u201c%1\u201d is a folder. Choose the ollama program itself.";
        QTest::newRow("missing")
            << "missing"
            << "\u201c%1\u201d is not there any more. Choose the ollama program itself.";
    }
    void manualChoiceThatIsNotAProgram() {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        const QString dir = TestEnv::root() + "/picks/" + kind;
        QDir().mkpath(dir);
        const QString path = dir + "/ollama-" + kind;
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind != "missing") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // A shell would run this script and get a valid version from it. Started directly it
            // fails for want of a first line naming the shell, so it must be refused like the
            // plain text.
            f.write(kind == "script" ? "echo 'ollama version is 0.13.0'\n" : "just some words\n");
            f.close();
            if (kind != "noexec")
                f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        }
        auto m = manager();
        // The manager already has a working engine, so the test can show that a refused pick
        // leaves it in use.
        const auto before = m->enginePath();
        QCoro::waitFor(m->chooseEngine(path));
        QCOMPARE(m->installError(), std::optional<QString>(expected.arg("ollama-" + kind)));
        QCOMPARE(m->enginePath(), before);
        // The stored choice stays as well, so the next start of the program does not look for the
        // refused file.
        QCOMPARE(Prefs::shared().manualEnginePath(), TestEnv::standinPath());
    }
};

VANTREL_TEST_MAIN(TestEngine)
#include "tst_engine.moc"
