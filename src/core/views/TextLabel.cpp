/*
 * Sizes and paints plain labels from text that has been shaped once, and hands the rest to the
 * base label. Each size request or paint first asks simpleText(), which refreshes the cache
 * through shape(). shape() stores per paragraph where a line may break and the x there, and
 * breakLines() turns those numbers into lines for a given width without shaping again. Sizing and
 * painting add up line heights with the same arithmetic, so the two must be changed together.
 */
#include "core/views/TextLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStringTokenizer>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Stands for no wrapping, both as the layout's line width and in breakLines(). A quarter of the
// maximum leaves headroom when something is added to it.
constexpr qreal unbounded = std::numeric_limits<qreal>::max() / 4;

// Text QLabel would lay out differently from a left-to-right run broken at spaces.
bool needsQLabel(const QString &text) {
    if (text.isEmpty())
        return true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // ASCII needs no direction lookup. A line feed passes, because shape() splits the text
        // there.
        if (u < 0x80) {
            if (u == u'\t' || u == u'\r')
                return true;
            continue;
        }
        if (u == QChar::LineSeparator || u == QChar::ParagraphSeparator)
            return true;
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

TextLabel::TextLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent) {}

TextLabel::~TextLabel() = default;

bool TextLabel::simpleText() const {
    constexpr Qt::TextInteractionFlags interactive =
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
    const Qt::TextFormat format = textFormat();
    if (format == Qt::RichText || format == Qt::MarkdownText ||
        (format == Qt::AutoText && Qt::mightBeRichText(text())))
        return false;
    // A negative indent passes: it is the default, and without a frame it amounts to no indent.
    if (!pixmap().isNull() || movie() || buddy() || (textInteractionFlags() & interactive) ||
        frameWidth() != 0 || margin() != 0 || indent() > 0 || !isEnabled() ||
        layoutDirection() != Qt::LeftToRight || testAttribute(Qt::WA_StyleSheet))
        return false;
    // simple_ is only meaningful for the current text and font after this call, so it must come
    // before the return.
    shape();
    return simple_;
}

bool TextLabel::drawsItself() const {
    return simpleText();
}

void TextLabel::shape() const {
    const QString current = text();
    const QFont currentFont = font();
    if (shapedValid_ && shapedText_ == current && shapedFont_ == currentFont)
        return;
    // Set before the verdict is known, so that text left to the base label is not examined again
    // on each call either.
    shapedValid_ = true;
    shapedText_ = current;
    shapedFont_ = currentFont;
    paragraphs_.clear();
    // The cached lines hold indexes into the paragraphs just cleared. This value makes the next
    // paint break the text anew.
    linesWidth_ = -1;
    lines_.clear();
    // QTextLayout counts spaces at the ends of a paragraph in ways not worth copying.
    simple_ = !needsQLabel(current);
    for (const QStringView text : QStringTokenizer(current, u'\n')) {
        if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()))
            simple_ = false;
    }
    if (!simple_)
        return;

    const QFontMetricsF metrics(currentFont);
    ascent_ = metrics.ascent();
    descent_ = metrics.descent();
    leading_ = metrics.leading();
    averageCharWidth_ = QFontMetrics(currentFont).averageCharWidth();

    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    for (const QString &text : current.split(u'\n')) {
        Paragraph paragraph;
        paragraph.layout = std::make_unique<QTextLayout>(text, currentFont);
        paragraph.layout->setTextOption(option);
        // Keeps the shaped data after endLayout(), as paintEvent() asks for glyph runs much later.
        paragraph.layout->setCacheEnabled(true);
        paragraph.layout->beginLayout();
        QTextLine line = paragraph.layout->createLine();
        if (line.isValid()) {
            line.setLineWidth(unbounded);
            line.setPosition(QPointF(0, 0));
        }
        paragraph.layout->endLayout();

        // The x of a position, and of the text before it without its trailing spaces.
        const auto at = [&](int position) {
            int inkEnd = position;
            while (inkEnd > 0 && text.at(inkEnd - 1).isSpace())
                --inkEnd;
            const qreal x = line.isValid() ? line.cursorToX(position) : 0;
            const qreal ink =
                inkEnd == position ? x : (line.isValid() ? line.cursorToX(inkEnd) : 0);
            return Paragraph::Break{position, x, ink};
        };
        // "one two" gets breaks at 0, 4 and 7. At 4, x lies after the space and ink before it. An
        // empty paragraph keeps this single entry.
        paragraph.breaks.append({0, 0, 0});
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        // The loop stops short of the end of the text, whose entry is added once below, so the
        // last break is not doubled.
        for (qsizetype p = finder.toNextBoundary(); p > 0 && p < text.size();
             p = finder.toNextBoundary())
            paragraph.breaks.append(at(int(p)));
        if (!text.isEmpty())
            paragraph.breaks.append(at(int(text.size())));
        paragraphs_.push_back(std::move(paragraph));
    }
}

// Greedy breaking as QTextLayout does it: a line takes words while their ink fits; a word
// wider than the line gets a line of its own.
QList<TextLabel::Line> TextLabel::breakLines(qreal width) const {
    QList<Line> lines;
    for (int p = 0; p < int(paragraphs_.size()); ++p) {
        const auto &breaks = paragraphs_[size_t(p)].breaks;
        const int last = int(breaks.size()) - 1;
        // An empty paragraph still yields a line, so blank lines count towards the height.
        if (last <= 0) {
            lines.append({p, 0, 0, 0});
            continue;
        }
        int start = 0;
        for (int k = 1; k <= last; ++k) {
            // With x at 0 and 40, ink at 36 and 76 and a width of 70, the second word would end at
            // 76, so the first line closes with width 36 and the next starts at 40. The first test
            // keeps at least one piece on each line, however narrow the width.
            if (k - 1 > start && breaks[k].ink - breaks[start].x > width) {
                lines.append({p, start, k - 1, breaks[k - 1].ink - breaks[start].x});
                start = k - 1;
            }
        }
        lines.append({p, start, last, breaks[last].ink - breaks[start].x});
    }
    return lines;
}

// What QFontMetrics::boundingRect gives for the text in a box `width` wide.
QSize TextLabel::boundingSize(int width) const {
    const QList<Line> lines = breakLines(wordWrap() ? qreal(width) : unbounded);
    qreal height = 0;
    qreal textWidth = 0;
    for (const Line &line : lines) {
        // Each line starts on a whole pixel. Two lines of 14.5 without leading start at 0 and 15
        // and end at 29.5, which the aligned rectangle rounds up to 30.
        height = std::ceil(height + leading_);
        height += ascent_ + descent_;
        textWidth = std::max(textWidth, line.width);
    }
    return QRectF(0, 0, textWidth, height).toAlignedRect().size();
}

// QLabel's own sizing for a text label without frame, margin or indent.
QSize TextLabel::sizeForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // A negative width means that none is given. A wrapping label then tries about 80 average
    // characters, and narrower widths if the text comes out short and wide.
    const bool tryWidth = width < 0 && wordWrap();
    if (tryWidth)
        width = std::min(int(averageCharWidth_) * 80, maximumSize().width());
    else if (width < 0)
        width = 2000;
    width -= margins.left() + margins.right();
    QSize box = boundingSize(width);
    const int lineSpacing = fontMetrics().lineSpacing();
    if (tryWidth && box.height() < 4 * lineSpacing && box.width() > width / 2)
        box = boundingSize(width / 2);
    if (tryWidth && box.height() < 2 * lineSpacing && box.width() > width / 4)
        box = boundingSize(width / 4);
    const QSize contents(box.width() + margins.left() + margins.right(),
                         box.height() + margins.top() + margins.bottom());
    return contents.expandedTo(minimumSize());
}

QSize TextLabel::sizeHint() const {
    if (!simpleText())
        return QLabel::sizeHint();
    return sizeForWidth(-1);
}

QSize TextLabel::minimumSizeHint() const {
    if (!simpleText())
        return QLabel::minimumSizeHint();
    const QSize hint = sizeForWidth(-1);
    // The width comes from breaking at every opportunity, which leaves the widest unbreakable
    // piece. The height comes from a practically unlimited width, which gives the fewest lines.
    QSize minimum(sizeForWidth(0).width(), sizeForWidth(QWIDGETSIZE_MAX).height());
    if (hint.height() < minimum.height())
        minimum.setHeight(hint.height());
    return minimum;
}

int TextLabel::heightForWidth(int width) const {
    if (!simpleText())
        return QLabel::heightForWidth(width);
    return sizeForWidth(width).height();
}

void TextLabel::paintEvent(QPaintEvent *event) {
    if (!simpleText()) {
        QLabel::paintEvent(event);
        return;
    }
    const QRect box = contentsRect();
    if (linesWidth_ != box.width()) {
        linesWidth_ = box.width();
        lines_ = breakLines(wordWrap() ? qreal(box.width()) : unbounded);
    }
    qreal height = 0;
    qreal widest = 0;
    QList<qreal> tops;
    tops.reserve(lines_.size());
    // Like QPainter::drawText, lines stop once the box is full, and the alignment is of
    // those lines only.
    for (const Line &line : lines_) {
        height = std::ceil(height + leading_);
        tops.append(height);
        height += ascent_ + descent_;
        widest = std::max(widest, line.width);
        // The line that crosses the bottom edge is still kept: with a box 20 high and lines of 15,
        // the second is drawn and cut by the clip below.
        if (height >= box.height())
            break;
    }
    const int align = QStyle::visualAlignment(layoutDirection(), alignment());
    qreal yOffset = 0;
    if (align & Qt::AlignBottom)
        yOffset = box.height() - height;
    else if (align & Qt::AlignVCenter)
        yOffset = (box.height() - height) / 2;

    QPainter painter(this);
    if (widest > box.width() || height > box.height())
        painter.setClipRect(box);
    const QPalette::ColorGroup group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    painter.setPen(palette().color(group, foregroundRole()));
    for (int i = 0; i < tops.size(); ++i) {
        const Line &line = lines_[i];
        const Paragraph &paragraph = paragraphs_[size_t(line.paragraph)];
        if (line.to <= line.from)
            continue;
        const auto &from = paragraph.breaks[line.from];
        const auto &to = paragraph.breaks[line.to];
        qreal xOffset = 0;
        if (align & Qt::AlignRight)
            xOffset = box.width() - line.width;
        else if (align & Qt::AlignHCenter)
            xOffset = (box.width() - line.width) / 2;
        // Glyph positions count from the start of the unbroken paragraph, so a line that begins at
        // x 40 is drawn 40 further left to bring it back to the edge.
        const QPointF origin(box.x() + xOffset - from.x, box.y() + yOffset + tops[i]);
        const QTextLine unbroken = paragraph.layout->lineAt(0);
        for (const QGlyphRun &run : unbroken.glyphRuns(from.position, to.position - from.position))
            painter.drawGlyphRun(origin, run);
    }
}

void TextLabel::changeEvent(QEvent *event) {
    // Dropped before the base class handles the event, so a size asked for meanwhile is shaped
    // with the new font.
    if (event->type() == QEvent::FontChange)
        shapedValid_ = false;
    QLabel::changeEvent(event);
}
