#pragma once
// The few text styles and colours every screen shares, drawn over the system palette so
// light and dark themes both work.
#include <QColor>
#include <QFont>

class QLabel;
class QPushButton;
class QWidget;

namespace Style {

// Text styles, relative to the application font.
QFont title();    // page titles, bold
QFont title2();   // dialog titles, bold
QFont headline(); // section titles, bold body size
QFont callout();  // slightly smaller than body
QFont caption();  // small notes
QFont caption2(); // the smallest notes
QFont monoBody(); // addresses
QFont monoCaption();

// Fixed accent colours that read well on light and dark backgrounds.
QColor green();
QColor orange();
QColor red();
QColor grey();
QColor yellow();

// WCAG 2 relative luminance (0 black … 1 white) and the contrast ratio of two colours
// (1 … 21); alpha is ignored.
double luminance(const QColor &color);
double contrast(const QColor &a, const QColor &b);
// `fill` moved in lightness, away from `text`, just far enough for `ratio` between them;
// black or white when no shade of it gets there.
QColor readableFill(const QColor &fill, const QColor &text, double ratio = 4.5);

// A label that follows the palette's secondary (placeholder) text colour.
void secondary(QLabel *label);
// A label drawn in a fixed colour.
void tint(QLabel *label, const QColor &color);
// Text the user can select and copy.
void selectable(QLabel *label);

// Shows or hides a widget, touching it only when that changes anything. A widget whose
// window is not on screen yet is shown with it; QWidget::setVisible(true) would lay it out
// at once, at a size it will not have. Hiding always sticks, also for a widget made under a
// visible parent that a layout would show later.
void setShown(QWidget *widget, bool shown);

// A push button whose accessible name is its text.
QPushButton *button(const QString &text, const QString &objectName, QWidget *parent);

// Convenience: a word-wrapping label with a style.
QLabel *label(const QString &text, const QFont &font, QWidget *parent = nullptr);

} // namespace Style
