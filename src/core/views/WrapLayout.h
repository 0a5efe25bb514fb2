#pragma once
// A row of widgets that wraps onto further lines when it gets too narrow for them side by
// side, as words do. Each item has the width it asks for before it shares a line (its size
// hint, or a floor given when adding it); an expanding item takes what its line has left,
// the others keep their hint and their alignment.
#include <QLayout>
#include <QList>

class WrapLayout : public QLayout {
    Q_OBJECT
public:
    explicit WrapLayout(QWidget *parent = nullptr);
    ~WrapLayout() override;

    // `floor`: the width the item needs on a shared line (-1: its size hint). `expanding`:
    // it takes its line's spare width. `align`: Qt::AlignRight puts a lone or non-expanding
    // item at the trailing edge of its line.
    void addWidget(QWidget *widget, int floor = -1, bool expanding = false,
                   Qt::Alignment align = {});

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(items_.size()); }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;
    void invalidate() override;

    // How many lines the items take at the current width (for tests).
    int lineCount() const { return lines_; }

private:
    struct Entry {
        QLayoutItem *item;
        int floor;
        bool expanding;
        Qt::Alignment align;
    };
    // Lays the items out in `rect`; with `apply` false it only measures. Returns the height.
    int arrange(const QRect &rect, bool apply) const;
    int wanted(const Entry &e) const;

    QList<Entry> items_;
    mutable int lines_ = 0;
    // The last height asked for, by width: layouts ask again and again for the same one.
    mutable int cachedWidth_ = -1;
    mutable int cachedHeight_ = 0;
};
