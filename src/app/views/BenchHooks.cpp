/*
 * Starts benchmark measurements chosen by environment variables. StallMeter supplies the clock and
 * the longest gap between ticks, and each measurement gives it a function that decides when to
 * stop and prints the result to stderr. The history measurement also uses FirstRows, an event
 * filter that reads the meter's clock. Both begin after the window's first paint, and their
 * objects belong to the window.
 */
#include "app/views/BenchHooks.h"

#include "app/AppState.h"
#include "core/views/AfterPaint.h"
#include "library/ModelLists.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace {

// A 1 ms timer on the main thread: the longest time between two of its ticks is the longest
// stall. `done` is asked at every tick; true stops it.
class StallMeter : public QObject {
public:
    StallMeter(QObject *parent, std::function<bool(qint64 nowNs, double stallMs)> done)
        : QObject(parent)
        , done_(std::move(done)) {}

    void start() {
        since_.start();
        last_ = 0;
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(1);
        connect(&tick_, &QTimer::timeout, this, [this] {
            const qint64 now = since_.nsecsElapsed();
            // Nanoseconds become milliseconds here. The gap includes the normal 1 ms interval, so
            // an idle thread still reports about 1 and not 0.
            stall_ = std::max(stall_, double(now - last_) / 1e6);
            last_ = now;
            if (done_(now, stall_))
                tick_.stop();
        });
        tick_.start();
    }
    qint64 elapsedNs() const { return since_.nsecsElapsed(); }

private:
    std::function<bool(qint64, double)> done_;
    QElapsedTimer since_;
    QTimer tick_;
    qint64 last_ = 0;
    double stall_ = 0;
};

// The conversation list's first paint with rows in it.
class FirstRows : public QObject {
public:
    using QObject::QObject;
    // Must be set before the filter is installed, because eventFilter() uses it without a null
    // check.
    const StallMeter *meter = nullptr;
    // -1 means not seen yet; the first matching paint sets it, and later ones are ignored.
    double ms = -1;

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (ms < 0 && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            // Paint events of an item view go to its viewport, hence the look at the parent.
            auto *list = qobject_cast<QAbstractItemView *>(w->parentWidget());
            if (list && list->objectName() == QLatin1String("conversationList") && list->model() &&
                list->model()->rowCount() > 0)
                ms = double(meter->elapsedNs()) / 1e6;
        }
        return false;
    }
};

void history(QWidget *window, AppState &state) {
    state.setTab(AppTab::chat);
    auto *rows = new FirstRows(window);
    auto *meter = new StallMeter(window, [&state, rows](qint64 now, double stall) {
        const bool empty = state.chats().loadedConversations().isEmpty();
        // Waits for the load and for a paint with rows. With no conversations that paint cannot
        // come, so the load alone is enough and the time is printed as -1.00.
        if (!state.chats().isLoaded() || (rows->ms < 0 && !empty))
            return false;
        qApp->removeEventFilter(rows);
        std::fprintf(stderr,
                     "history first-rows-ms %.2f stall-ms %.2f complete-ms %.2f parsed %d\n",
                     rows->ms, stall, double(now) / 1e6, state.chats().filesParsedAtLoad());
        std::fflush(stderr);
        return true;
    });
    // The meter's function needs the filter and the filter needs the meter, so this link is made
    // once both exist.
    rows->meter = meter;
    AfterPaint::run(window, [meter, rows] {
        // Started before the filter is installed, so that the clock is valid when the first paint
        // is seen.
        meter->start();
        qApp->installEventFilter(rows);
    });
}

void stalls(QWidget *window, AppState &state, int seconds) {
    auto *meter = new StallMeter(window, [&state, seconds](qint64 now, double stall) {
        // The limit is worked out in 64 bits: 3 seconds are 3000000000 ns, more than a 32-bit int
        // can hold.
        if (now < qint64(seconds) * 1000000000LL)
            return false;
        // Printed once, at the first tick past the limit, so a stall running across the limit is
        // counted in full.
        std::fprintf(stderr, "stalls longest-ms %.2f installed %lld\n", stall,
                     static_cast<long long>(state.lists().installed().size()));
        std::fflush(stderr);
        return true;
    });
    AfterPaint::run(window, [meter] { meter->start(); });
}

} // namespace

void BenchHooks::install(QWidget *window, AppState &state) {
    if (qEnvironmentVariableIntValue("VANTREL_BENCH_HISTORY") == 1)
        history(window, state);
    // An unset variable or one that is not a number reads as 0 and leaves this off. Both
    // measurements can run together, each with its own meter.
    if (const int seconds = qEnvironmentVariableIntValue("VANTREL_BENCH_STALLS"); seconds > 0)
        stalls(window, state, seconds);
}
