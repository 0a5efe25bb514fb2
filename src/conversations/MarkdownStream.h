#pragma once
// The blocks of a reply that is still growing. Lines already complete are scanned once:
// blocks they close never change again, so a view keeps them and only redoes the open
// tail. Blocks are spans of the source text (a block's content is always a contiguous
// part of it), so nothing is copied per piece. The result equals MarkdownBlocks::parse
// of the whole text at every step.
#include "conversations/MarkdownBlocks.h"

#include <QList>
#include <QString>

class MarkdownStream {
public:
    // The whole current text. When it continues the previous one only the new part is
    // scanned and true is returned; otherwise everything is scanned again (false).
    bool setText(const QString &text);

    const QString &text() const { return text_; }
    // Blocks that later text can no longer change, in order.
    const QList<MDSpan> &closed() const { return closed_; }
    // The blocks after them as the text stands now (they may still change).
    QList<MDSpan> open() const;
    // closed() followed by open().
    QList<MDSpan> spans() const;

    QStringView content(const MDSpan &span) const {
        return QStringView(text_).mid(span.start, span.end - span.start);
    }
    MDBlock block(const MDSpan &span) const;
    QList<MDBlock> blocks() const;

private:
    void reset();
    void scanCompleteLines();

    QString text_;
    QList<MDSpan> closed_;
    qsizetype lineStart_ = 0;         // start of the last, maybe incomplete, line
    MarkdownBlocks::Scanner scanner_; // after every complete line
};
