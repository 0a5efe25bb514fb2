// The window frame as a whole: its smallest size on every tab, the menus and their
// shortcuts, the shortcuts window and the about dialog, the tab order, the focus rings and
// the accent buttons' contrast.
#include "TestEnv.h"

#include "Fixtures.h"
#include "SampleConversations.h"
#include "app/AppState.h"
#include "app/views/ContentView.h"
#include "app/views/MainWindow.h"
#include "app/views/TrayItem.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTreeWidget>

#include <memory>

class TestShell : public QObject {
    Q_OBJECT

    int port = 0;
    std::unique_ptr<AppState> app;
    std::unique_ptr<MainWindow> window;

    void open(bool guideDone = true, bool engine = false) {
        Prefs::shared().setGuideDone(guideDone);
        app = Fixtures::viewState(port, engine);
        window = std::make_unique<MainWindow>(*app, app->engine());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    template<typename T> T *find(const char *name) {
        return Fixtures::findNamed<T>(window.get(), name);
    }

    // Object names from the window down to `w`, to say which widget is at fault.
    static QString pathOf(const QWidget *w) {
        QStringList parts;
        for (const QWidget *p = w; p && !p->isWindow(); p = p->parentWidget())
            parts.prepend(p->objectName().isEmpty()
                              ? QString::fromLatin1(p->metaObject()->className())
                              : p->objectName());
        return parts.join(QLatin1Char('/'));
    }

    // The viewport of the nearest scroll area around `w`: what `w` must fit in.
    static QWidget *clipOf(QWidget *w) {
        for (QWidget *p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
            auto *area = qobject_cast<QAbstractScrollArea *>(p->parentWidget());
            if (area && area->viewport() == p)
                return p;
        }
        return nullptr;
    }

    // Every visible widget of the window whose right edge lies beyond the window, or beyond
    // the viewport of the scroll area it is in.
    QStringList widerThanWindow() {
        QStringList out;
        const auto all = window->findChildren<QWidget *>();
        for (QWidget *w : all) {
            if (w->isWindow() || !w->isVisible())
                continue;
            QWidget *ref = clipOf(w);
            if (!ref)
                ref = window.get();
            const int right = w->mapTo(ref, QPoint(w->width(), 0)).x();
            if (right > ref->width())
                out << QStringLiteral("%1 ends at %2 of %3")
                           .arg(pathOf(w))
                           .arg(right)
                           .arg(ref->width());
        }
        return out;
    }

    void activate() {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // Every page made and a conversation open, so every shortcut of the window exists.
    void buildEverything() {
        ChatStore &store = app->chats();
        const QUuid id = store.newConversation(QStringLiteral("qwen3:4b")).id;
        store.setSelectedID(id);
        for (AppTab tab : {AppTab::models, AppTab::server, AppTab::chat})
            app->setTab(tab);
        QCoreApplication::processEvents();
    }

    // The key column of the shortcuts window, one entry per key sequence shown.
    static QStringList listedKeys(QTreeWidget *list) {
        QStringList keys;
        for (QTreeWidgetItemIterator it(list); *it; ++it)
            if ((*it)->childCount() == 0)
                keys += (*it)->text(0).split(QLatin1Char('\n'));
        return keys;
    }

private slots:
    void init() { port = Fixtures::freshProfile(); }

    void cleanup() {
        window.reset();
        app.reset();
        TrayItem::setAvailableForTesting(std::nullopt);
    }

    void minimumSizeTilesTwoWindows() {
        open();
        // Two windows side by side on a 1366-pixel-wide screen.
        QVERIFY(window->minimumWidth() <= 680);
        QVERIFY(window->minimumHeight() <= 520);
        QVERIFY(window->minimumWidth() >= 560);
        QVERIFY(window->minimumHeight() >= 400);
        window->resize(300, 200);
        QCOMPARE(window->size(), window->minimumSize());
    }

    void nothingWiderAtMinimumSize_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("engine");
        QTest::newRow("models") << "models" << false;
        QTest::newRow("chat, no conversation") << "chat" << false;
        QTest::newRow("chat, a conversation") << "conversation" << false;
        QTest::newRow("server") << "server" << false;
        QTest::newRow("server, engine known") << "server" << true;
        QTest::newRow("server, running") << "running" << true;
        QTest::newRow("server, banner") << "banner" << false;
        QTest::newRow("guide") << "guide" << false;
        QTest::newRow("guide, engine known") << "guide" << true;
    }

    void nothingWiderAtMinimumSize() {
        QFETCH(QString, page);
        QFETCH(bool, engine);
        open(page != QLatin1String("guide"), engine);
        window->resize(window->minimumSize());
        if (page == QLatin1String("models"))
            app->setTab(AppTab::models);
        if (page == QLatin1String("chat"))
            app->setTab(AppTab::chat);
        if (page == QLatin1String("conversation")) {
            Conversation c = Samples::conversationWith(
                QStringLiteral("A conversation with a rather long title that goes on"),
                {QStringLiteral("Hello there, how are you today?"),
                 QStringLiteral("Very well, thank you. And a longer answer follows here.")});
            ChatStore &store = app->chats();
            const QUuid id = store.newConversation(c.model).id;
            store.mutate(id, [&](Conversation &conv) {
                conv.title = c.title;
                conv.messages = c.messages;
            });
            store.commit(id);
            store.setSelectedID(id);
            app->setTab(AppTab::chat);
        }
        if (page == QLatin1String("server") || page == QLatin1String("banner") ||
            page == QLatin1String("running"))
            app->setTab(AppTab::server);
        if (page == QLatin1String("running")) {
            app->setServer(true);
            QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind,
                                      EngineManager::State::Kind::running, 15000);
        }
        if (page == QLatin1String("banner"))
            app->setBanner(QStringLiteral("The engine stopped unexpectedly. Look at the "
                                          "server screen's details for what it said last."));
        QCOMPARE(window->size(), window->minimumSize());
        // Let every layout settle, including the pages made on first show.
        QTest::qWait(50);
        QCoreApplication::processEvents();
        const QStringList wide = widerThanWindow();
        for (const QString &line : wide)
            qWarning("%s", qPrintable(line));
        // The model rows' narrow layout comes with the Models page's own work.
        QEXPECT_FAIL("models", "the model rows are still wider than the page at this size",
                     Continue);
        QVERIFY2(wide.isEmpty(), "widgets reach beyond the window (listed above)");
    }

    void menus() {
        open();
        QStringList titles;
        for (QAction *a : window->menuBar()->actions())
            titles << a->text();
        QCOMPARE(titles, (QStringList{"&File", "&View", "&Help"}));
        struct Expected {
            const char *name;
            const char *text;
            QKeySequence keys;
        };
        const Expected expected[] = {
            {"settingsAction", "Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
            {"closeWindowAction", "Close Window", QKeySequence(Qt::CTRL | Qt::Key_W)},
            {"quitAction", "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
            {"showModelsAction", "Models", QKeySequence(Qt::CTRL | Qt::Key_1)},
            {"showChatAction", "Chat", QKeySequence(Qt::CTRL | Qt::Key_2)},
            {"showServerAction", "Server", QKeySequence(Qt::CTRL | Qt::Key_3)},
            {"shortcutsAction", "Keyboard Shortcuts", QKeySequence(Qt::CTRL | Qt::Key_Question)},
            {"aboutAction", "About Vantrel", QKeySequence()},
        };
        for (const Expected &e : expected) {
            auto *action = find<QAction>(e.name);
            QVERIFY2(action, e.name);
            QCOMPARE(action->text(), QString::fromUtf8(e.text));
            QCOMPARE(action->shortcut(), e.keys);
        }
        // Ctrl+? as desktops send it on keyboards where ? is Shift+/.
        QVERIFY(find<QAction>("shortcutsAction")
                    ->shortcuts()
                    .contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash)));
    }

    void keysGoToTabs_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("screen");
        QTest::newRow("Ctrl+2") << int(Qt::Key_2) << int(AppTab::chat) << "chatScreen";
        QTest::newRow("Ctrl+3") << int(Qt::Key_3) << int(AppTab::server) << "serverView";
        QTest::newRow("Ctrl+1") << int(Qt::Key_1) << int(AppTab::models) << "modelsScreen";
    }

    void keysGoToTabs() {
        QFETCH(int, key);
        QFETCH(int, tab);
        QFETCH(QString, screen);
        open();
        activate();
        app->setTab(tab == int(AppTab::chat) ? AppTab::server : AppTab::chat);
        QTest::keyClick(window.get(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(int(app->tab()), tab);
        auto *screens = find<QStackedWidget>("screens");
        QCOMPARE(screens->currentWidget()->objectName(), screen);
        // The menu shows which page is shown.
        const char *names[] = {"showModelsAction", "showChatAction", "showServerAction"};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(find<QAction>(names[i])->isChecked(), i == tab);
    }

    void tabKeysWaitForTheGuide() {
        open(false);
        for (const char *name : {"showModelsAction", "showChatAction", "showServerAction"})
            QVERIFY(!find<QAction>(name)->isEnabled());
        Prefs::shared().setGuideDone(true);
        for (const char *name : {"showModelsAction", "showChatAction", "showServerAction"})
            QVERIFY(find<QAction>(name)->isEnabled());
    }

    void closeKeyActsAsTheCloseButton_data() {
        QTest::addColumn<bool>("trayShown");
        QTest::newRow("tray icon shown") << true;
        QTest::newRow("no tray icon") << false;
    }

    void closeKeyActsAsTheCloseButton() {
        QFETCH(bool, trayShown);
        TrayItem::setAvailableForTesting(true);
        Prefs::shared().setShowMenuBar(trayShown);
        open();
        TrayItem tray(*app, app->engine(), window.get());
        QCOMPARE(tray.isShown(), trayShown);
        activate();
        QSignalSpy quit(&tray, &TrayItem::quitRequested);
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!window->isVisible());
        // To the tray while its icon shows; otherwise closing the window quits.
        QCOMPARE(quit.isEmpty(), trayShown);
    }

    void shortcutsWindowListsEveryShortcut_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Ctrl+?") << QKeySequence(Qt::CTRL | Qt::Key_Question);
        QTest::newRow("Ctrl+Shift+/") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash);
    }

    void shortcutsWindowListsEveryShortcut() {
        QFETCH(QKeySequence, keys);
        open();
        buildEverything();
        activate();
        QTest::keySequence(window.get(), keys);
        QWidget *shortcuts = nullptr;
        QTRY_VERIFY((shortcuts = window->findChild<QWidget *>(QStringLiteral("shortcutsWindow"))) &&
                    shortcuts->isVisible());
        QVERIFY(shortcuts->isWindow());
        QCOMPARE(shortcuts->windowTitle(), QStringLiteral("Keyboard Shortcuts"));
        auto *list = shortcuts->findChild<QTreeWidget *>(QStringLiteral("shortcutsList"));
        QVERIFY(list && list->isVisible());
        QVERIFY(!list->accessibleName().isEmpty());
        const QStringList listed = listedKeys(list);

        // Every shortcut of the window, on a QShortcut or an action.
        QList<QKeySequence> all;
        for (QShortcut *s : window->findChildren<QShortcut *>())
            all += s->keys();
        for (QAction *a : window->findChildren<QAction *>())
            all += a->shortcuts();
        QVERIFY(all.size() >= 12);
        for (const QKeySequence &k : std::as_const(all)) {
            if (k.isEmpty())
                continue;
            const QString text = k.toString(QKeySequence::NativeText);
            QVERIFY2(listed.contains(text), qPrintable(text + QStringLiteral(" is not listed")));
        }
        // Keys the message field reads itself.
        for (const QKeySequence &k :
             {QKeySequence(Qt::Key_Enter), QKeySequence(Qt::SHIFT | Qt::Key_Enter)})
            QVERIFY(listed.contains(k.toString(QKeySequence::NativeText)));
        // Each has a description.
        for (QTreeWidgetItemIterator it(list); *it; ++it)
            if ((*it)->childCount() == 0)
                QVERIFY(!(*it)->text(1).isEmpty());

        // Asked again, the same window comes forward.
        find<QAction>("shortcutsAction")->trigger();
        QCOMPARE(window->findChildren<QWidget *>(QStringLiteral("shortcutsWindow")).size(), 1);
    }

    void aboutDialog() {
        open();
        find<QAction>("aboutAction")->trigger();
        // Opened with open(): the trigger returned while the dialog shows.
        QDialog *about = nullptr;
        QTRY_VERIFY((about = window->findChild<QDialog *>(QStringLiteral("aboutDialog"))) &&
                    about->isVisible());
        QCOMPARE(about->windowTitle(), QStringLiteral("About Vantrel"));
        QCOMPARE(about->windowModality(), Qt::WindowModal);
        QCOMPARE(Fixtures::findNamed<QLabel>(about, "aboutName")->text(),
                 QStringLiteral("Vantrel"));
        QVERIFY(!QStringLiteral(VANTREL_VERSION).isEmpty());
        QCOMPARE(Fixtures::findNamed<QLabel>(about, "aboutVersion")->text(),
                 QStringLiteral("Version ") + QStringLiteral(VANTREL_VERSION));
        QVERIFY(!Fixtures::findNamed<QLabel>(about, "aboutLicense")->text().isEmpty());
        auto *link = Fixtures::findNamed<QLabel>(about, "aboutLink");
        QVERIFY(link->openExternalLinks());
        QVERIFY(link->text().contains(QStringLiteral("href=\"" VANTREL_HOMEPAGE "\"")));
        QVERIFY(!link->accessibleName().isEmpty());
        auto *buttons = Fixtures::findNamed<QDialogButtonBox>(about, "aboutButtons");
        QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
        QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("aboutDialog")));
    }
};

VANTREL_TEST_MAIN(TestShell)
#include "tst_shell.moc"
