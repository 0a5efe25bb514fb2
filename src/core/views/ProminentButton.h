#pragma once
// A push button filled with the accent colour, for the one main action of a panel.
#include <QPushButton>

class ProminentButton : public QPushButton {
    Q_OBJECT
public:
    explicit ProminentButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
