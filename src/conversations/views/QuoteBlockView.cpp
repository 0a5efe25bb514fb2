/*
 * Hosts a nested MarkdownView shifted right by the indent and paints a rounded bar in the space
 * left free. Width comes from outside and height from the content, which heightForWidth() asks for
 * its height at the remaining width. place() applies the same sums to the child after a change of
 * text, size or content.
 */
#include "conversations/views/QuoteBlockView.h"

#include "conversations/MarkdownBlocks.h"
#include "conversations/views/MarkdownView.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

QuoteBlockView::QuoteBlockView(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("quoteBlock"));
    setAccessibleName(tr("Quote"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    content_ = new MarkdownView(this);
    content_->setObjectName(QStringLiteral("quoteContent"));
    content_->show();
}

void QuoteBlockView::setText(QStringView block) {
    if (block == text_)
        return;
    text_ = block.toString();
    content_->setText(MarkdownBlocks::quoteContent(text_));
    place();
    updateGeometry();
}

int QuoteBlockView::heightForWidth(int width) const {
    // A width of 400 leaves 386 for the content; a width of 10 gives 1 rather than -4.
    return content_->heightForWidth(std::max(1, width - indent));
}

QSize QuoteBlockView::sizeHint() const {
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize QuoteBlockView::minimumSizeHint() const {
    return {indent + 40, 0};
}

void QuoteBlockView::place() {
    const int w = std::max(1, width() - indent);
    content_->setGeometry(indent, 0, w, content_->heightForWidth(w));
}

void QuoteBlockView::resizeEvent(QResizeEvent *) {
    place();
}

bool QuoteBlockView::event(QEvent *event) {
    // The content's size changed (its updateGeometry() posts this here).
    if (event->type() == QEvent::LayoutRequest) {
        place();
        // place() resizes only the child; this tells the layout above that the quote's own height
        // changed, so growth in nested quotes travels outward.
        updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

void QuoteBlockView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::PlaceholderText));
    p.drawRoundedRect(QRectF(0, 0, barWidth, height()), barWidth / 2.0, barWidth / 2.0);
}
