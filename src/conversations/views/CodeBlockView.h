#pragma once
// A fenced code block: a header with the language (or "code") and a "Copy" button, then
// the code in a monospaced font that scrolls sideways instead of wrapping. Growing code
// is appended to the shown document, not set again.
#include <QFrame>

class QLabel;
class QPlainTextEdit;
class QToolButton;

class CodeBlockView : public QFrame {
    Q_OBJECT
public:
    explicit CodeBlockView(QWidget *parent = nullptr);

    void setLanguage(const QString &language);
    void setCode(QStringView code);
    QString language() const { return language_; }
    QString code() const { return code_; }
    QString headerText() const;

    // Clears the clipboard and puts the code on it (no language).
    void copyCode();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int codeHeight() const;

    QString language_;
    QString code_;
    QString shown_; // code_ as the document holds it (carriage returns removed)
    QWidget *header_;
    QLabel *languageLabel_;
    QToolButton *copyButton_;
    QPlainTextEdit *view_;
};
