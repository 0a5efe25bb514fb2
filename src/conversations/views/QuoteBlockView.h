#pragma once
// A block quote of a reply: its content (any Markdown: text, lists, code, tables, quotes
// nested deeper) indented, with a vertical bar on the left in the secondary text colour.
// The content is a MarkdownView of its own, so a growing quote redoes only its open end.
#include <QWidget>

class MarkdownView;

class QuoteBlockView : public QWidget {
    Q_OBJECT
public:
    explicit QuoteBlockView(QWidget *parent = nullptr);

    // The block's source lines, with their ">" markers.
    void setText(QStringView block);
    QString text() const { return text_; }
    MarkdownView *content() const { return content_; }

    static constexpr int barWidth = 3;
    static constexpr int indent = 14; // the bar and the gap after it

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QString text_;
    MarkdownView *content_;
};
