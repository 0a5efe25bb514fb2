/*
 * Paints a smooth circle that fills a fixed square; setColor() asks for a repaint only when the
 * colour differs from the last one.
 */
#include "core/views/StatusDot.h"

#include <QPainter>

StatusDot::StatusDot(int diameter, QWidget *parent)
    : QWidget(parent)
    , diameter_(diameter) {
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor &c) {
    if (fill_ == c)
        return;
    fill_ = c;
    update();
}

void StatusDot::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawEllipse(QRectF(rect()));
}
