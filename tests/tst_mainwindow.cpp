#include "TestEnv.h"

#include "Fixtures.h"
#include "StandIn.h"
#include "app/AppState.h"
#include "app/views/ContentView.h"
#include "app/views/MainWindow.h"
#include "core/Prefs.h"
#include "core/views/Card.h"
#include "core/views/Icons.h"
#include "core/views/StatusDot.h"
#include "core/views/Style.h"
#include "core/views/Switch.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QToolButton>

#include <memory>

using Kind = EngineManager::State::Kind;

class TestMainWindow : public QObject {
    Q_OBJECT

    int port = 0;
    StandInKnobs knobs;
    // The window is built on this object and on its engine, so this one must live longer. Members
    // are destroyed in reverse order, so the declaration order keeps that rule even without
    // cleanup().
    std::unique_ptr<AppState> app;
    std::unique_ptr<MainWindow> window;

    // A fresh state and window; with `engine` the stand-in is the known program.
    void open(bool engine, bool guideDone = true) {
        // The fixture fills both pointers, so tests can use them as soon as this returns. With
        // guideDone false the window comes up with the guide in place of the sidebar.
        Fixtures::openMainWindow(app, window, port, engine, guideDone);
    }

    // The search starts at the current window. A pointer got from here is dead after
    // window.reset(), so a test that opens a second window has to look its widgets up again.
    template<typename T> T *find(const char *name) {
        return Fixtures::findNamed<T>(window.get(), name);
    }

    QWidget *sidebarWidget() { return find<QWidget>("sidebar"); }

private slots:
    // Qt Test runs this before each test function and again before each data row, so rows do not
    // see each other's preferences.
    void init() { port = Fixtures::freshProfile(); }

    void cleanup() {
        // The window goes first, while the state and the engine it was built on still exist. The
        // other order would leave its widgets with dangling references during their destruction.
        window.reset();
        app.reset();
        knobs.clear();
    }

    void windowBasics() {
        open(false);
        QCOMPARE(window->objectName(), QStringLiteral("main"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Vantrel"));
        QCOMPARE(window->size(), QSize(1100, 720));
        // This is below the minimum on both axes, so Qt raises it: a request for 400 by 300 ends
        // at no less than 640 by 480.
        window->resize(400, 300);
        QVERIFY(window->width() >= 640);
        QVERIFY(window->height() >= 480);
        QCOMPARE(window->minimumSize(), QSize(640, 480));
    }

    // The next start opens the window at the size and on the tab the user left.
    void windowStateIsRemembered_data() {
        // The tab travels as an int and is cast back to AppTab. The same number picks the page
        // name in the test below, so it must match the order of that array.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QSize>("size");
        QTest::newRow("chat, smaller") << int(AppTab::chat) << QSize(900, 650);
        QTest::newRow("server, larger") << int(AppTab::server) << QSize(1200, 800);
        // Exactly the minimum size, the smallest the window accepts. One pixel less would be
        // raised and the size comparison would wait in vain.
        QTest::newRow("models, smallest") << int(AppTab::models) << QSize(640, 480);
    }
    void windowStateIsRemembered() {
        QFETCH(int, tab);
        QFETCH(QSize, size);
        open(false);
        app->setTab(AppTab::server); // a change first, so every row stores a change
        app->setTab(AppTab(tab));
        window->resize(size);
        // The window system may apply a resize later, so the size is polled. Closing before it has
        // arrived could store the old size.
        QTRY_COMPARE(window->size(), size);
        // Window and state are both gone before the second open(). init() does not run in between,
        // so the tab and size found afterwards can only come from what the first run stored in the
        // profile.
        window->close();
        window.reset();
        app.reset();

        open(false);
        QCOMPARE(app->tab(), AppTab(tab));
        QCOMPARE(window->size(), size);
        // Indexed by the tab's number: 0 is models, 1 chat, 2 server. A new or moved AppTab value
        // needs the same change here.
        const char *pages[] = {"modelsScreen", "chatScreen", "serverView"};
        QTRY_VERIFY(find<QWidget>(pages[tab])->isVisible());
    }

    void menuActions() {
        open(false);
        auto *settings = find<QAction>("settingsAction");
        auto *quit = find<QAction>("quitAction");
        QVERIFY(settings && quit);
        QCOMPARE(settings->text(), QStringLiteral("Settings…"));
        QCOMPARE(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QCOMPARE(quit->text(), QStringLiteral("Quit"));
        QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        // The action only has to announce the request, exactly once per trigger. The spy must
        // exist before trigger(), or the signal would be missed.
        QSignalSpy asked(window.get(), &MainWindow::settingsRequested);
        settings->trigger();
        QCOMPARE(asked.size(), 1);
    }

    // Follows the banner in both directions: text set on the state shows the row, and the button
    // clears the state, which hides the row. The checks come right after each call with no
    // waiting, so the widget has to follow the state synchronously.
    void bannerFollowsState() {
        open(false);
        auto *banner = find<QWidget>("banner");
        auto *text = find<QLabel>("bannerText");
        auto *dismiss = find<QPushButton>("dismissBanner");
        QVERIFY(banner && text && dismiss);
        QVERIFY(!banner->isVisible());

        app->setBanner(QStringLiteral("The download failed."));
        QVERIFY(banner->isVisible());
        QCOMPARE(text->text(), QStringLiteral("The download failed."));
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);

        // A new text replaces the old one at once.
        app->setBanner(QStringLiteral("Something else."));
        QCOMPARE(text->text(), QStringLiteral("Something else."));

        QCOMPARE(dismiss->text(), QStringLiteral("Dismiss"));
        QTest::mouseClick(dismiss, Qt::LeftButton);
        // The button must empty the state's optional text and not merely hide the row. Otherwise
        // the state would still hold a message the user has dismissed.
        QVERIFY(!app->banner().has_value());
        QVERIFY(!banner->isVisible());

        // After "Dismiss" a new text brings the row back.
        app->setBanner(QStringLiteral("Again."));
        QVERIFY(banner->isVisible());
        QCOMPARE(text->text(), QStringLiteral("Again."));

        // The banner stays across tab changes.
        app->setTab(AppTab::server);
        QVERIFY(banner->isVisible());
    }

    // Uses a text far too long for one line and checks that the row grows with it instead of
    // cutting it or pushing the button out.
    void longBannerIsShownWhole() {
        open(false);
        QString words;
        for (int i = 0; i < 60; ++i)
            words += QStringLiteral("A rather long notice word %1. ").arg(i);
        // Each piece ends in a space, so the last one is cut off. The sixty pieces have 29 or 30
        // characters each, 1790 together, which leaves 1789.
        words = words.trimmed();
        app->setBanner(words);
        // Gives the layout a chance to work out the wrapped height before geometry is read.
        QCoreApplication::processEvents();
        auto *banner = find<QWidget>("banner");
        auto *text = find<QLabel>("bannerText");
        auto *dismiss = find<QPushButton>("dismissBanner");
        QCOMPARE(text->text(), words);
        QVERIFY(text->wordWrap());
        // Several lines tall, not cut to one.
        QTRY_VERIFY(text->height() > 3 * text->fontMetrics().height());
        // The row has to grow with its label. A fixed row height would clip the lower lines
        // although the label itself is tall enough.
        QVERIFY(banner->height() >= text->height());
        // "Dismiss" stays after the text at the trailing edge.
        QVERIFY(dismiss->geometry().left() > text->geometry().right());
        // right() is the last pixel inside the button, so the difference is one more than the free
        // space. In a row 800 wide with right() at 788 it is 12, and 11 pixels are free.
        QVERIFY(banner->width() - dismiss->geometry().right() <= 12);
        QVERIFY(dismiss->isVisible());
    }

    // Checks that row number, tab and visible screen stay in step whichever of them changes first.
    // Clicks go to the list's viewport, since item views take mouse events there and
    // visualItemRect() gives viewport coordinates.
    void sidebarRowsAndSelection() {
        open(false);
        auto *list = qobject_cast<QListWidget *>(sidebarWidget());
        QVERIFY(list);
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Models"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Chat"));
        QCOMPARE(list->item(2)->text(), QStringLiteral("Server"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!list->item(i)->icon().pixmap(16, 16).isNull());
        QCOMPARE(list->width(), 170);

        auto *screens = find<QStackedWidget>("screens");
        QVERIFY(screens);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(screens->currentWidget()->objectName(), QStringLiteral("modelsScreen"));

        // Choosing a row sets the tab.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(2)).center());
        // A click on row 2 has to reach the state, and the screen stack has to have followed by
        // the time the click returns.
        QCOMPARE(app->tab(), AppTab::server);
        QCOMPARE(screens->currentWidget()->objectName(), QStringLiteral("serverView"));

        // Clicking the selected row again leaves the tab.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(2)).center());
        QCOMPARE(app->tab(), AppTab::server);

        // A change made elsewhere moves the selection and the screen.
        app->setTab(AppTab::chat);
        QCOMPARE(list->currentRow(), 1);
        QVERIFY(list->item(1)->isSelected());
        QCOMPARE(screens->currentWidget()->objectName(), QStringLiteral("chatScreen"));

        // Nothing selected is not accepted: one tab stays selected.
        list->clearSelection();
        // Clearing the selection from code must not leave the window without a tab: the list has
        // to select the row of the current tab again, here Chat.
        QCOMPARE(app->tab(), AppTab::chat);
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->selectedItems().first()->text(), QStringLiteral("Chat"));
        // Ctrl and a click on a selected row normally deselects it in a Qt list. This is the way a
        // user could empty the selection, so it must end with the same single row selected.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(1)).center());
        QCOMPARE(app->tab(), AppTab::chat);
        QCOMPARE(list->selectedItems().size(), 1);
    }

    void guideReplacesWorkingLayout() {
        open(true, false);
        auto *guide = find<QWidget>("guide");
        QVERIFY(guide && guide->isVisible());
        QVERIFY(!sidebarWidget()->isVisible());

        // The toolbar switch works while the guide is shown.
        auto *sw = find<Switch>("serverSwitch");
        // The engine program is known in this test, which is what enables the switch. The guide
        // must not block it.
        QVERIFY(sw->isVisible() && sw->isEnabled());
        QTest::mouseClick(sw, Qt::LeftButton);
        QVERIFY(Prefs::shared().serverWanted());
        // The engine counts as on right after the click, while the running state comes later and
        // has to be waited for.
        QVERIFY(app->engine().isOn());
        QTRY_COMPARE(app->engine().state().kind, Kind::running);
        QVERIFY(sw->isChecked());

        auto *skip = find<QPushButton>("skipGuide");
        QCOMPARE(skip->text(), QStringLiteral("Skip the guide"));
        // Watches from before the click, so that the single change is counted. The click also has
        // to store the choice, or the guide would be back at the next start.
        QSignalSpy changed(window->content(), &ContentView::guideDoneChanged);
        QTest::mouseClick(skip, Qt::LeftButton);
        QCOMPARE(changed.size(), 1);
        QVERIFY(Prefs::shared().guideDone());
        QVERIFY(!guide->isVisible());
        QVERIFY(sidebarWidget()->isVisible());
    }

    void guideDoneShowsWorkAtOnce() {
        // Stored before the window exists, because the window decides while it is built whether to
        // show the guide.
        Prefs::shared().setGuideDone(true);
        open(false, true);
        QVERIFY(sidebarWidget()->isVisible());
        // The guide is made only when it is to be shown.
        const auto *guide = window->findChild<QWidget *>(QStringLiteral("guide"));
        // Both outcomes are fine, a guide that was not made and one that is hidden. That is why
        // the pointer may be null here and is tested first.
        QVERIFY(!guide || !guide->isVisible());
        QVERIFY(window->content()->guideDone());
    }

    // Without an engine program the switch is off and disabled and the dot is grey, but the
    // address and its copy button do not depend on the engine and keep working.
    void toolbarWithoutEngine() {
        open(false);
        auto *sw = find<Switch>("serverSwitch");
        auto *dot = find<StatusDot>("statusDot");
        auto *address = find<QLabel>("serverAddress");
        auto *copy = find<QToolButton>("copyAddress");
        QVERIFY(sw && dot && address && copy);
        QCOMPARE(sw->text(), QStringLiteral("Local server"));
        QCOMPARE(sw->accessibleName(), QStringLiteral("Local server"));
        QVERIFY(!sw->isEnabled());
        QVERIFY(!sw->isChecked());
        QCOMPARE(dot->toolTip(), QStringLiteral("Ollama not installed"));
        QCOMPARE(dot->color(), Style::grey());
        QCOMPARE(dot->size(), QSize(10, 10));

        // The address and its copy button still work.
        QCOMPARE(address->text(), QStringLiteral("http://127.0.0.1:%1").arg(port));
        // The desktop's fixed font, and fixed-width as drawn: whether Qt calls the font
        // fixed-pitch varies by font (not for Noto Sans Mono), the glyphs' advances do not.
        QCOMPARE(QFontInfo(address->font()).family(),
                 QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family());
        // A narrow and a wide letter with the same advance show that the font really is
        // fixed-width as drawn.
        const QFontMetrics metrics(address->font());
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')),
                 metrics.horizontalAdvance(QLatin1Char('M')));
        QCOMPARE(copy->text(), QStringLiteral("Copy"));
        QCOMPARE(copy->toolTip(),
                 QStringLiteral("Copy the server address so other tools can use it"));
        QVERIFY(copy->isEnabled());
        // Puts a known other text on the clipboard first. An address left there by something else
        // would let the check pass without the button doing anything.
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    void toolbarFollowsEngine() {
        knobs.set("STANDIN_LISTEN_DELAY_MS", "1500");
        open(true);
        auto *sw = find<Switch>("serverSwitch");
        auto *dot = find<StatusDot>("statusDot");
        QVERIFY(sw->isEnabled());
        QVERIFY(!sw->isChecked());
        QCOMPARE(dot->toolTip(), QStringLiteral("Stopped"));
        QCOMPARE(dot->color(), Style::grey());

        QTest::mouseClick(sw, Qt::LeftButton);
        QVERIFY(Prefs::shared().serverWanted());
        // While it starts the dot is orange and the switch is already on.
        QCOMPARE(app->engine().state().kind, Kind::starting);
        QCOMPARE(dot->toolTip(), QStringLiteral("Starting…"));
        QCOMPARE(dot->color(), Style::orange());
        QVERIFY(sw->isChecked());

        // The wait is raised from Qt's usual 5 seconds to 15, because a process has to start and
        // the delay of 1500 ms is part of it.
        QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::running, 15000);
        QCOMPARE(dot->toolTip(), QStringLiteral("Running"));
        QCOMPARE(dot->color(), Style::green());
        QVERIFY(sw->isChecked());

        QTest::mouseClick(sw, Qt::LeftButton);
        QVERIFY(!Prefs::shared().serverWanted());
        // Switching off is checked without waiting: state, switch and dot have to be at stopped
        // when the click returns.
        QCOMPARE(app->engine().state().kind, Kind::stopped);
        QVERIFY(!sw->isChecked());
        QCOMPARE(dot->toolTip(), QStringLiteral("Stopped"));
    }

    void toolbarAfterFailure() {
        QTcpServer holder; // another program on the port
        open(true);
        // The port is taken after the window is open and before the switch is clicked, so it is
        // the start itself that runs into the conflict.
        QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(port)));
        auto *sw = find<Switch>("serverSwitch");
        auto *dot = find<StatusDot>("statusDot");
        QTest::mouseClick(sw, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::failed, 15000);
        QCOMPARE(dot->toolTip(), QStringLiteral("Problem"));
        QCOMPARE(dot->color(), Style::red());
        // A failure turns the switch back off but leaves it enabled. The next click therefore
        // means "on" again, which the retry below relies on.
        QVERIFY(!sw->isChecked());
        QVERIFY(sw->isEnabled());

        // Turning it on again is a new attempt.
        holder.close();
        // With the port free again the same click has to lead to a running engine. An earlier
        // failure must not stick.
        QTest::mouseClick(sw, Qt::LeftButton);
        QVERIFY(app->engine().isOn());
        QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::running, 15000);
        QCOMPARE(dot->color(), Style::green());
    }

    // A symbol is checked only if it has a row here, so a new one needs its own. The value travels
    // as an int and is cast back in the test.
    void iconsWithoutTheme_data() {
        QTest::addColumn<int>("symbol");
        QTest::newRow("models") << int(Symbol::models);
        QTest::newRow("chat") << int(Symbol::chat);
        QTest::newRow("server") << int(Symbol::server);
        QTest::newRow("warning") << int(Symbol::warning);
        QTest::newRow("copy") << int(Symbol::copy);
        QTest::newRow("cpu") << int(Symbol::cpu);
        QTest::newRow("attach") << int(Symbol::attach);
        QTest::newRow("document") << int(Symbol::document);
        QTest::newRow("close") << int(Symbol::close);
    }

    void iconsWithoutTheme() {
        QFETCH(int, symbol);
        const QImage image = Icons::fallback(Symbol(symbol)).pixmap(24, 24).toImage();
        QVERIFY(!image.isNull());
        // Counts pixels that are not fully transparent. At scale 1 the picture has 576 of them,
        // and more than 20 must carry ink, which a blank pixmap of the right size would not reach.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        QVERIFY2(inked > 20, "the fallback drawing is empty");
        QVERIFY(!Icons::icon(Symbol(symbol)).isNull());
        QVERIFY(!Icons::themeName(Symbol(symbol)).isEmpty());
    }

    // Draws the same icon under a light and a dark text colour and looks at the ink, which shows
    // that the drawing reads the palette each time and keeps no old colour.
    void fallbackIconsFollowPalette() {
        const QPalette original = QGuiApplication::palette();
        // Returns the first fully opaque pixel, since half-transparent edge pixels are not a
        // reliable sample. Without one it returns an invalid colour, whose lightness is 0, so an
        // empty drawing fails the dark-theme check.
        auto inkOf = [] {
            const QImage image = Icons::fallback(Symbol::server).pixmap(24, 24).toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) == 255)
                        return QColor(image.pixel(x, y));
            return QColor();
        };
        QPalette dark = original;
        dark.setColor(QPalette::WindowText, QColor(250, 250, 250));
        QApplication::setPalette(dark);
        const QColor onDark = inkOf();
        QPalette light = original;
        light.setColor(QPalette::WindowText, QColor(10, 10, 10));
        QApplication::setPalette(light);
        const QColor onLight = inkOf();
        // The palette belongs to the whole application and a failing check returns at once, so it
        // is put back before the first check. Otherwise later tests would run with the wrong
        // colours.
        QApplication::setPalette(original);
        QVERIFY(onDark.lightness() > 200);
        QVERIFY(onLight.lightness() < 60);
    }

    // Looks at the fill colour a card reports, not at pixels. Two cards with different opacities
    // are read, 0.08 and 0.12, and the first is then followed through two palettes.
    void cardsFollowPalette() {
        open(false);
        app->setTab(AppTab::server);
        auto *card = find<Card>("statusSection");
        QVERIFY(card);
        QCOMPARE(card->fillOpacity(), 0.08);
        auto *engineCard = find<Card>("engineCard");
        QCOMPARE(engineCard->fillOpacity(), 0.12);
        const QPalette original = QGuiApplication::palette();
        // A theme gives its text and secondary text colours together.
        QPalette dark = original;
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 128));
        QApplication::setPalette(dark);
        // Widgets hear of a new application palette through events, so these are handled before
        // the card is asked.
        QCoreApplication::processEvents();
        const QColor onDark = card->fillColor();
        QPalette light = original;
        light.setColor(QPalette::WindowText, Qt::black);
        light.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
        QApplication::setPalette(light);
        QCoreApplication::processEvents();
        // The half-transparent colour has an alpha of 128/255, about 0.502. Times 0.08 that gives
        // about 0.0402, so the rounded thousandths compared at the end are 40 on both sides.
        const QColor onLight = card->fillColor();
        QApplication::setPalette(original);
        // rgb() leaves the alpha out, so this compares the hue alone. The opacity has its own
        // check below.
        QCOMPARE(onDark.rgb(), QColor(Qt::white).rgb());
        QCOMPARE(onLight.rgb(), QColor(Qt::black).rgb());
        // The secondary colour (half opaque) at 8 %.
        QCOMPARE(qRound(onLight.alphaF() * 1000), qRound(0.5 * 0.08 * 1000));
    }

    // The About dialog promises that everything stays here only while it does.
    void aboutSaysWhereMessagesGo_data() {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("what");
        QTest::newRow("own engine") << false << "Run language models on this computer with Ollama.";
        QTest::newRow("server elsewhere")
            << true << "Run language models with Ollama. Messages go to 127.0.0.1.";
    }
    // The remote row points the engine at a free port and does not wait for a connection: the
    // chosen address decides the text, not whether a server answers.
    void aboutSaysWhereMessagesGo() {
        QFETCH(bool, remote);
        QFETCH(QString, what);
        open(true);
        if (remote)
            Fixtures::useServerAt(*app, TestEnv::freePort());
        find<QAction>("aboutAction")->trigger();
        QDialog *about = nullptr;
        // The lookup is repeated on each try, because the dialog may appear only after the trigger
        // has returned. The pointer keeps the last result for the lines below.
        QTRY_VERIFY((about = window->findChild<QDialog *>(QStringLiteral("aboutDialog"))) &&
                    about->isVisible());
        auto *text = Fixtures::findNamed<QLabel>(about, "aboutText");
        QCOMPARE(text->text(), what);
        QCOMPARE(text->text().contains(QStringLiteral("this computer")), !remote);
        // It follows a switch made while it is open.
        if (remote) {
            // The open dialog has to change its text during this call, since the comparison
            // follows without any waiting.
            app->engine().useOwnChild();
            QCOMPARE(text->text(),
                     QStringLiteral("Run language models on this computer with Ollama."));
        }
        about->close();
    }

    // For a server someone else runs the toolbar has its status in words and no switch;
    // back on our own engine the switch is there again.
    void toolbarForServerElsewhere() {
        // A server of its own, on its own port. That port differs from the profile's, so the
        // address label shows which of the two the window is using.
        StandIn standIn;
        QVERIFY(standIn.startAndWait());
        open(true);
        auto *sw = find<Switch>("serverSwitch");
        auto *status = find<QLabel>("serverStatus");
        auto *dot = find<StatusDot>("statusDot");
        QVERIFY(sw->isVisible());
        QVERIFY(!status->isVisible());
        Fixtures::useServerAt(*app, standIn.port());
        QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::running, 15000);
        QVERIFY(!sw->isVisible());
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), QStringLiteral("Connected to 127.0.0.1"));
        QCOMPARE(dot->toolTip(), QStringLiteral("Connected to 127.0.0.1"));
        QCOMPARE(dot->color(), Style::green());
        QCOMPARE(find<QLabel>("serverAddress")->text(),
                 QStringLiteral("http://127.0.0.1:%1").arg(standIn.port()));
        app->engine().useOwnChild();
        QVERIFY(sw->isVisible());
        QVERIFY(sw->isEnabled());
        QVERIFY(!status->isVisible());
        // Going back to the own engine does not start it. The dot reads stopped and the enabled
        // switch leaves the start to the user.
        QCOMPARE(dot->toolTip(), QStringLiteral("Stopped"));
        QCOMPARE(find<QLabel>("serverAddress")->text(),
                 QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    // The poll finds that the server went away, and that it came back on the same port.
    void serverGoesAwayAndComesBack() {
        StandIn standIn;
        QVERIFY(standIn.startAndWait());
        Prefs::shared().setGuideDone(true);
        Fixtures::pointPrefsAtStandIn(port, false);
        // Built by hand instead of through open() to pass a timing of 50 ms, so that the poll
        // notices a lost server quickly. The preferences are therefore prepared here too, before
        // the state is made.
        app = std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(50)}, true);
        window = std::make_unique<MainWindow>(*app, app->engine());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *status = find<QLabel>("serverStatus");
        Fixtures::useServerAt(*app, standIn.port());
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Connected to 127.0.0.1"), 15000);

        // Nothing tells the application about the stop. The label can change only because the
        // engine finds out by itself.
        standIn.stop();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Cannot reach 127.0.0.1"), 15000);
        QCOMPARE(find<StatusDot>("statusDot")->color(), Style::red());

        // The server address is not set a second time. Recovery has to come from the polling that
        // went on while the server was unreachable.
        QVERIFY(standIn.startAndWait());
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Connected to 127.0.0.1"), 15000);
    }
};

// The class has Q_OBJECT and is defined in a source file, so its meta-object code comes in through
// the .moc include that follows and has to stay after the class.
VANTREL_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
