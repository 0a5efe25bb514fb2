#include "TestEnv.h"

#include "Fixtures.h"
#include "app/AppState.h"
#include "app/views/MainWindow.h"
#include "core/Prefs.h"
#include "library/views/DownloadProgressView.h"
#include "library/views/ModelRow.h"
#include "library/views/ModelsView.h"

#include <QAbstractAnimation>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <memory>

using Phase = DownloadItem::Phase;

namespace {

// Whether anything under `widget` keeps running: a style's animation or a timer of its own.
bool animating(const QWidget *widget) {
    const auto animations = widget->findChildren<QAbstractAnimation *>();
    const auto timers = widget->findChildren<QTimer *>();
    return std::ranges::any_of(animations,
                               [](auto *a) { return a->state() == QAbstractAnimation::Running; }) ||
           std::ranges::any_of(timers, [](auto *t) { return t->isActive(); });
}

// Counts the timer events the main thread delivers while installed.
class TimerCount : public QObject {
public:
    TimerCount() { qApp->installEventFilter(this); }
    ~TimerCount() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Timer)
            ++count;
        return false;
    }
};

} // namespace

class TestIdle : public QObject {
    Q_OBJECT

    int port = 0;
    std::unique_ptr<AppState> app;
    std::unique_ptr<MainWindow> window;
    ModelsView *page = nullptr;

    // The whole window as the app makes it, its rows' download views made after the first
    // paint; the engine is chosen but stopped.
    void openWindow(QSize size) {
        app = Fixtures::viewState(port, true);
        Prefs::shared().setGuideDone(true);
        window = std::make_unique<MainWindow>(*app, app->engine());
        window->setMinimumSize(0, 0);
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(window->findChild<ModelsView *>());
        page = window->findChild<ModelsView *>();
        QTRY_VERIFY(std::ranges::all_of(page->findChildren<ModelRow *>(), [](ModelRow *r) {
            return r->findChild<DownloadProgressView *>() != nullptr;
        }));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    static QList<QProgressBar *> busyBars(const QWidget *root) {
        QList<QProgressBar *> out;
        for (auto *bar : root->findChildren<QProgressBar *>())
            if (bar->minimum() == bar->maximum())
                out << bar;
        return out;
    }

    // Puts a download whose size is not known yet on the row: its busy bar shows.
    static void startDownload(ModelRow *row) {
        DownloadItem d;
        d.id = row->name();
        d.pullName = row->name();
        d.phase = Phase{Phase::Kind::running, {}};
        d.status = QStringLiteral("pulling manifest");
        ModelRowState state = row->state();
        state.item = d;
        row->apply(state, ModelRowState::itemChanged);
    }
    static void endDownload(ModelRow *row) {
        ModelRowState state = row->state();
        state.item.reset();
        row->apply(state, ModelRowState::itemChanged);
    }

private slots:
    void init() { port = Fixtures::freshProfile(); }
    void cleanup() {
        window.reset();
        page = nullptr;
        app.reset();
    }

    // Hidden busy bars, in every row's download view and the banner, run nothing on any tab.
    void hiddenBusyBarsRunNothing_data() {
        QTest::addColumn<int>("tab");
        QTest::newRow("models") << int(AppTab::models);
        QTest::newRow("chat") << int(AppTab::chat);
        QTest::newRow("server") << int(AppTab::server);
    }
    void hiddenBusyBarsRunNothing() {
        QFETCH(int, tab);
        openWindow({1100, 720});
        app->setTab(AppTab(tab));
        QTest::qWait(100);
        const QList<QProgressBar *> bars = busyBars(window.get());
        QVERIFY(bars.size() >= page->findChildren<ModelRow *>().size());
        for (QProgressBar *bar : bars) {
            QVERIFY2(!bar->isVisible(), qPrintable(bar->objectName()));
            QVERIFY2(!animating(bar), qPrintable(bar->objectName()));
        }
    }

    // A busy bar moves while it is on screen, and stops once it hides, goes with its tab, or
    // is scrolled out of view; scrolled back, it moves again.
    void busyBarRunsOnlyOnScreen() {
        openWindow({1100, 480});
        // The row's download comes from the queue, so it follows the row wherever its widget
        // is made again: rows off screen have no widget of their own.
        const QString name = page->findChildren<ModelRow *>().first()->name();
        DownloadItem d;
        d.id = name;
        d.pullName = name;
        d.phase = Phase{Phase::Kind::running, {}};
        d.status = QStringLiteral("pulling manifest");
        app->queue().setItems({d});
        const auto spinner = [&] {
            ModelRow *row = page->revealRow(name);
            return row ? row->findChild<QProgressBar *>(QStringLiteral("progressSpinner"))
                       : nullptr;
        };
        QProgressBar *bar = spinner();
        QVERIFY(bar);
        QTRY_VERIFY(bar->isVisible());
        QTRY_VERIFY(animating(bar));

        auto *scroll = page->findChild<QScrollArea *>();
        QVERIFY(scroll);
        QScrollBar *vertical = scroll->verticalScrollBar();
        QVERIFY(vertical->maximum() > bar->window()->height() / 4);
        vertical->setValue(vertical->maximum());
        QTRY_VERIFY(!animating(bar));
        QTRY_VERIFY(std::ranges::none_of(busyBars(window.get()), animating));
        vertical->setValue(0);
        bar = spinner();
        QVERIFY(bar);
        QTRY_VERIFY(animating(bar));

        app->setTab(AppTab::chat);
        QTRY_VERIFY(!animating(bar));
        app->setTab(AppTab::models);
        QTRY_VERIFY(animating(bar));

        app->queue().setItems({});
        QTRY_VERIFY(!bar->isVisible());
        QTRY_VERIFY(!animating(bar));
    }

    // With our own engine stopped there is nothing to poll: no timer fires at all. Once the
    // engine runs, the poll asks again and again.
    void stoppedEngineIsNotPolled() {
        Fixtures::pointPrefsAtStandIn(port, true);
        Prefs::shared().setServerWanted(false);
        app = std::make_unique<AppState>(AppState::Timing{std::chrono::milliseconds(10)});
        app->engine().setTiming({40, std::chrono::milliseconds(100)});
        // The launch task has restored the choice and found nothing to start.
        QTRY_COMPARE(app->engine().state().kind, EngineManager::State::Kind::stopped);
        QTest::qWait(50);
        {
            TimerCount timers;
            QTest::qWait(300);
            QCOMPARE(timers.count, 0);
        }
        QVERIFY(Fixtures::startServer(*app));
        TimerCount timers;
        QTRY_VERIFY(timers.count >= 5);
        app->setServer(false);
        QTRY_COMPARE(app->engine().state().kind, EngineManager::State::Kind::stopped);
        QTest::qWait(50);
        timers.count = 0;
        QTest::qWait(300);
        QCOMPARE(timers.count, 0);
    }
};

VANTREL_TEST_MAIN(TestIdle)
#include "tst_idle.moc"
