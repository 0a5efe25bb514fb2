#include "core/views/ProminentButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

ProminentButton::ProminentButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent) {
    setAccessibleName(text);
}

void ProminentButton::paintEvent(QPaintEvent *) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // Taken from the live palette at every paint, so a theme change is followed.
    if (isEnabled()) {
        opt.palette.setColor(QPalette::Button, opt.palette.color(QPalette::Highlight));
        opt.palette.setColor(QPalette::ButtonText, opt.palette.color(QPalette::HighlightedText));
    }
    p.drawControl(QStyle::CE_PushButton, opt);
}
