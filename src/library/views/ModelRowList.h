#pragma once
// The rows of the models screen as one tall widget inside the page's scroll area: every row has
// its place and height, but a row widget (ModelRow) exists only for the rows on screen, one
// more above and below (so Tab and the arrow keys reach the next row) and the row holding
// the focus. Row widgets leaving the screen are hidden and kept for the next rows that come
// into view, so 500 installed models cost a screenful of widgets. Heights of rows without a
// widget are measured once per look (texts, badges, actions shown) and width on a hidden row.
// The "Other models" heading sits between the catalogue's rows and the others.
#include "library/ModelRows.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class ModelRow;
class QScrollArea;

class ModelRowList : public QWidget {
    Q_OBJECT
public:
    // `make` makes a row widget with the list as its parent; `heading` goes above the rows
    // after the catalogue's.
    ModelRowList(const ModelRows &rows, std::function<ModelRow *(QWidget *)> make, QWidget *heading,
                 QWidget *parent = nullptr);

    // The scroll area whose viewport decides which rows are on screen.
    void setScrollArea(QScrollArea *scroll);
    // The widget showing row r, or null while the row is off screen.
    ModelRow *widgetAt(int r) const {
        return r >= 0 && r < widgets_.size() ? widgets_[r] : nullptr;
    }
    // Scrolls row r into view and returns its widget.
    ModelRow *reveal(int r);
    // Tab goes from `before` through the rows on screen in their order, then through `after`.
    void setTabNeighbours(QWidget *before, QList<QWidget *> after);
    // Rows' widgets made from now on prepare their hidden action parts at once.
    void prepareActions();
    // The top of row r and its height, in the list's coordinates.
    QRect rowRect(int r) const;
    // Row widgets that exist now, shown or kept for later.
    int widgetCount() const { return int(made_.size()); }
    // How often the rows were placed (tests: rows arriving one signal at a time are placed
    // once, not once each).
    int placements() const { return placements_; }

    // The rows as they are now, all at once (when the list is made).
    void reset();
    void inserted(int r);
    void removed(int r);
    void moved(int from, int to);
    void changed(int r, ModelRowState::Changes changes);
    // The catalogue's rows came or went, or the heading was shown or hidden.
    void relayout();
    void relayoutSoon();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int spacing = 12;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // `exact` false: a guess for a row not measured yet.
    int rowHeight(int r, int width, bool exact) const;
    int headingHeight(int width) const;
    // Tops of every row and the total height, for a width.
    void computeTops(int width, bool exact) const;
    void place();
    ModelRow *take(int r);
    void release(int r);
    void orderTabs();

    const ModelRows &rows_;
    std::function<ModelRow *(QWidget *)> make_;
    QWidget *heading_;
    QPointer<QScrollArea> scroll_;
    QPointer<QWidget> before_;
    QList<QPointer<QWidget>> after_;
    bool prepare_ = false;
    bool placing_ = false;
    QList<ModelRow *> widgets_; // parallel to the rows; null off screen
    QList<ModelRow *> spare_;   // hidden, for the next rows on screen
    QList<ModelRow *> made_;
    mutable ModelRow *probe_ = nullptr;
    mutable QHash<QString, int> heights_;                              // by look and width
    mutable QHash<const ModelRow *, std::pair<int, int>> liveHeights_; // width, height
    mutable QList<int> tops_;
    mutable int topsWidth_ = -1;
    bool placePending_ = false;
    int placements_ = 0;
    mutable bool topsExact_ = false;
    mutable int guess_ = 80;
    int placedWidth_ = -1;
    mutable int headingTop_ = 0;
    mutable int total_ = 0;
};
