#pragma once
// The fit label of a catalogue model: "Good fit", "Tight" or "Too big for this computer" on
// a capsule of its colour.
#include "library/ModelCatalog.h"

#include <QWidget>

class FitBadge : public QWidget {
    Q_OBJECT
public:
    explicit FitBadge(QWidget *parent = nullptr);

    Fit fit() const { return fit_; }
    void setFit(Fit fit);
    QString text() const { return label(fit_); }
    QColor color() const { return color(fit_); }

    static QString label(Fit fit);
    static QColor color(Fit fit);
    // The tooltip of the badge and of the page header's help symbol.
    static QString ruleText();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Fit fit_ = Fit::good;
};
