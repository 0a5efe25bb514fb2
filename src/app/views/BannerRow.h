#pragma once
// The one-line notice at the top of the main window, on an orange tint, with "Dismiss" and,
// when the notice has one, its action ("Start server"). Present only while the central
// state holds a banner text.
#include <QWidget>

class AppState;
class QLabel;
class QPushButton;

class BannerRow : public QWidget {
    Q_OBJECT
public:
    explicit BannerRow(AppState &app, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    AppState &app_;
    QLabel *icon_;
    QLabel *text_;
    QPushButton *start_;
    QPushButton *dismiss_;
};
