#pragma once
// A QLabel that shapes its text once. Qt's label shapes the whole text again for every size
// a layout asks about and again for every paint; with a few dozen labels on a screen that was
// most of the cost of building it. Plain, simple text (no links, no selection, no frame,
// no right-to-left script) is shaped once per text and font, broken into lines by arithmetic,
// and drawn from the shaped glyphs; anything else is left to QLabel. Sizes are computed the
// way QLabel computes them, so layouts come out the same.
#include <QGlyphRun>
#include <QLabel>
#include <QList>

#include <memory>
#include <vector>

class QTextLayout;

class TextLabel : public QLabel {
    Q_OBJECT
public:
    explicit TextLabel(const QString &text = {}, QWidget *parent = nullptr);
    ~TextLabel() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    // True when the text is drawn from the cache rather than by QLabel (for tests).
    bool drawsItself() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // One paragraph (text between line feeds), shaped on a single unbroken line.
    struct Paragraph {
        std::unique_ptr<QTextLayout> layout;
        // Where a line may start, with the x there; the last entry is the paragraph's end.
        struct Break {
            int position;
            qreal x;   // the pen position at `position`
            qreal ink; // the end of the text before `position`, trailing spaces left out
        };
        QList<Break> breaks;
    };
    struct Line {
        int paragraph;
        int from; // index into the paragraph's breaks
        int to;   // exclusive
        qreal width;
    };

    bool simpleText() const;
    void shape() const;
    QList<Line> breakLines(qreal width) const;
    QSize boundingSize(int width) const;
    QSize sizeForWidth(int width) const;

    mutable QString shapedText_;
    mutable QFont shapedFont_;
    mutable bool shapedValid_ = false;
    mutable bool simple_ = false;
    mutable std::vector<Paragraph> paragraphs_;
    mutable qreal ascent_ = 0, descent_ = 0, leading_ = 0;
    mutable qreal averageCharWidth_ = 0;
    // Lines for the width last painted.
    mutable int linesWidth_ = -1;
    mutable QList<Line> lines_;
};
