/*
 * Draws a three-quarter arc that a timer turns by 30 degrees every 80 ms, so 12 ticks, just under
 * a second, make a full turn.
 */
#include "conversations/views/Spinner.h"

#include <QPainter>

Spinner::Spinner(QWidget *parent)
    : QWidget(parent) {
    setFixedSize(sizeHint());
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::PlaceholderText), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the minus turns it
    // clockwise.
    p.drawArc(r, -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent *) {
    timer_.start();
}

void Spinner::hideEvent(QHideEvent *) {
    timer_.stop();
}
