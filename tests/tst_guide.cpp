#include "TestEnv.h"

#include "Fixtures.h"
#include "StandIn.h"
#include "app/AppState.h"
#include "app/views/ContentView.h"
#include "app/views/GuideView.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"
#include "engine/views/EngineInstallView.h"
#include "library/views/DownloadProgressView.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

using Kind = EngineManager::State::Kind;

namespace {
constexpr quint64 GiB = 1024ull * 1024 * 1024;
}

// Qt Test runs the private slots as tests, with init and cleanup around each data row; the helpers
// above them stay outside that section so that they are not run as tests.
class TestGuide : public QObject {
    Q_OBJECT

    int port = 0;
    std::unique_ptr<AppState> app;
    std::unique_ptr<GuideView> guide;
    std::unique_ptr<StandIn> engine;

    // The memory size is fixed before the view is built, so the recommended model follows the
    // argument and not the machine running the test. Returns once the window is exposed, which
    // lets callers read the widgets straight away.
    void open(bool withEngine, quint64 memory = 8 * GiB) {
        app = Fixtures::viewState(port, withEngine);
        app->memory().setBytes(memory);
        guide = std::make_unique<GuideView>(*app, app->engine());
        guide->resize(900, 760);
        guide->show();
        QVERIFY(QTest::qWaitForWindowExposed(guide.get()));
    }
    // Uses the same port that open hands to the app, which is how the two meet. The process has to
    // be up before adopt is called.
    void runEngine(const QMap<QString, QString> &env) {
        engine = std::make_unique<StandIn>(port, env);
        QVERIFY(engine->startAndWait());
    }
    // Needs open, or another assignment of app, to have run first, because it works on the current
    // state.
    void adopt() { QVERIFY(Fixtures::startServer(*app)); }
    template<typename T> T *find(const char *name) {
        return Fixtures::findNamed<T>(guide.get(), name);
    }
    // isVisibleTo asks whether the widget would show if the guide did, so the answer does not
    // depend on the window itself. A name that is not found counts as not shown.
    bool shown(const char *name) {
        auto *w = find<QWidget>(name);
        return w && w->isVisibleTo(guide.get());
    }
    // The label must exist under that name, since the result of the lookup is used directly.
    QString text(const char *name) { return find<QLabel>(name)->text(); }
    // Polls until the button is visible and laid out: mouseClick aims at the centre of the widget,
    // and an empty rectangle has no useful centre.
    void click(const char *name) {
        auto *b = find<QPushButton>(name);
        QVERIFY(b);
        QTRY_VERIFY(b->isVisible() && !b->rect().isEmpty());
        QTest::mouseClick(b, Qt::LeftButton);
    }

private slots:
    void init() { port = Fixtures::freshProfile(); }
    void cleanup() {
        guide.reset();
        app.reset();
        engine.reset();
    }

    void freshWithoutEngine() {
        open(false);
        QCOMPARE(text("guideTitle"), QStringLiteral("Welcome to Vantrel"));
        QCOMPARE(text("guideIntro"), QStringLiteral("Three steps and you are chatting with an AI "
                                                    "that runs only on this computer."));
        QCOMPARE(text("guideStep1Title"), QStringLiteral("Get the engine"));
        QCOMPARE(text("guideStep2Title"), QStringLiteral("Pick a model"));
        QCOMPARE(text("guideStep3Title"), QStringLiteral("Chat"));
        QVERIFY(!guide->stepDone(1) && !guide->stepDone(2) && !guide->stepDone(3));
        QVERIFY(!shown("guideEngineReady"));
        QVERIFY(shown("guideEngineOffer"));
        QVERIFY(guide->findChild<EngineInstallView *>()->isVisibleTo(guide.get()));
        auto *download = find<QPushButton>("guideDownload");
        QCOMPARE(download->text(), QStringLiteral("Download qwen3:4b"));
        // The pick is already named from the memory size, but without an engine there is nothing
        // to download it with, so the button stays disabled.
        QVERIFY(!download->isEnabled());
        QVERIFY(!find<QPushButton>("guideOpenChat")->isEnabled());
        QCOMPARE(find<QLabel>("guideStep1Symbol")->accessibleName(), QStringLiteral("Step 1"));
        QVERIFY(find<QPushButton>("skipGuide")->isEnabled());
    }

    void bestPickFollowsMemory_data() {
        QTest::addColumn<quint64>("memory");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("line");
        QTest::newRow("8 GiB") << 8 * GiB << "qwen3:4b (2.5 GB)"
                               << "Best small all-rounder, 256K context. Best pick for 8.59 GB "
                                  "of memory.";
        QTest::newRow("16 GiB") << 16 * GiB << "qwen2.5:7b (4.5 GB)"
                                << "Strong general chat and multilingual work. Best pick for "
                                   "17.18 GB of memory.";
        QTest::newRow("4 GiB") << 4 * GiB << "qwen3:1.7b (1.4 GB)"
                               << "Fast general assistant, light coding help. Best pick for "
                                  "4.29 GB of memory.";
    }
    void bestPickFollowsMemory() {
        QFETCH(quint64, memory);
        QFETCH(QString, name);
        QFETCH(QString, line);
        open(true, memory);
        QCOMPARE(text("guidePickName"), name);
        QCOMPARE(text("guidePickLine"), line);
        QVERIFY(find<QPushButton>("guideDownload")->isEnabled());
        QVERIFY(guide->stepDone(1));
        QCOMPARE(text("guideEngineReady"), QStringLiteral("Ollama is ready on this computer."));
    }

    void engineAndModelShowDone() {
        runEngine({{"STANDIN_PRELOADED_MODELS", "llama3.2:3b"}});
        open(true);
        QVERIFY(guide->stepDone(1));
        // Before the server answered once, no model is known.
        QVERIFY(!guide->stepDone(2));
        QCOMPARE(find<QPushButton>("skipGuide")->text(), QStringLiteral("Skip the guide"));
        adopt();
        QTRY_VERIFY(guide->stepDone(2));
        // Nothing left to skip: the way out reads "Done" and does what skipping did.
        auto *skip = find<QPushButton>("skipGuide");
        // Compared without polling, so the button's text has to change together with step 2.
        QCOMPARE(skip->text(), QStringLiteral("Done"));
        QCOMPARE(skip->accessibleName(), QStringLiteral("Done"));
        QVERIFY(shown("guideModelInstalled"));
        QCOMPARE(text("guideModelInstalled"), QStringLiteral("A model is installed."));
        QVERIFY(!shown("guideDownload"));
        QVERIFY(find<QPushButton>("guideOpenChat")->isEnabled());
        QCOMPARE(find<QLabel>("guideStep2Symbol")->accessibleName(), QStringLiteral("Done"));
        // Step 3 is still open although the skip button already reads "Done", so that text must
        // not wait for step 3.
        QVERIFY(!guide->stepDone(3));
    }

    void engineChosenWhileShown() {
        open(false);
        QVERIFY(!guide->stepDone(1));
        app->engine().chooseEngine(TestEnv::standinPath());
        // The chosen engine is taken up after the call returns, hence the polling, with ten
        // seconds in place of the macro's default five.
        QTRY_VERIFY_WITH_TIMEOUT(guide->stepDone(1), 10000);
        QVERIFY(shown("guideEngineReady"));
        QVERIFY(!shown("guideEngineOffer"));
        QVERIFY(find<QPushButton>("guideDownload")->isEnabled());
        QCOMPARE(find<QLabel>("guideStep1Symbol")->accessibleName(), QStringLiteral("Done"));
    }

    void downloadFromTheGuide() {
        runEngine({{"STANDIN_PULL_BPS", "20000000"}, {"STANDIN_PULL_LAYER_BYTES", "6000000,4000"}});
        open(true);
        adopt();
        click("guideDownload");
        QCOMPARE(app->queue().items().size(), 1);
        QCOMPARE(app->queue().items().first().pullName, QStringLiteral("qwen3:4b"));
        QCOMPARE(app->queue().items().first().knownSize, std::optional<qint64>(2500000000));
        QVERIFY(shown("guideProgress"));
        QVERIFY(!shown("guideDownload"));
        // The step turns done by itself once the download finished and the list refreshed.
        QTRY_VERIFY_WITH_TIMEOUT(guide->stepDone(2), 20000);
        QVERIFY(!shown("guideProgress"));
        QVERIFY(shown("guideModelInstalled"));
        QVERIFY(find<QPushButton>("guideOpenChat")->isEnabled());
    }

    void openChatMarksDoneFirst() {
        runEngine({{"STANDIN_PRELOADED_MODELS", "llama3.2:3b"}});
        open(true);
        adopt();
        QTRY_VERIFY(find<QPushButton>("guideOpenChat")->isEnabled());
        // Both handlers append to one list, so it records which signal came first: the guide must
        // be marked done before the tab changes.
        QStringList order;
        connect(&Prefs::shared(), &Prefs::guideDoneChanged, guide.get(),
                [&] { order << QStringLiteral("done"); });
        connect(app.get(), &AppState::tabChanged, guide.get(),
                [&] { order << QStringLiteral("tab"); });
        QVERIFY(!Prefs::shared().guideDone());
        click("guideOpenChat");
        QCOMPARE(order, (QStringList{"done", "tab"}));
        QVERIFY(Prefs::shared().guideDone());
        QCOMPARE(app->tab(), AppTab::chat);
    }

    void skipReadsDoneOnlyWhenEveryStepIs_data() {
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<bool>("model");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing done") << false << false << "Skip the guide";
        QTest::newRow("engine only") << true << false << "Skip the guide";
        QTest::newRow("engine and model") << true << true << "Done";
    }
    void skipReadsDoneOnlyWhenEveryStepIs() {
        QFETCH(bool, withEngine);
        QFETCH(bool, model);
        QFETCH(QString, text);
        if (model)
            runEngine({{"STANDIN_PRELOADED_MODELS", "llama3.2:3b"}});
        open(withEngine);
        if (model) {
            adopt();
            QTRY_VERIFY(guide->stepDone(2));
        }
        QCOMPARE(find<QPushButton>("skipGuide")->text(), text);
        click("skipGuide");
        QVERIFY(Prefs::shared().guideDone());
    }

    // In the whole content, "Open a chat" leaves the cursor in the message field.
    void openChatPutsTheCursorInTheMessage() {
        runEngine({{"STANDIN_PRELOADED_MODELS", "llama3.2:3b"}});
        app = Fixtures::viewState(port, true);
        adopt();
        // Waits for the model list before the content is built, as the guide's chat button needs
        // an installed model to be enabled.
        QTRY_VERIFY(!app->lists().installed().isEmpty());
        // A local view on the shared state: it is destroyed at the end of the test, before cleanup
        // drops the state. The guide member stays empty here, so the helpers that search it cannot
        // be used.
        ContentView content(*app, app->engine());
        content.resize(1000, 700);
        content.show();
        QVERIFY(QTest::qWaitForWindowExposed(&content));
        content.activateWindow();
        // Qt reports a focus widget just while one of the application's windows is active.
        QVERIFY(QTest::qWaitForWindowActive(&content));
        auto *open = Fixtures::findNamed<QPushButton>(&content, "guideOpenChat");
        QTRY_VERIFY(open->isEnabled() && open->isVisible());
        // Focus starts on the button, so finding it in the message field later proves that it
        // moved.
        open->setFocus();
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(app->tab(), AppTab::chat);
        QTRY_VERIFY(QApplication::focusWidget());
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("messageField"));
    }

    void skipOnlyMarksDone() {
        open(false);
        // Starts from a tab other than chat, so an unwanted switch to chat would show.
        app->setTab(AppTab::server);
        click("skipGuide");
        QVERIFY(Prefs::shared().guideDone());
        QCOMPARE(app->tab(), AppTab::server);
        QVERIFY(app->queue().items().isEmpty());
    }
    // With a server someone else runs, nothing needs installing here and nothing stays here.
    void serverElsewhere() {
        open(false);
        QVERIFY(shown("guideEngineOffer"));
        // Nothing is started on this port, so step 1 turns done from the choice of address and not
        // from a server's answer.
        Fixtures::useServerAt(*app, TestEnv::freePort());
        QCOMPARE(text("guideIntro"), QStringLiteral("Three steps and you are chatting with an AI. "
                                                    "Messages go to 127.0.0.1."));
        QVERIFY(!shown("guideEngineOffer"));
        QVERIFY(shown("guideEngineReady"));
        QCOMPARE(text("guideEngineReady"), QStringLiteral("The models run on 127.0.0.1."));
        QVERIFY(guide->stepDone(1));
        // Going back to the own server undoes the change: this profile has no engine, so the offer
        // returns and step 1 is open again.
        app->engine().useOwnChild();
        QCOMPARE(text("guideIntro"), QStringLiteral("Three steps and you are chatting with an AI "
                                                    "that runs only on this computer."));
        QVERIFY(shown("guideEngineOffer"));
        QVERIFY(!guide->stepDone(1));
    }
};

VANTREL_TEST_MAIN(TestGuide)
#include "tst_guide.moc"
