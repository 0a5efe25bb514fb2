/*
 * Places items in lines from the leading edge and starts a new line when the next item no longer
 * fits. One routine, arrange(), does both jobs: heightForWidth() runs it to measure and
 * setGeometry() runs it to place, so the promised height and the real one follow the same rules.
 * The measured height is cached for one width, and a change to the items or their hints must go
 * through invalidate() to drop it.
 */
#include "core/views/WrapLayout.h"

#include <QStyle>
#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

WrapLayout::WrapLayout(QWidget *parent)
    : QLayout(parent) {}

WrapLayout::~WrapLayout() {
    // The layout owns its items, so they are deleted here. Deleting a widget item leaves the
    // widget itself alone.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapLayout::addWidget(QWidget *widget, int floor, bool expanding, Qt::Alignment align) {
    // Gives the widget the layout's parent widget as its parent, which a layout must do before
    // managing it.
    addChildWidget(widget);
    items_.append({new QWidgetItem(widget), floor, expanding, align});
    invalidate();
}

void WrapLayout::addItem(QLayoutItem *item) {
    items_.append({item, -1, false, {}});
    invalidate();
}

QLayoutItem *WrapLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index].item : nullptr;
}

QLayoutItem *WrapLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem *item = items_.takeAt(index).item;
    invalidate();
    return item;
}

int WrapLayout::wanted(const Entry &e) const {
    const int min = e.item->minimumSize().width();
    const int floor = e.floor >= 0 ? e.floor : e.item->sizeHint().width();
    // A floor below the item's minimum has no effect: floor 100 with minimum 120 wants 120.
    return std::max(min, floor);
}

QSize WrapLayout::minimumSize() const {
    // As narrow as the widest item; as low as the tallest. The real height comes from
    // heightForWidth: a minimum of every item stacked would make a scroll area's page taller
    // than what it shows at a wider width.
    int width = 0;
    int height = 0;
    for (const Entry &e : items_) {
        if (e.item->isEmpty())
            continue;
        width = std::max(width, e.item->minimumSize().width());
        height = std::max(height, e.item->minimumSize().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize WrapLayout::sizeHint() const {
    // Every item on one line.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const Entry &e : items_) {
        if (e.item->isEmpty())
            continue;
        width += e.item->sizeHint().width();
        height = std::max(height, e.item->sizeHint().height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    // spacing() may be negative when none is set, which counts as 0 here and in arrange(). With
    // nothing shown there is no gap to add either.
    width += std::max(0, shown - 1) * std::max(0, spacing());
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

int WrapLayout::heightForWidth(int width) const {
    if (width != cachedWidth_) {
        // The rectangle's height is not used when measuring, so 0 will do.
        cachedHeight_ = arrange(QRect(0, 0, width, 0), false);
        cachedWidth_ = width;
    }
    return cachedHeight_;
}

void WrapLayout::invalidate() {
    // -1 is no width a layout asks for, so the next request measures again.
    cachedWidth_ = -1;
    QLayout::invalidate();
}

void WrapLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrapLayout::arrange(const QRect &rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect box = rect.marginsRemoved(m);
    const int gap = std::max(0, spacing());
    QList<const Entry *> shown;
    for (const Entry &e : items_) {
        if (!e.item->isEmpty())
            shown.append(&e);
    }

    int y = box.top();
    int lines = 0;
    qsizetype i = 0;
    while (i < shown.size()) {
        // Greedy: as many items as fit by the width they want.
        qsizetype end = i + 1;
        // The first item is taken whether it fits or not. Otherwise an item wider than the box
        // would keep the loop from advancing.
        int used = wanted(*shown[i]);
        while (end < shown.size() && used + gap + wanted(*shown[end]) <= box.width()) {
            used += gap + wanted(*shown[end]);
            ++end;
        }
        // Widths: hints for the fixed ones, the rest shared by the expanding ones.
        QList<int> widths;
        int fixed = 0;
        int expanders = 0;
        for (qsizetype k = i; k < end; ++k) {
            const Entry &e = *shown[k];
            if (e.expanding) {
                ++expanders;
                widths.append(0);
            } else {
                const int w = std::clamp(e.item->sizeHint().width(), e.item->minimumSize().width(),
                                         std::max(e.item->minimumSize().width(), box.width()));
                widths.append(w);
                fixed += w;
            }
        }
        const int gaps = int(end - i - 1) * gap;
        // In a box of 500 with gap 10, one fixed item of 120 and two expanders leave 500 - 120 -
        // 20 = 360.
        const int spare = std::max(0, box.width() - fixed - gaps);
        for (qsizetype k = i, n = 0; k < end; ++k) {
            const Entry &e = *shown[k];
            if (!e.expanding)
                continue;
            // The leftover pixels go to the first expanders one by one, so 361 is shared as 181
            // and 180. The division is only reached when an expander exists, so it is not by zero.
            const int share = spare / expanders + (n < spare % expanders ? 1 : 0);
            ++n;
            widths[k - i] = std::max(share, e.item->minimumSize().width());
        }
        // No item is wider than the box, so nothing reaches past its edge.
        for (int &w : widths)
            w = std::min(w, std::max(0, box.width()));
        int total = gaps;
        for (const int w : widths)
            total += w;
        int height = 0;
        for (qsizetype k = i; k < end; ++k) {
            const QLayoutItem *item = shown[k]->item;
            const int w = widths[k - i];
            height = std::max(height, item->hasHeightForWidth() ? item->heightForWidth(w)
                                                                : item->sizeHint().height());
        }
        if (apply) {
            // Items aligned to the trailing edge go there together; the rest start the line.
            const int free = std::max(0, box.width() - total);
            int x = box.left();
            bool pushed = false;
            for (qsizetype k = i; k < end; ++k) {
                const Entry &e = *shown[k];
                // The first right-aligned item takes all the free width, so what follows it on the
                // line moves along with it.
                if ((e.align & Qt::AlignRight) && !pushed) {
                    x += free;
                    pushed = true;
                }
                const int w = widths[k - i];
                QLayoutItem *item = e.item;
                const int h = item->hasHeightForWidth()
                                  ? item->heightForWidth(w)
                                  : std::min(height, std::max(item->sizeHint().height(),
                                                              item->minimumSize().height()));
                // Positions are worked out left to right and mirrored here for right-to-left
                // layouts: in a rectangle 500 wide, an item of 100 at x 0 lands at 400.
                item->setGeometry(QStyle::visualRect(
                    parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight, rect,
                    QRect(x, y, w, h)));
                x += w + gap;
            }
        }
        y += height + gap;
        ++lines;
        i = end;
    }
    // Measuring leaves the count alone, so lineCount() tells of the lines last placed.
    if (apply)
        lines_ = lines;
    // The loop adds a gap after each line, and the last one is taken back: lines of 20 and 30 with
    // gap 8 come to 58. With no items only the margins remain.
    if (lines > 0)
        y -= gap;
    return y - box.top() + m.top() + m.bottom();
}
