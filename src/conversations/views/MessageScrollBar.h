#pragma once
// The message list's scroll bar, made cheap to repaint while a reply streams. The range
// grows every frame and Qt repaints a whole bar for each change; a fill more than about
// 96 rows tall is spread over Qt's painting thread pool, which for a bar a few pixels
// wide costs far more than the pixels. So only the slider's old and new places are
// repainted when nothing else changed (nothing when the slider stays put), and the bar
// paints itself in bands short enough for every fill to stay on the GUI thread; the
// pixels are the same.
#include <QScrollBar>
#include <QStyle>

class MessageScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit MessageScrollBar(QWidget *parent = nullptr);

    // Page, range and value at once, repainted for the end state only (the steps between
    // may differ at the ends, where some styles dim an arrow).
    void place(int maximum, int page, int value);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What the bar's pixels depend on, the slider's place aside.
    struct Look {
        QSize size;
        QStyle::State state;
        bool atMinimum = false;
        bool atMaximum = false;
        bool noRange = false;
        QRect slider;
        bool sameBesidesSlider(const Look &o) const {
            return size == o.size && state == o.state && atMinimum == o.atMinimum &&
                   atMaximum == o.atMaximum && noRange == o.noRange;
        }
    };
    Look look() const;

    Look shown_; // after the last change
    bool holding_ = false;
    bool changed_ = false;
};
