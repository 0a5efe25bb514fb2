// Idle: the main thread's wakeups (voluntary context switches) and CPU time per second while
// the real main window sits on each tab with nothing to do, against a bare window measured
// the same way in the same run. First with the engine stopped (the guide, then each tab),
// then with the engine stand-in running, where only the 4-second poll should wake it.
//
//   bench_idle [seconds per figure (20)] [--settle SECONDS (3)] [--standin PATH] [--trace]
//
// --trace counts the timer, animation and paint events each object got while measured,
// which names the source of wakeups that should not be there.
#include "BenchChild.h"
#include "app/AppState.h"
#include "app/views/MainWindow.h"
#include "core/AppPaths.h"
#include "core/Navigation.h"
#include "core/Prefs.h"
#include "core/views/AfterPaint.h"
#include "core/views/LazyIconStyle.h"
#include "engine/EngineManager.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QProxyStyle>
#include <QStyle>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// Measures how often the main thread wakes and how much CPU time it takes while its event loop has
// nothing to do, with the app's window living in this very process. main takes the floor from a
// bare window, then brings the app into one state after another, each time waiting for it to
// settle before measure reads the counters around a plain wait and report prints the row. The
// counters belong to the calling thread, so measure must run on the thread that runs the event
// loop, and work on other threads does not show. The one global Trace exists only with --trace and
// counts only during the measured span.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Counts the times the thread gave up the CPU by blocking. An event loop blocks again after each
// wakeup, so the growth of this number stands for wakeups; being preempted is counted elsewhere.
// The value runs from the start of the thread, so only differences mean something.
long threadWakeups() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Runs the event loop for `ms` without touching anything.
void wait(int ms) {
    // A nested loop keeps timers, sockets and paints going, which a sleep would hold up. Its own
    // timer adds about one wakeup: 0.05 a second over 20 seconds, in the floor as well as in the
    // app's figures.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts, per receiver, the events that mean the main thread was woken for something.
class Trace : public QObject {
public:
    // The filter stays installed for the whole run; this flag keeps events from settling and
    // switching tabs out of the counts.
    bool on = false;
    QHash<QString, int> counts;

protected:
    // Installed on the application, so it sees the events of all objects on the main thread. It
    // returns false on each path: true would swallow the event and change what is being measured.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!on)
            return false;
        const QEvent::Type t = event->type();
        const char *what = nullptr;
        if (t == QEvent::Timer)
            what = "timer";
        else if (t == QEvent::StyleAnimationUpdate)
            what = "style animation";
        else if (t == QEvent::UpdateRequest)
            what = "update request";
        else if (t == QEvent::Paint)
            what = "paint";
        else if (t == QEvent::MetaCall)
            what = "queued call";
        else if (t == QEvent::SockAct)
            what = "socket";
        if (!what)
            return false;
        // Builds the key from class, object name and parent. A QTimer named "poll" in a QWidget
        // named "page" counts under "timer: QTimer#poll in QWidget#page". Objects with equal names
        // share one count, so the parent helps to tell unnamed ones apart.
        QString name = QString::fromLatin1(watched->metaObject()->className());
        if (!watched->objectName().isEmpty())
            name += QLatin1Char('#') + watched->objectName();
        if (watched->parent())
            name += QStringLiteral(" in ") +
                    QString::fromLatin1(watched->parent()->metaObject()->className()) +
                    QLatin1Char('#') + watched->parent()->objectName();
        counts[QString::fromLatin1(what) + QStringLiteral(": ") + name] += 1;
        return false;
    }
};

// Null without --trace, which is what measure tests for.
Trace *trace = nullptr;

// Names what keeps running: animations, active timers, busy bars and whether they show.
void dumpActive() {
    // Searches only below the top-level widgets. A timer owned by an object outside the widget
    // tree is missing here, though its events still show in the trace counts.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        for (auto *a : top->findChildren<QAbstractAnimation *>())
            if (a->state() == QAbstractAnimation::Running)
                std::printf("      running animation %s under %s\n", a->metaObject()->className(),
                            a->parent() ? qPrintable(a->parent()->objectName()) : "-");
        for (auto *t : top->findChildren<QTimer *>())
            if (t->isActive())
                std::printf("      active timer %s (%d ms) under %s\n", qPrintable(t->objectName()),
                            t->interval(),
                            t->parent() ? t->parent()->metaObject()->className() : "-");
        // An empty range, such as 0 to 0, is how a QProgressBar is made to show busy. Hidden bars
        // are listed too, marked as such.
        for (auto *b : top->findChildren<QProgressBar *>())
            if (b->minimum() == b->maximum())
                std::printf("      busy bar %s: %s\n", qPrintable(b->objectName()),
                            b->isVisible() ? "visible" : "hidden");
    }
}

struct Figure {
    double wakeups; // per second
    double cpuMs;   // per second
};

// Needs at least one second, which main ensures, as the rates divide by the time passed. With
// tracing on, the CPU figure includes the filter's own work, so figures with and without --trace
// do not compare.
Figure measure(int seconds) {
    if (trace) {
        trace->counts.clear();
        trace->on = true;
    }
    const long w0 = threadWakeups();
    const double c0 = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    wait(seconds * 1000);
    // Uses the time that really passed, since a timer may fire early or late. 10 wakeups in 20.0
    // seconds give 0.5 a second.
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const Figure f{double(threadWakeups() - w0) / elapsed, (threadCpuMs() - c0) / elapsed};
    // The counters have been read by now, so sorting and printing do not count towards the figure.
    if (trace) {
        trace->on = false;
        // The count goes first in the pair so that the plain comparison below orders by count,
        // largest first, and by name only among equals.
        std::vector<std::pair<int, QString>> top;
        for (auto it = trace->counts.cbegin(); it != trace->counts.cend(); ++it)
            top.emplace_back(it.value(), it.key());
        std::sort(top.begin(), top.end(), [](const auto &a, const auto &b) { return a > b; });
        // Dividing by the same elapsed time gives the unit of the wakeup column, so the twelve
        // busiest sources can be held against it.
        for (size_t i = 0; i < std::min<size_t>(top.size(), 12); ++i)
            std::printf("      %7.2f/s  %s\n", top[i].first / elapsed, qPrintable(top[i].second));
        dumpActive();
    }
    return f;
}

// Upper limits per second, with the limit itself still allowed.
struct Goal {
    double wakeups;
    double cpuMs;
};

// The goal is checked on the absolute figures, not the ratios: 0.8 wakeups over a floor of 0.1 is
// 8.0x and still meets a goal of 1. A floor of zero prints a ratio of 0.0 instead of dividing by
// it.
void report(const char *label, const Figure &f, const Figure &floor, const Goal &goal) {
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const bool met = f.wakeups <= goal.wakeups && f.cpuMs <= goal.cpuMs;
    std::printf("%-28s %8.2f %8.2f %7.1fx %6.1f   %8.3f %8.3f %7.1fx %6.1f   %s\n", label,
                f.wakeups, floor.wakeups, ratio(f.wakeups, floor.wakeups), goal.wakeups, f.cpuMs,
                floor.cpuMs, ratio(f.cpuMs, floor.cpuMs), goal.cpuMs, met ? "yes" : "NO");
    // A row takes many seconds to measure, so it is pushed out at once even when the output goes
    // to a pipe.
    std::fflush(stdout);
}

void header() {
    std::printf("%-28s %8s %8s %8s %6s   %8s %8s %8s %6s   %s\n", "", "wake/s", "floor", "ratio",
                "goal", "cpu ms/s", "floor", "ratio", "goal", "met");
}

} // namespace

int main(int argc, char **argv) {
    // Declared before the application and the windows, so it is destroyed after them and the
    // directory outlives all that may still write to it.
    QTemporaryDir profile;
    for (const char *sub : {"data", "config", "cache", "runtime"})
        QDir().mkpath(profile.path() + "/" + sub);
    QFile::setPermissions(profile.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The environment has to be complete before QApplication is made, as Qt picks its platform
    // there, and before Prefs is first used.
    qputenv("XDG_DATA_HOME", (profile.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (profile.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (profile.path() + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (profile.path() + "/runtime").toUtf8());
    // A platform set by the caller is kept, so the same figures can be taken on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // Wraps the style Qt has chosen, by name. It is set before the bare window is made, so floor
    // and app are drawn with the same style.
    QApplication::setStyle(new LazyIconStyle(QApplication::style()->name()));

    int seconds = 20;
    int settle = 3;
    QString standin = QDir(QCoreApplication::applicationDirPath())
                          .filePath(QStringLiteral("../standin/bin/ollama"));
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--settle") && i + 1 < args.size())
            settle = std::max(0, args[++i].toInt());
        else if (args[i] == QLatin1String("--standin") && i + 1 < args.size())
            standin = args[++i];
        else if (args[i] == QLatin1String("--trace"))
            trace = new Trace;
        else
            seconds = std::max(1, args[i].toInt());
    }
    // Installed before the first window, so the floor is traced as well and its sources can be
    // compared with the app's.
    if (trace)
        qapp.installEventFilter(trace);
    if (!QFileInfo(standin).isExecutable()) {
        std::fprintf(stderr, "no engine stand-in at %s (build ollama-standin)\n",
                     qPrintable(standin));
        return 1;
    }
    // Looks through the proxy to print the name of the style that does the drawing; a style that
    // is no proxy is named itself.
    const auto *proxy = qobject_cast<QProxyStyle *>(QApplication::style());
    const QStyle *base = proxy && proxy->baseStyle() ? proxy->baseStyle() : QApplication::style();
    std::printf("platform %s, style %s, %d s per figure after %d s to settle\n\n",
                qPrintable(QApplication::platformName()), qPrintable(base->name()), seconds,
                settle);

    // The floor: a bare window the size of the main window, with a few labels.
    Figure floor{};
    {
        // Lives only in this block, so it is gone before the main window opens and cannot add
        // wakeups to the app's figures.
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        for (const char *text : {"Models", "Chat", "Server"})
            column->addWidget(new QLabel(QString::fromLatin1(text)));
        column->addStretch(1);
        window.resize(1100, 720);
        window.show();
        // Lets the layout and first paints of a new window pass before the counters are read. The
        // same wait follows each change of state below.
        wait(settle * 1000);
        floor = measure(seconds);
    }
    header();
    report("bare window (floor)", floor, floor, {1, 1});

    // The app: engine stopped, the stand-in chosen as the engine program.
    const int port = BenchChild::freePort();
    // These settings come before the app state and window are made, so both start out with them.
    // The guide is left undone because it is the first screen to be measured.
    Prefs::shared().setManualEnginePath(standin);
    Prefs::shared().setPort(port);
    Prefs::shared().setServerWanted(false);
    Prefs::shared().setGuideDone(false);
    AppState &state = AppState::shared();
    MainWindow window(state, state.engine());
    // Loading the conversations is tied to the paint, so it is registered before the window is
    // shown. The settle time below has to cover this work too.
    AfterPaint::run(&window, [&state] { state.chats().startLoading(); });
    window.resize(1100, 720);
    window.show();

    const Goal idle{1, 1};
    wait(settle * 1000);
    report("engine stopped: guide", measure(seconds), floor, idle);
    // With the guide done the tabs can be shown; the loop below then measures each of them.
    Prefs::shared().setGuideDone(true);
    const std::pair<const char *, AppTab> tabs[] = {
        {"models", AppTab::models}, {"chat", AppTab::chat}, {"server", AppTab::server}};
    for (const auto &[name, tab] : tabs) {
        state.setTab(tab);
        wait(settle * 1000);
        report(qPrintable(QStringLiteral("engine stopped: %1").arg(QLatin1String(name))),
               measure(seconds), floor, idle);
    }

    // The engine running: the poll asks for two lists every four seconds.
    state.setServer(true);
    QElapsedTimer started;
    started.start();
    // Waits in steps of 50 ms, up to 15 seconds. Each step runs the event loop, without which this
    // thread would not get to handle news from the engine.
    while (state.engine().state().kind != EngineManager::State::Kind::running &&
           started.elapsed() < 15000)
        wait(50);
    if (state.engine().state().kind != EngineManager::State::Kind::running) {
        std::fprintf(stderr, "the stand-in does not run: %s\n",
                     qPrintable(state.engine().state().message));
        return 1;
    }
    for (const auto &[name, tab] : tabs) {
        state.setTab(tab);
        wait(settle * 1000);
        const Figure f = measure(seconds);
        report(qPrintable(QStringLiteral("engine running: %1").arg(QLatin1String(name))), f, floor,
               idle);
        // A rate per second times 4 gives the cost of one pass: 1.5 wakeups a second over a floor
        // of 0.25 is 5 wakeups a pass.
        std::printf("%-28s %8.2f wakeups and %.3f ms of CPU a 4-second poll pass above the "
                    "floor\n",
                    "", (f.wakeups - floor.wakeups) * 4, (f.cpuMs - floor.cpuMs) * 4);
    }
    std::printf("\ngoal: engine stopped, at most 1 wakeup and 1 ms of CPU a second on every tab; "
                "engine running, only the poll's work (one pass every 4 s: --trace names the "
                "wakeups)\n");
    // The event loop gets half a second to act on the stop before the window and application are
    // destroyed.
    state.setServer(false);
    wait(500);
    return 0;
}
