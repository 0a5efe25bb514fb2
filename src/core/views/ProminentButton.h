#pragma once
// A push button filled with the accent colour, for the one main action of a panel. The fill
// is the palette's highlight, shaded where needed so its text reads at 4.5:1 or more; with
// the focus, a ring in the highlight colour goes round it, clear of the fill.
#include <QPushButton>

class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    explicit ProminentButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // As painted now, for the state the button is in (enabled only).
    QColor fillColor() const;
    QColor textColor() const;

    // Room kept round the fill for the focus ring: a 2-pixel ring and a 1-pixel gap.
    static constexpr int ringSpace = 3;

protected:
    void paintEvent(QPaintEvent *event) override;
};
