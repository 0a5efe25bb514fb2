#include "library/views/ModelRowList.h"

#include "library/views/ModelRow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

// What decides a row's height besides the width: the texts that may wrap and the parts shown.
// The name is cut to fit and the download figures keep their lines, so neither is part of it.
QString lookOf(const ModelRowState &s, int width) {
    QString key = QString::number(width);
    key += QLatin1Char('|');
    if (s.catalog) {
        key += s.catalog->bestFor;
        key += QLatin1Char('|');
        key += s.catalog->sizeLabel;
        key += QLatin1Char('|');
        key += s.catalog->note;
    } else {
        key += !s.installedSize       ? QLatin1Char('n')
               : *s.installedSize > 0 ? QLatin1Char('s')
                                      : QLatin1Char('0');
    }
    key += QLatin1Char('|');
    key += QChar(u'a' + (s.isBest ? 1 : 0) + (s.installed() ? 2 : 0) + (s.loaded ? 4 : 0) +
                 (s.canDownload ? 8 : 0) + (s.canManage ? 16 : 0));
    key += s.fit ? QChar(u'0' + int(*s.fit)) : QLatin1Char('-');
    if (s.item) {
        const DownloadItem &item = *s.item;
        key += QChar(u'0' + int(item.phase.kind));
        key += QChar(u'a' + (item.total > 0 ? 1 : 0) + (item.nameUnknown ? 2 : 0) +
                     (item.freeSpaceUnknown ? 4 : 0) + (ModelRows::onlyRemovable(item) ? 8 : 0) +
                     (ModelRows::phaseText(item.status).isEmpty() ? 16 : 0));
        key += item.phase.message;
    }
    return key;
}

// Layouts learn of a changed text or a shown part through posted events, and a hidden widget's
// never handles them: drops every cached size inside `row`, deepest first, so that it measures
// what it shows now.
void settle(QWidget *row) {
    QList<QWidget *> parts = row->findChildren<QWidget *>();
    std::reverse(parts.begin(), parts.end());
    parts.append(row);
    for (QWidget *w : std::as_const(parts)) {
        if (QLayout *layout = w->layout())
            layout->invalidate();
        w->updateGeometry();
    }
}

} // namespace

ModelRowList::ModelRowList(const ModelRows &rows, std::function<ModelRow *(QWidget *)> make,
                           QWidget *heading, QWidget *parent)
    : QWidget(parent)
    , rows_(rows)
    , make_(std::move(make))
    , heading_(heading) {
    setObjectName(QStringLiteral("modelRows"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (heading_) {
        heading_->setParent(this);
        heading_->hide();
    }
    widgets_.resize(rows_.count(), nullptr);
}

void ModelRowList::setScrollArea(QScrollArea *scroll) {
    scroll_ = scroll;
    scroll->viewport()->installEventFilter(this);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ModelRowList::place);
}

void ModelRowList::prepareActions() {
    prepare_ = true;
    for (ModelRow *row : std::as_const(made_))
        row->prepareActions();
    if (probe_)
        probe_->prepareActions();
    relayout();
}

int ModelRowList::headingHeight(int width) const {
    if (!heading_ || heading_->isHidden())
        return 0;
    return heading_->hasHeightForWidth() ? heading_->heightForWidth(width)
                                         : heading_->sizeHint().height();
}

int ModelRowList::rowHeight(int r, int width, bool exact) const {
    if (ModelRow *live = widgets_.value(r)) {
        // Kept until the next change: a row's layout measures afresh at every ask.
        const auto known = liveHeights_.constFind(live);
        if (known != liveHeights_.cend() && known->first == width)
            return known->second;
        const int h = live->heightForWidth(width);
        liveHeights_.insert(live, {width, h});
        guess_ = h;
        return h;
    }
    const ModelRowState &state = rows_.row(r);
    const QString key = lookOf(state, width);
    const auto known = heights_.constFind(key);
    if (known != heights_.cend())
        return *known;
    // The rows about to get widgets measure themselves: until then a guess will do, and so
    // it does for the rows off screen until the first paint.
    if (!exact || !prepare_)
        return guess_;
    if (!probe_) {
        auto *self = const_cast<ModelRowList *>(this);
        probe_ = self->make_(self);
        probe_->setObjectName(QStringLiteral("modelRowMeasure"));
        probe_->setAttribute(Qt::WA_DontShowOnScreen);
        probe_->hide();
        if (prepare_)
            probe_->prepareActions();
    }
    probe_->apply(state, ModelRowState::all());
    settle(probe_);
    const int h = probe_->heightForWidth(width);
    heights_.insert(key, h);
    guess_ = h;
    return h;
}

void ModelRowList::computeTops(int width, bool exact) const {
    if (width == topsWidth_ && tops_.size() == rows_.count() + 1 && (topsExact_ || !exact))
        return;
    if (width != topsWidth_ && heights_.size() > 256)
        heights_.clear();
    const int n = rows_.count();
    const int catalogRows = rows_.catalogRows();
    tops_.resize(n + 1);
    int y = 0;
    bool any = false;
    const auto add = [&](int h) {
        if (any)
            y += spacing;
        any = true;
        const int top = y;
        y += h;
        return top;
    };
    for (int r = 0; r <= n; ++r) {
        if (r == catalogRows) {
            const int h = headingHeight(width);
            headingTop_ = h > 0 ? add(h) : y;
        }
        if (r == n)
            break;
        tops_[r] = add(rowHeight(r, width, exact));
    }
    tops_[n] = y;
    total_ = y;
    topsWidth_ = width;
    topsExact_ = exact;
}

QRect ModelRowList::rowRect(int r) const {
    computeTops(width(), true);
    return QRect(0, tops_[r], width(), rowHeight(r, width(), true));
}

int ModelRowList::heightForWidth(int width) const {
    // Exact once the rows on screen have widgets; a layout trying other widths gets a guess.
    computeTops(width, width == placedWidth_);
    return total_;
}

QSize ModelRowList::sizeHint() const {
    const int w = width() > 0 ? width() : 600;
    return {w, heightForWidth(w)};
}

QSize ModelRowList::minimumSizeHint() const {
    return {0, 0};
}

void ModelRowList::relayout() {
    topsWidth_ = -1;
    liveHeights_.clear();
    updateGeometry();
    place();
}

void ModelRowList::relayoutSoon() {
    // Rows arrive one signal each: thousands of them are placed once, after the last.
    topsWidth_ = -1;
    liveHeights_.clear();
    if (placePending_)
        return;
    placePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            placePending_ = false;
            relayout();
        },
        Qt::QueuedConnection);
}

ModelRow *ModelRowList::take(int r) {
    ModelRow *row = nullptr;
    if (!spare_.isEmpty()) {
        row = spare_.takeLast();
    } else {
        row = make_(this);
        if (prepare_)
            row->prepareActions();
        made_.append(row);
    }
    row->apply(rows_.row(r), ModelRowState::all());
    settle(row);
    liveHeights_.remove(row);
    widgets_[r] = row;
    return row;
}

void ModelRowList::release(int r) {
    ModelRow *row = widgets_[r];
    widgets_[r] = nullptr;
    if (!row)
        return;
    row->hide();
    spare_.append(row);
}

void ModelRowList::place() {
    // Not before a layout has given the list its width.
    if (placing_ || width() <= 0 || !testAttribute(Qt::WA_Resized))
        return;
    placing_ = true;
    ++placements_;
    const int w = width();
    const int n = rows_.count();
    const int before = total_;
    // First with guessed heights for rows not yet measured, then with the heights of the
    // rows that got widgets, until the rows on screen keep their widgets.
    for (int pass = 0; pass < 4; ++pass) {
        computeTops(w, pass > 0);
        QRect seen = rect();
        if (scroll_) {
            QWidget *viewport = scroll_->viewport();
            seen &= QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size());
        }
        // The rows that overlap the viewport, and one more on each side.
        int first = n, last = -1;
        if (!seen.isEmpty() && n > 0) {
            const auto after = [this, n](int y) {
                return int(std::upper_bound(tops_.cbegin(), tops_.cbegin() + n, y) -
                           tops_.cbegin());
            };
            first = std::max(0, after(seen.top()) - 2);
            last = std::min(n - 1, after(seen.bottom()));
        }
        int focused = -1;
        if (QWidget *f = focusWidget(); f && isAncestorOf(f)) {
            for (int r = 0; r < n; ++r) {
                if (widgets_[r] && (widgets_[r] == f || widgets_[r]->isAncestorOf(f)))
                    focused = r;
            }
        }
        for (int r = 0; r < n; ++r) {
            if (widgets_[r] && (r < first || r > last) && r != focused)
                release(r);
        }
        bool made = false;
        for (int r = first; r <= last; ++r) {
            if (!widgets_[r]) {
                take(r);
                made = true;
            }
        }
        // A made row measures itself.
        if (made)
            topsWidth_ = -1;
        else if (pass > 0)
            break;
    }
    computeTops(w, true);
    placedWidth_ = w;
    for (int r = 0; r < n; ++r) {
        ModelRow *row = widgets_[r];
        if (!row)
            continue;
        row->setGeometry(0, tops_[r], w, rowHeight(r, w, true));
        if (row->isHidden())
            row->show();
    }
    orderTabs();
    if (heading_ && !heading_->isHidden())
        heading_->setGeometry(0, headingTop_, w, headingHeight(w));
    placing_ = false;
    if (total_ != before)
        updateGeometry();
}

void ModelRowList::setTabNeighbours(QWidget *before, QList<QWidget *> after) {
    before_ = before;
    after_.clear();
    for (QWidget *w : after)
        after_.append(w);
}

void ModelRowList::orderTabs() {
    // Recycled widgets sit in the focus chain in the order they were made; Tab follows the
    // rows' order instead, and the sections after the rows come after the last.
    QWidget *previous = before_;
    const auto chain = [&previous](QWidget *w) {
        if (!w || w->focusPolicy() == Qt::NoFocus)
            return;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    };
    for (ModelRow *row : std::as_const(widgets_)) {
        if (!row)
            continue;
        const QList<QWidget *> parts = row->findChildren<QWidget *>();
        for (QWidget *part : parts)
            chain(part);
    }
    for (const QPointer<QWidget> &w : std::as_const(after_))
        chain(w);
}

ModelRow *ModelRowList::reveal(int r) {
    if (r < 0 || r >= rows_.count())
        return nullptr;
    // Pending layouts first, so the page has its height before scrolling.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (scroll_ && scroll_->widget()) {
        const QRect area = rowRect(r);
        const QPoint at = mapTo(scroll_->widget(), area.topLeft());
        scroll_->ensureVisible(at.x(), at.y() + area.height() / 2, 0, area.height() / 2);
    }
    place();
    if (!widgets_[r]) {
        take(r);
        place();
    }
    return widgets_[r];
}

void ModelRowList::reset() {
    for (int r = 0; r < widgets_.size(); ++r)
        release(r);
    widgets_.fill(nullptr, rows_.count());
    relayout();
}

void ModelRowList::inserted(int r) {
    widgets_.insert(r, nullptr);
    relayoutSoon();
}

void ModelRowList::removed(int r) {
    release(r);
    widgets_.removeAt(r);
    relayoutSoon();
}

void ModelRowList::moved(int from, int to) {
    widgets_.move(from, to);
    relayoutSoon();
}

void ModelRowList::changed(int r, ModelRowState::Changes changes) {
    if (ModelRow *row = widgets_[r])
        row->apply(rows_.row(r), changes);
    // Only a change of look can change a height; figures of a running download do not.
    if (changes != ModelRowState::Changes(ModelRowState::itemChanged) || !widgets_[r])
        relayoutSoon();
}

bool ModelRowList::event(QEvent *event) {
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        return true;
    }
    return QWidget::event(event);
}

void ModelRowList::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}

void ModelRowList::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    place();
}

bool ModelRowList::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}
