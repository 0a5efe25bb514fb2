// Using a server elsewhere: the Connect check decides before anything switches, the choice
// and the address are stored, the token lives in the keyring only (in memory where there is
// none), the choice comes back at launch, and the engine follows the server as it goes away
// and comes back.
#include "TestEnv.h"

#include "Fixtures.h"
#include "StandIn.h"
#include "core/AppPaths.h"
#include "core/Keyring.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"
#include "engine/ServerChoice.h"
#include "library/ModelLists.h"

#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <qcoro/qcorotask.h>

using Kind = ServerChoice::Kind;
using StateKind = EngineManager::State::Kind;

namespace {

// Runs a coroutine to its end from the test's event loop.
template<typename T> T await(QCoro::Task<T> task) {
    // The optional is both the result and the sign of completion, so T needs no default
    // constructor and an "empty" result still counts as finished.
    std::optional<T> out;
    // The closure stays in a named local because the coroutine reaches `out` and `task` through it
    // after each suspension; a temporary closure would be gone by then.
    auto run = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
    run();
    // Waiting here runs the event loop that lets the coroutine resume. After 15 seconds the
    // process is aborted rather than the function left, since a task resumed later would write
    // into locals that no longer exist.
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000))
        qFatal("a coroutine did not finish");
    return *out;
}

// The counterpart of await() for tasks without a result: with nothing to store, a flag set after
// the co_await marks the end.
void awaitVoid(QCoro::Task<> task) {
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    run();
    if (!QTest::qWaitFor([&] { return done; }, 15000))
        qFatal("a coroutine did not finish");
}

// Every file under the profile whose bytes hold `text`.
QStringList filesHolding(const QByteArray &text) {
    QStringList found;
    // QDir::Hidden is needed because dot files are left out of a listing without it, and a token
    // in one would go unnoticed.
    QDirIterator it(TestEnv::root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            found << path;
    }
    return found;
}

// A distinctive value, so that finding these bytes in a file means the token itself was written
// there. Kept as bytes for file contents and headers; the QString interfaces get it through
// fromLatin1().
const QByteArray kToken = "tok-7f3a9c41-secret";

} // namespace

// Each test builds the engine first and the choice on top of it, since ServerChoice works on the
// engine and keyring it is given. Locals are destroyed in reverse order, so the choice goes before
// its engine.
class TestServerChoice : public QObject {
    Q_OBJECT

    int port = 0;
    // Made anew by init() and deleted by cleanup(), so no secret stored by one data row is there
    // for the next.
    MemoryKeyring *keyring = nullptr;

private slots:
    // Runs before each data row as well as each test, so every row starts from its own profile and
    // an empty choice.
    void init() {
        port = Fixtures::freshProfile();
        keyring = new MemoryKeyring(this);
    }
    // By now the test function has returned and its ServerChoice is gone, so nothing still refers
    // to the keyring. Deleting it also takes it out of this object's children, which rules out a
    // second delete.
    void cleanup() {
        delete keyring;
        keyring = nullptr;
    }

    void connectSwitchesOnlyOnSuccess_data() {
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<bool>("connected");
        QTest::newRow("server answers") << true << true;
        QTest::newRow("nothing listens") << false << false;
    }
    void connectSwitchesOnlyOnSuccess() {
        QFETCH(bool, serverUp);
        QFETCH(bool, connected);
        StandIn server;
        if (serverUp)
            QVERIFY(server.startAndWait());
        const int serverPort = serverUp ? server.port() : TestEnv::freePort();
        EngineManager engine;
        ServerChoice choice(engine, *keyring);
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(serverPort);
        const ServerChoice::Outcome outcome =
            await(choice.connectTo(Kind::ollama, address, QString()));
        QCOMPARE(outcome.connected, connected);
        QVERIFY(!outcome.sentence.isEmpty());
        // Both rows must give a sentence, but it may begin with "Connected" just when the
        // connection was made.
        QCOMPARE(outcome.sentence.startsWith(QLatin1String("Connected")), connected);
        QCOMPARE(engine.isRemote(), connected);
        QCOMPARE(choice.kind(), connected ? Kind::ollama : Kind::thisComputer);
        QCOMPARE(Prefs::shared().serverKind(),
                 connected ? QStringLiteral("ollama") : QStringLiteral("thisComputer"));
        // After a failed attempt the address stays empty: what was typed is not stored unless the
        // check succeeded.
        QCOMPARE(Prefs::shared().ollamaServerAddress(), connected ? address : QString());
        if (connected) {
            // connectTo() may finish before the engine has reached its own running state, so that
            // state is waited for. The status then names the host without the port.
            QTRY_COMPARE(engine.state().kind, StateKind::running);
            QCOMPARE(engine.statusText(), QStringLiteral("Connected to 127.0.0.1"));
        }
    }

    void tokenLivesInTheKeyringOnly_data() {
        QTest::addColumn<bool>("keyringThere");
        QTest::newRow("keyring") << true;
        QTest::newRow("no keyring") << false;
    }
    void tokenLivesInTheKeyringOnly() {
        QFETCH(bool, keyringThere);
        // Set before the ServerChoice exists, so the choice meets the keyring in this condition
        // from its first access.
        keyring->setAvailable(keyringThere);
        StandIn server;
        QVERIFY(server.startAndWait());
        EngineManager engine;
        ServerChoice choice(engine, *keyring);
        QSignalSpy availability(&choice, &ServerChoice::keyringAvailableChanged);
        const ServerChoice::Outcome outcome =
            await(choice.connectTo(Kind::ollama, server.baseUrl(), QString::fromLatin1(kToken)));
        QVERIFY2(outcome.connected, qPrintable(outcome.sentence));
        QVERIFY(!outcome.sentence.contains(QString::fromLatin1(kToken)));
        // Kept for this run either way; in the keyring only when there is one.
        QCOMPARE(choice.secret(Kind::ollama), QString::fromLatin1(kToken));
        QTRY_COMPARE(choice.keyringAvailable(), keyringThere);
        // One comparison serves both rows: the token has to be among the stored values with a
        // keyring and absent from them without one.
        QCOMPARE(keyring->contents().values().contains(QString::fromLatin1(kToken)), keyringThere);
        // The engine sends it.
        bool sent = false;
        for (const auto &[name, value] : engine.endpoint().headers())
            sent = sent || (name == "Authorization" && value == "Bearer " + kToken);
        QVERIFY(sent);
        // The search of the profile comes after the engine is running, so files written while
        // connecting are covered too.
        QTRY_COMPARE(engine.state().kind, StateKind::running);
        // Not a byte of it under the profile: preferences, logs, anything.
        QCOMPARE(filesHolding(kToken), QStringList());
    }

    void choiceComesBackAtLaunch() {
        StandIn server;
        QVERIFY(server.startAndWait());
        {
            // The inner scope destroys this first engine and choice, leaving the stored
            // preferences and the keyring as the only way for the second pair to know the server.
            EngineManager engine;
            ServerChoice choice(engine, *keyring);
            QVERIFY(
                await(choice.connectTo(Kind::ollama, server.baseUrl(), QString::fromLatin1(kToken)))
                    .connected);
        }
        // A new run: the stored kind and address, the keyring's token.
        EngineManager engine;
        ServerChoice choice(engine, *keyring);
        QCOMPARE(choice.kind(), Kind::ollama);
        QCOMPARE(choice.address(Kind::ollama), server.baseUrl());
        // Constructing the choice reads back kind and address but leaves the engine on this
        // computer; the switch happens in restore().
        QVERIFY(!engine.isRemote());
        awaitVoid(choice.restore());
        QVERIFY(engine.isRemote());
        QCOMPARE(choice.secret(Kind::ollama), QString::fromLatin1(kToken));
        QCOMPARE(engine.endpoint().headers().size(), 1);
        QTRY_COMPARE(engine.state().kind, StateKind::running);
    }

    void backToThisComputer_data() {
        QTest::addColumn<bool>("wanted");
        QTest::newRow("server wanted") << true;
        QTest::newRow("server not wanted") << false;
    }
    void backToThisComputer() {
        QFETCH(bool, wanted);
        StandIn server;
        QVERIFY(server.startAndWait());
        Fixtures::pointPrefsAtStandIn(port);
        Prefs::shared().setServerWanted(wanted);
        EngineManager engine;
        engine.setTiming({40, std::chrono::milliseconds(100)});
        ServerChoice choice(engine, *keyring);
        QVERIFY(await(choice.connectTo(Kind::ollama, server.baseUrl(), QString())).connected);
        // While connected elsewhere our own engine never starts.
        awaitVoid(engine.start());
        QVERIFY(engine.isRemote());
        // The port of our own engine being free is the outside proof that start() launched nothing
        // there.
        QVERIFY(AppPaths::isPortFree(port));

        // The spy is made after connectTo(), so it counts the switch back alone: one signal, not
        // two.
        QSignalSpy remote(&engine, &EngineManager::remoteChanged);
        choice.useThisComputer();
        QCOMPARE(remote.count(), 1);
        QVERIFY(!engine.isRemote());
        QCOMPARE(engine.port(), port);
        QCOMPARE(Prefs::shared().serverKind(), QStringLiteral("thisComputer"));
        if (wanted) {
            QTRY_COMPARE_WITH_TIMEOUT(engine.state().kind, StateKind::running, 15000);
            QVERIFY(!engine.isAdopted());
            engine.stop();
        } else {
            // An unwanted start would need some time to show. Checked at once, the stopped state
            // would prove nothing.
            QTest::qWait(300);
            QCOMPARE(engine.state().kind, StateKind::stopped);
            QVERIFY(AppPaths::isPortFree(port));
        }
    }

    void serverGoesAwayAndComesBack() {
        StandIn server;
        QVERIFY(server.startAndWait());
        EngineManager engine;
        ModelLists lists(engine);
        engine.useServer(EngineEndpoint::remote(QUrl(server.baseUrl())));
        QTRY_COMPARE(engine.state().kind, StateKind::running);
        awaitVoid(lists.refresh());
        const QDateTime first = engine.lastAnswer();
        QVERIFY(first.isValid());

        server.stop();
        // The refresh is the request that meets the dead server. The state is compared without a
        // further wait, so the failure must have reached the engine by the time the refresh ends.
        awaitVoid(lists.refresh());
        QCOMPARE(engine.state().kind, StateKind::failed);
        QCOMPARE(engine.statusText(), QStringLiteral("Cannot reach 127.0.0.1"));
        QCOMPARE(engine.lastAnswer(), first);

        // The engine still holds the old address and is not told a new one, so the server has to
        // return on the same port.
        QVERIFY(server.startAndWait());
        awaitVoid(lists.refresh());
        QCOMPARE(engine.state().kind, StateKind::running);
        QCOMPARE(engine.statusText(), QStringLiteral("Connected to 127.0.0.1"));
        // Not strictly greater, because two answers may fall on the same clock tick.
        QVERIFY(engine.lastAnswer() >= first);
    }
};

VANTREL_TEST_MAIN(TestServerChoice)
#include "tst_serverchoice.moc"
