/*
 * Paints the button in three layers: a rounded fill, the style's own label, and a focus ring in
 * the margin round the fill. The size hints add that margin and paintEvent() takes it off again,
 * so both must use ringSpace. The text colour is settled first and the fill is then shaded to suit
 * it.
 */
#include "core/views/ProminentButton.h"

#include "core/views/Style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {
constexpr qreal radius = 5;
}

ProminentButton::ProminentButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent) {
    setAccessibleName(text);
    // Makes Qt repaint on enter and leave, which the hover shade needs.
    setAttribute(Qt::WA_Hover);
}

QSize ProminentButton::sizeHint() const {
    return QPushButton::sizeHint() + QSize(2 * ringSpace, 2 * ringSpace);
}

QSize ProminentButton::minimumSizeHint() const {
    return QPushButton::minimumSizeHint() + QSize(2 * ringSpace, 2 * ringSpace);
}

QColor ProminentButton::textColor() const {
    // Taken from the live palette at every paint, so a theme change is followed.
    const QPalette &pal = palette();
    const QColor text = pal.color(QPalette::Active, QPalette::HighlightedText);
    const double best =
        std::max(Style::contrast(text, Qt::black), Style::contrast(text, Qt::white));
    if (best >= 4.5)
        return text;
    // No shade of the accent reads under this text: black or white, whichever reads better.
    const QColor accent = pal.color(QPalette::Active, QPalette::Highlight);
    return Style::contrast(Qt::white, accent) >= Style::contrast(Qt::black, accent)
               ? QColor(Qt::white)
               : QColor(Qt::black);
}

// Pressed or checked wins over hover. The contrast step comes last because lightening or darkening
// can undo it.
QColor ProminentButton::fillColor() const {
    QColor base = palette().color(QPalette::Active, QPalette::Highlight);
    if (isDown() || isChecked())
        base = base.darker(115);
    else if (underMouse())
        base = base.lighter(108);
    return Style::readableFill(base, textColor());
}

void ProminentButton::paintEvent(QPaintEvent *) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // A 100x36 button gets a 94x30 fill.
    const QRect inner = rect().adjusted(ringSpace, ringSpace, -ringSpace, -ringSpace);
    opt.rect = inner;
    if (!isEnabled()) {
        // Disabled, it looks like any other disabled button, at the same size as enabled.
        p.drawControl(QStyle::CE_PushButton, opt);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath fill;
    fill.addRoundedRect(QRectF(inner), radius, radius);
    p.fillPath(fill, fillColor());

    // Keeps the style from adding its own focus or hover look to the label.
    opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    opt.palette.setColor(QPalette::ButtonText, textColor());
    // The contents rect is worked out from opt.rect, which must still be the inner one here.
    opt.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    p.drawControl(QStyle::CE_PushButtonLabel, opt);

    if (hasFocus()) {
        QPen ring(palette().color(QPalette::Active, QPalette::Highlight), 2);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        // The pen's centre line runs 2 pixels outside the fill, so a radius of 5 + 3 - 1 = 7 keeps
        // the two curves parallel.
        const qreal outer = radius + ringSpace - 1;
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), outer, outer);
    }
}
