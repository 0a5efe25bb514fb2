/*
 * Times the loading of the conversation list and prints one line of results. Once the window has
 * painted, a timer records gaps in the event loop while an application-wide event filter looks for
 * the list's first paint with rows. Both stop when loading is complete and that paint was seen, or
 * when there are no conversations.
 */
#include "app/views/BenchHistory.h"

#include "app/AppState.h"
#include "core/views/AfterPaint.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class Watch : public QObject {
public:
    Watch(QWidget *window, AppState &state)
        : QObject(window)
        , window_(window)
        , state_(state) {}

    void start() {
        since_.start();
        last_ = 0;
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(1);
        connect(&tick_, &QTimer::timeout, this, [this] { tick(); });
        tick_.start();
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (firstRows_ < 0 && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            // An item view paints on its viewport, so the widget receiving the event is a child of
            // the list.
            auto *list = qobject_cast<QAbstractItemView *>(w->parentWidget());
            if (list && list->objectName() == QLatin1String("conversationList") && list->model() &&
                list->model()->rowCount() > 0)
                firstRows_ = double(since_.nsecsElapsed()) / 1e6;
        }
        // The filter merely observes; returning true would swallow the event.
        return false;
    }

private:
    void tick() {
        const qint64 now = since_.nsecsElapsed();
        // The gap between two ticks shows how long the thread was busy: ticks at 10 ms and 42.5 ms
        // give 32.5 ms.
        stall_ = std::max(stall_, double(now - last_) / 1e6);
        last_ = now;
        const bool empty = state_.chats().loadedConversations().isEmpty();
        // An empty list has no rows to paint, so waiting for them would never end; firstRows_ then
        // stays -1 and is printed so.
        if (!state_.chats().isLoaded() || (firstRows_ < 0 && !empty))
            return;
        tick_.stop();
        qApp->removeEventFilter(this);
        std::fprintf(stderr,
                     "history first-rows-ms %.2f stall-ms %.2f complete-ms %.2f parsed %d\n",
                     firstRows_, stall_, double(now) / 1e6, state_.chats().filesParsedAtLoad());
        std::fflush(stderr);
    }

    QWidget *window_;
    AppState &state_;
    QElapsedTimer since_;
    QTimer tick_;
    qint64 last_ = 0;
    double stall_ = 0;
    double firstRows_ = -1;
};

} // namespace

void BenchHistory::install(QWidget *window, AppState &state) {
    if (qEnvironmentVariableIntValue("VANTREL_BENCH_HISTORY") != 1)
        return;
    state.setTab(AppTab::chat);
    // Owned by the window, as the timer and the filter must not outlive it.
    auto *watch = new Watch(window, state);
    AfterPaint::run(window, [watch] { watch->start(); });
}
