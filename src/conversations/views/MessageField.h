#pragma once
// The composer's text field: Return submits, Shift+Return breaks the line; it grows from
// one to eight lines with its text.
#include <QPlainTextEdit>

class MessageField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MessageField(QWidget *parent = nullptr);
    static constexpr int maxLines = 8;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
};
