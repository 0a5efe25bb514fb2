// The system tray item: its menu follows the engine, Start and Stop act like the toolbar,
// and the main window closes to the tray only while the item is shown.
#include "TestEnv.h"

#include "Fixtures.h"
#include "StandIn.h"
#include "app/AppState.h"
#include "app/views/MainWindow.h"
#include "app/views/TrayItem.h"
#include "core/Prefs.h"
#include "core/views/Icons.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTcpServer>

#include <memory>

using Kind = EngineManager::State::Kind;

// Each test calls open to build the application state, the main window and the tray item, then
// works the menu actions and preferences and checks what follows. Many checks come straight after
// an action without waiting, so those effects must happen within the call itself.
class TestTray : public QObject {
    Q_OBJECT

    int port = 0;
    StandInKnobs knobs;
    std::unique_ptr<AppState> app;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<TrayItem> tray;

    // Builds the three objects in the order they depend on one another. The engine flag decides
    // whether an engine program is there, shown whether the preference asks for the item.
    // Preferences are written first so that the objects start out with them.
    void open(bool engine, bool shown) {
        Prefs::shared().setGuideDone(true);
        Prefs::shared().setShowTrayIcon(shown);
        app = Fixtures::viewState(port, engine);
        window = std::make_unique<MainWindow>(*app, app->engine());
        tray = std::make_unique<TrayItem>(*app, app->engine(), window.get());
        window->show();
        // Tests that close or minimise the window need it really on screen first. A failure here
        // returns from open alone; the calling test continues.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Looks the action up by object name at each call, so a test reads the menu as it is now and
    // does not depend on the displayed words.
    QAction *action(const char *name) { return Fixtures::findNamed<QAction>(tray->menu(), name); }
    QString stateLine() { return action("trayState")->text(); }

private slots:
    void init() {
        port = Fixtures::freshProfile();
        // Forces the answer to whether a tray exists, so results do not depend on the desktop the
        // tests run under.
        TrayItem::setAvailableForTesting(true);
    }

    // The tray item and the window were built on the application state, so they go before it. The
    // forced tray answer is static and would otherwise carry over into the next test.
    void cleanup() {
        tray.reset();
        window.reset();
        app.reset();
        knobs.clear();
        TrayItem::setAvailableForTesting(std::nullopt);
    }

    // Flattens the menu into words, with "-" for a separator. Start and Stop are both in the list
    // because actions() includes hidden ones; wordsForEveryState checks which of them shows.
    void menuLayout() {
        open(true, true);
        QStringList texts;
        for (QAction *a : tray->menu()->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(texts,
                 (QStringList{"Server: Stopped", "Start", "Stop", "-", "Open Window", "Quit"}));
        // The state line is there to be read, so it must not be clickable.
        QVERIFY(!action("trayState")->isEnabled());
        QVERIFY(tray->icon());
        QVERIFY(!tray->icon()->icon().isNull());
        QCOMPARE(tray->icon()->contextMenu(), tray->menu());
    }

    void wordsForEveryState_data() {
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("not installed") << false << QByteArray() << QByteArray()
                                       << int(Kind::notInstalled) << "Server: Ollama not installed";
        QTest::newRow("stopped") << true << QByteArray() << QByteArray() << int(Kind::stopped)
                                 << "Server: Stopped";
        // The engine waits 60 seconds before it listens, far longer than the 15 seconds the test
        // allows, so the state cannot move on to running during the checks.
        QTest::newRow("starting") << true << QByteArray("STANDIN_LISTEN_DELAY_MS")
                                  << QByteArray("60000") << int(Kind::starting)
                                  << "Server: Starting…";
        QTest::newRow("running") << true << QByteArray() << QByteArray() << int(Kind::running)
                                 << "Server: Running";
        // The engine starts and exits after 100 ms; the test adds exit code 1 for this row.
        QTest::newRow("failed") << true << QByteArray("STANDIN_EXIT_AFTER_MS") << QByteArray("100")
                                << int(Kind::failed) << "Server: Problem";
    }
    void wordsForEveryState() {
        QFETCH(bool, engine);
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, value);
        QFETCH(int, kind);
        QFETCH(QString, line);
        if (!knob.isEmpty())
            knobs.set(knob.constData(), value);
        if (kind == int(Kind::failed))
            knobs.set("STANDIN_EXIT_CODE", "1");
        open(engine, true);
        // Not installed and stopped are the states a new application rests in, so nothing is
        // started for them.
        if (kind != int(Kind::notInstalled) && kind != int(Kind::stopped))
            app->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(int(app->engine().state().kind), kind, 15000);
        QCOMPARE(stateLine(), line);
        // Start and Stop share one place: exactly one is visible, chosen by isOn. An engine that
        // is still starting is already on and shows Stop, as stopWhileStarting confirms.
        const bool on = app->engine().isOn();
        QCOMPARE(action("trayStart")->isVisible(), !on);
        QCOMPARE(action("trayStop")->isVisible(), on);
        // Start needs a program; Stop is always there to press.
        if (on)
            QVERIFY(action("trayStop")->isEnabled());
        else
            QCOMPARE(action("trayStart")->isEnabled(), engine);
        // Ends an engine that may still be in its long start delay before cleanup takes the
        // objects apart.
        app->engine().stop();
    }

    void startAndStopRecordTheWish() {
        knobs.set("STANDIN_PRELOADED_MODELS", "qwen3:4b");
        open(true, true);
        action("trayStart")->trigger();
        // The wish is recorded by the click itself, before the server is up, which is why this
        // check does not wait.
        QCOMPARE(Prefs::shared().serverWanted(), true);
        QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::running, 15000);
        QCOMPARE(stateLine(), QStringLiteral("Server: Running"));
        // A chat loads a model; the list then shows it until Stop empties it at once.
        QVERIFY(Fixtures::chatOnce(port, "qwen3:4b"));
        // The refresh is asynchronous; it is waited for so that the loaded model is in the list
        // before Stop is tested.
        QCoro::waitFor(app->lists().refresh());
        QVERIFY(app->lists().isLoaded("qwen3:4b"));
        action("trayStop")->trigger();
        QCOMPARE(Prefs::shared().serverWanted(), false);
        // Checked with no wait in between: the list has to be emptied by Stop itself, not by a
        // later refresh.
        QVERIFY(app->lists().loaded().isEmpty());
        QCOMPARE(app->engine().state().kind, Kind::stopped);
        QCOMPARE(stateLine(), QStringLiteral("Server: Stopped"));
    }

    void stopWhileStarting() {
        // Keeps the engine in its starting state for 1.5 seconds, long enough to press Stop in the
        // middle of it.
        knobs.set("STANDIN_LISTEN_DELAY_MS", "1500");
        open(true, true);
        action("trayStart")->trigger();
        QCOMPARE(app->engine().state().kind, Kind::starting);
        QVERIFY(action("trayStop")->isVisible());
        action("trayStop")->trigger();
        QCOMPARE(app->engine().state().kind, Kind::stopped);
        QVERIFY(app->lists().loaded().isEmpty());
        QCOMPARE(Prefs::shared().serverWanted(), false);
        QVERIFY(action("trayStart")->isVisible());
        // The cut start never comes back to life.
        QTest::qWait(2500);
        // The 2500 ms wait is longer than the 1500 ms delay, so a start that had survived Stop
        // would be listening by now. The port is asked as well, in case the state and the process
        // disagree.
        QCOMPARE(app->engine().state().kind, Kind::stopped);
        QVERIFY(!Fixtures::answers(port, 300));
    }

    // Switches the preference while the item is alive, both ways. The item must follow at once,
    // and icon() is null while it is not shown, so callers have to check it.
    void preferenceAddsAndRemovesTheItem() {
        open(true, false);
        QVERIFY(!tray->isShown());
        Prefs::shared().setShowTrayIcon(true);
        QVERIFY(tray->isShown());
        QVERIFY(tray->icon()->isVisible());
        Prefs::shared().setShowTrayIcon(false);
        QVERIFY(!tray->isShown());
        QCOMPARE(tray->icon(), nullptr);
    }

    // The icon is the symbolic one with a mark for how the server stands.
    void iconMarksTheServerState() {
        open(true, true);
        QCOMPARE(tray->trayMark(), Icons::TrayMark::stopped);
        QVERIFY(!tray->icon()->icon().isNull());
        QVERIFY(Fixtures::startServer(*app));
        QTRY_COMPARE(tray->trayMark(), Icons::TrayMark::running);
        // Keeps the drawn icon to compare with the stopped one later: the picture has to change,
        // not just the value trayMark returns.
        const QImage running = tray->icon()->icon().pixmap(22, 22).toImage();
        app->setServer(false);
        QTRY_COMPARE(tray->trayMark(), Icons::TrayMark::stopped);
        QVERIFY(tray->icon()->icon().pixmap(22, 22).toImage() != running);
        Fixtures::useServerAt(*app, TestEnv::freePort()); // nothing answers there
        QTRY_COMPARE_WITH_TIMEOUT(tray->trayMark(), Icons::TrayMark::failed, 10000);
    }

    // Started before the panel: no tray yet, so no item; it comes with the panel.
    void itemComesWithThePanel() {
        // Set before open, so the item is created while no tray exists.
        TrayItem::setAvailableForTesting(false);
        open(true, true);
        QVERIFY(!tray->isShown());
        auto *watcher = tray->findChild<QObject *>("panelWatcher");
        QVERIFY(watcher);
        // The tray must count as available before the signal goes out, or the item would look
        // again and still find none.
        TrayItem::setAvailableForTesting(true);
        // Emits the watcher's signal by hand, as if a panel had just registered its service on
        // D-Bus. No real panel is needed.
        QVERIFY(QMetaObject::invokeMethod(watcher, "serviceRegistered",
                                          Q_ARG(QString, "org.kde.StatusNotifierWatcher")));
        QTRY_VERIFY(tray->isShown());
        QSignalSpy quit(tray.get(), &TrayItem::quitRequested);
        window->close();
        QVERIFY(quit.isEmpty()); // closing now hides the window to the tray
    }

    // Without a tray the item stays away even though the preference asks for it, and closing the
    // window then has to ask for quitting, since a hidden window would be out of reach.
    void noTrayNoItem() {
        TrayItem::setAvailableForTesting(false);
        open(true, true);
        QVERIFY(!tray->isShown());
        QSignalSpy quit(tray.get(), &TrayItem::quitRequested);
        window->close();
        QVERIFY(!quit.isEmpty());
    }

    void closeWithTheItemShownKeepsRunning() {
        open(true, true);
        QSignalSpy quit(tray.get(), &TrayItem::quitRequested);
        // close() returns true because the close is accepted; the window is hidden and no quit is
        // requested.
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QVERIFY(quit.isEmpty());
        action("trayOpenWindow")->trigger();
        QVERIFY(window->isVisible());
        QVERIFY(!window->isMinimized());
        QVERIFY(quit.isEmpty());
    }

    // With the item gone, the hidden window would have no way back, so it is shown again.
    void removingTheItemBringsBackAHiddenWindow() {
        open(true, true);
        window->close();
        QVERIFY(!window->isVisible());
        Prefs::shared().setShowTrayIcon(false);
        QVERIFY(!tray->isShown());
        QVERIFY(window->isVisible());
    }

    // Differs from noTrayNoItem in the cause: here a tray exists, but the preference is off.
    void closeWithoutTheItemQuits() {
        open(true, false);
        QSignalSpy quit(tray.get(), &TrayItem::quitRequested);
        window->close();
        QVERIFY(!quit.isEmpty());
    }

    void clickShowsTheWindow() {
        open(true, true);
        window->close();
        QVERIFY(!window->isVisible());
        // Emits the icon's own signal in place of a real click on a panel.
        emit tray->icon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());
        window->showMinimized();
        emit tray->icon()->activated(QSystemTrayIcon::Trigger);
        // Restoring a minimised window goes through the window system and may take a moment, so
        // this one is retried.
        QTRY_VERIFY(!window->isMinimized());
    }

    // Checks just that the request is sent; the test process itself goes on.
    void quitAsksForTheOneQuit() {
        open(true, true);
        QSignalSpy quit(tray.get(), &TrayItem::quitRequested);
        action("trayQuit")->trigger();
        QVERIFY(!quit.isEmpty());
    }

    // A server someone else runs: its status words in the menu and the tooltip, and no Start
    // or Stop, since it is not ours to start or stop.
    void remoteServerWords_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("answers") << "stand-in" << int(Kind::running) << "Connected to 127.0.0.1";
        QTest::newRow("not there") << "nothing" << int(Kind::failed) << "Cannot reach 127.0.0.1";
        QTest::newRow("silent") << "silent" << int(Kind::starting)
                                << "Connecting to 127.0.0.1\u2026";
    }
    void remoteServerWords() {
        QFETCH(QString, server);
        QFETCH(int, kind);
        QFETCH(QString, words);
        StandIn standIn;
        // Connections to it succeed but no reply is sent, which holds the state at connecting. A
        // port with nothing behind it refuses at once and leads to failed.
        QTcpServer silent;
        int serverPort = TestEnv::freePort();
        if (server == "stand-in") {
            QVERIFY(standIn.startAndWait());
            serverPort = standIn.port();
        } else if (server == "silent") {
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            serverPort = silent.serverPort();
        }
        open(true, true);
        // Records the menu for our own engine before switching, to compare with after switching
        // back.
        const QStringList ownLines{stateLine(), action("trayStart")->isVisible() ? "start" : "",
                                   action("trayStop")->isVisible() ? "stop" : ""};
        Fixtures::useServerAt(*app, serverPort);
        QTRY_COMPARE_WITH_TIMEOUT(int(app->engine().state().kind), kind, 15000);
        QCOMPARE(stateLine(), QStringLiteral("Server: ") + words);
        QCOMPARE(tray->icon()->toolTip(), QStringLiteral("Vantrel: ") + words);
        // Both actions must be disabled as well as hidden, so that neither can be triggered in
        // another way.
        QVERIFY(!action("trayStart")->isVisible());
        QVERIFY(!action("trayStop")->isVisible());
        QVERIFY(!action("trayStart")->isEnabled());
        QVERIFY(!action("trayStop")->isEnabled());

        // Back on our own engine, the menu is as it was.
        app->engine().useOwnChild();
        // Read straight after useOwnChild, so the menu has to be restored within that call.
        const QStringList backLines{stateLine(), action("trayStart")->isVisible() ? "start" : "",
                                    action("trayStop")->isVisible() ? "stop" : ""};
        QCOMPARE(backLines, ownLines);
        QVERIFY(action("trayStart")->isEnabled());
        QCOMPARE(tray->icon()->toolTip(), QStringLiteral("Vantrel: Stopped"));
    }
};

VANTREL_TEST_MAIN(TestTray)
#include "tst_tray.moc"
