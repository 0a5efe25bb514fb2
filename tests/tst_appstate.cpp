#include "TestEnv.h"

#include "FakeHttpServer.h"
#include "Fixtures.h"
#include "app/AppState.h"
#include "core/Prefs.h"
#include "engine/ChildProcessHolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <qcoro/qcorotask.h>

#include <signal.h>

using Kind = EngineManager::State::Kind;

class TestAppState : public QObject {
    Q_OBJECT

    int port = 0;

    // The preferences are pointed at this test's port before the constructor runs, because the
    // constructor queues the launch. With `withEngine` false there is no program to start, and the
    // engine ends up as notInstalled.
    std::unique_ptr<AppState> makeState(bool withEngine = true) {
        Fixtures::pointPrefsAtStandIn(port, withEngine);
        return std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(100)});
    }

    // Waits until the launch task, queued when the state was made, has taken its first step
    // (starting the engine or not): a call queued after it runs after it.
    static void waitForLaunchStep() {
        // Posted events of one thread are delivered in the order they were posted, so this call
        // cannot overtake the launch task. `context` is declared after `ran` and therefore dies
        // first; a call still pending on a timeout is dropped with it and never touches a dead
        // variable.
        bool ran = false;
        QObject context;
        QMetaObject::invokeMethod(
            &context, [&ran] { ran = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(ran);
    }

private slots:
    // Set before any engine is started, because a child process inherits the environment it is
    // launched with. The tests count on exactly these two models.
    void initTestCase() { qputenv("STANDIN_PRELOADED_MODELS", "qwen3:4b,phi3.5"); }
    // Runs before each test, so a preference stored by one, such as the server being switched off,
    // cannot decide the launch of the next.
    void init() { port = Fixtures::freshProfile(); }

    void firstLaunchStartsAndFillsLists() {
        auto state = makeState();
        QCOMPARE(state->tab(), AppTab::models);
        QVERIFY(state->memory().bytes() > 0);
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        QTRY_COMPARE(state->lists().installed().size(), 2);
        // The lookup ignores case and a trailing space, but a different tag is a different model:
        // "phi3.5:mini" does not match "phi3.5".
        QVERIFY(state->lists().isInstalled("QWEN3:4b "));
        QVERIFY(state->lists().isInstalled("phi3.5"));
        QVERIFY(!state->lists().isInstalled("phi3.5:mini"));
        QVERIFY(!state->lists().isLoaded("qwen3:4b"));
        // The wish was never stored: a registered default answers.
        QVERIFY(!Prefs::shared().isStored(Prefs::Key::serverWanted));

        // Switching off is checked without waiting: the stored wish, the engine's state and the
        // emptied list of loaded models must all be in place when setServer returns. Switching on
        // needs a wait, since the server has to come up first.
        state->setServer(false);
        QCOMPARE(Prefs::shared().serverWanted(), false);
        QCOMPARE(state->engine().state(), EngineManager::State::stopped());
        QVERIFY(state->lists().loaded().isEmpty());
        QCOMPARE(state->lists().installed().size(), 2); // the last list stays

        state->setServer(true);
        QCOMPARE(Prefs::shared().serverWanted(), true);
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        state->engine().stop();
    }

    void failedSaveShowsTheBanner() {
        auto state = makeState(false);
        // Stands in for the system's write and fails as a full disk does. The banner's last words
        // come from this errno, so another code would change the expected text.
        state->chats().setWriteFunctionForTesting([](int, const char *, qint64) -> qint64 {
            errno = ENOSPC;
            return -1;
        });
        state->chats().newConversation(QStringLiteral("qwen3:4b"));
        QTRY_COMPARE(state->banner(),
                     std::optional<QString>(QStringLiteral(
                         "Could not save the conversation: No space left on device.")));
        state->chats().waitForPendingWrites();
    }

    void serverNotWanted() {
        // Must be stored before the state is made; afterwards the launch step might already be
        // queued with the default wish, which starts the engine.
        Prefs::shared().setServerWanted(false);
        auto state = makeState();
        // The empty lists below would also be found before the launch step has run, so without
        // this wait the checks could pass too early.
        waitForLaunchStep();
        QCOMPARE(state->engine().state(), EngineManager::State::stopped());
        QVERIFY(state->lists().installed().isEmpty());
        QVERIFY(state->lists().loaded().isEmpty());
        // Asks the port itself rather than the state, so a server started without the state
        // knowing would be noticed.
        QVERIFY(!Fixtures::answers(port));
    }

    void noEngineProgram() {
        auto state = makeState(false);
        waitForLaunchStep();
        QCOMPARE(state->engine().state(), EngineManager::State::notInstalled());
        QVERIFY(state->lists().installed().isEmpty());
    }

    void loadedAndUnload() {
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        // A chat loads the model in the stand-in; the poll then reports it.
        QVERIFY(Fixtures::chatOnce(port, "qwen3:4b"));
        QTRY_VERIFY(state->lists().isLoaded("qwen3:4b"));
        // Unloading is a request to the server, so the model leaves the list later; the banner
        // staying empty shows that the request did not fail.
        state->lists().unload("qwen3:4b");
        QTRY_VERIFY(!state->lists().isLoaded("qwen3:4b"));
        QCOMPARE(state->banner(), std::nullopt);
        state->engine().stop();
    }

    void deleteUnknownShowsBanner() {
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        QSignalSpy installedSpy(&state->lists(), &ModelLists::installedChanged);
        state->lists().deleteModel("nothing-like-this");
        QTRY_VERIFY(state->banner().has_value());
        QCOMPARE(*state->banner(), "I couldn't find a model with that name in the Ollama library.");
        // A deletion that works after one that failed: of the two preloaded models one is left.
        state->lists().deleteModel("phi3.5");
        QTRY_COMPARE(state->lists().installed().size(), 1);
        state->setBanner(std::nullopt);
        state->engine().stop();
    }

    void capabilities() {
        Prefs::shared().setServerWanted(false);
        auto state = makeState();
        // waitFor runs the event loop until the coroutine has ended, so its result can be checked
        // on the next line.
        QCoro::waitFor(state->lists().loadCapabilities("qwen3:4b"));
        QVERIFY(!state->lists().capabilities().contains("qwen3:4b")); // stopped: nothing asked
        state->setServer(true);
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        QCoro::waitFor(state->lists().loadCapabilities("qwen3:4b"));
        QVERIFY(state->lists().capabilities().value("qwen3:4b").contains("thinking"));
        QCoro::waitFor(state->lists().loadCapabilities("phi3.5"));
        QVERIFY(!state->lists().capabilities().value("phi3.5").contains("thinking"));
        // Unknown models fail quietly and are asked again next time.
        QCoro::waitFor(state->lists().loadCapabilities("unknown:1b"));
        QVERIFY(!state->lists().capabilities().contains("unknown:1b"));
        state->engine().stop();
    }

    // ---- the model lists against a scripted server that the engine adopts ------------------

private:
    // Both lists arrive in the same envelope, {"models": [...]}, here with a single model.
    // tagsBody fills it for the installed models, psBody for the loaded ones.
    static QByteArray body(const QJsonObject &model) {
        return QJsonDocument(QJsonObject{{"models", QJsonArray{model}}}).toJson();
    }
    static QByteArray tagsBody(const QString &name) {
        return body({{"name", name},
                     {"model", name},
                     {"size", 1000},
                     {"digest", "d"},
                     {"modified_at", "2026-01-01T00:00:00Z"}});
    }
    static QByteArray psBody(const QString &name) {
        return body({{"name", name},
                     {"model", name},
                     {"size", 1000},
                     {"size_vram", 1000},
                     {"expires_at", "2026-01-01T00:00:00Z"}});
    }
    // A state that adopts `server` as its running engine, with the poll left off.
    std::unique_ptr<AppState> adopting(FakeHttpServer &server) {
        // The version route must exist before start() is called, because the engine asks for it to
        // find out whether a server is already there to adopt.
        server.route(
            "GET", "/api/version",
            FakeHttpServer::json(200, QJsonDocument(QJsonObject{{"version", "0.13.0"}}).toJson()));
        Fixtures::pointPrefsAtStandIn(server.port());
        // Without the poll, requests come from what a test calls itself, so the tests can count
        // them and decide when a refresh happens.
        auto state = std::make_unique<AppState>(AppState::Timing{}, false);
        QCoro::waitFor(state->engine().start());
        return state;
    }
    static FakeHttpServer::Response late(const QByteArray &body, int delayMs) {
        FakeHttpServer::Response r = FakeHttpServer::json(200, body);
        // The body is sent as one delayed piece; the ordinary body is cleared so that the text is
        // not given twice.
        r.pieces = {{body, delayMs}};
        r.body.clear();
        return r;
    }

private slots:
    void olderRefreshNeverOverwritesANewerOne() {
        FakeHttpServer server;
        auto state = adopting(server);
        QCOMPARE(state->engine().state(), EngineManager::State::running());
        server.route("GET", "/api/ps",
                     FakeHttpServer::json(
                         200, QJsonDocument(QJsonObject{{"models", QJsonArray{}}}).toJson()));
        server.route("GET", "/api/tags", late(tagsBody("old:1b"), 600));
        auto first = state->lists().refresh();
        // The route may change only after the server has taken the first request. Changed earlier,
        // the first refresh would get "new:1b" as well and there would be no stale answer to
        // reject.
        QTRY_COMPARE(server.requests().size(), 2); // version, then the first tags
        server.route("GET", "/api/tags", FakeHttpServer::json(200, tagsBody("new:1b")));
        QCoro::waitFor(state->lists().refresh());
        QCOMPARE(state->lists().installed().size(), 1);
        QCOMPARE(state->lists().installed().first().name, QStringLiteral("new:1b"));
        // Lets the slow answer with "old:1b" arrive, about 600 ms after it was asked for. The
        // newer refresh has finished by then, so the older result must be dropped.
        QCoro::waitFor(std::move(first));
        QCOMPARE(state->lists().installed().first().name, QStringLiteral("new:1b"));
    }

    void lateLoadedAnswerAfterServerOff() {
        FakeHttpServer server;
        auto state = adopting(server);
        server.route("GET", "/api/tags", FakeHttpServer::json(200, tagsBody("a:1b")));
        server.route("GET", "/api/ps", late(psBody("a:1b"), 600));
        auto pass = state->lists().refresh();
        // Waits until the request for loaded models is on its way, so the server is switched off
        // while its answer is still pending.
        QTRY_VERIFY(std::any_of(server.requests().cbegin(), server.requests().cend(),
                                [](const auto &r) { return r.path == "/api/ps"; }));
        state->setServer(false);
        QVERIFY(state->lists().loaded().isEmpty());
        // The answer naming "a:1b" comes in here and must not refill the list that switching off
        // has emptied.
        QCoro::waitFor(std::move(pass));
        QVERIFY(state->lists().loaded().isEmpty());
    }

    // A server we did not start that goes away is shown as stopped after two silent polls.
    void adoptedServerThatStopsAnswering() {
        // Held by pointer so that the test can destroy it midway; after that nothing answers on
        // its port.
        auto server = std::make_unique<FakeHttpServer>();
        auto state = adopting(*server);
        server->route("GET", "/api/tags", FakeHttpServer::json(200, tagsBody("a:1b")));
        server->route("GET", "/api/ps", FakeHttpServer::json(200, psBody("a:1b")));
        QCoro::waitFor(state->lists().refresh());
        QCOMPARE(state->lists().loaded().size(), 1);
        server.reset();
        QCoro::waitFor(state->lists().refresh());
        QCOMPARE(state->engine().state(),
                 EngineManager::State::running()); // one miss is not enough
        // The second miss in a row turns the state to stopped and empties the loaded list.
        QCoro::waitFor(state->lists().refresh());
        QCOMPARE(state->engine().state(), EngineManager::State::stopped());
        QVERIFY(state->lists().loaded().isEmpty());
        QCOMPARE(state->lists().installed().size(), 1); // the last list stays, as after a stop
    }

    void quitHookEndsTheChild() {
        auto state = makeState();
        QTRY_COMPARE(state->engine().state(), EngineManager::State::running());
        QVERIFY(ChildProcessHolder::shared().held());
        ChildProcessHolder::shared().terminate();
        // The holder is empty as soon as terminate() returns, while the process may need a moment
        // to let go of the port, hence the wait on the next line.
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);
        QTRY_VERIFY(!Fixtures::answers(port));
        ChildProcessHolder::shared().terminate(); // empty holder: nothing happens
    }
};

VANTREL_TEST_MAIN(TestAppState)
#include "tst_appstate.moc"
