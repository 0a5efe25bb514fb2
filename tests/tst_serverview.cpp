#include "TestEnv.h"

#include "FakeHttpServer.h"
#include "Fixtures.h"
#include "StandIn.h"
#include "app/AppState.h"
#include "app/views/Screens.h"
#include "app/views/ServerToolbar.h"
#include "core/Prefs.h"
#include "core/views/StatusDot.h"
#include "core/views/Style.h"
#include "core/views/Switch.h"
#include "engine/ChildProcessHolder.h"
#include "engine/views/EngineInstallView.h"
#include "engine/views/ServerView.h"

#include <QAccessible>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTextCursor>

#include <memory>

using Kind = EngineManager::State::Kind;

namespace {

// Puts a file into the test profile and returns its full path. The folder is created on demand,
// and an existing file of the same name is replaced.
QString writeFile(const QString &name, const QByteArray &content, bool executable) {
    const QString dir = TestEnv::root() + "/files";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    // Closed before the path is handed out: this flushes the content, and Linux refuses to execute
    // a file that is still open for writing.
    f.close();
    // The execute bit is added to the permissions the file already has, so it stays readable,
    // which a shell script needs in order to run.
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// The members hold what one test works on: init() sets the port, open() builds the app state and
// the page, and cleanup() takes both down again.
class TestServerView : public QObject {
    Q_OBJECT

    int port = 0;
    StandInKnobs knobs;
    // Declared before the view, which holds a reference to it, so that the view is also the first
    // to go when this object is destroyed.
    std::unique_ptr<AppState> app;
    std::unique_ptr<ServerView> view;

    // Builds the app state on the current port and shows the page on it. With `engine` false the
    // page finds no program. The page has to be really on screen, as isVisible() is false for
    // children of a window that was not shown. QVERIFY leaves the function with a plain return,
    // hence the void return type.
    void open(bool engine) {
        app = Fixtures::viewState(port, engine);
        view = std::make_unique<ServerView>(*app, app->engine());
        view->resize(900, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // Valid once `app` is set. It does not need the page, so a test that builds just the toolbar
    // can use it too.
    EngineManager &engine() { return app->engine(); }

    // Searches below the page, so it needs open() first. Widgets of a separately built toolbar are
    // looked up through Fixtures::findNamed() with that toolbar as the root.
    template<typename T> T *find(const char *name) {
        return Fixtures::findNamed<T>(view.get(), name);
    }
    QLabel *label(const char *name) { return find<QLabel>(name); }
    QPushButton *button(const char *name) { return find<QPushButton>(name); }
    bool shown(const char *name) { return Fixtures::isShown(view.get(), name); }

    void startRunning() { QVERIFY(Fixtures::startServer(*app)); }

private slots:
    // A test that wants another port overwrites this value before calling open().
    void init() { port = Fixtures::freshProfile(); }

    // Runs after a failed test as well, so resets belong here rather than at the end of a test.
    // The view goes first because it refers to the app state.
    void cleanup() {
        view.reset();
        app.reset();
        knobs.clear();
        // Some tests switch the process-wide default to German; left in place, it would change how
        // later tests format numbers and times.
        QLocale::setDefault(QLocale::c());
    }

    void pageLayout() {
        open(true);
        QCOMPARE(label("serverTitle")->text(), QStringLiteral("Server"));
        QVERIFY(label("serverTitle")->font().bold());
        QCOMPARE(label("statusSectionTitle")->text(), QStringLiteral("Status"));
        QCOMPARE(label("engineSectionTitle")->text(), QStringLiteral("Engine (Ollama)"));
        QCOMPARE(label("networkSectionTitle")->text(), QStringLiteral("Network"));
        QCOMPARE(label("detailsSectionTitle")->text(), QStringLiteral("Details"));
        // The sections follow each other in this order down the page.
        const int status = find<QWidget>("statusSection")->y();
        const int program = find<QWidget>("engineSection")->y();
        const int network = find<QWidget>("networkSection")->y();
        const int details = find<QWidget>("detailsSection")->y();
        // y() is relative to the parent widget, so the comparison relies on the sections being
        // laid out in one common parent.
        QVERIFY(status < program && program < network && network < details);
    }

    void withoutEngine() {
        open(false);
        QCOMPARE(label("serverStateLabel")->text(), QStringLiteral("Ollama not installed"));
        QCOMPARE(find<StatusDot>("serverStateDot")->color(), Style::grey());
        QCOMPARE(find<StatusDot>("serverStateDot")->size(), QSize(12, 12));
        QVERIFY(shown("startServer"));
        // Without a program the start button stays in its place but is disabled; it is not hidden
        // the way the stop button is.
        QVERIFY(!button("startServer")->isEnabled());
        QVERIFY(!shown("stopServer"));
        QVERIFY(shown("engineNotFound"));
        QCOMPARE(label("engineNotFound")->text(),
                 QStringLiteral("Ollama was not found on this computer."));
        auto *panel = find<EngineInstallView>("engineInstallView");
        QVERIFY(panel->isVisible());
        auto *install = panel->findChild<QPushButton *>("installButton");
        QVERIFY(install->isVisible());
        QCOMPARE(install->text(), QStringLiteral("Install Ollama (about 1.5 GB)"));
        QCOMPARE(panel->findChild<QPushButton *>("chooseManually")->text(),
                 QStringLiteral("Choose Ollama manually…"));
        QVERIFY(!shown("enginePathText"));
        QVERIFY(!shown("engineButtons"));
        QVERIFY(!shown("addressRow"));
        QVERIFY(!shown("failureMessage"));
    }

    void startAndStop() {
        open(true);
        QCOMPARE(label("serverStateLabel")->text(), QStringLiteral("Stopped"));
        QVERIFY(button("startServer")->isEnabled());
        QCOMPARE(button("startServer")->text(), QStringLiteral("Start server"));
        QVERIFY(!shown("engineNotFound"));
        QCOMPARE(label("enginePathText")->text(),
                 QStringLiteral("Found at ") + TestEnv::standinPath());
        // No version is known before the first start.
        QVERIFY(!shown("engineVersionText"));
        QVERIFY(shown("engineButtons"));
        QVERIFY(!find<EngineInstallView>("engineInstallView")->isVisible());

        QTest::mouseClick(button("startServer"), Qt::LeftButton);
        QVERIFY(Prefs::shared().serverWanted());
        // The buttons change places with the click itself, before the server answers. The running
        // state is the first thing waited for.
        QVERIFY(shown("stopServer"));
        QVERIFY(!shown("startServer"));
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);
        QCOMPARE(label("serverStateLabel")->text(), QStringLiteral("Running"));
        QCOMPARE(find<StatusDot>("serverStateDot")->color(), Style::green());
        QCOMPARE(button("stopServer")->text(), QStringLiteral("Stop server"));
        QVERIFY(shown("addressRow"));
        QCOMPARE(label("addressText")->text(), QStringLiteral("http://127.0.0.1:%1").arg(port));
        QVERIFY(label("addressText")->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(label("addressNote")->text(),
                 QStringLiteral(
                     "Other tools on this computer can use this address as their Ollama URL."));
        // Hidden before the start and shown now: the version becomes known through the running
        // server.
        QVERIFY(shown("engineVersionText"));
        QCOMPARE(label("engineVersionText")->text(),
                 QStringLiteral("Version ") + engine().engineVersion());

        // Other text is put on the clipboard first, so an address left there earlier cannot make
        // the check pass.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::mouseClick(button("copyServerAddress"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("http://127.0.0.1:%1").arg(port));

        QTest::mouseClick(button("stopServer"), Qt::LeftButton);
        QVERIFY(!Prefs::shared().serverWanted());
        // No waiting here: stopping has to be complete, preference and state alike, when the click
        // returns.
        QCOMPARE(engine().state().kind, Kind::stopped);
        QVERIFY(!shown("addressRow"));
        QVERIFY(!shown("addressNote"));
        QVERIFY(shown("startServer"));
    }

    void whileStarting() {
        // The delay of 60000 ms is far longer than this test runs, so the engine is still starting
        // at each check instead of racing towards running.
        knobs.set("STANDIN_LISTEN_DELAY_MS", "60000");
        open(true);
        app->setServer(true);
        QCOMPARE(engine().state().kind, Kind::starting);
        QCOMPARE(label("serverStateLabel")->text(), QStringLiteral("Starting…"));
        QCOMPARE(find<StatusDot>("serverStateDot")->color(), Style::orange());
        QVERIFY(shown("stopServer"));
        QVERIFY(!shown("startServer"));
        // The address row is for a server that answers.
        QVERIFY(!shown("addressRow"));
        QVERIFY(!shown("addressNote"));
        // A start that has not finished can be stopped as well, and it goes straight to stopped
        // without waiting for the delay to end.
        QTest::mouseClick(button("stopServer"), Qt::LeftButton);
        QCOMPARE(engine().state().kind, Kind::stopped);
    }

    void portConflictOffersAnotherPort() {
        QTcpServer holder; // another program holds the port
        QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(TestEnv::freePort())));
        // The engine is opened on the very port the holder occupies. The holder lives to the end
        // of the test, so a second start on this port would fail again.
        port = holder.serverPort();
        open(true);
        app->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::failed, 15000);
        QCOMPARE(label("serverStateLabel")->text(), QStringLiteral("Problem"));
        QCOMPARE(find<StatusDot>("serverStateDot")->color(), Style::red());
        QVERIFY(shown("failureMessage"));
        QCOMPARE(label("failureMessage")->text(),
                 QStringLiteral("Port %1 is already used by another program.").arg(port));
        // Compared through the palette because that is where the label carries its text colour.
        QCOMPARE(label("failureMessage")->palette().color(QPalette::WindowText), Style::red());
        QVERIFY(shown("useAnotherPort"));
        QCOMPARE(button("useAnotherPort")->text(), QStringLiteral("Use another port"));
        QVERIFY(!shown("addressRow"));

        QTest::mouseClick(button("useAnotherPort"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);
        // `port` still holds the occupied number, while the engine has moved on. From here on the
        // expected texts are therefore built from engine().port().
        QVERIFY(engine().port() != port);
        QVERIFY(!shown("useAnotherPort"));
        QVERIFY(!shown("failureMessage"));
        QVERIFY(shown("addressRow"));
        QCOMPARE(label("addressText")->text(),
                 QStringLiteral("http://127.0.0.1:%1").arg(engine().port()));
        QVERIFY(label("shareNote")
                    ->text()
                    .contains(QStringLiteral("0.0.0.0:%1)").arg(engine().port())));
    }

    void failureWithoutPortConflict() {
        knobs.set("STANDIN_EXIT_AFTER_MS", "0");
        knobs.set("STANDIN_EXIT_CODE", "2");
        knobs.set("STANDIN_EXIT_MESSAGE", "panic: the model runner broke");
        open(true);
        app->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::failed, 15000);
        QVERIFY(!engine().portConflict());
        QVERIFY(shown("failureMessage"));
        // Compared with the engine's own text for this screen, so the test pins where the sentence
        // comes from. The literal wording is checked in failureSaysDetailsBelow().
        QCOMPARE(label("failureMessage")->text(),
                 engine().state().text(EngineManager::State::Place::serverScreen));
        QVERIFY(!shown("useAnotherPort"));
        // The engine's own words are in the Details area.
        QTRY_VERIFY(
            find<QPlainTextEdit>("logView")->toPlainText().contains("the model runner broke"));
    }

    void shareConfirmation_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("shared");
        QTest::newRow("share") << "confirmShare" << true;
        QTest::newRow("cancel") << "cancelShare" << false;
        // An empty answer stands for pressing Escape instead of clicking a named button; it has to
        // end the same way as Cancel.
        QTest::newRow("escape") << "" << false;
    }

    // Clicks the switch, checks the question while it is open, gives the answer, and then expects
    // engine, preference and switch to agree on it.
    void shareConfirmation() {
        QFETCH(QString, answer);
        QFETCH(bool, shared);
        open(true);
        auto *sw = find<Switch>("shareSwitch");
        QCOMPARE(sw->text(), QStringLiteral("Share on my network"));
        QVERIFY(!sw->isChecked());

        QTest::mouseClick(sw, Qt::LeftButton);
        // Asking first: nothing changes until the answer.
        QVERIFY(view->confirmingShare());
        // A QPointer because the box may be deleted when it closes; the pointer then turns null
        // instead of dangling.
        QPointer<QMessageBox> box = view->shareConfirmation();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        // Either form of modality will do, as long as the page cannot be used behind the question.
        QVERIFY(box->isModal() || box->windowModality() != Qt::NonModal);
        QCOMPARE(box->text(), QStringLiteral("Share on your network?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Anyone on your network could use this server and your "
                                "models, with no password."));
        auto *share = box->findChild<QPushButton *>("confirmShare");
        auto *cancel = box->findChild<QPushButton *>("cancelShare");
        QCOMPARE(share->text(), QStringLiteral("Share"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(box->buttonRole(share), QMessageBox::DestructiveRole);
        QCOMPARE(box->buttonRole(cancel), QMessageBox::RejectRole);
        // Escape is tied to Cancel, so dismissing the question can never count as consent.
        QCOMPARE(box->escapeButton(), cancel);
        // A click would normally check the switch at once. It has to stay off while the question
        // is open, or it would show sharing that is not in effect.
        QVERIFY(!sw->isChecked());
        QVERIFY(!engine().shareOnNetwork());

        if (answer.isEmpty())
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::mouseClick(box->findChild<QPushButton *>(answer), Qt::LeftButton);
        // Hidden and deleted both count as closed. The null test has to come first, since a
        // deleted box must not be asked for its visibility.
        QTRY_VERIFY(!box || !box->isVisible());
        QVERIFY(!view->confirmingShare());
        QCOMPARE(engine().shareOnNetwork(), shared);
        QCOMPARE(Prefs::shared().shareOnNetwork(), shared);
        QCOMPARE(sw->isChecked(), shared);
        // The server was off, so nothing was started.
        QCOMPARE(engine().state().kind, Kind::stopped);
    }

    // A screen reader's toggle is a click: it asks first, like the mouse.
    void screenReaderToggleAsksToShare() {
        open(true);
        auto *sw = find<Switch>("shareSwitch");
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(sw);
        QVERIFY(iface && iface->actionInterface());
        QAccessibleActionInterface *actions = iface->actionInterface();
        // A screen reader offers what this list names, so the toggle has to be announced and not
        // merely work when called.
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Share on my network"));
        QVERIFY(iface->state().checkable);
        QVERIFY(!iface->state().checked);

        actions->doAction(QAccessibleActionInterface::toggleAction());
        // Waited for, because an accessibility action need not have taken effect when doAction()
        // returns.
        QTRY_VERIFY(view->confirmingShare());
        QPointer<QMessageBox> box = view->shareConfirmation();
        QVERIFY(box && box->isVisible());
        QVERIFY(!sw->isChecked());
        QVERIFY(!engine().shareOnNetwork());

        QTest::mouseClick(box->findChild<QPushButton *>("confirmShare"), Qt::LeftButton);
        QTRY_VERIFY(!box || !box->isVisible());
        QVERIFY(engine().shareOnNetwork());
        QVERIFY(sw->isChecked());
        // The interface obtained at the start is asked again, so it has to report the current
        // state of the switch and not the one it was created with.
        QVERIFY(iface->state().checked);

        // Off needs no question.
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_VERIFY(!engine().shareOnNetwork());
        QVERIFY(!view->confirmingShare());
        QVERIFY(!sw->isChecked());
    }

    // The toolbar's switch started and stopped nothing when a screen reader toggled it.
    void screenReaderTogglesTheServer_data() {
        // The action's name is the data: screen readers may use either toggle or press on a
        // switch, and both have to work the server.
        QTest::addColumn<QString>("action");
        QTest::newRow("toggle") << QAccessibleActionInterface::toggleAction();
        QTest::newRow("press") << QAccessibleActionInterface::pressAction();
    }
    void screenReaderTogglesTheServer() {
        QFETCH(QString, action);
        // No page is opened here, so `view` stays null and the helpers that search it cannot be
        // used; the switch is looked up in the toolbar.
        app = Fixtures::viewState(port, true);
        // A local made after `app`, so it is destroyed when the test returns, before cleanup()
        // releases the app state it refers to.
        ServerToolbar toolbar(*app, app->engine());
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        auto *sw = Fixtures::findNamed<Switch>(&toolbar, "serverSwitch");
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(sw);
        QVERIFY(iface && iface->actionInterface());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Local server"));

        iface->actionInterface()->doAction(action);
        QTRY_VERIFY(Prefs::shared().serverWanted());
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);
        QVERIFY(sw->isChecked());

        // The same action a second time has to turn the server off again, which shows that it
        // toggles rather than just switches on.
        iface->actionInterface()->doAction(action);
        QTRY_VERIFY(!Prefs::shared().serverWanted());
        QCOMPARE(engine().state().kind, Kind::stopped);
        QVERIFY(!sw->isChecked());
    }

    void shareOffWhileStoppedChangesOnlySetting() {
        // Stored before open(), so the page comes up with the switch already on and the click
        // below turns it off.
        Prefs::shared().setShareOnNetwork(true);
        open(true);
        auto *sw = find<Switch>("shareSwitch");
        QVERIFY(sw->isChecked());
        QSignalSpy states(&engine(), &EngineManager::stateChanged);
        QTest::mouseClick(sw, Qt::LeftButton);
        QVERIFY(!view->confirmingShare());
        QVERIFY(!engine().shareOnNetwork());
        QVERIFY(!Prefs::shared().shareOnNetwork());
        QVERIFY(!sw->isChecked());
        // A restart pauses before it starts again, so a count taken right after the click would be
        // 0 even if a restart were on its way. The wait gives it time to show.
        QTest::qWait(1200);
        QCOMPARE(states.size(), 0);
        QCOMPARE(engine().state().kind, Kind::stopped);
    }

    void shareOffWhileRunningRestarts() {
        open(true);
        startRunning();
        // Remembered to show at the end that the stop inside a restart is not recorded as the user
        // wanting the server off.
        const bool wanted = Prefs::shared().serverWanted();
        // Sharing is turned on behind the server's back (no restart), so the running
        // server still listens on 127.0.0.1 only.
        engine().setShareOnNetwork(true);
        auto *sw = find<Switch>("shareSwitch");
        QVERIFY(sw->isChecked());
        // Declared before `watching`, so it is destroyed after it: the connection is gone before
        // the list its lambda writes to.
        QList<Kind> seen;
        QObject watching; // ends the connection with this function
        EngineManager *e = &engine();
        connect(e, &EngineManager::stateChanged, &watching,
                [&seen, e] { seen << e->state().kind; });
        QTest::mouseClick(sw, Qt::LeftButton);
        QVERIFY(!engine().shareOnNetwork());
        // The stop half of the restart happens within the click; the start half follows later and
        // is waited for.
        QCOMPARE(engine().state().kind, Kind::stopped);
        // Failed ends the wait too, so a restart that goes wrong reports the engine's message on
        // the next line instead of running into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(
            engine().state().kind == Kind::running || engine().state().kind == Kind::failed, 15000);
        QVERIFY2(engine().state().kind == Kind::running, qPrintable(engine().state().message));
        // The recorded order tells a restart from a server that simply kept running: stopped comes
        // first, and starting is passed on the way back.
        QCOMPARE(seen.first(), Kind::stopped);
        QVERIFY(seen.contains(Kind::starting));
        QCOMPARE(Prefs::shared().serverWanted(), wanted);
    }

    // The restart after a sharing change pauses before it starts again; a stop in that
    // pause is what the user wants last, so the restart must not undo it.
    void stopDuringSharingRestartStands() {
        open(true);
        engine().setTiming({40, std::chrono::milliseconds(100), std::chrono::milliseconds(200)});
        startRunning();
        engine().setShareOnNetwork(true);
        QTest::mouseClick(find<Switch>("shareSwitch"), Qt::LeftButton);
        // Proves that the test is inside the pause: the server is down and the restart has not
        // begun. The stop below has to arrive in this window.
        QCOMPARE(engine().state().kind, Kind::stopped);
        app->setServer(false); // "Stop server" from any window, during the pause
        // Made after the stop, so it records just what comes later; a restart that was not called
        // off would show here as a change to starting.
        QSignalSpy states(&engine(), &EngineManager::stateChanged);
        QTest::qWait(1000); // well past the pause
        QCOMPARE(states.size(), 0);
        QCOMPARE(engine().state().kind, Kind::stopped);
        // Checked apart from the state, as a process could have been launched without the state
        // saying so.
        QCOMPARE(ChildProcessHolder::shared().held(), std::nullopt);
        QVERIFY(!Prefs::shared().serverWanted());
    }

    void shareNoteNamesPort_data() {
        QTest::addColumn<int>("chosen");
        // Both ports have five digits, enough for a locale that groups thousands to put a
        // separator into them.
        QTest::newRow("default") << 11435;
        QTest::newRow("five digits") << 12345;
    }

    void shareNoteNamesPort() {
        QFETCH(int, chosen);
        // German writes 12345 as "12.345" when digits are grouped. The port has to appear without
        // the dot, so it must not pass through the locale's number format.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        open(true);
        // Set after the page is open, so the note has to follow the change and not just be right
        // when it is built.
        engine().setPort(chosen);
        QCOMPARE(label("shareNote")->text(),
                 QStringLiteral("Off by default. When on, the server listens on all network "
                                "interfaces (0.0.0.0:%1) and anyone on your network could use it.")
                     .arg(QString::number(chosen)));
        // With sharing on, the address still names the loopback.
        engine().setShareOnNetwork(true);
        QCOMPARE(label("addressText")->text(), QStringLiteral("http://127.0.0.1:%1").arg(chosen));
    }

    void logShowsNewestLines_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("first");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("ten") << 10 << 1;
        QTest::newRow("forty") << 40 << 1;
        QTest::newRow("forty-one") << 41 << 2;
        QTest::newRow("eighty") << 80 << 41;
        QTest::newRow("more than kept") << 100 << 61;
    }

    void logShowsNewestLines() {
        QFETCH(int, count);
        QFETCH(int, first);
        open(true);
        QString chunk;
        for (int i = 1; i <= count; ++i)
            chunk += QStringLiteral("line %1\n").arg(i);
        // All lines arrive in one piece, so the engine has to split them. The final line break
        // must not leave an empty line at the end. With a count of 0 the piece is empty and must
        // not count as output.
        engine().appendLog(chunk);
        auto *log = find<QPlainTextEdit>("logView");
        // Without lines the placeholder takes the place of the log, so there is no text to compare
        // and the row ends here.
        if (count == 0) {
            QVERIFY(shown("noOutput"));
            QCOMPARE(label("noOutput")->text(), QStringLiteral("No output yet."));
            QVERIFY(!log->isVisible());
            return;
        }
        QVERIFY(!shown("noOutput"));
        QVERIFY(log->isVisible());
        QCOMPARE(log->height(), 160);
        QVERIFY(log->isReadOnly());
        QStringList expected;
        for (int i = first; i <= count; ++i)
            expected << QStringLiteral("line %1").arg(i);
        QCOMPARE(log->toPlainText(), expected.join('\n'));
    }

    void logFollowsEngine() {
        knobs.set("STANDIN_STARTUP_LINES", "80");
        open(true);
        startRunning();
        auto *log = find<QPlainTextEdit>("logView");
        // The count is checked first because the next comparison rests on it: dropping 40 of 80
        // lines leaves the newest 40, which is what the view shows.
        const QStringList lines = engine().logLines();
        QCOMPARE(lines.size(), 80);
        QCOMPARE(log->toPlainText(), lines.mid(40).join('\n'));
    }

    // The chosen file is a script that answers with a version sentence and exits normally, which
    // is enough to be taken on as the engine.
    void chooseAnotherAdoptsProgram() {
        open(true);
        const QString other =
            writeFile("other-ollama", "#!/bin/sh\necho 'ollama version is 9.9.9'\n", true);
        QVERIFY(shown("engineButtons"));
        QCOMPARE(button("chooseAnother")->text(), QStringLiteral("Choose another…"));

        // Set up before the click, because it has to be ready when the dialog appears. It picks
        // the file and confirms with Return, as a user would.
        Fixtures::FileDialogAnswer answer([&](QFileDialog *d) {
            Fixtures::pick(d, other);
            QTest::keyClick(d, Qt::Key_Return);
        });
        QTest::mouseClick(button("chooseAnother"), Qt::LeftButton);
        QTRY_VERIFY(answer.seen);
        QCOMPARE(answer.title, QStringLiteral("Choose the ollama program"));
        QCOMPARE(answer.mode, QFileDialog::ExistingFile);
        // Waited for, since the program is taken on some time after the dialog closes and not as
        // part of the click.
        QTRY_COMPARE(engine().enginePath().value_or(QString()), other);
        QCOMPARE(label("enginePathText")->text(), QStringLiteral("Found at ") + other);
        // The number is taken out of the script's output: "ollama version is 9.9.9" becomes
        // "Version 9.9.9".
        QTRY_COMPARE(label("engineVersionText")->text(), QStringLiteral("Version 9.9.9"));
        QCOMPARE(Prefs::shared().manualEnginePath(), other);
    }

    void chooseAnotherCancelled() {
        open(true);
        const auto before = engine().enginePath();
        QSignalSpy errors(&engine(), &EngineManager::installErrorChanged);
        Fixtures::FileDialogAnswer answer([](QFileDialog *d) { d->reject(); });
        QTest::mouseClick(button("chooseAnother"), Qt::LeftButton);
        QTRY_VERIFY(answer.seen);
        // Gives a late error or change of path time to appear, as the checks below expect that
        // nothing happens.
        QTest::qWait(100);
        QCOMPARE(engine().enginePath(), before);
        QCOMPARE(errors.size(), 0);
        QVERIFY(!shown("engineInstallError"));
    }

    // The script prints a reason and exits with 3. The page has to quote that reason in its
    // message and keep the engine it had.
    void chooseAnotherThatDoesNotRun() {
        open(true);
        const QString broken = writeFile(
            "broken-ollama", "#!/bin/sh\necho 'cannot open shared object'\nexit 3\n", true);
        Fixtures::FileDialogAnswer answer([&](QFileDialog *d) {
            Fixtures::pick(d, broken);
            QTest::keyClick(d, Qt::Key_Return);
        });
        QTest::mouseClick(button("chooseAnother"), Qt::LeftButton);
        QTRY_VERIFY(shown("engineInstallError"));
        QCOMPARE(label("engineInstallError")->text(),
                 QStringLiteral("The program was found but does not run (cannot open shared "
                                "object)."));
        QCOMPARE(label("engineInstallError")->palette().color(QPalette::WindowText), Style::red());
        // The program found earlier stays in use; a choice that fails its trial run does not
        // replace it.
        QCOMPARE(engine().enginePath().value_or(QString()), TestEnv::standinPath());
    }

    void reinstallShowsPanelThenError() {
        FakeHttpServer github;
        // Prepared before the page is opened, so the lookup started by the reinstall button goes
        // to the local server.
        Fixtures::silentReleases(github);
        open(true);
        QCOMPARE(button("reinstallEngine")->text(), QStringLiteral("Reinstall the latest Ollama"));
        QTest::mouseClick(button("reinstallEngine"), Qt::LeftButton);
        // True directly after the click: the page changes to the progress panel at once and does
        // not wait for an answer to the lookup.
        QVERIFY(engine().isInstalling());
        auto *panel = find<EngineInstallView>("engineInstallView");
        QVERIFY(panel->isVisible());
        QVERIFY(!shown("engineButtons"));
        QVERIFY(panel->findChild<QProgressBar *>("installProgress")->isVisible());
        QCOMPARE(panel->findChild<QLabel *>("installText")->text(),
                 QStringLiteral("Looking up the latest Ollama…"));
        // The panel is the one used when no program is found; during an installation it shows
        // progress and a cancel button in place of the install button.
        QVERIFY(!panel->findChild<QPushButton *>("installButton")->isVisible());

        QTest::mouseClick(panel->findChild<QPushButton *>("cancelInstall"), Qt::LeftButton);
        QTRY_VERIFY(!engine().isInstalling());
        // Since a program is still there, the panel disappears after the cancel and the normal
        // buttons return. The outcome is therefore shown on the page itself, in its error label.
        QVERIFY(!panel->isVisible());
        QVERIFY(shown("engineButtons"));
        QTRY_VERIFY(shown("engineInstallError"));
        QCOMPARE(label("engineInstallError")->text(), QStringLiteral("Installation cancelled."));
    }

    // The log can be read, selected and copied, whole or in part.
    void logCanBeCopied() {
        open(true);
        QStringList all;
        for (int i = 1; i <= 60; ++i)
            all << QStringLiteral("engine line %1").arg(i);
        // With 60 lines the log holds 20 more than the view shows, so copying everything and
        // copying what is in view give different results.
        engine().appendLog(all.join('\n') + '\n');
        auto *log = find<QPlainTextEdit>("logView");
        QVERIFY(log->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(log->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QVERIFY(log->focusPolicy() & Qt::TabFocus);
        auto *copy = button("copyLog");
        QVERIFY(copy && copy->isVisible());
        QCOMPARE(copy->text(), QStringLiteral("Copy log"));
        QCOMPARE(copy->accessibleName(), QStringLiteral("Copy log"));
        QVERIFY(copy->focusPolicy() & Qt::TabFocus);
        // Focus shows: the button is drawn differently with focus than without.
        view->activateWindow();
        // Keyboard focus goes to the active window; without this wait hasFocus() below could stay
        // false however the Tab key behaves.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        log->setFocus();
        // Taken while the log has the focus, as the picture to compare with once the button has
        // it.
        const QImage unfocused = copy->grab().toImage();
        // Tab from the log reaches the button, which then shows its focus.
        QTest::keyClick(log, Qt::Key_Tab);
        QTRY_VERIFY(copy->hasFocus());
        QVERIFY(copy->grab().toImage() != unfocused);

        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(copy, Qt::LeftButton);
        // Every kept line, not only those in view.
        QCOMPARE(QGuiApplication::clipboard()->text(), engine().logLines().join('\n'));
        QCOMPARE(engine().logLines(), all);

        // A part selected in the view copies with the usual keys.
        QGuiApplication::clipboard()->clear();
        log->setFocus();
        QTextCursor cursor = log->textCursor();
        cursor.movePosition(QTextCursor::Start);
        // KeepAnchor leaves the start of the selection in place while the cursor moves on, so
        // exactly the first line is selected, without its line break.
        cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        // textCursor() returns a copy, so the selection takes effect in the view only when the
        // cursor is set back.
        log->setTextCursor(cursor);
        QTest::keySequence(log, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("engine line 21"));
    }

    void copyLogHiddenWithoutOutput() {
        open(true);
        QVERIFY(shown("noOutput"));
        QVERIFY(!shown("copyLog"));
    }

    // On the Server screen the details are right below the failure.
    void failureSaysDetailsBelow() {
        // The same early exit as in failureWithoutPortConflict() but with no message set, which
        // leads to the general sentence checked here.
        knobs.set("STANDIN_EXIT_AFTER_MS", "0");
        knobs.set("STANDIN_EXIT_CODE", "2");
        open(true);
        app->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::failed, 15000);
        QCOMPARE(label("failureMessage")->text(),
                 QStringLiteral("The engine stopped unexpectedly. See the details below."));
        QTRY_VERIFY(
            find<QPlainTextEdit>("logView")->toPlainText().endsWith("Engine exited with code 2."));
    }

    // A server someone else runs, as the status words say it on the screen and in the
    // toolbar: answering, not there, and one that takes the connection but never answers.
    void remoteStatusTexts_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("kind");
        // The same words are expected in four places: the page's label, its dot's accessible name,
        // the toolbar's label and the toolbar dot's tooltip.
        QTest::addColumn<QString>("words");
        QTest::newRow("answers") << "stand-in" << int(Kind::running) << "Connected to 127.0.0.1";
        QTest::newRow("not there") << "nothing" << int(Kind::failed) << "Cannot reach 127.0.0.1";
        QTest::newRow("silent") << "silent" << int(Kind::starting)
                                << "Connecting to 127.0.0.1\u2026";
    }
    // Prepares one of the three servers, points the app at its port and waits for the state that
    // belongs to it. The servers are locals of the test, so they stay up through all checks.
    void remoteStatusTexts() {
        QFETCH(QString, server);
        QFETCH(int, kind);
        QFETCH(QString, words);
        StandIn standIn;
        QTcpServer silent;
        int serverPort = 0;
        if (server == "stand-in") {
            QVERIFY(standIn.startAndWait());
            serverPort = standIn.port();
        } else if (server == "silent") {
            // The system completes connections for a listening socket by itself, so the client
            // gets through although nobody reads the request. The engine therefore stays at
            // connecting.
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            serverPort = silent.serverPort();
        } else {
            serverPort = TestEnv::freePort();
        }
        open(true);
        ServerToolbar toolbar(*app, engine());
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        // Done after page and toolbar are built, so both have to change over from our own engine
        // while they are shown.
        Fixtures::useServerAt(*app, serverPort);
        QTRY_COMPARE_WITH_TIMEOUT(int(engine().state().kind), kind, 15000);
        QCOMPARE(label("serverStateLabel")->text(), words);
        QCOMPARE(find<StatusDot>("serverStateDot")->accessibleName(), words);
        auto *status = Fixtures::findNamed<QLabel>(&toolbar, "serverStatus");
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), words);
        QCOMPARE(Fixtures::findNamed<StatusDot>(&toolbar, "statusDot")->toolTip(), words);
        // Nothing to switch on or off: someone else runs it.
        QVERIFY(!Fixtures::findNamed<Switch>(&toolbar, "serverSwitch")->isVisible());
        QCOMPARE(Fixtures::findNamed<QLabel>(&toolbar, "serverAddress")->text(),
                 QStringLiteral("http://127.0.0.1:%1").arg(serverPort));
        // A failure's own sentence shows when it says more than the status words.
        QVERIFY(!shown("failureMessage"));
        if (kind == int(Kind::failed)) {
            // The standard message is the status words plus a full stop, "Cannot reach
            // 127.0.0.1.", so showing it under the status would merely repeat it. That is why the
            // failure label is still hidden here.
            QCOMPARE(engine().state().message, words + QLatin1Char('.'));
            // Reports a failure with a different sentence directly to the engine; this one adds
            // something to the status words, so the label has to appear.
            engine().serverUnreachable(QStringLiteral("The server refused the token."));
            QVERIFY(shown("failureMessage"));
            QCOMPARE(label("failureMessage")->text(),
                     QStringLiteral("The server refused the token."));
        }
    }

    // Which parts of the screen show for our own engine (stopped) and for a server
    // someone else runs (connected); switching back shows exactly what was there before.
    void controlsPerMode_data() {
        QTest::addColumn<QByteArray>("name");
        // Expected visibility with our own engine stopped. The stop button and the address are
        // therefore false here, though they do show while it runs.
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("remote");
        QTest::newRow("start") << QByteArray("startServer") << true << false;
        QTest::newRow("stop") << QByteArray("stopServer") << false << false;
        QTest::newRow("engine section") << QByteArray("engineSection") << true << false;
        QTest::newRow("engine buttons") << QByteArray("engineButtons") << true << false;
        QTest::newRow("reinstall") << QByteArray("reinstallEngine") << true << false;
        QTest::newRow("choose another") << QByteArray("chooseAnother") << true << false;
        QTest::newRow("network section") << QByteArray("networkSection") << true << false;
        QTest::newRow("share") << QByteArray("shareSwitch") << true << false;
        // False in both columns: the button belongs to a port conflict, and there is none in this
        // test.
        QTest::newRow("another port") << QByteArray("useAnotherPort") << false << false;
        QTest::newRow("address") << QByteArray("addressRow") << false << true;
        QTest::newRow("copy address") << QByteArray("copyServerAddress") << false << true;
        QTest::newRow("address note") << QByteArray("addressNote") << false << true;
        QTest::newRow("someone else") << QByteArray("remoteNote") << false << true;
        QTest::newRow("version") << QByteArray("remoteVersion") << false << true;
        QTest::newRow("last answer") << QByteArray("lastAnswer") << false << true;
        QTest::newRow("in memory") << QByteArray("loadedModels") << false << true;
        QTest::newRow("no output") << QByteArray("noOutput") << true << true;
        // False in both columns: our own engine has written nothing yet, and the log of a remote
        // server is not available here. The placeholder above is true in both for the same reason.
        QTest::newRow("log") << QByteArray("logView") << false << false;
        QTest::newRow("details") << QByteArray("detailsSection") << true << true;
    }
    void controlsPerMode() {
        QFETCH(QByteArray, name);
        QFETCH(bool, own);
        QFETCH(bool, remote);
        StandIn standIn;
        QVERIFY(standIn.startAndWait());
        open(true);
        // Looked up once and used through both switches, so the page has to show and hide its
        // widgets, not build new ones.
        auto *widget = find<QWidget>(name.constData());
        QVERIFY(widget);
        // isVisible() is also false when a parent is hidden, so a row can be satisfied by hiding
        // the section around the widget.
        QCOMPARE(widget->isVisible(), own);

        QSignalSpy changed(&engine(), &EngineManager::remoteChanged);
        Fixtures::useServerAt(*app, standIn.port());
        QCOMPARE(changed.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);
        QCOMPARE(widget->isVisible(), remote);

        // Back to our own engine, which was not running before and must not be started by the
        // switch. The change is complete on return, so nothing is waited for.
        engine().useOwnChild();
        QCOMPARE(engine().state().kind, Kind::stopped);
        QCOMPARE(widget->isVisible(), own);
    }

    void remoteServerTexts() {
        // Set before the page is built. The time of the last answer is expected in the format of
        // this locale, so the page must not use a format of its own.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        StandIn standIn;
        QVERIFY(standIn.startAndWait());
        open(true);
        // Our own texts are noted before the switch, so that the end of the test can require
        // exactly the same ones again.
        const QString ownNote = label("addressNote")->text();
        const QString ownLog = label("noOutput")->text();
        QCOMPARE(ownLog, QStringLiteral("No output yet."));
        Fixtures::useServerAt(*app, standIn.port());
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);

        QCOMPARE(label("remoteNote")->text(),
                 QStringLiteral("This server is run by someone else."));
        QCOMPARE(label("noOutput")->text(), QStringLiteral("The log is on the server."));
        // The address is for reading, selecting and copying.
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(standIn.port());
        QCOMPARE(label("addressText")->text(), address);
        QVERIFY(label("addressText")->textInteractionFlags() & Qt::TextSelectableByMouse);
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::mouseClick(button("copyServerAddress"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), address);
        // The note for our own engine speaks of tools on this computer, which would be wrong for a
        // server that runs elsewhere.
        QVERIFY(!label("addressNote")->text().contains(QStringLiteral("this computer")));
        // The server's own version, and its last answer in this locale's time format.
        QVERIFY(!engine().engineVersion().isEmpty());
        QCOMPARE(label("remoteVersion")->text(),
                 QStringLiteral("Ollama ") + engine().engineVersion());
        // A lambda because the expected text has to be worked out again after the last answer has
        // moved on.
        const auto answeredText = [&] {
            return QStringLiteral("Last answer at ") +
                   QLocale().toString(engine().lastAnswer().time(), QLocale::ShortFormat);
        };
        QCOMPARE(label("lastAnswer")->text(), answeredText());

        // Each answer moves it on.
        QSignalSpy answered(&engine(), &EngineManager::lastAnswerChanged);
        const QDateTime before = engine().lastAnswer();
        // Reports an answer directly, so the test does not depend on when the next request happens
        // to be made.
        engine().serverAnswered();
        QCOMPARE(answered.size(), 1);
        // Equal is allowed, as both answers may carry the same time; the signal count above is
        // what proves the update.
        QVERIFY(engine().lastAnswer() >= before);
        QCOMPARE(label("lastAnswer")->text(), answeredText());

        // Back on our own engine: its texts again.
        engine().useOwnChild();
        QCOMPARE(label("serverStateLabel")->text(), QStringLiteral("Stopped"));
        QCOMPARE(label("noOutput")->text(), ownLog);
        QCOMPARE(label("addressNote")->text(), ownNote);
        // `port` is the one our own engine was opened with, so this shows that the server's
        // address was dropped along with its texts.
        QCOMPARE(label("addressText")->text(), QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    // The log of our own engine is not shown as the server's.
    void remoteHidesOwnLog() {
        StandIn standIn;
        QVERIFY(standIn.startAndWait());
        open(true);
        startRunning();
        // The log has to be on screen before the switch; otherwise finding it hidden afterwards
        // would prove nothing.
        QTRY_VERIFY(shown("logView"));
        Fixtures::useServerAt(*app, standIn.port());
        QVERIFY(!shown("logView"));
        QVERIFY(!shown("copyLog"));
        QVERIFY(shown("noOutput"));
        // Late output from our own engine may still arrive after the switch. It must not bring the
        // log back while the page is about another server.
        engine().appendLog(QStringLiteral("a line\n"));
        QVERIFY(!shown("logView"));
    }

    // What the server has in memory, as the lists' poll finds it.
    void remoteLoadedModels() {
        StandIn standIn(0,
                        {{QStringLiteral("STANDIN_PRELOADED_MODELS"), QStringLiteral("qwen3:4b")}});
        QVERIFY(standIn.startAndWait());
        app = Fixtures::viewState(port, true);
        // The page comes from the app's own factory this time instead of being constructed
        // directly; the unique_ptr takes ownership of the pointer it returns.
        view.reset(Screens::server(*app, engine()));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        Fixtures::useServerAt(*app, standIn.port());
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);
        // The refresh is run by hand and waited for, so the test need not sit out the interval of
        // the regular poll.
        QCoro::waitFor(app->lists().refresh());
        QVERIFY(shown("loadedModels"));
        // The first refresh finds nothing loaded, and the label says so rather than staying empty
        // or hidden.
        QCOMPARE(label("loadedModels")->text(), QStringLiteral("No model in memory."));
        // The chat goes straight to the server, past the app, so the page can learn of the loaded
        // model only through the next refresh.
        QVERIFY(Fixtures::chatOnce(standIn.port(), QStringLiteral("qwen3:4b")));
        QCoro::waitFor(app->lists().refresh());
        QCOMPARE(label("loadedModels")->text(), QStringLiteral("In memory: qwen3:4b"));
        engine().useOwnChild();
        // What a remote server holds in memory is of no concern to our own engine, so the label
        // goes with the switch back and needs no further refresh.
        QVERIFY(!shown("loadedModels"));
    }
};

VANTREL_TEST_MAIN(TestServerView)
#include "tst_serverview.moc"
