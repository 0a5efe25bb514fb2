/*
 * Drives the engine banner, the install panel, the model details dialog and the notice row as real
 * widgets and checks their texts, their visibility and the engine state behind them. init()
 * supplies a new profile and port, a test then builds its AppState, puts a widget on top of it and
 * reads the child widgets by object name. Servers on the loopback address play the engine, the
 * release lookup or a scripted API. Results that come from a process or the network are polled
 * with the QTRY macros, while plain checks after a click demand that the change is already there.
 * The widgets work on the engine inside the AppState, so the state must be built first and
 * destroyed last.
 */
#include "TestEnv.h"

#include "FakeHttpServer.h"
#include "Fixtures.h"
#include "StandIn.h"
#include "app/AppState.h"
#include "app/views/BannerRow.h"
#include "app/views/Screens.h"
#include "core/Prefs.h"
#include "core/views/Card.h"
#include "core/views/Style.h"
#include "engine/views/EngineBanner.h"
#include "engine/views/EngineInstallView.h"
#include "library/views/ModelDetailsView.h"
#include "library/views/ModelsView.h"

#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>

#include <memory>

using Kind = EngineManager::State::Kind;

namespace {

// Builds the JSON body of a complete /api/show answer, which a test bends through extra: a null
// value removes the key, another value replaces it or adds it. So {"model_info", Null} yields an
// answer without model_info, while {"capabilities", []} keeps the key with an empty list.
QByteArray showAnswer(const QJsonObject &extra = {}) {
    QJsonObject o{{"license", "MIT"},
                  {"parameters", "temperature 0.7\ntop_p 0.9"},
                  {"details", QJsonObject{{"family", "llama"},
                                          {"parameter_size", "3.2B"},
                                          {"quantization_level", "Q4_K_M"}}},
                  {"model_info", QJsonObject{{"llama.context_length", 131072}}},
                  {"capabilities", QJsonArray{"completion", "tools"}}};
    // Null stands for removal here, so this helper cannot produce a key whose value is a literal
    // JSON null.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().isNull())
            o.remove(it.key());
        else
            o.insert(it.key(), it.value());
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test runs all the slots on one object, so the members outlive a single test. init() and
// cleanup() run around each test function, and around each row of those with data.
class TestPanels : public QObject {
    Q_OBJECT

    int port = 0;
    StandInKnobs knobs;
    std::unique_ptr<AppState> app;
    // Declared after app, because members are destroyed in reverse order and the widget has to go
    // before the state it works on.
    std::unique_ptr<QWidget> shownWidget;

    // With engine false the state begins as notInstalled, with true as stopped and ready to start.
    // It reads the port that init() chose, and it must come before the widget, which would
    // otherwise be left with a destroyed state.
    void makeState(bool engine) { app = Fixtures::viewState(port, engine); }

    // Takes ownership of the widget, so callers pass a fresh new and keep only a borrowed pointer,
    // valid until cleanup() or the next call. The fixed size gives the layout room before a test
    // looks at heights and positions.
    template<typename W> W *show(W *widget) {
        shownWidget.reset(widget);
        widget->resize(800, 500);
        widget->show();
        // A window that is not exposed only leaves a warning. The checks rest on isVisible(),
        // which is true after show() even where the platform never reports an exposure.
        if (!QTest::qWaitForWindowExposed(widget))
            qWarning("not exposed");
        return widget;
    }

    // Dereferences app, so it may be called only after the state was built.
    EngineManager &engine() { return app->engine(); }

    // Searches below the widget given to show(). The details dialogs are not stored there, which
    // is why their tests call findChild() on the dialog itself.
    template<typename T> T *find(const char *name) {
        return Fixtures::findNamed<T>(shownWidget.get(), name);
    }
    bool shown(const char *name) { return Fixtures::isShown(shownWidget.get(), name); }
    // Uses the label without a null check, so the name must belong to a label that exists, hidden
    // or not.
    QString text(const char *name) { return find<QLabel>(name)->text(); }

    // A details dialog against a scripted /api/show answer.
    std::unique_ptr<ModelDetailsView> detailsFor(FakeHttpServer &server, const QByteArray &body,
                                                 int status = 200) {
        // The route and the port are in place before the dialog exists, since nothing else tells
        // it where to ask. The caller declares its server before the returned dialog, so the
        // dialog is destroyed first, and app stays until cleanup().
        server.route("POST", "/api/show", FakeHttpServer::json(status, body));
        Prefs::shared().setPort(server.port());
        app = std::make_unique<AppState>(AppState::Timing{}, false);
        auto dialog = std::make_unique<ModelDetailsView>(engine(), QStringLiteral("llama3.2:3b"));
        dialog->show();
        return dialog;
    }

private slots:
    void init() { port = Fixtures::freshProfile(); }

    void cleanup() {
        shownWidget.reset();
        app.reset();
        knobs.clear();
    }

    // Engine banner

    void bannerWithoutEngine() {
        // Without a program the card offers the installation and nothing else: the start button,
        // the starting row and the way to the Server tab all stay hidden.
        makeState(false);
        auto *banner = show(new EngineBanner(*app, *app, engine()));
        QVERIFY(banner->isVisible());
        QCOMPARE(text("engineBannerTitle"), QStringLiteral("Ollama is not on this computer yet"));
        QVERIFY(find<QLabel>("engineBannerTitle")->font().bold());
        QCOMPARE(
            text("engineBannerNote"),
            QStringLiteral("Models run through Ollama. One click gets it, no account needed."));
        QVERIFY(shown("engineInstallView"));
        QVERIFY(!shown("bannerStartServer"));
        QVERIFY(!shown("bannerStarting"));
        QVERIFY(!shown("bannerOpenServerTab"));
        // QCOMPARE compares doubles with a small relative tolerance, so the stored opacity need
        // not equal 0.12 to the last bit.
        QCOMPARE(find<Card>("engineCard")->fillOpacity(), 0.12);
    }

    void bannerStoppedStartsServer() {
        makeState(true);
        show(new EngineBanner(*app, *app, engine()));
        QCOMPARE(text("engineBannerTitle"), QStringLiteral("The local server is off"));
        QVERIFY(!shown("engineBannerNote"));
        QVERIFY(!shown("engineInstallView"));
        auto *start = find<QPushButton>("bannerStartServer");
        QVERIFY(start->isVisible());
        QCOMPARE(start->text(), QStringLiteral("Start server"));
        // Cleared first, so that the true read after the click can only come from the click.
        Prefs::shared().setServerWanted(false);
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(Prefs::shared().serverWanted());
        // Read without waiting: the click handler itself has to move the engine to starting, and
        // the banner has to follow before control returns here.
        QCOMPARE(engine().state().kind, Kind::starting);
        QVERIFY(shown("bannerStarting"));
        QCOMPARE(find<QLabel>("bannerStartingText")->text(),
                 QStringLiteral("Starting the local server…"));
        // A maximum of 0, with the minimum also 0, makes QProgressBar show a busy indicator
        // instead of a percentage.
        QCOMPARE(find<QProgressBar>("bannerSpinner")->maximum(), 0);
        QVERIFY(!shown("engineBannerTitle"));
        QVERIFY(!shown("bannerStartServer"));
        // Once the server runs, the banner is gone.
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);
        // This check does not poll, so the banner must have hidden itself by the time the running
        // state can be seen.
        QVERIFY(!shownWidget->isVisible());
    }

    void bannerFailureOpensServerTab() {
        QTcpServer holder;
        // The port has to be taken before the engine tries to start on it. The holder lives to the
        // end of the test and keeps it occupied.
        QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(port)));
        makeState(true);
        show(new EngineBanner(*app, *app, engine()));
        app->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::failed, 15000);
        QCOMPARE(text("engineBannerTitle"),
                 QStringLiteral("Port %1 is already used by another program.").arg(port));
        auto *open = find<QPushButton>("bannerOpenServerTab");
        QVERIFY(open->isVisible());
        QCOMPARE(open->text(), QStringLiteral("Open Server tab for details"));
        QVERIFY(!shown("bannerStartServer"));
        // Establishes the starting tab, without which the comparison after the click would not
        // prove that the click changed it.
        QCOMPARE(app->tab(), AppTab::models);
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(app->tab(), AppTab::server);
    }

    void runningBannerTakesNoRoom() {
        makeState(true);
        // Uses the whole models screen, because the point is how the banner behaves inside a
        // layout. Alone it would be a window of its own.
        auto *screen = show(Screens::models(*app, engine()));
        auto *banner = screen->findChild<EngineBanner *>("engineBanner");
        QVERIFY(banner->isVisible());
        // Proves that the banner took up room before, so that hiding it later means something.
        QVERIFY(banner->height() > 0);
        app->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);
        // isHidden() is true only if the banner itself was hidden. A false isVisible() could also
        // come from a hidden parent.
        QVERIFY(banner->isHidden());
        // Stopping brings the card back.
        app->setServer(false);
        // Not polled: setServer(false) has to bring the banner back before it returns.
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->findChild<QLabel *>("engineBannerTitle")->text(),
                 QStringLiteral("The local server is off"));
    }

    // A server someone else runs: nothing to install or start, whatever this computer has;
    // one that cannot be reached is told in the engine's own sentence.
    void bannerForServerElsewhere_data() {
        // program says whether this computer has an engine, server which peer listens at the other
        // address, and kind which state must result. The kind travels as an int and is cast back
        // for the switch.
        QTest::addColumn<bool>("program");
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("kind");
        QTest::newRow("not there, no engine here") << false << "nothing" << int(Kind::failed);
        QTest::newRow("not there, engine here") << true << "nothing" << int(Kind::failed);
        // This peer accepts the connection but never sends an answer, so the engine can neither
        // fail at once nor run, and the banner shows that it is connecting.
        QTest::newRow("silent") << false << "silent" << int(Kind::starting);
        QTest::newRow("answers") << false << "stand-in" << int(Kind::running);
    }
    void bannerForServerElsewhere() {
        QFETCH(bool, program);
        QFETCH(QString, server);
        QFETCH(int, kind);
        // Both peers exist in all the rows but only the one named by the row is started. For
        // "nothing" the free port stays without a listener, so the connection is refused.
        StandIn standIn;
        QTcpServer silent;
        int serverPort = TestEnv::freePort();
        if (server == "stand-in") {
            QVERIFY(standIn.startAndWait());
            serverPort = standIn.port();
        } else if (server == "silent") {
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            serverPort = silent.serverPort();
        }
        makeState(program);
        auto *banner = show(new EngineBanner(*app, *app, engine()));
        // The banner is already on screen when the server changes, so the test also covers its
        // update and not just its first drawing.
        Fixtures::useServerAt(*app, serverPort);
        QTRY_COMPARE_WITH_TIMEOUT(int(engine().state().kind), kind, 15000);
        // These checks hold for all four rows, including the one where an engine is present here:
        // offers for this computer make no sense for a server elsewhere.
        QVERIFY(!shown("engineInstallView"));
        QVERIFY(!shown("installButton"));
        QVERIFY(!shown("chooseManually"));
        QVERIFY(!shown("engineBannerNote"));
        QVERIFY(!shown("bannerStartServer"));
        switch (Kind(kind)) {
        case Kind::failed:
            QVERIFY(banner->isVisible());
            QCOMPARE(text("engineBannerTitle"), engine().state().message);
            // The line before ties the title to the engine's message, this one pins the wording.
            // Together they show that the banner adds nothing of its own.
            QCOMPARE(text("engineBannerTitle"), QStringLiteral("Cannot reach 127.0.0.1."));
            QVERIFY(shown("bannerOpenServerTab"));
            break;
        case Kind::starting:
            QVERIFY(shown("bannerStarting"));
            QCOMPARE(text("bannerStartingText"), QStringLiteral("Connecting to 127.0.0.1\u2026"));
            break;
        default:
            QVERIFY(!banner->isVisible());
            break;
        }
        // Back on our own engine: its offers again.
        engine().useOwnChild();
        // From here only the program column counts, not the peer. For "not there, engine here"
        // program is true, so the install view is hidden and the start button is back.
        QCOMPARE(shown("engineInstallView"), !program);
        QCOMPARE(shown("bannerStartServer"), program);
        QCOMPARE(text("engineBannerTitle"),
                 program ? QStringLiteral("The local server is off")
                         : QStringLiteral("Ollama is not on this computer yet"));
    }

    // A details dialog that cannot reach a server elsewhere names it, never the local engine.
    void detailsOfServerElsewhereNameIt() {
        makeState(false);
        // Nothing listens on this port, so the dialog's request fails and its error can be
        // compared.
        Fixtures::useServerAt(*app, TestEnv::freePort());
        ModelDetailsView dialog(engine(), QStringLiteral("llama3.2:3b"));
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.error().has_value(), 15000);
        QCOMPARE(*dialog.error(), QStringLiteral("Cannot reach 127.0.0.1."));
    }

    // Install panel

    void installPanelDrawsStatus_data() {
        // Describes what is fed in (running, line, fraction, error) and what the bar must show
        // (maximum, value). Rows that are not running pass no status at all, so their zeros for
        // the bar are never compared.
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("fraction"); // below 0: none
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("idle") << false << QString() << -1.0 << QString() << 0 << 0;
        QTest::newRow("idle with error")
            << false << QString() << -1.0 << QStringLiteral("Installation cancelled.") << 0 << 0;
        QTest::newRow("lookup") << true << QStringLiteral("Looking up the latest Ollama…") << -1.0
                                << QString() << 0 << 0;
        // A known fraction is drawn on a scale of 1000 steps: 0.37 becomes 370 of 1000. The lookup
        // row has no fraction, so it expects the busy bar with maximum 0.
        QTest::newRow("downloading")
            << true << QStringLiteral("37% · 621 MB of 1.68 GB · 12.4 MB/s") << 0.37 << QString()
            << 1000 << 370;
        QTest::newRow("done") << true << QStringLiteral("100% · 1.68 GB of 1.68 GB") << 1.0
                              << QString() << 1000 << 1000;
    }

    void installPanelDrawsStatus() {
        QFETCH(bool, running);
        QFETCH(QString, line);
        QFETCH(double, fraction);
        QFETCH(QString, error);
        QFETCH(int, maximum);
        QFETCH(int, value);
        makeState(false);
        // The panel is fed through showStatus() directly. No installation runs, so the rows need
        // neither network nor waiting.
        auto *panel = show(new EngineInstallView(engine()));
        std::optional<InstallStatus> status;
        // Two separate absences are told apart: no status means idle, while a status with an empty
        // fraction means work of unknown length. A fraction of -1.0 in the table turns into the
        // second.
        if (running)
            status = InstallStatus{line, fraction < 0 ? std::nullopt : std::optional(fraction)};
        panel->showStatus(status, error.isEmpty() ? std::nullopt : std::optional(error));

        QCOMPARE(shown("installButton"), !running);
        QCOMPARE(shown("chooseManually"), !running);
        QCOMPARE(shown("installProgress"), running);
        QCOMPARE(shown("cancelInstall"), running);
        if (running) {
            QCOMPARE(text("installText"), line);
            auto *bar = find<QProgressBar>("installProgress");
            QCOMPARE(bar->maximum(), maximum);
            // A busy bar has no meaningful value, so it is compared only when there is a scale.
            if (maximum > 0)
                QCOMPARE(bar->value(), value);
        }
        QCOMPARE(shown("installError"), !error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(text("installError"), error);
            QCOMPARE(find<QLabel>("installError")->palette().color(QPalette::WindowText),
                     Style::red());
            QVERIFY(find<QLabel>("installError")->textInteractionFlags() &
                    Qt::TextSelectableByMouse);
            // Below the buttons or the progress.
            const QWidget *above = find<QWidget>(running ? "installRunning" : "installOffers");
            // y() counts from the parent widget, so this comparison relies on both widgets sharing
            // one parent.
            QVERIFY(find<QWidget>("installError")->y() > above->y());
        }
    }

    void installButtonsCallEngine() {
        FakeHttpServer github;
        // Set up before the click, so that the release lookup meets a server that keeps it
        // waiting. The panel then stays in its lookup phase until the test cancels.
        Fixtures::silentReleases(github);
        makeState(false);
        show(new EngineInstallView(engine()));
        auto *install = find<QPushButton>("installButton");
        QCOMPARE(install->text(), QStringLiteral("Install Ollama (about 1.5 GB)"));
        QTest::mouseClick(install, Qt::LeftButton);
        QVERIFY(engine().isInstalling());
        QVERIFY(shown("installProgress"));
        QCOMPARE(find<QProgressBar>("installProgress")->maximum(), 0);
        QCOMPARE(text("installText"), QStringLiteral("Looking up the latest Ollama…"));
        QVERIFY(!shown("installButton"));
        // Waits until the request has arrived, so that Cancel interrupts a lookup under way and
        // not one that has yet to begin.
        QTRY_VERIFY(!github.requests().isEmpty());

        auto *cancel = find<QPushButton>("cancelInstall");
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!engine().isInstalling());
        QVERIFY(shown("installButton"));
        QVERIFY(!shown("installProgress"));
        // Polled separately, since the message may appear a little after isInstalling() turns
        // false.
        QTRY_VERIFY(shown("installError"));
        QCOMPARE(text("installError"), QStringLiteral("Installation cancelled."));
        QCOMPARE(engine().state().kind, Kind::notInstalled);
    }

    void chooseManuallyAdoptsProgram() {
        makeState(false);
        auto *banner = show(new EngineBanner(*app, *app, engine()));
        auto *choose = banner->findChild<QPushButton *>("chooseManually");
        QCOMPARE(choose->text(), QStringLiteral("Choose Ollama manually…"));
        // Registered before the click, because the dialog opens later and is answered from the
        // event loop. A failing QCOMPARE in here leaves only the lambda: the failure is recorded,
        // but the file is then not picked.
        Fixtures::FileDialogAnswer answer([](QFileDialog *dialog) {
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            Fixtures::pick(dialog, TestEnv::standinPath());
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        QTest::mouseClick(choose, Qt::LeftButton);
        // The dialog opens window-modal and answers later: wait until it was seen.
        QTRY_VERIFY(answer.seen);
        QCOMPARE(answer.title, QStringLiteral("Choose the ollama program"));
        QTRY_COMPARE(engine().state().kind, Kind::stopped);
        // enginePath() is an optional; value_or() turns a missing path into an empty string, so
        // the comparison fails normally instead of reading an empty optional.
        QCOMPARE(engine().enginePath().value_or(QString()), TestEnv::standinPath());
        // The banner now offers to start the server.
        QCOMPARE(text("engineBannerTitle"), QStringLiteral("The local server is off"));
        QVERIFY(shown("bannerStartServer"));
        QVERIFY(!shown("engineInstallView"));
    }

    // The file dialog is window-modal and the click returns at once: no nested event loop.
    void chooseManuallyDoesNotBlock() {
        makeState(false);
        auto *panel = show(new EngineInstallView(engine()));
        QTest::mouseClick(panel->findChild<QPushButton *>("chooseManually"), Qt::LeftButton);
        auto *dialog = panel->window()->findChild<QFileDialog *>("chooseEngineDialog");
        // Not polled: the dialog object must exist as soon as the click returns. With a nested
        // loop the click would not return before the dialog was closed.
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // Rejecting stands for a user who changes their mind, and must leave the engine as it was,
        // without a path.
        dialog->reject();
        QCOMPARE(engine().state().kind, Kind::notInstalled);
        QVERIFY(!engine().enginePath().has_value());
    }

    void chooseManuallyTextFile() {
        makeState(false);
        auto *panel = show(new EngineInstallView(engine()));
        const QString notes = TestEnv::root() + "/notes.txt";
        QFile f(notes);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("just some notes\n");
        // Closing flushes the buffered text, so the file has its content on disk before the engine
        // tries to launch it.
        f.close();
        Fixtures::FileDialogAnswer answer([&](QFileDialog *dialog) {
            Fixtures::pick(dialog, notes);
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        QTest::mouseClick(panel->findChild<QPushButton *>("chooseManually"), Qt::LeftButton);
        // The launch error, in red under the buttons; nothing else changes.
        QTRY_VERIFY(shown("installError"));
        // Checked before the comparison with the engine's error, which would also succeed if both
        // were empty.
        QVERIFY(!text("installError").isEmpty());
        QCOMPARE(text("installError"), engine().installError().value_or(QString()));
        QCOMPARE(engine().state().kind, Kind::notInstalled);
        QVERIFY(!engine().enginePath().has_value());
        QVERIFY(shown("installButton"));
    }

    // Model details

    void detailsFromStandIn() {
        // The model is named in both lists: the first makes it present on the server, the second
        // adds "thinking" to its capabilities, as compared further down.
        StandIn server(
            0, {{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}, {"STANDIN_THINKING_MODELS", "qwen3:4b"}});
        QVERIFY(server.startAndWait());
        Prefs::shared().setPort(server.port());
        app = std::make_unique<AppState>(AppState::Timing{}, false);
        ModelDetailsView dialog(engine(), QStringLiteral("qwen3:4b"));
        dialog.show();
        // Size and name are compared before the answer is awaited, so neither may depend on it.
        QCOMPARE(dialog.size(), QSize(520, 460));
        QCOMPARE(dialog.findChild<QLabel *>("detailsName")->text(), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(dialog.details().has_value());
        auto value = [&](const char *name) { return dialog.findChild<QLabel *>(name)->text(); };
        QCOMPARE(value("detailsFamily"), QStringLiteral("qwen3"));
        QCOMPARE(value("detailsParameterSize"), QStringLiteral("4.0B"));
        QCOMPARE(value("detailsQuantization"), QStringLiteral("Q4_K_M"));
        QCOMPARE(value("detailsContextLength"), QStringLiteral("40960 tokens"));
        QCOMPARE(value("detailsCapabilities"), QStringLiteral("completion, thinking"));
        QCOMPARE(value("detailsFamilyLabel"), QStringLiteral("Family"));
        QCOMPARE(value("detailsParameterSizeLabel"), QStringLiteral("Parameters"));
        QCOMPARE(value("detailsQuantizationLabel"), QStringLiteral("Quantization"));
        QCOMPARE(value("detailsContextLengthLabel"), QStringLiteral("Context length"));
        QCOMPARE(value("detailsCapabilitiesLabel"), QStringLiteral("Capabilities"));
        QCOMPARE(dialog.findChild<QLabel *>("detailsFamilyLabel")->width(), 120);
        QCOMPARE(value("detailsDefaultsHeading"), QStringLiteral("Default settings"));
        QVERIFY(value("detailsDefaults").contains(QStringLiteral("temperature 0.6")));
        QCOMPARE(value("detailsLicenseHeading"), QStringLiteral("License"));
        QVERIFY(value("detailsLicense").startsWith(QStringLiteral("Apache License")));
        QVERIFY(dialog.findChild<QLabel *>("detailsFamily")->textInteractionFlags() &
                Qt::TextSelectableByMouse);
        QVERIFY(!dialog.findChild<QProgressBar *>("detailsSpinner")->isVisible());
        // The error label must not exist at all after a success, whereas the spinner stays in the
        // dialog and is only hidden.
        QVERIFY(!dialog.findChild<QLabel *>("detailsError"));
    }

    void detailsOfMissingModel() {
        StandIn server;
        QVERIFY(server.startAndWait());
        Prefs::shared().setPort(server.port());
        app = std::make_unique<AppState>(AppState::Timing{}, false);
        ModelDetailsView dialog(engine(), QStringLiteral("nosuch:1b"));
        dialog.show();
        // The server is up and reachable, so this error concerns the model and not the connection.
        QTRY_VERIFY(dialog.error().has_value());
        auto *error = dialog.findChild<QLabel *>("detailsError");
        QVERIFY(error && error->isVisible());
        QCOMPARE(error->text(), *dialog.error());
        QCOMPARE(error->palette().color(QPalette::WindowText), Style::red());
        QVERIFY(!dialog.findChild<QProgressBar *>("detailsSpinner")->isVisible());
    }

    void detailsWhileServerStopped() {
        Prefs::shared().setPort(port); // nothing listens there
        app = std::make_unique<AppState>(AppState::Timing{}, false);
        ModelDetailsView dialog(engine(), QStringLiteral("qwen3:4b"));
        dialog.show();
        // Must hold right after show(), before the event loop has had a chance to deliver the
        // refused connection.
        QVERIFY(dialog.findChild<QProgressBar *>("detailsSpinner")->isVisible());
        QTRY_VERIFY(dialog.error().has_value());
        QCOMPARE(
            dialog.findChild<QLabel *>("detailsError")->text(),
            QStringLiteral("I can't reach the local engine. Is the Local server switched on?"));
        QVERIFY(!dialog.findChild<QProgressBar *>("detailsSpinner")->isVisible());
        // Close still works.
        auto *close = dialog.findChild<QPushButton *>("closeDetails");
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        // The button accepts the dialog, even though it closes after an error.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void detailsRows_data() {
        // body is the scripted answer, context and capabilities are the expected texts, and the
        // two flags say whether the sections for defaults and licence exist.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<bool>("license");
        QTest::newRow("full") << showAnswer() << "131072 tokens"
                              << "completion, tools" << true << true;
        QTest::newRow("no model_info") << showAnswer({{"model_info", QJsonValue::Null}}) << ""
                                       << "completion, tools" << true << true;
        QTest::newRow("no capabilities")
            << showAnswer({{"capabilities", QJsonArray{}}}) << "131072 tokens"
            << "" << true << true;
        // An empty text drops the section together with its heading, unlike the two rows above,
        // where a missing value leaves an empty line.
        QTest::newRow("empty licence and parameters")
            << showAnswer({{"license", ""}, {"parameters", ""}}) << "131072 tokens"
            << "completion, tools" << false << false;
    }

    void detailsRows() {
        QFETCH(QByteArray, body);
        QFETCH(QString, context);
        QFETCH(QString, capabilities);
        QFETCH(bool, defaults);
        QFETCH(bool, license);
        FakeHttpServer server;
        auto dialog = detailsFor(server, body);
        QTRY_VERIFY(dialog->details().has_value());
        auto *contextRow = dialog->findChild<QLabel *>("detailsContextLength");
        // The row has to stay visible even when its text is empty, as with the missing model_info,
        // where context is "".
        QVERIFY(contextRow && contextRow->isVisible());
        QCOMPARE(contextRow->text(), context);
        auto *capabilityRow = dialog->findChild<QLabel *>("detailsCapabilities");
        QVERIFY(capabilityRow && capabilityRow->isVisible());
        QCOMPARE(capabilityRow->text(), capabilities);
        // Compares existence, not visibility: a section without content is never created, so a
        // null pointer is the expected result for false.
        QCOMPARE(dialog->findChild<QLabel *>("detailsDefaultsHeading") != nullptr, defaults);
        QCOMPARE(dialog->findChild<QLabel *>("detailsLicenseHeading") != nullptr, license);
        QCOMPARE(dialog->findChild<QLabel *>("detailsLicense") != nullptr, license);
        // Looks at what the dialog sent: the name given to its constructor must arrive as "model"
        // in the request body.
        const QJsonObject asked = QJsonDocument::fromJson(server.requests().last().body).object();
        QCOMPARE(asked.value("model").toString(), QStringLiteral("llama3.2:3b"));
    }

    void longLicenceIsCut() {
        FakeHttpServer server;
        QString licence;
        // Ten thousand letters running from a to z over and over, so that the text itself can be
        // compared and not just its length.
        for (int i = 0; i < 10000; ++i)
            licence += QChar(u'a' + i % 26);
        auto dialog = detailsFor(server, showAnswer({{"license", licence}}));
        QTRY_VERIFY(dialog->details().has_value());
        // Inside this function the local name hides the method shown().
        const QString shown = dialog->findChild<QLabel *>("detailsLicense")->text();
        QCOMPARE(shown.size(), 3000);
        QCOMPARE(shown, licence.left(3000));
    }

    void licenceCutKeepsWholeCharacters() {
        // Each emoji is two UTF-16 units; the cut never splits one.
        QString text;
        for (int i = 0; i < 10; ++i)
            text += QString::fromUtf8("\xF0\x9F\x98\x80");
        // The limit counts characters, not UTF-16 units: 3 emoji give 6 units. The text has only
        // 10 characters, so a limit of 20 returns it whole.
        QCOMPARE(ModelDetailsView::firstCharacters(text, 3).size(), 6);
        QCOMPARE(ModelDetailsView::firstCharacters(text, 20), text);
        // A null and an empty QString compare equal, so either is accepted for a limit of 0.
        QCOMPARE(ModelDetailsView::firstCharacters(QStringLiteral("abc"), 0), QString());
    }

    void closingWhileLoadingDropsAnswer() {
        FakeHttpServer server;
        // The slow answer keeps the dialog in its loading state long enough to be deleted there.
        FakeHttpServer::Response slow;
        slow.status = 200;
        slow.pieces = {{showAnswer(), 400}};
        server.route("POST", "/api/show", slow);
        Prefs::shared().setPort(server.port());
        app = std::make_unique<AppState>(AppState::Timing{}, false);
        // QPointer does not own the dialog, it only turns null once the dialog is destroyed. That
        // is why the test deletes it by hand and can check it at the end.
        QPointer<ModelDetailsView> dialog =
            new ModelDetailsView(engine(), QStringLiteral("llama3.2:3b"));
        dialog->show();
        QVERIFY(dialog->findChild<QProgressBar *>("detailsSpinner")->isVisible());
        // The request must have reached the server first, otherwise the deletion would not meet an
        // answer still on its way.
        QTRY_VERIFY(!server.requests().isEmpty());
        delete dialog.data();
        // The answer arrives after the dialog is gone (or the dialog's going cut the
        // connection) and is dropped without harm.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
        // Gives events still queued from the closed connection a chance to run now, while a use of
        // the deleted dialog would show up in this test.
        QCoreApplication::processEvents();
        QVERIFY(!dialog);
    }

    void returnPressesClose() {
        FakeHttpServer server;
        auto dialog = detailsFor(server, showAnswer());
        QTRY_VERIFY(dialog->details().has_value());
        auto *close = dialog->findChild<QPushButton *>("closeDetails");
        QVERIFY(close->isDefault());
        // The key goes to the dialog, not to the button: QDialog passes Return on to its default
        // button, which the line before makes sure is Close.
        QTest::keyClick(dialog.get(), Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
    }

    // The models screen has no log below: the card says where the details are.
    void bannerFailureNamesTheServerScreen() {
        knobs.set("STANDIN_EXIT_AFTER_MS", "0");
        makeState(true);
        show(new EngineBanner(*app, *app, engine()));
        app->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::failed, 15000);
        QCOMPARE(text("engineBannerTitle"),
                 QStringLiteral("The engine stopped unexpectedly. See the Server screen for "
                                "details."));
        QVERIFY(!text("engineBannerTitle").contains("below"));
        QVERIFY(shown("bannerOpenServerTab"));
    }

    // The notice row offers "Start server" for a stopped engine and goes once it runs.
    void bannerRowStartsTheServer() {
        makeState(true);
        auto *row = show(new BannerRow(*app));
        auto *start = find<QPushButton>("bannerRowStartServer");
        QVERIFY(start);
        // A notice without an action shows the row but not the button. Only the startServer action
        // brings the button.
        app->setBanner(QStringLiteral("Something else."));
        QVERIFY(row->isVisible());
        QVERIFY(!start->isVisible());
        app->setBanner(QStringLiteral("The engine stopped unexpectedly."),
                       AppState::BannerAction::startServer);
        QVERIFY(start->isVisible());
        QCOMPARE(start->text(), QStringLiteral("Start server"));
        QCOMPARE(start->accessibleName(), QStringLiteral("Start server"));
        QVERIFY(start->focusPolicy() & Qt::TabFocus);
        QCOMPARE(find<QLabel>("bannerText")->text(),
                 QStringLiteral("The engine stopped unexpectedly."));
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(Prefs::shared().serverWanted());
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);
        // The notice is cleared as a result of the running state, possibly a moment later, so it
        // is polled.
        QTRY_COMPARE(app->banner(), std::nullopt);
        QVERIFY(!row->isVisible());
        // Another notice is not cleared by the running server.
        app->setBanner(QStringLiteral("Download a model first, then you can chat with it."));
        // Off and on again makes the engine reach running a second time, now with a notice that
        // carries no action. That one has to survive.
        app->setServer(false);
        app->setServer(true);
        QTRY_COMPARE_WITH_TIMEOUT(engine().state().kind, Kind::running, 15000);
        QCOMPARE(app->banner(),
                 std::optional<QString>("Download a model first, then you can chat with it."));
        app->setServer(false);
    }
};

// The moc file has to be included after this because the Q_OBJECT class is defined in a .cpp file,
// and its meta-object code needs the full class definition.
VANTREL_TEST_MAIN(TestPanels)
#include "tst_panels.moc"
