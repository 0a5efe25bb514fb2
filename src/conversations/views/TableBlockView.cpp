/*
 * Shows one Markdown table as a grid in a text document, keeping the source text, its parsed form
 * and the grid in step. setText() parses the source, then either edits the rows that differ or
 * hands over to rebuild(); both fill cells through fillRow(), which takes the column alignment
 * from table_. When the layout reports a new document size, updateGeometry() makes the parent
 * layout ask for the height again. Link clicks go through openLink(), and a palette change
 * rewrites just the border brush.
 */
#include "conversations/views/TableBlockView.h"

#include "conversations/Links.h"
#include "conversations/views/TextBlockView.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cmath>

namespace {

Qt::Alignment alignmentOf(MDTable::Align align) {
    switch (align) {
    case MDTable::Align::center:
        return Qt::AlignHCenter;
    case MDTable::Align::right:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

} // namespace

TableBlockView::TableBlockView(QWidget *parent)
    : QTextBrowser(parent) {
    setObjectName(QStringLiteral("tableBlock"));
    setAccessibleName(tr("Table"));
    TextBlockView::setUpReadOnly(this);
    // heightForWidth() reserves room for this bar, so the policy and that sum have to change
    // together.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Words stay whole: a grid of broken words is hard to read, so it scrolls instead.
    setWordWrapMode(QTextOption::WordWrap);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    // setUpReadOnly() turned off the browser's own link opening, so a click has no effect beyond
    // this signal.
    connect(this, &QTextBrowser::anchorClicked, this, &TableBlockView::openLink);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
}

void TableBlockView::openLink(const QUrl &url) {
    if (Links::isOpenable(url))
        QDesktopServices::openUrl(url);
}

// The grid is looked up rather than stored, because clearing the document in rebuild() deletes it
// and a kept pointer would dangle.
QTextTable *TableBlockView::textTable() const {
    const QList<QTextFrame *> frames = document()->rootFrame()->childFrames();
    return frames.isEmpty() ? nullptr : qobject_cast<QTextTable *>(frames.first());
}

void TableBlockView::setText(QStringView block) {
    if (block == text_)
        return;
    text_ = block.toString();
    MDTable next = MarkdownBlocks::parseTable(text_);
    QTextTable *grid = textTable();
    // Rows can be patched only while the columns and header stand. A missing grid, on the first
    // text or after a parse without columns, also needs the full path.
    if (!grid || next.align != table_.align || next.header != table_.header) {
        // Stored before rebuild(), which reads its columns, header and rows from table_.
        table_ = std::move(next);
        rebuild();
        return;
    }
    // Streaming adds rows at the end: rows before the first changed one stay.
    qsizetype same = 0;
    while (same < table_.rows.size() && same < next.rows.size() &&
           table_.rows.at(same) == next.rows.at(same))
        ++same;
    // One edit block lets the layout take the removal and the new rows as a single change.
    QTextCursor edit(document());
    edit.beginEditBlock();
    // Grid row 0 is the header, so data row n sits at grid row n + 1. Going from rows A, B, C to
    // A, B, D, E gives same = 2: one row is removed at grid row 3, then two are appended and
    // filled at 3 and 4.
    if (same < table_.rows.size())
        grid->removeRows(int(1 + same), int(table_.rows.size() - same));
    if (same < next.rows.size()) {
        grid->appendRows(int(next.rows.size() - same));
        for (qsizetype r = same; r < next.rows.size(); ++r)
            fillRow(grid, int(1 + r), next.rows.at(r), false);
    }
    edit.endEditBlock();
    // Replaced last, since the old row count is needed above. fillRow() could already use table_
    // because the alignments are equal on this path.
    table_ = std::move(next);
}

void TableBlockView::rebuild() {
    QTextDocument *doc = document();
    doc->clear();
    const int columns = int(table_.align.size());
    // insertTable() needs at least one column. The document stays empty here, textTable() gives
    // null, and the next different text comes back to rebuild().
    if (columns == 0)
        return;
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderBrush(palette().color(QPalette::Mid));
    format.setBorderCollapse(true);
    format.setCellPadding(cellPadding);
    format.setCellSpacing(0);
    format.setMargin(0);
    format.setHeaderRowCount(1);
    QTextCursor c(doc);
    c.beginEditBlock();
    QTextTable *grid = c.insertTable(int(1 + table_.rows.size()), columns, format);
    fillRow(grid, 0, table_.header, true);
    for (qsizetype r = 0; r < table_.rows.size(); ++r)
        fillRow(grid, int(1 + r), table_.rows.at(r), false);
    c.endEditBlock();
}

void TableBlockView::fillRow(QTextTable *grid, int row, const QStringList &cells, bool header) {
    // A short row leaves its last cells empty and surplus cells are dropped. The column bound also
    // keeps align.at(col) in range, as the grid was made with one column per alignment.
    for (int col = 0; col < grid->columns() && col < cells.size(); ++col) {
        QTextCursor c = grid->cellAt(row, col).firstCursorPosition();
        QTextBlockFormat block;
        block.setAlignment(alignmentOf(table_.align.at(col)));
        c.setBlockFormat(block);
        // Inserting moves the cursor to the end of the new text, so the start is noted first to
        // select exactly what was added.
        const int start = c.position();
        c.insertHtml(MarkdownBlocks::inlineMarkdown(TextBlockView::sanitized(cells.at(col))));
        QTextCursor range(document());
        range.setPosition(start);
        range.setPosition(c.position(), QTextCursor::KeepAnchor);
        if (header) {
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Bold);
            // Merging adds the weight alone; italics, code fonts and links from the inline
            // Markdown survive.
            range.mergeCharFormat(bold);
        }
        TextBlockView::unlinkUnopenable(range);
        // Inserted HTML may bring a block format of its own; the column's wins.
        c.setBlockFormat(block);
    }
}

int TableBlockView::heightForWidth(int width) const {
    QTextDocument *doc = document();
    // Setting the width lays the document out again, so it is skipped when the layout asks
    // repeatedly for the same width.
    if (doc->textWidth() != width)
        doc->setTextWidth(width);
    // Rounded up so that a fractional last line is not cut: 40.2 becomes 41.
    int h = int(std::ceil(doc->size().height()));
    // Words too wide for the block: the grid scrolls sideways under a bar of its own.
    if (doc->size().width() > width + 0.5)
        h += horizontalScrollBar()->sizeHint().height();
    return h;
}

QSize TableBlockView::sizeHint() const {
    // Before the first layout there is no width to measure against, so a nominal 400 stands in.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize TableBlockView::minimumSizeHint() const {
    return {40, 0};
}

void TableBlockView::changeEvent(QEvent *event) {
    QTextBrowser::changeEvent(event);
    // The lines' colour is part of the grid's format.
    if (event->type() == QEvent::PaletteChange && textTable()) {
        // format() returns a copy; the new brush shows only once it is set back, and the other
        // grid settings are carried along.
        QTextTableFormat format = textTable()->format();
        format.setBorderBrush(palette().color(QPalette::Mid));
        textTable()->setFormat(format);
    }
}
