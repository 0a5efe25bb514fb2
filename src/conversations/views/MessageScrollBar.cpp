#include "conversations/views/MessageScrollBar.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {
// A style may draw a pixel or two of edge beyond the slider's rectangle.
constexpr int kSlack = 2;
// Qt's raster painting hands fills of 96 rows or more to its thread pool (Qt 6.4).
constexpr int kBandPixels = 90;
} // namespace

MessageScrollBar::MessageScrollBar(QWidget *parent)
    : QScrollBar(Qt::Vertical, parent) {
    setObjectName(QStringLiteral("messagesScrollBar"));
    setAccessibleName(QStringLiteral("Messages"));
}

void MessageScrollBar::place(int maximum, int page, int value) {
    holding_ = true;
    setPageStep(page);
    setRange(0, maximum);
    setValue(value);
    holding_ = false;
    if (changed_)
        sliderChange(SliderValueChange);
}

MessageScrollBar::Look MessageScrollBar::look() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return {size(),
            opt.state,
            value() == minimum(),
            value() == maximum(),
            minimum() == maximum(),
            style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this)};
}

void MessageScrollBar::sliderChange(SliderChange change) {
    if (holding_) {
        changed_ = true;
        return;
    }
    changed_ = false;
    const Look now = look();
    if (change == SliderOrientationChange || !now.sameBesidesSlider(shown_)) {
        QScrollBar::sliderChange(change);
    } else if (now.slider != shown_.slider) {
        // Every pixel that turns from groove to slider or back lies between the two places.
        const QRect both = now.slider.united(shown_.slider);
        update(orientation() == Qt::Vertical ? both.adjusted(0, -kSlack, 0, kSlack)
                                             : both.adjusted(-kSlack, 0, kSlack, 0));
    }
    shown_ = now;
}

void MessageScrollBar::paintEvent(QPaintEvent *event) {
    // Under the pointer or pressed, the bar shows states only Qt's own painting knows.
    if (underMouse() || isSliderDown() || QGuiApplication::mouseButtons() != Qt::NoButton) {
        QScrollBar::paintEvent(event);
        return;
    }
    // Otherwise as QScrollBar paints itself with the pointer away, band by band.
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    opt.activeSubControls = QStyle::SC_None;
    QPainter p(this);
    const bool vertical = orientation() == Qt::Vertical;
    const int band = std::max(1, int(kBandPixels / devicePixelRatio()));
    const QRect all = event->region().boundingRect();
    const int from = vertical ? all.top() : all.left();
    const int to = vertical ? all.bottom() : all.right();
    for (int at = from; at <= to; at += band) {
        const QRect strip = vertical ? QRect(0, at, width(), std::min(band, to - at + 1))
                                     : QRect(at, 0, std::min(band, to - at + 1), height());
        const QRegion part = event->region().intersected(strip);
        if (part.isEmpty())
            continue;
        p.setClipRegion(part);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
    }
}
