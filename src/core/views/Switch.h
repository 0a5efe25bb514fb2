#pragma once
// A switch-style toggle with its label on the leading side. When the widget is wider than
// it needs, the switch sits at the trailing edge, as a labelled switch in a form does.
#include <QAbstractButton>

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect trackRect() const;
};
