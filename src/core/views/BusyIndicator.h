#pragma once
// A busy bar: a short segment sliding along a track. It is a QProgressBar with no range (so
// screen readers and callers see a busy progress bar), painted by us: a style's own busy
// animation can keep waking the program for a bar nobody sees. Our timer runs only while the
// bar is painted: it starts when the bar shows or paints, stops when it hides, and a tick
// after which no paint came (scrolled out of view, a minimized window) stops it until the
// next paint.
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

class BusyIndicator : public QProgressBar {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr);

    // Whether its timer runs (for tests and the idle benchmark).
    bool isAnimating() const { return tick_->isActive(); }

    static constexpr int tickMs = 40;     // 25 steps a second: smooth for a small bar
    static constexpr int periodMs = 1600; // there and back

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void step();

    QTimer *tick_;
    QElapsedTimer clock_;
    bool painted_ = false; // a paint came since the last tick
};
