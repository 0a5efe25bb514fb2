#pragma once
// A reply's answer as light Markdown: text, code, table and quote blocks in a column, 8
// points apart. Blocks the stream has closed keep their views; a longer text re-parses and
// re-lays out only the open last block.
#include "conversations/MarkdownStream.h"

#include <QWidget>

class MarkdownView : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownView(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return stream_.text(); }

    int blockCount() const { return int(views_.size()); }
    // TextBlockView, CodeBlockView, TableBlockView or QuoteBlockView.
    QWidget *blockView(int index) const { return views_.value(index); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int spacing = 8;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Placed by hand from the blocks' own heights: a layout's cached heights would go
    // stale while a block grows.
    void placeBlocks();

    MarkdownStream stream_;
    QList<QWidget *> views_;
    QList<MDSpan> shown_;   // what each view shows
    qsizetype settled_ = 0; // views before this index hold closed blocks, never touched again
};
