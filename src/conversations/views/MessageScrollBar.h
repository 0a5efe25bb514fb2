#pragma once
// The message list's scroll bar, made cheap to repaint while a reply streams. Qt repaints
// a whole bar for every change of its range and spreads any fill of 96 rows or more over
// its painting thread pool, which for a bar a few pixels wide costs far more than the
// pixels. So:
// - when only the slider's place or length changed, only its old and new places are
//   repainted, and nothing when it stays put;
// - a repaint of the whole bar (the window repainted) draws a copy of what the style
//   last drew, when nothing the bar's pixels depend on has changed since. A style may
//   animate after the pointer, a button or the bar's state changed: for twice its
//   animation time after such a change the bar is painted by Qt as usual.
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>

class MessageScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit MessageScrollBar(QWidget *parent = nullptr);

    // Page, range and value at once, repainted for the end state only (the steps between
    // may differ at the ends, where some styles dim an arrow).
    void place(int maximum, int page, int value);

    // How long after a change of state the copy is left alone; by default twice the
    // style's animation time (tests set 0).
    void setSettleTime(int ms) { settleMs_ = ms; }
    // How often the style drew the copy (tests).
    int copiesDrawn() const { return copiesDrawn_; }

protected:
    bool event(QEvent *event) override;
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What the bar's pixels depend on while the pointer is away from it.
    struct Look {
        QSize size;
        qreal pixelRatio = 0;
        QStyle::State state;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 palette = 0;
        const QStyle *style = nullptr;
        bool atMinimum = false;
        bool atMaximum = false;
        bool noRange = false;
        QRect slider;
        // What a style may animate a change of.
        bool sameState(const Look &o) const {
            return state == o.state && direction == o.direction && palette == o.palette &&
                   style == o.style;
        }
        bool sameBesidesSlider(const Look &o) const {
            return sameState(o) && size == o.size && pixelRatio == o.pixelRatio &&
                   atMinimum == o.atMinimum && atMaximum == o.atMaximum && noRange == o.noRange;
        }
        bool operator==(const Look &o) const { return sameBesidesSlider(o) && slider == o.slider; }
    };
    Look look() const;
    // Notes a look about to be shown; a changed state starts the settling time.
    void note(const Look &now);
    bool settled() const;

    Look shown_;  // after the last change
    Look copied_; // what the copy shows
    QPixmap copy_;
    QElapsedTimer sinceStateChange_; // not started: no change seen yet
    int settleMs_ = -1;              // -1: from the style
    int copiesDrawn_ = 0;
    bool holding_ = false;
    bool changed_ = false;
};
