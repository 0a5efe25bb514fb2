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
#include "core/views/ProminentButton.h"
#include "engine/EngineManager.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTreeWidget>

#include <QStyle>

#include <cmath>
#include <memory>

namespace {

// WCAG 2 relative luminance and contrast ratio, worked out here rather than taken from the
// code under test.
double channel(double v) {
    // The input is one colour channel from 0 to 1. Dark values follow a straight line and the rest
    // a power curve, so a mid grey of 0x80 (0.502) comes out at about 0.216, not at half.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
// The weights add up to 1, so white gives 1 and black gives 0. Green counts for most of the result
// and blue for very little. The alpha of the colour is left out, so the colours passed in should
// be opaque.
double luminance(const QColor &c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The lighter colour goes on top whichever way round the arguments come, so the order of a and b
// does not matter. Equal colours give 1, and black on white gives the largest value, 1.05 / 0.05 =
// 21.
double contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A dark desktop's palette: light text on dark windows, with an accent of its own.
QPalette darkPalette(const QColor &highlight, const QColor &highlightedText) {
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xee, 0xee, 0xee);
    // Active and Inactive get the same colours, so what a widget paints with this palette does not
    // depend on whether its window is the active one.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, highlight);
        p.setColor(group, QPalette::HighlightedText, highlightedText);
        // White at about half opacity (128 of 255), so the shade that shows depends on the
        // background it is painted over.
        p.setColor(group, QPalette::PlaceholderText, QColor(255, 255, 255, 128));
    }
    // Of the Disabled group just these two roles are set; its other roles keep what a new QPalette
    // holds.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

// Starts from the style's own standard palette and swaps the accent pair alone, so every other
// role stays as the style defines it. It asks QApplication for the style, so the application
// object must exist first.
QPalette lightPalette(const QColor &highlight, const QColor &highlightedText) {
    QPalette p = QApplication::style()->standardPalette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Highlight, highlight);
        p.setColor(group, QPalette::HighlightedText, highlightedText);
    }
    return p;
}

// True when the two pictures differ somewhere within `band` pixels of the border.
bool borderDiffers(const QImage &a, const QImage &b, int band) {
    // A difference in size counts as a difference in the picture. Leaving here also keeps the loop
    // below from reading pixels of b that do not exist.
    if (a.size() != b.size())
        return true;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // With a width of 100 and a band of 2, columns 0, 1, 98 and 99 are border, and rows
            // work the same way. Changes further in are ignored, while on the border a single
            // differing pixel is enough.
            const bool border =
                x < band || y < band || x >= a.width() - band || y >= a.height() - band;
            if (border && a.pixel(x, y) != b.pixel(x, y))
                return true;
        }
    return false;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each data row of it, so
// every row works on an application and a window of its own. The tests call open() themselves
// because they need different starting states. Most then send real key presses and read focus,
// pixels or geometry back from the window.
class TestShell : public QObject {
    Q_OBJECT

    int port = 0;
    // Declared before the window so that, by the reverse order of destruction, the window goes
    // first. cleanup() keeps to the same order explicitly.
    std::unique_ptr<AppState> app;
    std::unique_ptr<MainWindow> window;

    // Fills app and window, which the other helpers dereference without a check, so a test calls
    // this before any of them. Mind the two flags: this helper takes guideDone first, while
    // openMainWindow takes engine first, and since both are bool a mix-up compiles without
    // complaint.
    void open(bool guideDone = true, bool engine = false) {
        Fixtures::openMainWindow(app, window, port, engine, guideDone);
    }

    // Searches below the main window, for actions as well as widgets. Objects under another root,
    // such as the about dialog's labels, are looked up through Fixtures::findNamed directly.
    template<typename T> T *find(const char *name) {
        return Fixtures::findNamed<T>(window.get(), name);
    }

    // Object names from the window down to `w`, to say which widget is at fault.
    static QString pathOf(const QWidget *w) {
        // Walks upwards and prepends, so the outermost name ends up first. The window itself is
        // left out, and a widget without a name shows as its class: a button "ok" in an unnamed
        // QWidget inside "page" gives "page/QWidget/ok".
        QStringList parts;
        for (const QWidget *p = w; p && !p->isWindow(); p = p->parentWidget())
            parts.prepend(p->objectName().isEmpty()
                              ? QString::fromLatin1(p->metaObject()->className())
                              : p->objectName());
        return parts.join(QLatin1Char('/'));
    }

    // The viewport of the nearest scroll area around `w`: what `w` must fit in.
    static QWidget *clipOf(QWidget *w) {
        // The search starts at the parent, so a viewport is itself measured against whatever lies
        // outside its scroll area. Scroll bars are not children of the viewport and so are not
        // held to it either. Null means that no scroll area surrounds w, and the caller then uses
        // the window.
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
            // Dialogs and other top-level children have a frame of their own, and widgets on pages
            // not shown may never have been laid out, so neither is measured.
            if (w->isWindow() || !w->isVisible())
                continue;
            QWidget *ref = clipOf(w);
            if (!ref)
                ref = window.get();
            // This point is one past the last pixel, so ending exactly at the edge is allowed: a
            // widget 100 wide at x = 580 ends at 680 and fits a width of 680, while one at x = 581
            // does not.
            const int right = w->mapTo(ref, QPoint(w->width(), 0)).x();
            if (right > ref->width())
                out << QStringLiteral("%1 ends at %2 of %3")
                           .arg(pathOf(w))
                           .arg(right)
                           .arg(ref->width());
        }
        return out;
    }

    // Key presses reach shortcuts, and widgets gain the focus, only in an active window, so tests
    // that use either call this after open() and before the first key.
    void activate() {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // Every page made and a conversation open, so every shortcut of the window exists.
    void buildEverything() {
        // The conversation is stored and selected before the tabs are visited, so the chat page
        // already has something to show when its turn comes.
        ChatStore &store = app->chats();
        const QUuid id = store.newConversation(QStringLiteral("qwen3:4b")).id;
        app->chatSelection().set(id);
        // Chat comes last, which leaves it as the current page when the helper returns.
        for (AppTab tab : {AppTab::models, AppTab::server, AppTab::chat})
            app->setTab(tab);
        QCoreApplication::processEvents();
    }

    // The key column of the shortcuts window, one entry per key sequence shown.
    static QStringList listedKeys(QTreeWidget *list) {
        // Items with children are group headings and are skipped. A cell can hold several
        // sequences, one per line, so a cell of two lines adds two entries to the list.
        QStringList keys;
        for (QTreeWidgetItemIterator it(list); *it; ++it)
            if ((*it)->childCount() == 0)
                keys += (*it)->text(0).split(QLatin1Char('\n'));
        return keys;
    }

    // The controls Tab visits, in order, starting from no focus, once round.
    QList<QWidget *> tabChain() {
        // Clearing the focus first makes the walk begin at the window's own starting point rather
        // than wherever the focus happened to be.
        if (QWidget *f = QApplication::focusWidget())
            f->clearFocus();
        QList<QWidget *> chain;
        // Stops at the first control seen twice or when the focus is lost: visits A, B, C, A give
        // A, B, C. A control that keeps Tab for itself also ends the chain, since the focus does
        // not move on. The limit of 200 bounds the loop whatever the focus does.
        for (int i = 0; i < 200; ++i) {
            QWidget *from = QApplication::focusWidget();
            QTest::keyClick(from ? from : window.get(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            if (!now || chain.contains(now))
                break;
            chain << now;
        }
        return chain;
    }

    // A widget without a name still adds an empty string, so positions in the result match
    // positions in the chain.
    static QStringList namesOf(const QList<QWidget *> &widgets) {
        QStringList names;
        for (const QWidget *w : widgets)
            names << w->objectName();
        return names;
    }

    // Pairs of `chain` inside `page` that go against reading order: up the page, or leftwards
    // on the same line.
    static QStringList againstReading(const QList<QWidget *> &chain, QWidget *page) {
        QStringList out;
        QWidget *last = nullptr;
        // Widgets outside the page are passed over without touching last, so two page controls
        // with frame controls between them are still compared with each other.
        for (QWidget *w : chain) {
            if (!page->isAncestorOf(w))
                continue;
            if (last) {
                // Both rectangles are mapped into the page's coordinates, because the widgets may
                // sit in different parents and their own positions would not compare.
                const QRect a(last->mapTo(page, QPoint(0, 0)), last->size());
                const QRect b(w->mapTo(page, QPoint(0, 0)), w->size());
                // Two controls share a line when their vertical spans overlap. With a at top 10
                // and b at top 15, both 20 high, they overlap and the left edges decide. With b at
                // top 40 they do not, and the tops decide.
                const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
                if (sameLine ? b.left() < a.left() : b.top() < a.top())
                    out << pathOf(last) + QStringLiteral(" → ") + pathOf(w);
            }
            last = w;
        }
        return out;
    }

private slots:
    // Runs before each test row. The port kept here is what open() later hands to the fixture.
    void init() { port = Fixtures::freshProfile(); }

    // Runs after a failed test too. The tray override is static, so without the reset it would
    // carry over into the tests that follow.
    void cleanup() {
        window.reset();
        app.reset();
        TrayItem::setAvailableForTesting(std::nullopt);
    }

    // Two windows of at most 680 take 1360 of the 1366 pixels.
    void minimumSizeTilesTwoWindows() {
        open();
        // Two windows side by side on a 1366-pixel-wide screen.
        QVERIFY(window->minimumWidth() <= 680);
        QVERIFY(window->minimumHeight() <= 520);
        // The lower bounds catch a minimum that was never set or has collapsed, which would pass
        // the upper bounds with ease.
        QVERIFY(window->minimumWidth() >= 560);
        QVERIFY(window->minimumHeight() >= 400);
        // 300 by 200 is below both lower bounds, so Qt has to clamp the request and the window
        // must land exactly on its minimum size.
        window->resize(300, 200);
        QCOMPARE(window->size(), window->minimumSize());
    }

    // The page strings are keywords that the test interprets, not object names: "running" and
    // "banner" are both the server tab in a further state, and "conversation" is the chat tab with
    // one open.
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
        // Every row but the guide's opens with the guide done. The guide rows match none of the
        // branches below and measure the window just as it opens.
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
            // The title and messages are copied into the conversation the store made, so it keeps
            // the store's id, which the selection below relies on.
            store.mutate(id, [&](Conversation &conv) {
                conv.title = c.title;
                conv.messages = c.messages;
            });
            store.commit(id);
            app->chatSelection().set(id);
            app->setTab(AppTab::chat);
        }
        if (page == QLatin1String("server") || page == QLatin1String("banner") ||
            page == QLatin1String("running"))
            app->setTab(AppTab::server);
        if (page == QLatin1String("running")) {
            QVERIFY(Fixtures::startServer(*app));
        }
        // The text is deliberately longer than one line of the narrow window holds, so a banner
        // that failed to wrap would show up as too wide.
        if (page == QLatin1String("banner"))
            app->setBanner(QStringLiteral("The engine stopped unexpectedly. Look at the "
                                          "server screen's details for what it said last."));
        // The content added above must not have grown the window, or the check below would measure
        // a roomier window than the smallest one.
        QCOMPARE(window->size(), window->minimumSize());
        // Let every layout settle, including the pages made on first show.
        QTest::qWait(50);
        QCoreApplication::processEvents();
        const QStringList wide = widerThanWindow();
        // All offenders are printed before the test fails, so one run shows the whole list.
        for (const QString &line : wide)
            qWarning("%s", qPrintable(line));
        QVERIFY2(wide.isEmpty(), "widgets reach beyond the window (listed above)");
    }

    void menus() {
        open();
        QStringList titles;
        for (QAction *a : window->menuBar()->actions())
            titles << a->text();
        // The titles are compared with their ampersands, so the mnemonic letters are checked along
        // with the words and the order.
        QCOMPARE(titles, (QStringList{"&File", "&View", "&Help"}));
        struct Expected {
            const char *name;
            const char *text;
            QKeySequence keys;
        };
        // Actions are looked up by name, so the order of this table does not matter. The empty
        // sequence for the last entry means that action must have no shortcut at all.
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
            // shortcut() gives just the first sequence of an action. Extra ones would go unnoticed
            // here, which is why one action is checked again through shortcuts() below.
            QCOMPARE(action->shortcut(), e.keys);
        }
        // One sequence only: on X11 and Wayland a Ctrl+Shift+/ press is offered as Ctrl+? and
        // as Ctrl+Shift+/ at once, and an action holding both is activated by neither.
        QCOMPARE(find<QAction>("shortcutsAction")->shortcuts(),
                 QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Question)});
    }

    // Key and tab travel as plain integers, which Qt Test can store without the enums being
    // registered as meta types.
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
        // Starts on a tab other than the one expected, so the key press has something to change:
        // the Ctrl+2 row starts on server, the other two on chat.
        app->setTab(tab == int(AppTab::chat) ? AppTab::server : AppTab::chat);
        QTest::keyClick(window.get(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(int(app->tab()), tab);
        auto *screens = find<QStackedWidget>("screens");
        QCOMPARE(screens->currentWidget()->objectName(), screen);
        // The menu shows which page is shown.
        const char *names[] = {"showModelsAction", "showChatAction", "showServerAction"};
        // The array must follow the numeric order of AppTab, since the index is compared with the
        // tab's value. Exactly one of the three actions may be checked.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(find<QAction>(names[i])->isChecked(), i == tab);
    }

    void tabKeysWaitForTheGuide() {
        open(false);
        for (const char *name : {"showModelsAction", "showChatAction", "showServerAction"})
            QVERIFY(!find<QAction>(name)->isEnabled());
        // The preference is changed while the window is open, and the actions are read straight
        // after without running the event loop, so they have to follow the change at once.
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
        // Forces the answer to whether a tray exists, so the result does not depend on the desktop
        // the test runs on. This and the preference are set before the tray item is made.
        TrayItem::setAvailableForTesting(true);
        Prefs::shared().setShowTrayIcon(trayShown);
        open();
        // A local object, so it is destroyed when the test returns, before cleanup() resets the
        // window and application it was given.
        TrayItem tray(*app, app->engine(), window.get());
        QCOMPARE(tray.isShown(), trayShown);
        activate();
        // The spy must be in place before the key press or it would miss the signal. With the icon
        // shown it has to stay empty; without it, a quit request has to arrive.
        QSignalSpy quit(&tray, &TrayItem::quitRequested);
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!window->isVisible());
        // To the tray while its icon shows; otherwise closing the window quits.
        QCOMPARE(quit.isEmpty(), trayShown);
    }

    void shortcutsWindowListsEveryShortcut_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Ctrl+?") << QKeySequence(Qt::CTRL | Qt::Key_Question);
    }

    void shortcutsWindowListsEveryShortcut() {
        QFETCH(QKeySequence, keys);
        open();
        // Shortcuts belong to the pages that create them, so the pages are built first. Otherwise
        // the collection further down would miss some of them.
        buildEverything();
        activate();
        QTest::keySequence(window.get(), keys);
        QWidget *shortcuts = nullptr;
        // The lookup sits inside the condition, so each retry searches again and the pointer stays
        // set for the lines below once the window has appeared.
        QTRY_VERIFY((shortcuts = window->findChild<QWidget *>(QStringLiteral("shortcutsWindow"))) &&
                    shortcuts->isVisible());
        // It is a child of the main window in the object tree, which is how it was found, yet it
        // must be a top-level window and not a panel inside.
        QVERIFY(shortcuts->isWindow());
        QCOMPARE(shortcuts->windowTitle(), QStringLiteral("Keyboard Shortcuts"));
        auto *list = shortcuts->findChild<QTreeWidget *>(QStringLiteral("shortcutsList"));
        QVERIFY(list && list->isVisible());
        QVERIFY(!list->accessibleName().isEmpty());
        const QStringList listed = listedKeys(list);

        // Every shortcut of the window, on a QShortcut or an action.
        QList<QKeySequence> all;
        // The search goes through all descendants, so shortcuts owned by pages are found as well
        // as those of the window itself.
        for (QShortcut *s : window->findChildren<QShortcut *>())
            all += s->keys();
        for (QAction *a : window->findChildren<QAction *>())
            all += a->shortcuts();
        // Guards the loop below, which would pass without checking anything if the search had
        // found nothing.
        QVERIFY(all.size() >= 12);
        for (const QKeySequence &k : std::as_const(all)) {
            if (k.isEmpty())
                continue;
            // The native form is how the list is expected to spell its keys, so both sides are
            // compared as the same kind of text.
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
        // Hidden windows count here too, so a second one made by the trigger would be noticed even
        // if it had not been shown yet.
        QCOMPARE(window->findChildren<QWidget *>(QStringLiteral("shortcutsWindow")).size(), 1);
    }

    void aboutDialog() {
        open();
        find<QAction>("aboutAction")->trigger();
        // Opened with open(): the trigger returned while the dialog shows.
        QDialog *about = nullptr;
        // Searches anew on each retry, and the assignment leaves about pointing at the dialog for
        // the checks that follow.
        QTRY_VERIFY((about = window->findChild<QDialog *>(QStringLiteral("aboutDialog"))) &&
                    about->isVisible());
        QCOMPARE(about->windowTitle(), QStringLiteral("About Vantrel"));
        QCOMPARE(about->windowModality(), Qt::WindowModal);
        QCOMPARE(Fixtures::findNamed<QLabel>(about, "aboutName")->text(),
                 QStringLiteral("Vantrel"));
        // With an empty version the next comparison would still pass on the bare word "Version ",
        // so this is checked first.
        QVERIFY(!QStringLiteral(VANTREL_VERSION).isEmpty());
        QCOMPARE(Fixtures::findNamed<QLabel>(about, "aboutVersion")->text(),
                 QStringLiteral("Version ") + QStringLiteral(VANTREL_VERSION));
        QVERIFY(!Fixtures::findNamed<QLabel>(about, "aboutLicense")->text().isEmpty());
        auto *link = Fixtures::findNamed<QLabel>(about, "aboutLink");
        // With this set, QLabel opens the link itself, and no slot has to be connected for it.
        QVERIFY(link->openExternalLinks());
        QVERIFY(link->text().contains(QStringLiteral("href=\"" VANTREL_HOMEPAGE "\"")));
        QVERIFY(!link->accessibleName().isEmpty());
        auto *buttons = Fixtures::findNamed<QDialogButtonBox>(about, "aboutButtons");
        QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
        // A null result means the dialog object is gone and not merely hidden. Such a deletion may
        // wait for the event loop, hence the retry.
        QTRY_VERIFY(!window->findChild<QDialog *>(QStringLiteral("aboutDialog")));
    }

    void accentButtonContrast_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<bool>("down");
        const QPalette standard = QApplication::style()->standardPalette();
        const QPalette light = lightPalette(QColor(0x3d, 0xae, 0xe9), QColor(0xfc, 0xfc, 0xfc));
        // This accent with its near-white text reaches a contrast of only about 2.4, so a button
        // that used the pair as it stands would fail. The row has to pass through the button's own
        // choice of colours.
        const QPalette dark = darkPalette(QColor(0x3d, 0xae, 0xe9), QColor(0xfc, 0xfc, 0xfc));
        // Here the pair already has a contrast of about 7.6 with dark text on a pale accent, which
        // covers a button that assumes its text is light.
        const QPalette darkPale = darkPalette(QColor(0x8a, 0xb4, 0xf8), QColor(0x20, 0x21, 0x24));
        QTest::newRow("standard light") << standard << false;
        QTest::newRow("standard light, pressed") << standard << true;
        QTest::newRow("light, pale accent") << light << false;
        QTest::newRow("dark") << dark << false;
        QTest::newRow("dark, pressed") << dark << true;
        QTest::newRow("dark, pale accent, dark text") << darkPale << false;
    }

    void accentButtonContrast() {
        QFETCH(QPalette, palette);
        QFETCH(bool, down);
        // The button takes its palette from this parent, which also owns and deletes it. The host
        // is never shown, since grab() renders a widget without that.
        QWidget host;
        host.setPalette(palette);
        auto *button = new ProminentButton(QStringLiteral("Download"), &host);
        // No layout is involved, so the button has to be given its size by hand before it is
        // painted.
        button->resize(button->sizeHint());
        // Set before any colour is read, so that the text, the fill and the painted picture all
        // belong to the same state.
        button->setDown(down);
        // Asked from the button and not from the palette, because the button may choose another
        // text colour than HighlightedText.
        const QColor text = button->textColor();
        QVERIFY2(contrast(text, button->fillColor()) >= 4.5,
                 qPrintable(QString::number(contrast(text, button->fillColor()))));
        // What is painted is that fill: a point left of the text, inside the rounded shape.
        const QImage image = button->grab().toImage();
        const QColor painted = image.pixelColor(8, image.height() / 2);
        QVERIFY2(contrast(text, painted) >= 4.5,
                 qPrintable(painted.name() + QStringLiteral(" under ") + text.name()));
    }

    // Shares the rows of the focus ring test, so a palette added there is also tried on the
    // sidebar.
    void sidebarSelectionContrast_data() { accentButtonFocusRing_data(); }

    void sidebarSelectionContrast() {
        QFETCH(QPalette, palette);
        open();
        auto *sidebar = find<QListWidget>("sidebar");
        sidebar->setPalette(palette);
        // visualItemRect() answers in viewport coordinates, so the picture is taken of the
        // viewport and not of the list with its frame.
        const QImage image = sidebar->viewport()->grab().toImage();
        const QRect row = sidebar->visualItemRect(sidebar->item(sidebar->currentRow()));
        // Inside the rounded highlight, left of the symbol.
        const QColor fill = image.pixelColor(row.left() + 10, row.center().y());
        // The painted fill is measured against the palette's text colour. In the dark row the
        // plain accent would give about 2.4 against it, so the fill that is read has to be a
        // darker one.
        const QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
        QVERIFY2(contrast(fill, text) >= 4.5, qPrintable(fill.name()));
    }

    void accentButtonFocusRing_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << QApplication::style()->standardPalette();
        QTest::newRow("dark") << darkPalette(QColor(0x3d, 0xae, 0xe9), QColor(0xfc, 0xfc, 0xfc));
    }

    void accentButtonFocusRing() {
        QFETCH(QPalette, palette);
        QWidget host;
        host.setPalette(palette);
        auto *other = new QPushButton(QStringLiteral("Other"), &host);
        auto *button = new ProminentButton(QStringLiteral("Start server"), &host);
        // Placed below the other button, which stays at the top left corner, so that the two do
        // not cover each other.
        button->move(0, 40);
        other->resize(other->sizeHint());
        button->resize(button->sizeHint());
        host.resize(300, 120);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        // The other button was created first and so comes first in the Tab order. One Tab from it
        // brings the focus to the accent button by keyboard, as a user would.
        other->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other->hasFocus());
        // Taken while the window is active and the focus is on the other button, so the focus is
        // the one thing that changes between the two pictures.
        const QImage unfocused = button->grab().toImage();
        QTest::keyClick(other, Qt::Key_Tab);
        QTRY_VERIFY(button->hasFocus());
        const QImage focused = button->grab().toImage();
        QVERIFY(borderDiffers(unfocused, focused, 2));
        // The ring is the accent colour, clear of the fill.
        const QColor ring = focused.pixelColor(focused.width() / 2, 0);
        // A ratio of 1 means equal luminance, so staying below 1.1 asks for a ring almost exactly
        // as bright as the accent. The pixel read is the middle of the topmost row.
        QVERIFY2(contrast(ring, palette.color(QPalette::Highlight)) < 1.1, qPrintable(ring.name()));
    }

    void everyControlShowsFocus_data() {
        QTest::addColumn<bool>("guideDone");
        QTest::addColumn<bool>("engine");
        QTest::addColumn<int>("tab");
        const int server = int(AppTab::server);
        QTest::newRow("frame and server screen") << true << true << server;
        QTest::newRow("server screen, no engine") << true << false << server;
        // The minus sign marks the running server and saves a column. It works for a tab whose
        // value is not 0, as 0 has no negative.
        QTest::newRow("server screen, running") << true << true << -server;
        QTest::newRow("guide, no engine") << false << false << server;
        QTest::newRow("guide, engine known") << false << true << server;
        QTest::newRow("models page") << true << true << int(AppTab::models);
        QTest::newRow("chat, a conversation") << true << true << int(AppTab::chat);
    }

    void everyControlShowsFocus() {
        QFETCH(bool, guideDone);
        QFETCH(bool, engine);
        QFETCH(int, tab);
        // A negative tab: that page with the server running.
        const bool running = tab < 0;
        // Restores the real tab value. The sign has to be read before this, since it is lost here.
        tab = std::abs(tab);
        open(guideDone, engine);
        if (running) {
            QVERIFY(Fixtures::startServer(*app));
        }
        if (AppTab(tab) == AppTab::chat) {
            Conversation c = Samples::conversationWith(
                QStringLiteral("Greetings"), {QStringLiteral("Hello"), QStringLiteral("Hi there")});
            const QUuid id = app->chats().newConversation(c.model).id;
            app->chats().mutate(id, [&](Conversation &conv) { conv.messages = c.messages; });
            app->chats().commit(id);
            app->chatSelection().set(id);
        }
        app->setTab(AppTab(tab));
        // The banner adds its dismiss button to the controls that Tab can reach, so that button is
        // checked as well.
        app->setBanner(QStringLiteral("Something happened."));
        activate();
        QCoreApplication::processEvents();
        // Every control Tab reaches, on this page and on the window frame.
        QList<QWidget *> controls;
        for (QWidget *w : window->findChildren<QWidget *>())
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
                !w->isWindow())
                controls << w;
        // An empty list would let everything below pass, so a few controls are required first.
        QVERIFY(controls.size() >= 4);
        // Each one as it looks without the focus, then as Tab brings the focus to it.
        if (QWidget *f = QApplication::focusWidget())
            f->clearFocus();
        QCoreApplication::processEvents();
        // All the pictures without focus are taken before the first Tab, keyed by widget, so that
        // each control can later be compared with itself.
        QHash<QWidget *, QImage> before;
        for (QWidget *w : std::as_const(controls))
            before.insert(w, w->grab().toImage());
        QStringList unseen;
        QSet<QWidget *> reached;
        // Ends as soon as every control has been reached. Otherwise it gives up after three
        // presses per control, 30 for ten controls, which leaves room for stops that are not in
        // the list.
        for (int i = 0; i < 3 * controls.size() && reached.size() < controls.size(); ++i) {
            QWidget *from = QApplication::focusWidget();
            QTest::keyClick(from ? from : window.get(), Qt::Key_Tab);
            QWidget *w = QApplication::focusWidget();
            // Controls already judged and widgets outside the list use up a press but are not
            // compared again.
            if (!w || !controls.contains(w) || reached.contains(w))
                continue;
            reached.insert(w);
            // The whole picture is compared, so any visible change counts as showing focus,
            // whatever its form.
            if (w->grab().toImage() == before.value(w))
                unseen << pathOf(w);
        }
        // A control that Tab never reached was never compared, so it is reported separately here
        // and not passed over in silence.
        for (QWidget *w : std::as_const(controls))
            if (!reached.contains(w))
                unseen << pathOf(w) + QStringLiteral(" (not reached by Tab)");
        for (const QString &line : std::as_const(unseen))
            qWarning("%s", qPrintable(line));
        QVERIFY2(unseen.isEmpty(), "controls show no focus (listed above)");
    }

    void tabOrderOnTheFrame_data() {
        // The expected names are a prefix of the Tab order. In the guide row the sidebar is absent
        // and the server row comes first.
        QTest::addColumn<bool>("guideDone");
        QTest::addColumn<QStringList>("first");
        QTest::newRow("working layout")
            << true << QStringList{"sidebar", "serverSwitch", "copyAddress", "dismissBanner"};
        QTest::newRow("guide") << false
                               << QStringList{"serverSwitch", "copyAddress", "dismissBanner"};
    }

    void tabOrderOnTheFrame() {
        QFETCH(bool, guideDone);
        QFETCH(QStringList, first);
        open(guideDone, true);
        // Without a banner there would be no dismiss button, which both rows expect.
        app->setBanner(QStringLiteral("Something happened."));
        activate();
        QCoreApplication::processEvents();
        const QStringList names = namesOf(tabChain());
        // Strictly more names than the prefix, so the page has to add at least one control after
        // the frame: the working layout needs five or more.
        QVERIFY2(names.size() > first.size(), qPrintable(names.join(QLatin1Char(' '))));
        // The frame first, as it reads: sidebar, then the server row, then the banner.
        QCOMPARE(names.mid(0, first.size()), first);
    }

    void tabOrderOnPages_data() {
        QTest::addColumn<bool>("guideDone");
        QTest::addColumn<bool>("engine");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("page");
        QTest::newRow("server, no engine") << true << false << false << "serverView";
        QTest::newRow("server, engine known") << true << true << false << "serverView";
        QTest::newRow("server, running") << true << true << true << "serverView";
        QTest::newRow("guide, no engine") << false << false << false << "guide";
        QTest::newRow("guide, engine known") << false << true << false << "guide";
    }

    void tabOrderOnPages() {
        QFETCH(bool, guideDone);
        QFETCH(bool, engine);
        QFETCH(bool, running);
        QFETCH(QString, page);
        open(guideDone, engine);
        // Set for the guide rows too. There the guide is what gets examined, as the root is looked
        // up by the row's page name.
        app->setTab(AppTab::server);
        if (running) {
            QVERIFY(Fixtures::startServer(*app));
        }
        window->resize(1100, 1400); // all of the page in view, so positions are the layout's
        activate();
        QCoreApplication::processEvents();
        QWidget *root = window->findChild<QWidget *>(page);
        QVERIFY(root);
        const QList<QWidget *> chain = tabChain();
        // Counts the controls that lie inside the page. Fewer than two would leave no pair to
        // compare, and the order check would pass on nothing.
        int inPage = 0;
        for (QWidget *w : chain)
            inPage += root->isAncestorOf(w);
        QVERIFY(inPage >= 2);
        const QStringList wrong = againstReading(chain, root);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    void focusScrollsIntoView_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("engine");
        QTest::newRow("server screen") << "server"
                                       << "logView" << true;
        QTest::newRow("models page") << "models"
                                     << "customName" << true;
        QTest::newRow("guide") << "guide"
                               << "skipGuide" << true;
    }

    void focusScrollsIntoView() {
        QFETCH(QString, page);
        QFETCH(QString, target);
        QFETCH(bool, engine);
        open(page != QLatin1String("guide"), engine);
        app->setTab(page == QLatin1String("models") ? AppTab::models : AppTab::server);
        if (page == QLatin1String("server")) {
            // Running, the engine's output shows at the foot of the page.
            QVERIFY(Fixtures::startServer(*app));
        }
        // The smallest window makes the page longer than its viewport, so there is something to
        // scroll.
        window->resize(window->minimumSize());
        activate();
        QCoreApplication::processEvents();
        QWidget *w = window->findChild<QWidget *>(target);
        QVERIFY(w);
        // The target may appear only once the page has caught up with the state set above, so its
        // visibility is waited for.
        QTRY_VERIFY(w->isVisible());
        QScrollArea *area = nullptr;
        // Looks for a QScrollArea from the parent outwards and stops at the nearest. A target that
        // scrolls its own text is therefore not taken for the page around it.
        for (QWidget *p = w->parentWidget(); p && !area; p = p->parentWidget())
            area = qobject_cast<QScrollArea *>(p);
        QVERIFY(area);
        // Goes back to the top, in case showing the page or taking the focus has already scrolled
        // it down.
        area->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        // Up and down: how far the page scrolls across is the page's own width.
        const auto inView = [&] {
            // Measured from the top of the viewport. In one 400 high, a target at 380 with a
            // height of 40 ends at 420 and is not in view. A target taller than the viewport can
            // never count as in view.
            const int top = w->mapTo(area->viewport(), QPoint(0, 0)).y();
            return top >= 0 && top + w->height() <= area->viewport()->height();
        };
        // Without this the final check could pass with no scrolling at all.
        QVERIFY2(!inView(), "the page is too short for this case");
        // The focus arriving from outside the scroll area, as the chat's Ctrl+F or a
        // Shift+Tab from the sidebar brings it.
        QVERIFY(w->isEnabled());
        w->setFocus(Qt::BacktabFocusReason);
        QTRY_VERIFY(w->hasFocus());
        QTRY_VERIFY(inView());
    }

    void guideTakesTheFocus_data() {
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QString>("first");
        // Which control comes first depends on the engine: the install button when there is none,
        // the download button once it is known.
        QTest::newRow("no engine") << false << "installButton";
        QTest::newRow("engine known") << true << "guideDownload";
    }

    void guideTakesTheFocus() {
        QFETCH(bool, engine);
        QFETCH(QString, first);
        open(false, engine);
        activate();
        QTRY_VERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), first);
        QVERIFY(find<QWidget>("guide")->isAncestorOf(QApplication::focusWidget()));

        // Shown again later, it takes the focus again.
        Prefs::shared().setGuideDone(true);
        // Waits until the focus is really somewhere else. If it had stayed in the guide, the last
        // comparison would prove nothing.
        QTRY_VERIFY(QApplication::focusWidget() &&
                    !find<QWidget>("guide")->isAncestorOf(QApplication::focusWidget()));
        // Brings the guide back in the same window, so the focus has to be taken on being shown
        // again and not just at start-up.
        Prefs::shared().setGuideDone(false);
        QTRY_VERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), first);
    }
};

// The class with Q_OBJECT lives in this source file, so its moc output is included below, where
// the class is already fully defined.
VANTREL_TEST_MAIN(TestShell)
#include "tst_shell.moc"
