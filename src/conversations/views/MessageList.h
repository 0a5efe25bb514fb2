#pragma once
// A vertically scrolling column whose rows are made only as they come into view (and
// dropped again far out of it), so a conversation of a thousand messages opens as fast
// as one of ten. Rows never made count with an estimated height. While the bottom is in
// view the list keeps it there as rows grow; once the user scrolls up it stays put. The
// rows form a column of the reading width, centred; a narrower list gives them all it has.
#include <QAbstractScrollArea>

#include <functional>
#include <vector>

class MessageScrollBar;
class QLabel;

class MessageList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Factory = std::function<QWidget *(int row, QWidget *parent)>;
    // A height guess for a row that has no view, at the given width.
    using Estimate = std::function<int(int row, int width)>;

    explicit MessageList(QWidget *parent = nullptr);

    void setFactory(Factory factory) { factory_ = std::move(factory); }
    void setEstimate(Estimate estimate) { estimate_ = std::move(estimate); }

    // Rows from `firstChanged` on are new: their views are dropped and made again when
    // shown. The others keep their views.
    void setRowCount(int count, int firstChanged);
    int rowCount() const { return int(rows_.size()); }
    // The row's view, or null while it is out of view.
    QWidget *rowView(int row) const;
    // A row without a view changed size (its estimate is taken again).
    void rowChanged(int row);

    // The text shown while there are no rows.
    void setEmptyText(const QString &text);
    QLabel *emptyLabel() const { return empty_; }

    bool followsBottom() const { return follow_; }
    void scrollToBottom();
    // Lays the rows out now instead of at the next layout pass.
    void relayoutNow() { relayout(); }
    // Scrolls so that the widget of a row is in view (a row control that took the focus).
    void ensureWidgetVisible(QWidget *widget);

    static constexpr int margin = 16;
    static constexpr int spacing = 14;
    // The widest a row gets: about 75 average characters of the font, which reads
    // comfortably.
    static int readingWidth(const QFont &font);
    static constexpr int readingChars = 75;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        QWidget *view = nullptr;
        int height = 0;
        bool guessed = true;
    };
    void relayout();
    int measure(QWidget *view, int width) const;
    void dropView(Row &row);

    std::vector<Row> rows_;
    Factory factory_;
    Estimate estimate_;
    QLabel *empty_;
    MessageScrollBar *bar_;
    int width_ = -1;
    int reading_ = 0; // readingWidth(font()), kept until the font changes
    int shown_ = 0;   // the scroll position the rows are placed for
    bool follow_ = true;
    bool busy_ = false;
};
