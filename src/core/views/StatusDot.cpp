#include "core/views/StatusDot.h"

#include <QPainter>

StatusDot::StatusDot(int diameter, QWidget *parent)
    : QWidget(parent)
    , diameter(diameter) {
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor &c) {
    if (fill == c)
        return;
    fill = c;
    update();
}

void StatusDot::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(rect()));
}
