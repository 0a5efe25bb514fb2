/*
 * Draws the bar from elapsed time while a timer merely asks for repaints. The two keep each other
 * going through painted_: a tick clears it and requests an update, the resulting paint sets it
 * again, and a tick that finds it still clear stops the timer. Any later paint restarts the timer.
 */
#include "core/views/BusyIndicator.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

BusyIndicator::BusyIndicator(QWidget *parent)
    : QProgressBar(parent)
    , tick_(new QTimer(this)) {
    setRange(0, 0);
    setTextVisible(false);
    tick_->setObjectName(QStringLiteral("busyTick"));
    tick_->setInterval(tickMs);
    connect(tick_, &QTimer::timeout, this, &BusyIndicator::step);
    // Started once and never reset, so after a pause the segment appears where the time puts it,
    // and a late tick doesn't slow it down.
    clock_.start();
}

bool BusyIndicator::event(QEvent *event) {
    // A style that animates busy bars itself is told no: its animation stops at once.
    if (event->type() == QEvent::StyleAnimationUpdate) {
        event->ignore();
        return true;
    }
    return QProgressBar::event(event);
}

void BusyIndicator::step() {
    if (!painted_ || !isVisible() || window()->isMinimized()) {
        tick_->stop();
        return;
    }
    painted_ = false;
    update();
}

void BusyIndicator::showEvent(QShowEvent *event) {
    QProgressBar::showEvent(event);
    // Set before any paint has come, or a first tick arriving early would stop the timer.
    painted_ = true;
    tick_->start();
}

void BusyIndicator::hideEvent(QHideEvent *event) {
    QProgressBar::hideEvent(event);
    tick_->stop();
}

void BusyIndicator::paintEvent(QPaintEvent *) {
    painted_ = true;
    if (!tick_->isActive())
        tick_->start();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    QColor groove = palette().color(QPalette::PlaceholderText);
    groove.setAlphaF(0.25f);
    QPainterPath path;
    path.addRoundedRect(track, radius, radius);
    p.fillPath(path, groove);
    // The segment goes there and back, easing at the ends.
    const double phase = double(clock_.elapsed() % periodMs) / periodMs;
    // Maps the phase to 0 at the left, 1 at the right and back: 400 ms into a 1600 ms period gives
    // 0.5, 800 ms gives 1, 1200 ms gives 0.5 again.
    const double along = 0.5 - 0.5 * std::cos(phase * 2 * M_PI);
    // At least as long as the track is high, so the rounded ends keep their shape on a narrow bar.
    const qreal length = std::max<qreal>(track.height(), track.width() * 0.35);
    const QRectF segment(track.left() + along * (track.width() - length), track.top(), length,
                         track.height());
    QPainterPath chunk;
    chunk.addRoundedRect(segment, radius, radius);
    p.fillPath(chunk, palette().color(QPalette::Highlight));
}
