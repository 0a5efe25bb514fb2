#pragma once
// A filled circle in one colour; its tooltip names what the colour means.
#include <QWidget>

class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(int diameter, QWidget *parent = nullptr);
    QColor color() const { return fill_; }
    void setColor(const QColor &c);
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int diameter_;
    QColor fill_;
};
