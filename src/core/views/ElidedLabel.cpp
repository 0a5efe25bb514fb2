/*
 * Keeps the full text apart from the shortened copy that the label displays, and shortens it
 * afresh when the text, width or font changes. The tooltip and accessible name carry the full
 * text, while text() returns what is shown.
 */
#include "core/views/ElidedLabel.h"

#include <QEvent>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget *parent)
    : TextLabel({}, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString &text) {
    if (full_ == text && !text.isEmpty())
        return;
    full_ = text;
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    elide();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const QFontMetrics fm = fontMetrics();
    // Measured from the full text: a hint based on the elided one would keep a squeezed label from
    // asking for its room back.
    return {fm.horizontalAdvance(full_) + m.left() + m.right() + 1,
            fm.height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // A few characters and the ellipsis: enough to recognise, small enough to fit anywhere.
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    const int few = fm.averageCharWidth() * 6 + fm.horizontalAdvance(QStringLiteral("…")) +
                    m.left() + m.right();
    const QSize hint = sizeHint();
    // A text shorter than those few characters needs only its own width, so the minimum never
    // exceeds the size hint.
    return {std::min(hint.width(), few), hint.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event) {
    TextLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event) {
    TextLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes both the hints and how much text fits.
        updateGeometry();
        elide();
    }
}

void ElidedLabel::elide() {
    // The middle is cut, so the start and end of the text stay readable; a negative width counts
    // as 0.
    const QString shown =
        fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width()));
    if (shown != text())
        QLabel::setText(shown);
}
