/*
 * Paints a rounded background whose colour is worked out from the palette at each paint, so
 * nothing cached can go stale.
 */
#include "core/views/Card.h"

#include <QPainter>
#include <QPainterPath>

Card::Card(double opacity, QWidget *parent)
    : QFrame(parent)
    , opacity_(opacity) {
    setFrameShape(QFrame::NoFrame);
    // Maximum keeps the card from growing taller than its size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

QColor Card::fillColor() const {
    // The secondary colour is the palette's greyed text colour (itself partly transparent).
    QColor c = palette().color(QPalette::PlaceholderText);
    // Multiplied, not replaced: a palette alpha of 0.5 at opacity 0.12 gives 0.06.
    c.setAlphaF(float(c.alphaF() * opacity_));
    return c;
}

void Card::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, fillColor());
}
