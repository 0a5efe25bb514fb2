#pragma once
// A reply's answer as light Markdown: text blocks and code blocks in a column, 8 points
// apart. Blocks the stream has closed keep their views; a longer text re-parses and
// re-lays out only the open last block.
#include "conversations/MarkdownStream.h"

#include <QWidget>

class QVBoxLayout;

class MarkdownView : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return stream_.text(); }

    int blockCount() const { return int(views_.size()); }
    // TextBlockView or CodeBlockView.
    QWidget *blockView(int index) const { return views_.value(index); }

private:
    MarkdownStream stream_;
    QList<QWidget *> views_;
    QList<MDSpan> shown_;   // what each view shows
    qsizetype settled_ = 0; // views before this index hold closed blocks, never touched again
    QVBoxLayout *column_;
};
