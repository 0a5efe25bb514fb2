/*
 * Shows a long column of rows while keeping widgets only for those near the visible part. Every
 * change (row count, font, size, scroll, a row's layout request) ends in relayout, which measures
 * rows that have views, relies on stored heights for the others, chooses the scroll position,
 * makes and drops views and then places them. follow_ decides whether that position is the bottom
 * or is tied to the first visible row. busy_ marks a running relayout, so the scroll and layout
 * events it causes itself are ignored.
 */
#include "conversations/views/MessageList.h"

#include "conversations/views/MessageScrollBar.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace {
// How far beyond the visible part rows are made, and beyond which they are dropped,
// in viewport heights.
constexpr double kAhead = 0.5;
// Much larger than kAhead, so a row just scrolled out is not dropped and made again by small
// movements back and forth.
constexpr double kKeep = 3.0;
constexpr int kMarker = 1; // the invisible "bottom" row
} // namespace

MessageList::MessageList(QWidget *parent)
    : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("messages"));
    // Focused, the keys scroll the list; the ring shows that they will.
    setProperty("focusRing", true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Kept in its own pointer as well, since relayout needs place(), which a plain QScrollBar does
    // not have.
    bar_ = new MessageScrollBar(this);
    setVerticalScrollBar(bar_);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    bar_->setSingleStep(20);
    empty_ = new QLabel(viewport());
    empty_->setObjectName(QStringLiteral("emptyConversation"));
    empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setWordWrap(true);
    empty_->hide();
    reading_ = readingWidth(font());
    // Tab into a row out of sight brings it into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && now != viewport() && viewport()->isAncestorOf(now))
            ensureWidgetVisible(now);
    });
}

void MessageList::ensureWidgetVisible(QWidget *widget) {
    const QRect r(widget->mapTo(viewport(), QPoint(0, 0)), widget->size());
    const int viewH = viewport()->height();
    // Moves by the least amount that shows the widget with a gap of `spacing`. For one taller than
    // the view the smaller delta wins, so its top stays visible: with a view of 600 and a widget
    // from 100 to 899, the choice is between 314 and 86, and 86 is taken. The new bar value comes
    // back through scrollContentsBy, which also updates follow_.
    int delta = 0;
    if (r.top() < 0)
        delta = r.top() - spacing;
    else if (r.bottom() >= viewH)
        delta = std::min(r.bottom() - viewH + 1 + spacing, r.top() - spacing);
    if (delta != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + delta);
}

int MessageList::readingWidth(const QFont &font) {
    return QFontMetrics(font).averageCharWidth() * readingChars;
}

void MessageList::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Must come before relayout, which caps the row width with the stored value.
        reading_ = readingWidth(font());
        relayout();
    }
}

void MessageList::setEmptyText(const QString &text) {
    empty_->setText(text);
    relayout();
}

QWidget *MessageList::rowView(int row) const {
    if (row < 0 || row >= int(rows_.size()))
        return nullptr;
    return rows_[size_t(row)].view;
}

void MessageList::dropView(Row &row) {
    if (row.view) {
        // Deletion is deferred because relayout may be running from an event of this very view.
        // Until then it is still a child of the viewport, so it is hidden at once.
        row.view->hide();
        row.view->deleteLater();
        row.view = nullptr;
    }
}

void MessageList::setRowCount(int count, int firstChanged) {
    // Clamped to the old count, so appending to 10 rows with setRowCount(12, 10) drops no view and
    // adds two rows.
    firstChanged = std::clamp(firstChanged, 0, int(rows_.size()));
    for (size_t i = size_t(firstChanged); i < rows_.size(); ++i)
        dropView(rows_[i]);
    rows_.resize(size_t(std::max(count, 0)));
    for (size_t i = size_t(firstChanged); i < rows_.size(); ++i)
        rows_[i] = Row{nullptr, 0, true};
    // Before the first layout width_ is still -1. The guesses made then are replaced in relayout,
    // which sees a different width and asks again.
    for (size_t i = size_t(firstChanged); i < rows_.size(); ++i)
        rows_[i].height = estimate_ ? estimate_(int(i), width_) : 60;
    relayout();
}

void MessageList::rowChanged(int row) {
    if (row < 0 || row >= int(rows_.size()))
        return;
    Row &r = rows_[size_t(row)];
    // A row with a view needs nothing here, as relayout measures it anyway.
    if (!r.view)
        r.height = estimate_ ? estimate_(row, width_) : r.height;
    relayout();
}

void MessageList::scrollToBottom() {
    // Only the flag is set. relayout works out the bottom after measuring, since the bar's current
    // maximum may rest on outdated heights.
    follow_ = true;
    relayout();
}

int MessageList::measure(QWidget *view, int width) const {
    if (view->hasHeightForWidth())
        return view->heightForWidth(width);
    return view->sizeHint().height();
}

void MessageList::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void MessageList::scrollContentsBy(int, int) {
    // relayout moves the bar itself; taking that for a user's scroll would change follow_ and
    // start a nested layout.
    if (busy_)
        return;
    // A scroll by the user (wheel, bar, keys): follow the bottom only while it is shown.
    QScrollBar *bar = verticalScrollBar();
    // Two pixels of slack: with a maximum of 1000, a value of 998 still follows and 997 does not.
    follow_ = bar->value() >= bar->maximum() - 2;
    relayout();
}

bool MessageList::eventFilter(QObject *watched, QEvent *event) {
    // The viewport's own requests are handled in viewportEvent. Requests raised while relayout
    // resizes rows are skipped, as it is already measuring them.
    if (event->type() == QEvent::LayoutRequest && watched != viewport() && !busy_)
        relayout();
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool MessageList::viewportEvent(QEvent *event) {
    // A row's size hint changed: its updateGeometry() reaches the viewport as a request.
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MessageList::relayout() {
    if (busy_)
        return;
    busy_ = true;
    QScrollBar *bar = verticalScrollBar();
    const int viewH = viewport()->height();
    const int available = std::max(1, viewport()->width() - 2 * margin);
    // With a reading width of 525, a viewport of 900 gives rows of 525 with 187 to their left; one
    // of 400 gives rows of 368 with the margin of 16.
    const int width = reading_ > 0 ? std::min(available, reading_) : available;
    // Centred: a narrow list gives the margin on both sides.
    const int left = (viewport()->width() - width) / 2;
    // Guesses depend on the width, so they are taken again for rows without a view. Rows with one
    // are measured below.
    if (width != width_) {
        width_ = width;
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (!rows_[i].view)
                rows_[i].height = estimate_ ? estimate_(int(i), width) : 60;
        }
    }
    const int n = int(rows_.size());
    // One entry more than there are rows: the last holds the end of the column.
    std::vector<int> tops(size_t(n) + 1);

    // Keep the first visible row where it is while heights above it settle.
    int anchorRow = -1, anchorOffset = 0;
    auto layoutTops = [&] {
        int y = margin;
        for (int i = 0; i < n; ++i) {
            tops[size_t(i)] = y;
            y += rows_[size_t(i)].height + spacing;
        }
        tops[size_t(n)] = y;
        return y + kMarker + margin;
    };
    int total = layoutTops();
    int value = bar->value();
    if (!follow_) {
        for (int i = 0; i < n; ++i) {
            // The first row whose lower edge is below the scroll position. At position 500, a row
            // with top 480 and height 60 gives an offset of 20; if rows above it grow by 30, its
            // top becomes 510 and the position 530, so it stays still on screen.
            if (tops[size_t(i)] + rows_[size_t(i)].height > value) {
                anchorRow = i;
                anchorOffset = value - tops[size_t(i)];
                break;
            }
        }
    }

    // A new view's real height can differ from its guess, which shifts the rows after it and may
    // bring others into range. So measuring and making repeat until a pass makes nothing, with six
    // passes as the limit.
    for (int pass = 0; pass < 6; ++pass) {
        for (Row &r : rows_) {
            if (r.view) {
                r.height = measure(r.view, width);
                r.guessed = false;
            }
        }
        total = layoutTops();
        const int maxValue = std::max(0, total - viewH);
        if (follow_)
            value = maxValue;
        else if (anchorRow >= 0)
            value = std::clamp(tops[size_t(anchorRow)] + anchorOffset, 0, maxValue);
        else
            value = std::clamp(value, 0, maxValue);

        // With a view of 600 at position 1000, rows touching 700 to 1900 get a view.
        const int from = value - int(viewH * kAhead);
        const int to = value + viewH + int(viewH * kAhead);
        bool made = false;
        for (int i = 0; i < n && factory_; ++i) {
            Row &r = rows_[size_t(i)];
            if (r.view || tops[size_t(i)] + r.height < from || tops[size_t(i)] > to)
                continue;
            r.view = factory_(i, viewport());
            // A row's own layout requests stop at the row (the viewport has no layout).
            r.view->installEventFilter(this);
            r.view->resize(width, measure(r.view, width));
            made = true;
        }
        if (!made)
            break;
    }

    // Far out of view: let go, so memory follows what is shown.
    const int keepFrom = value - int(viewH * kKeep);
    const int keepTo = value + viewH + int(viewH * kKeep);
    for (int i = 0; i < n; ++i) {
        Row &r = rows_[size_t(i)];
        if (r.view && (tops[size_t(i)] + r.height < keepFrom || tops[size_t(i)] > keepTo))
            dropView(r);
    }

    // Moving every row by hand would repaint them all; a scroll moves the pixels and
    // repaints only what comes into view.
    const int shift = shown_ - value;
    // The scroll moves the child widgets along with the pixels, so most rows already sit where
    // setGeometry puts them. A jump of a full view or more leaves no pixels worth moving.
    if (shift != 0 && std::abs(shift) < viewH)
        viewport()->scroll(0, shift);
    shown_ = value;
    // Called while busy_ is still set, so the value change does not come back as a user's scroll.
    bar_->place(std::max(0, total - viewH), viewH, value);
    for (int i = 0; i < n; ++i) {
        Row &r = rows_[size_t(i)];
        if (!r.view)
            continue;
        r.view->setGeometry(left, tops[size_t(i)] - value, width, r.height);
        if (!r.view->isVisible())
            r.view->show();
    }
    empty_->setVisible(n == 0 && !empty_->text().isEmpty());
    if (n == 0)
        empty_->setGeometry(left, 60, width, empty_->heightForWidth(width));
    busy_ = false;
}
