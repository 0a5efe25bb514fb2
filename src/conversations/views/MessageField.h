#pragma once
// The composer's text field: Return submits, Shift+Return breaks the line; it grows from
// one to eight lines with its text. Files dropped or pasted on it, and pasted images, are
// offered as attachments instead of becoming text.
#include <QImage>
#include <QPlainTextEdit>
#include <QStringList>

class QMimeData;

class MessageField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MessageField(QWidget *parent = nullptr);
    static constexpr int maxLines = 8;
    // The files on this computer that a drop or a paste carries.
    static QStringList localFiles(const QMimeData *source);

signals:
    void submitted();
    void filesOffered(const QStringList &paths);
    void imageOffered(const QImage &image);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
};
