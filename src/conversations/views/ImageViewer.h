#pragma once
// A window of its own for one image a message carries: titled with the file's name, the
// picture scaled to fit on a dark neutral ground (never beyond its own size, the aspect
// kept, fitted again as the window changes size), read off the window's thread and at most
// to the screen's size. Esc or Ctrl+W closes it. One per image: opening it again raises it.
#include "conversations/AttachmentImages.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

class QLabel;
class Spinner;

class ImageViewer : public QWidget {
    Q_OBJECT
public:
    // The viewer of `source` over `parent`'s window: the one open for it, raised, or a new
    // one, shown. `name` is the file's name as the user knew it.
    static ImageViewer *open(QWidget *parent, const AttachmentImages::Source &source,
                             const QString &name);

    const AttachmentImages::Source &source() const { return source_; }
    // True once the picture is in or its sentence shows.
    bool isLoaded() const { return loaded_; }
    // Where the picture is drawn; empty while there is none.
    QRect pictureRect() const;

    static constexpr int margin = 16;
    static QSize minimumWindowSize() { return {320, 240}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    ImageViewer(QWidget *parent, const AttachmentImages::Source &source, const QString &name);
    QCoro::Task<> load();

    AttachmentImages::Source source_;
    QString name_;
    std::shared_ptr<const int> wanted_ = std::make_shared<const int>(0);
    QImage image_;
    QSize natural_;  // the image's own size
    QPixmap fitted_; // image_ at pictureRect()'s size, made when first painted there
    bool loaded_ = false;
    Spinner *spinner_;
    QLabel *problem_;
};
