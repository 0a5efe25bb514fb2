#include "core/views/FocusFollow.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

namespace {

constexpr int margin = 12;

// A 2-pixel ring in the accent colour along the inside of its parent, the focused widget.
class Ring : public QWidget {
public:
    explicit Ring(QWidget *target)
        : QWidget(target) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(target->rect());
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

bool wantsRing(const QWidget *w) {
    if (const auto *button = qobject_cast<const QPushButton *>(w); button && button->isFlat())
        return true;
    return w->property("focusRing").toBool();
}

class Follower : public QObject {
public:
    explicit Follower(QObject *parent)
        : QObject(parent) {}

    void focusChanged(QWidget *, QWidget *now) {
        delete ring_;
        if (now && wantsRing(now)) {
            ring_ = new Ring(now);
            ring_->show();
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A click keeps the page where it is (moving it between press and release would take
        // the button away from under the pointer), and so does coming back to the window.
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason &&
                reason != Qt::PopupFocusReason)
                scrollIntoView(static_cast<QWidget *>(watched));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void scrollIntoView(QWidget *w) {
        for (QWidget *p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
            auto *area = qobject_cast<QScrollArea *>(p);
            if (!area || !area->widget() || !area->widget()->isAncestorOf(w))
                continue;
            // The whole widget when it fits, with a little room round it; a taller one as
            // Qt does it, by its text cursor or its top.
            const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
            const QSize room = area->viewport()->size();
            if (r.height() + 2 * margin > room.height()) {
                area->ensureWidgetVisible(w, margin, margin);
                continue;
            }
            area->ensureVisible(r.center().x(), r.center().y(),
                                std::min(r.width() / 2 + margin, room.width() / 2),
                                r.height() / 2 + margin);
        }
    }

    QPointer<Ring> ring_;
};

} // namespace

namespace FocusFollow {

void install() {
    static QPointer<Follower> follower;
    if (follower || !qApp)
        return;
    follower = new Follower(qApp);
    QObject::connect(
        qApp, &QApplication::focusChanged, follower,
        [f = follower.data()](QWidget *old, QWidget *now) { f->focusChanged(old, now); });
    qApp->installEventFilter(follower);
}

} // namespace FocusFollow
