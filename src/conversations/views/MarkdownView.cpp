/*
 * Shows Markdown as a column of child widgets, one for each span the stream reports. setText()
 * takes the whole text, skips blocks already settled, and reuses a widget where the kind of block
 * is unchanged. views_ and shown_ run in parallel and must change together. There is no layout
 * object: placeBlocks() sets the geometry on new text, on a resize and when a child asks for a new
 * layout.
 */
#include "conversations/views/MarkdownView.h"

#include "conversations/views/CodeBlockView.h"
#include "conversations/views/QuoteBlockView.h"
#include "conversations/views/TableBlockView.h"
#include "conversations/views/TextBlockView.h"

#include <QEvent>

MarkdownView::MarkdownView(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("markdownView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_StaticContents);
}

void MarkdownView::setText(const QString &text) {
    // On false the settled blocks no longer count, and every block is filled again from the first.
    if (!stream_.setText(text))
        settled_ = 0;
    const QList<MDSpan> spans = stream_.spans();
    for (qsizetype i = settled_; i < spans.size(); ++i) {
        const MDSpan &span = spans.at(i);
        QWidget *view = views_.value(i);
        // The casts below rely on this: a widget is kept only if the kind recorded for its slot
        // matches the new span.
        const bool fits = view && i < shown_.size() && shown_.at(i).kind == span.kind;
        if (!fits) {
            delete view;
            switch (span.kind) {
            case MDBlock::Kind::code:
                view = new CodeBlockView(this);
                break;
            case MDBlock::Kind::table:
                view = new TableBlockView(this);
                break;
            case MDBlock::Kind::quote:
                view = new QuoteBlockView(this);
                break;
            case MDBlock::Kind::text:
                view = new TextBlockView(this);
                break;
            }
            if (i < views_.size()) {
                views_[i] = view;
                shown_[i] = span;
            } else {
                views_.append(view);
                shown_.append(span);
            }
            // A child created after its parent is already visible stays hidden until shown.
            view->show();
        }
        switch (span.kind) {
        case MDBlock::Kind::code: {
            auto *code = static_cast<CodeBlockView *>(view);
            code->setLanguage(span.language);
            code->setCode(stream_.content(span));
            break;
        }
        case MDBlock::Kind::table:
            static_cast<TableBlockView *>(view)->setText(stream_.content(span));
            break;
        case MDBlock::Kind::quote:
            static_cast<QuoteBlockView *>(view)->setText(stream_.content(span));
            break;
        case MDBlock::Kind::text:
            static_cast<TextBlockView *>(view)->setText(stream_.content(span));
            break;
        }
        shown_[i] = span;
    }
    // The new text may have fewer blocks than the last, so the surplus widgets go from the end.
    while (views_.size() > spans.size()) {
        QWidget *view = views_.takeLast();
        shown_.removeLast();
        delete view;
    }
    // With two closed spans out of four, the next call starts at index 2 and leaves the first two
    // widgets alone.
    settled_ = stream_.closed().size();
    placeBlocks();
    updateGeometry();
}

// Must add up as placeBlocks() does. Blocks of 20, 30 and 40 give 90 plus two gaps; the gap after
// the last one is taken off.
int MarkdownView::heightForWidth(int width) const {
    int h = 0;
    for (const QWidget *view : views_)
        h += view->heightForWidth(width) + spacing;
    return views_.isEmpty() ? 0 : h - spacing;
}

QSize MarkdownView::sizeHint() const {
    // Before the first layout the width may be 0, so 400 stands in for it.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize MarkdownView::minimumSizeHint() const {
    return {80, 0};
}

void MarkdownView::placeBlocks() {
    const int w = width();
    int y = 0;
    for (QWidget *view : views_) {
        const int h = view->heightForWidth(w);
        view->setGeometry(0, y, w, h);
        y += h + spacing;
    }
}

void MarkdownView::resizeEvent(QResizeEvent *) {
    placeBlocks();
}

bool MarkdownView::event(QEvent *event) {
    // A block's size hint changed (its updateGeometry() posts this here).
    if (event->type() == QEvent::LayoutRequest) {
        placeBlocks();
        // Passes the change on, so that the parent gives this view its new height.
        updateGeometry();
        return true;
    }
    return QWidget::event(event);
}
