#pragma once
// One text block of a reply: a row per line (headings, bullets, blank gaps, inline
// Markdown), selectable across lines. A new text that continues the old one re-lays out
// only the lines from the first one that changed, which while streaming is the growing
// last line.
#include <QTextBrowser>

class QTextCursor;

class TextBlockView : public QTextBrowser {
    Q_OBJECT
public:
    explicit TextBlockView(QWidget *parent = nullptr);

    void setText(QStringView text);
    QString text() const { return text_; }
    int lineCount() const { return int(lineStarts_.size()); }

    // The leading indentation of a line's row in points (a bullet row: where "•" is).
    int rowIndent(int line) const;
    // The plain text shown for a line (markers removed), as a screen reader gets it.
    QString lineText(int line) const;

    // A line as Qt's document keeps it in one block (no carriage returns or separators).
    static QString sanitized(QStringView line);
    // What every read-only block of a reply shares: no frame, no vertical bar (the message
    // list scrolls), selectable text and links reached by mouse and keyboard, no fill.
    static void setUpReadOnly(QTextBrowser *browser);
    // Links in the range that the app would not open become plain text.
    static void unlinkUnopenable(const QTextCursor &range);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void appendLine(QTextCursor &cursor, QStringView line, bool first);
    void openLink(const QUrl &url);

    QString text_;
    QList<qsizetype> lineStarts_; // offset of every line in text_
};
