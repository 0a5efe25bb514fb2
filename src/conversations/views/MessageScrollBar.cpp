/*
 * Decides for each change and each paint of the bar how little has to be drawn. sliderChange
 * compares a snapshot of the bar's look with the last one and requests the smallest repaint, while
 * paintEvent either leaves the work to Qt or draws a cached pixmap. Both pass their snapshot to
 * note, which restarts the settling clock when the state differs; event restarts it for pointer,
 * button and style events. settled reads that clock to tell whether the cached copy may be used.
 */
#include "conversations/views/MessageScrollBar.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

namespace {
// A style may draw a pixel or two of edge beyond the slider's rectangle.
constexpr int kSlack = 2;
} // namespace

MessageScrollBar::MessageScrollBar(QWidget *parent)
    : QScrollBar(Qt::Vertical, parent) {
    setObjectName(QStringLiteral("messagesScrollBar"));
    setAccessibleName(tr("Messages"));
}

void MessageScrollBar::place(int maximum, int page, int value) {
    // While this is set, sliderChange only records that something changed. The range goes before
    // the value because setValue clamps to the current range. If all three are unchanged, nothing
    // is repainted.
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
            devicePixelRatio(),
            opt.state,
            opt.direction,
            palette().cacheKey(),
            style(),
            value() == minimum(),
            value() == maximum(),
            minimum() == maximum(),
            style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this)};
}

void MessageScrollBar::note(const Look &now) {
    // The first snapshot has nothing to be compared with, so it does not start the clock.
    if (shown_.style && !now.sameState(shown_))
        sinceStateChange_.start();
    shown_ = now;
}

bool MessageScrollBar::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::EnabledChange:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ActivationChange:
        // Started even if the look stays equal, since a style may animate a hover or a press that
        // the snapshot does not show.
        sinceStateChange_.start();
        break;
    default:
        break;
    }
    return QScrollBar::event(event);
}

void MessageScrollBar::sliderChange(SliderChange change) {
    if (holding_) {
        changed_ = true;
        return;
    }
    changed_ = false;
    const Look before = shown_;
    const Look now = look();
    // A difference in anything but the slider's rectangle, such as reaching an end of the range,
    // may affect pixels anywhere on the bar, so the base class repaints it all.
    if (change == SliderOrientationChange || !now.sameBesidesSlider(before)) {
        QScrollBar::sliderChange(change);
    } else if (now.slider != before.slider) {
        // Every pixel that turns from groove to slider or back lies between the two places.
        const QRect both = now.slider.united(before.slider);
        // A slider moving from 10–49 to 30–69 repaints 8–71: both places plus the slack along the
        // bar.
        update(orientation() == Qt::Vertical ? both.adjusted(0, -kSlack, 0, kSlack)
                                             : both.adjusted(-kSlack, 0, kSlack, 0));
    }
    note(now);
}

bool MessageScrollBar::settled() const {
    // A button held anywhere in the application counts, not just one pressed on the bar.
    if (underMouse() || isSliderDown() || QGuiApplication::mouseButtons() != Qt::NoButton)
        return false;
    if (!sinceStateChange_.isValid())
        return true;
    const int settle = settleMs_ >= 0 ? settleMs_
                                      : 2 * style()->styleHint(QStyle::SH_Widget_Animation_Duration,
                                                               nullptr, this);
    return sinceStateChange_.elapsed() >= settle;
}

void MessageScrollBar::paintEvent(QPaintEvent *event) {
    const Look now = look();
    // Comes before settled(), because a changed state found here must restart the clock first.
    note(now);
    // A part of the bar (the slider moved) is cheap to paint as Qt does, and so is every
    // paint while a style may be animating.
    if (!settled() || event->region() != QRegion(rect())) {
        QScrollBar::paintEvent(event);
        return;
    }
    if (copy_.isNull() || !(now == copied_)) {
        // Sized in device pixels: a bar of 12 by 600 at ratio 2 needs 24 by 1200. Setting the
        // ratio before painting lets the style draw in the bar's usual coordinates.
        copy_ = QPixmap(size() * now.pixelRatio);
        copy_.setDevicePixelRatio(now.pixelRatio);
        copy_.fill(Qt::transparent);
        QPainter p(&copy_);
        // As QScrollBar paints itself with the pointer away and no button down.
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.subControls = QStyle::SC_All;
        opt.activeSubControls = QStyle::SC_None;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
        copied_ = now;
        ++copiesDrawn_;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, copy_);
}
