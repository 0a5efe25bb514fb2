#include "core/views/Switch.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {
constexpr int trackWidth = 34;
constexpr int trackHeight = 20;
constexpr int gap = 8;
} // namespace

Switch::Switch(const QString &text, QWidget *parent)
    : QAbstractButton(parent) {
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize Switch::sizeHint() const {
    const QFontMetrics fm(font());
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text()) + gap;
    return {textWidth + trackWidth + 4, qMax(fm.height(), trackHeight) + 4};
}

QRect Switch::trackRect() const {
    return {width() - trackWidth - 2, (height() - trackHeight) / 2, trackWidth, trackHeight};
}

void Switch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const auto group = isEnabled() ? QPalette::Active : QPalette::Disabled;

    if (!text().isEmpty()) {
        p.setPen(pal.color(group, QPalette::WindowText));
        const QRect textRect(0, 0, trackRect().left() - gap, height());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
    }

    const QRectF track = QRectF(trackRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor on = pal.color(QPalette::Active, QPalette::Highlight);
    QColor off = pal.color(QPalette::Active, QPalette::WindowText);
    off.setAlphaF(0.22f);
    QColor fill = isChecked() ? on : off;
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.45f);
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    p.fillPath(path, fill);

    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    QColor knob = Qt::white;
    if (!isEnabled())
        knob.setAlphaF(0.7f);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.8));
    p.setBrush(knob);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));

    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = trackRect().adjusted(-2, -2, 2, 2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}
