#pragma once
// A Markdown table of a reply: a grid with a bold header row, padded cells, thin lines in
// the palette's mid colour and each column aligned as its delimiter says. Cells show their
// inline Markdown as text blocks do. The grid is never wider than the block: cells wrap,
// and a table whose words alone are too wide scrolls sideways inside the block. A table
// that grows by rows redoes only the rows from the first changed one.
#include "conversations/MarkdownBlocks.h"

#include <QTextBrowser>

class QTextTable;

class TableBlockView : public QTextBrowser {
    Q_OBJECT
public:
    explicit TableBlockView(QWidget *parent = nullptr);

    // The block's source lines (header, delimiter, rows).
    void setText(QStringView block);
    QString text() const { return text_; }
    const MDTable &table() const { return table_; }
    // The grid in the document (null before the first text).
    QTextTable *textTable() const;

    static constexpr int cellPadding = 6;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void fillRow(QTextTable *grid, int row, const QStringList &cells, bool header);
    void openLink(const QUrl &url);

    QString text_;
    MDTable table_;
};
