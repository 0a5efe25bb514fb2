#pragma once
// The files going with the next message, above the message field: one chip each, a thumbnail
// for an image and a symbol for a document, the name, a warning when the chosen model cannot
// use the file, and a remove button ("Remove <name>") reachable by Tab. The chips wrap onto
// more lines in a narrow window. Hidden while there are none.
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

struct AttachmentChip {
    QString name;
    bool image = false;
    QImage thumbnail; // for an image; any size, shown scaled down
    QString warning;  // empty unless the file cannot go with this model
    bool operator==(const AttachmentChip &o) const {
        return name == o.name && image == o.image && warning == o.warning &&
               thumbnail.cacheKey() == o.thumbnail.cacheKey();
    }
};

class AttachmentChips : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentChips(QWidget *parent = nullptr);

    void setChips(const QList<AttachmentChip> &chips);
    QList<AttachmentChip> chips() const { return chips_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int thumbnailSize = 32;

signals:
    // The remove button of chip `index` was pressed (or activated by a screen reader).
    void removeRequested(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Places the chips left to right, wrapping; the height they take at `width`.
    int place(int width, bool apply) const;

    QList<AttachmentChip> chips_;
    QList<QWidget *> widgets_;
};
