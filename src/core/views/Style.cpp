/*
 * Derives the shared fonts from the application's font at each call, does the contrast arithmetic
 * behind readable fills, and sets up labels and buttons. readableFill() rests on contrast(), which
 * rests on luminance(). A font already given to a widget is a plain copy and has to be asked for
 * again after a change.
 */
#include "core/views/Style.h"

#include "core/views/TextLabel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace Style {

namespace {
// A font sized in pixels reports a point size of -1, so its pixel size is scaled instead, never
// below 8: 9 pixels at 0.85 gives 7 and ends as 8.
QFont scaled(double factor, bool bold = false) {
    QFont f = QApplication::font();
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * factor);
    else
        f.setPixelSize(qMax(8, int(f.pixelSize() * factor)));
    f.setBold(bold);
    return f;
}

QFont mono(double factor) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont base = QApplication::font();
    if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF() * factor);
    return f;
}
} // namespace

QFont title() {
    return scaled(1.6, true);
}
QFont title2() {
    return scaled(1.35, true);
}
QFont headline() {
    return scaled(1.0, true);
}
QFont callout() {
    return scaled(0.95);
}
QFont caption() {
    return scaled(0.85);
}
QFont caption2() {
    return scaled(0.78);
}
QFont monoBody() {
    return mono(1.0);
}
QFont monoCaption() {
    return mono(0.85);
}

QColor green() {
    return QColor(0x34, 0xC7, 0x59);
}
QColor orange() {
    return QColor(0xFF, 0x95, 0x00);
}
QColor red() {
    return QColor(0xE5, 0x39, 0x35);
}
QColor grey() {
    return QColor(0x8E, 0x8E, 0x93);
}
QColor yellow() {
    return QColor(0xFF, 0xCC, 0x00);
}

// Undoes the sRGB curve per channel before weighting. The weights add up to 1, so white gives 1.
double luminance(const QColor &color) {
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// The order of the arguments does not matter. Black on white gives 1.05 / 0.05 = 21.
double contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableFill(const QColor &fill, const QColor &text, double ratio) {
    QColor c = fill.toHsl();
    c.setAlpha(255);
    if (contrast(c, text) >= ratio)
        return c.toRgb();
    // Darker under light text, lighter under dark text, keeping the hue.
    const bool darken = luminance(text) > luminance(c);
    // A grey has hue -1, which fromHslF() accepts.
    const float hue = c.hslHueF(), saturation = c.hslSaturationF();
    // Goes in steps of 0.01. Under white text a grey of lightness 0.50 has a contrast of about
    // 3.95; the loop stops four steps down, near 0.46, at about 4.55.
    for (float l = c.lightnessF(); darken ? l > 0 : l < 1; l += darken ? -0.01f : 0.01f) {
        const QColor shade = QColor::fromHslF(hue, saturation, std::clamp(l, 0.0f, 1.0f));
        if (contrast(shade, text) >= ratio)
            return shade.toRgb();
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

void secondary(QLabel *label) {
    // A role rather than a colour, so a later theme change is followed.
    label->setForegroundRole(QPalette::PlaceholderText);
}

void tint(QLabel *label, const QColor &color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

void selectable(QLabel *label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
}

void setShown(QWidget *widget, bool shown) {
    if (shown) {
        // isHidden() reads the widget's own flag, so a child of a window not yet on screen does
        // not count as hidden.
        if (widget->isHidden())
            widget->setVisible(true);
        return;
    }
    // A widget made under a visible parent is hidden only until a layout's queued show
    // reaches it; hiding it explicitly is what keeps it hidden.
    if (!widget->isHidden() || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->setVisible(false);
}

QPushButton *button(const QString &text, const QString &objectName, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setAccessibleName(text);
    return b;
}

QLabel *label(const QString &text, const QFont &font, QWidget *parent) {
    auto *l = new TextLabel(text, parent);
    l->setFont(font);
    l->setWordWrap(true);
    // Text that looks like markup is shown as typed.
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace Style
