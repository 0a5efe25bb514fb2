#pragma once
// Benchmark hook, for bench/bench_startup only. With VANTREL_BENCH_QUIT_AFTER_PAINT=1 in the
// environment, the window's first finished paint prints the monotonic clock to stderr as
// "first-paint-ns <N>" and ends the process on the spot. Header-only and Qt Widgets alone, so
// the benchmark's bare-window floor uses exactly the same hook.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace BenchHook {

inline void quitAfterFirstPaint(QWidget *window) {
    if (qEnvironmentVariableIntValue("VANTREL_BENCH_QUIT_AFTER_PAINT") != 1)
        return;
    // Any widget of the window may be the first to paint (opaque children cover the window
    // itself), so the whole application's events are watched.
    class Watch : public QObject {
    public:
        explicit Watch(QWidget *window)
            : QObject(window)
            , window_(window) {}
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Paint && watched->isWidgetType() &&
                static_cast<QWidget *>(watched)->window() == window_) {
                qApp->removeEventFilter(this);
                // The rest of the frame is painted and flushed before this event is handled.
                QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
            }
            return false;
        }
        bool event(QEvent *event) override {
            if (event->type() != QEvent::User)
                return QObject::event(event);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "first-paint-ns %lld\n",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stderr);
            std::_Exit(0);
        }

    private:
        QWidget *window_;
    };
    qApp->installEventFilter(new Watch(window));
}

} // namespace BenchHook
