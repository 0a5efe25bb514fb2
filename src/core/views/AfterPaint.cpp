/*
 * Filters the whole application's events until a paint event arrives for the widget or a
 * descendant, then queues the callback. A filter sees an event before its target does, so calling
 * directly would run the work ahead of the painting. The watcher is the widget's child: if the
 * widget is destroyed first, the watcher and its queued call go too.
 */
#include "core/views/AfterPaint.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace AfterPaint {

void run(QWidget *widget, std::function<void()> then) {
    // Watches the whole application: opaque children paint without their parents.
    class Watch : public QObject {
    public:
        Watch(QWidget *widget, std::function<void()> then)
            : QObject(widget)
            , widget_(widget)
            , then_(std::move(then)) {}
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Paint && watched->isWidgetType() &&
                (watched == widget_ || widget_->isAncestorOf(static_cast<QWidget *>(watched)))) {
                // Removed on the first match, so later paints can't queue a second call.
                qApp->removeEventFilter(this);
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        then_();
                        deleteLater();
                    },
                    Qt::QueuedConnection);
            }
            return false;
        }

    private:
        QWidget *widget_;
        std::function<void()> then_;
    };
    qApp->installEventFilter(new Watch(widget, std::move(then)));
}

} // namespace AfterPaint
