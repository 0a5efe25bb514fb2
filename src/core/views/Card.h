#pragma once
// A rounded panel (corner radius 10) filled with the secondary colour at a low opacity.
#include <QFrame>

class Card : public QFrame {
    Q_OBJECT
public:
    // `opacity` of the fill, e.g. 0.08 for server sections, 0.12 for engine cards.
    explicit Card(double opacity, QWidget *parent = nullptr);
    double fillOpacity() const { return opacity_; }
    // The fill colour as painted now (follows the palette).
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double opacity_;
};
