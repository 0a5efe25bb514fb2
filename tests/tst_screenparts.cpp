/*
 * Builds single screens straight from their subsystem objects, clicks a named button on each and
 * checks what was asked of the application. The requests reach one recorder, which turns each call
 * into a line of text, so a data row can state the expected outcome as a string. Each test gets a
 * fresh profile and a new set of subsystem objects, and afterwards the screen is destroyed before
 * the objects it was built on. Two further tests build the models screen, with and without a
 * banner handed in, and check its layout and its memory label.
 */
#include "TestEnv.h"

#include "Fixtures.h"
#include "conversations/ChatGeneration.h"
#include "conversations/ChatSelection.h"
#include "conversations/ChatStore.h"
#include "conversations/views/ChatView.h"
#include "core/MachineMemory.h"
#include "core/ModelSettingsStore.h"
#include "core/Navigation.h"
#include "engine/EngineManager.h"
#include "engine/ServerSwitch.h"
#include "engine/views/EngineBanner.h"
#include "engine/views/ServerView.h"
#include "library/DownloadQueue.h"
#include "library/ModelLists.h"
#include "library/views/ModelRow.h"
#include "library/views/ModelsView.h"

#include <QAbstractButton>
#include <QLabel>

#include <memory>

// The screens are made from the subsystem objects alone: no central state in this suite. What
// they ask of the application goes through Navigation and ServerSwitch, recorded here.
namespace {

class Recorder : public Navigation, public ServerSwitch {
public:
    QStringList calls;
    void setTab(AppTab tab) override {
        // The tab is written as its number. The data rows use the same cast, so both texts agree
        // whatever values the enum has.
        calls << QStringLiteral("setTab %1").arg(static_cast<int>(tab));
    }
    void newChat() override { calls << QStringLiteral("newChat"); }
    void openChat(const QString &model) override { calls << QStringLiteral("openChat ") + model; }
    void setServer(bool on) override {
        calls << (on ? QStringLiteral("setServer on") : QStringLiteral("setServer off"));
    }
};

} // namespace

class TestScreenParts : public QObject {
    Q_OBJECT

    // The owners a running application has, without the application.
    struct Parts {
        // Declaration order matters: members are built top to bottom and destroyed in reverse, so
        // engine and chats exist before the members that take them and outlive those members.
        EngineManager engine;
        DownloadQueue queue;
        ChatStore chats{nullptr, ChatStore::LoadStart::whenAsked};
        ChatSelection selection{chats};
        ModelLists lists{engine};
        ModelSettingsStore settings;
        MachineMemory memory;
        // The lambda looks the settings up through this object on every call, so a Parts must stay
        // at its address. The fixture keeps it behind a unique_ptr.
        ChatGeneration generation{chats, engine, lists,
                                  [this](const QString &m) { return settings.settingsFor(m); }};
        Parts() { queue.setEngine(&engine); }
        ChatParts chat() { return {chats, selection, generation, lists, engine, settings, memory}; }
    };
    std::unique_ptr<Parts> parts;
    Recorder recorder;
    std::unique_ptr<QWidget> screen;

    // The caller takes ownership. A kind other than banner, server or chat gives a model row.
    QWidget *make(const QString &kind) {
        if (kind == u"banner")
            return new EngineBanner(recorder, recorder, parts->engine);
        if (kind == u"server")
            return new ServerView(recorder, parts->engine);
        if (kind == u"chat")
            return new ChatView(parts->chat(), recorder);
        auto *row = new ModelRow(recorder, parts->lists, parts->queue);
        ModelRowState state;
        // This name comes back in the expected call "openChat qwen3:4b".
        state.name = QStringLiteral("qwen3:4b");
        state.installedSize = 2'500'000'000;
        row->apply(state, ModelRowState::all());
        row->prepareActions();
        return row;
    }

private slots:
    void init() {
        // An engine program is chosen, so the server can be started.
        Fixtures::pointPrefsAtStandIn(Fixtures::freshProfile());
        parts = std::make_unique<Parts>();
        // The recorder lives as long as the suite, unlike parts, so calls from an earlier test
        // must be dropped here.
        recorder.calls.clear();
    }
    void cleanup() {
        screen.reset();
        parts.reset();
    }

    void buttonsAskTheApplication_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("call");
        QTest::newRow("banner start") << "banner"
                                      << "bannerStartServer"
                                      << "setServer on";
        QTest::newRow("banner server tab")
            << "banner"
            << "bannerOpenServerTab"
            << QStringLiteral("setTab %1").arg(static_cast<int>(AppTab::server));
        QTest::newRow("server start") << "server"
                                      << "startServer"
                                      << "setServer on";
        QTest::newRow("server stop") << "server"
                                     << "stopServer"
                                     << "setServer off";
        QTest::newRow("chat list new") << "chat"
                                       << "newChatButton"
                                       << "newChat";
        QTest::newRow("chat empty new") << "chat"
                                        << "emptyNewChatButton"
                                        << "newChat";
        QTest::newRow("row chat") << "row"
                                  << "rowChat"
                                  << "openChat qwen3:4b";
    }
    void buttonsAskTheApplication() {
        QFETCH(QString, kind);
        QFETCH(QString, button);
        QFETCH(QString, call);
        screen.reset(make(kind));
        screen->resize(900, 600);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        auto *b = Fixtures::findNamed<QAbstractButton>(screen.get(), button.toLatin1().constData());
        QVERIFY(b);
        // click() does nothing on a disabled button, so this check tells a disabled button apart
        // from one that asks for nothing.
        QVERIFY(b->isEnabled());
        b->click();
        // The whole list is compared, so a second or an additional request fails as well.
        QCOMPARE(recorder.calls, QStringList{call});
    }

    // The models screen shows the banner it is handed above the library.
    void modelsScreenShowsTheHandedBanner() {
        auto *banner = new QLabel(QStringLiteral("Handed in"));
        banner->setObjectName(QStringLiteral("handedBanner"));
        screen = std::make_unique<ModelsView>(parts->lists, parts->queue, parts->engine,
                                              parts->memory, recorder, banner);
        screen->resize(900, 600);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // findChild looks only among descendants, so this also shows that the screen has become
        // the banner's ancestor and thus its owner.
        QCOMPARE(screen->findChild<QLabel *>("handedBanner"), banner);
        QVERIFY(banner->isVisible());
        auto *title = Fixtures::findNamed<QLabel>(screen.get(), "modelsTitle");
        QVERIFY(title);
        // Both points are in the screen's coordinates: the banner's bottom edge must not lie below
        // the title's top. A banner at y 0 with height 30 needs a title at y 30 or more.
        QVERIFY(banner->mapTo(screen.get(), QPoint(0, banner->height())).y() <=
                title->mapTo(screen.get(), QPoint()).y());
        QVERIFY(recorder.calls.isEmpty());
    }

    // A stored change of the memory reaches the screen without the central state.
    void modelsScreenFollowsTheMemory() {
        screen = std::make_unique<ModelsView>(parts->lists, parts->queue, parts->engine,
                                              parts->memory, recorder, nullptr);
        // 8 << 30 is 8,589,934,592 bytes, shown in decimal units as 8.59 GB. The label is read
        // straight afterwards with no event loop in between, so the change has to arrive
        // synchronously.
        parts->memory.setBytes(8ull << 30);
        QCOMPARE(Fixtures::findNamed<QLabel>(screen.get(), "modelsMemory")->text(),
                 QStringLiteral("This computer: 8.59 GB memory"));
    }
};

VANTREL_TEST_MAIN(TestScreenParts)
#include "tst_screenparts.moc"
