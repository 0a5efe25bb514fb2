/*
 * Paints a small capsule whose text, colour and size all follow from one stored fit value.
 * setFit() is the one place that changes it, and it also renews the accessible name, the layout
 * and the picture.
 */
#include "library/views/FitBadge.h"

#include "core/views/Style.h"

#include <QPainter>
#include <QPainterPath>

namespace {
QFont badgeFont() {
    QFont f = Style::caption2();
    f.setBold(true);
    return f;
}
} // namespace

FitBadge::FitBadge(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("fitBadge"));
    setFont(badgeFont());
    setToolTip(ruleText());
    setAccessibleName(label(fit_));
    setAccessibleDescription(ruleText());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString FitBadge::label(Fit fit) {
    switch (fit) {
    case Fit::good:
        return tr("Good fit");
    case Fit::tight:
        return tr("Tight");
    case Fit::tooBig:
        return tr("Too big for this computer");
    }
    return {};
}

QColor FitBadge::color(Fit fit) {
    switch (fit) {
    case Fit::good:
        return Style::green();
    case Fit::tight:
        return Style::orange();
    case Fit::tooBig:
        return Style::red();
    }
    return {};
}

QString FitBadge::ruleText() {
    return tr("Fit rule: a model is a good fit when its download size is under 35% "
              "of this computer's memory, tight under 60%, and otherwise too big.");
}

void FitBadge::setFit(Fit fit) {
    if (fit_ == fit)
        return;
    fit_ = fit;
    setAccessibleName(label(fit));
    // The width depends on the label and the size policy is Fixed, so the layout must ask for the
    // new hint; update() then repaints even if the size stays the same.
    updateGeometry();
    update();
}

QSize FitBadge::sizeHint() const {
    const QFontMetrics fm(font());
    // Leaves 6 pixels at each side and 2 above and below: a label 50 wide and 14 high gives 62 by
    // 18.
    return {fm.horizontalAdvance(label(fit_)) + 12, fm.height() + 4};
}

void FitBadge::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = color(fit_);
    QColor fill = c;
    fill.setAlphaF(0.2f);
    QPainterPath capsule;
    const QRectF r(rect());
    // A radius of half the height makes the ends semicircles, 9 for a badge 18 high.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, fill);
    p.setPen(c);
    p.drawText(rect(), Qt::AlignCenter, label(fit_));
}
