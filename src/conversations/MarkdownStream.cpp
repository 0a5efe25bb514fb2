#include "conversations/MarkdownStream.h"

void MarkdownStream::reset() {
    closed_.clear();
    lineStart_ = 0;
    scanner_ = {};
}

bool MarkdownStream::setText(const QString &text) {
    const bool continues =
        text.size() >= text_.size() && QStringView(text).first(text_.size()) == text_;
    if (continues) {
        // Grown in place: sharing the caller's text would make its next growth copy it.
        text_ += QStringView(text).sliced(text_.size());
    } else {
        text_ = text;
        reset();
    }
    scanCompleteLines();
    return continues;
}

void MarkdownStream::scanCompleteLines() {
    const QStringView all(text_);
    for (;;) {
        const qsizetype nl = all.indexOf(u'\n', lineStart_);
        if (nl < 0)
            return;
        scanner_.feed(all, lineStart_, nl, closed_);
        lineStart_ = nl + 1;
    }
}

QList<MDSpan> MarkdownStream::open() const {
    // The last line as if the text ended here, on a copy: what it closes is still open.
    QList<MDSpan> out;
    MarkdownBlocks::Scanner rest = scanner_;
    rest.feed(text_, lineStart_, text_.size(), out);
    rest.finish(out);
    return out;
}

QList<MDSpan> MarkdownStream::spans() const {
    return closed_ + open();
}

MDBlock MarkdownStream::block(const MDSpan &span) const {
    if (span.isCode())
        return MDBlock::makeCode(span.language, content(span).toString());
    return {span.kind, content(span).toString(), {}, {}};
}

QList<MDBlock> MarkdownStream::blocks() const {
    QList<MDBlock> out;
    for (const MDSpan &s : spans())
        out.append(block(s));
    return out;
}
