#include "conversations/views/TextBlockView.h"

#include "conversations/Links.h"
#include "conversations/MarkdownBlocks.h"
#include "core/views/Style.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRowSpacing = 3;
constexpr int kBlankHeight = 4;
constexpr int kBulletGap = 6;
const QString kBullet = QStringLiteral("•");

qsizetype commonPrefix(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    if (QStringView(a).first(n) == QStringView(b).first(n))
        return n;
    return std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin();
}

QFont fontFor(MDLine::Kind kind, const QFont &body) {
    switch (kind) {
    case MDLine::Kind::heading3:
        return Style::headline();
    case MDLine::Kind::heading2:
        return Style::title2();
    case MDLine::Kind::heading1:
        return Style::title();
    default:
        return body;
    }
}

} // namespace

void TextBlockView::setUpReadOnly(QTextBrowser *b) {
    b->setFrameShape(QFrame::NoFrame);
    b->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    b->setFocusPolicy(Qt::ClickFocus);
    b->setOpenLinks(false);
    b->setOpenExternalLinks(false);
    b->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                               Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    b->viewport()->setAutoFillBackground(false);
}

TextBlockView::TextBlockView(QWidget *parent)
    : QTextBrowser(parent) {
    setObjectName(QStringLiteral("textBlock"));
    setAccessibleName(tr("Reply text"));
    setUpReadOnly(this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Text grows at the bottom: a taller block repaints only its new part.
    setAttribute(Qt::WA_StaticContents);
    viewport()->setAttribute(Qt::WA_StaticContents);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    connect(this, &QTextBrowser::anchorClicked, this, &TextBlockView::openLink);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
    lineStarts_.append(0);
    QTextCursor c(document());
    appendLine(c, {}, true);
}

// Characters Qt's text document would take as block breaks stay inside their line.
QString TextBlockView::sanitized(QStringView line) {
    QString s = line.toString();
    s.remove(u'\r');
    s.replace(QChar::ParagraphSeparator, u' ');
    s.replace(QChar::LineSeparator, u' ');
    return s;
}

void TextBlockView::unlinkUnopenable(const QTextCursor &range) {
    QTextDocument *doc = range.document();
    const int from = range.selectionStart(), to = range.selectionEnd();
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid() || frag.position() < from || frag.position() >= to)
                continue;
            QTextCharFormat f = frag.charFormat();
            if (!f.isAnchor() || Links::isOpenable(f.anchorHref()))
                continue;
            QTextCursor part(doc);
            part.setPosition(frag.position());
            part.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
            f.setAnchor(false);
            f.setAnchorHref(QString());
            f.clearForeground();
            f.setFontUnderline(false);
            part.setCharFormat(f);
        }
    }
}

void TextBlockView::openLink(const QUrl &url) {
    // The document never shows other links as links; this guards the keyboard path too.
    if (Links::isOpenable(url))
        QDesktopServices::openUrl(url);
}

void TextBlockView::setText(QStringView text) {
    if (text == text_)
        return;
    const qsizetype same = commonPrefix(text_, text);
    // The first line touched by the change; lines before it keep their layout.
    const qsizetype first =
        std::upper_bound(lineStarts_.cbegin(), lineStarts_.cend(), same) - lineStarts_.cbegin() - 1;
    const qsizetype from = lineStarts_.at(first);

    QTextDocument *doc = document();
    QTextCursor c(doc);
    c.beginEditBlock();
    if (first == 0) {
        c.select(QTextCursor::Document);
        c.removeSelectedText();
    } else {
        const QTextBlock keep = doc->findBlockByNumber(int(first - 1));
        const QTextBlockFormat keptFormat = keep.blockFormat();
        const QTextCharFormat keptChars = keep.charFormat();
        c.setPosition(keep.position() + keep.length() - 1);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        // Removing the line break joins the kept line with the next one, which gives it the
        // next one's row format (a gap would take a bullet's indent and lose its height).
        if (c.blockFormat() != keptFormat)
            c.setBlockFormat(keptFormat);
        if (c.blockCharFormat() != keptChars)
            c.setBlockCharFormat(keptChars);
    }
    // Only the changed end is copied: while streaming, the text is long and the change short.
    text_.truncate(same);
    text_ += text.sliced(same);
    lineStarts_.resize(first);
    qsizetype at = from;
    for (;;) {
        const qsizetype nl = text_.indexOf(u'\n', at);
        const QStringView line =
            nl < 0 ? QStringView(text_).mid(at) : QStringView(text_).mid(at, nl - at);
        lineStarts_.append(at);
        appendLine(c, line, lineStarts_.size() == 1);
        if (nl < 0) {
            // The last line is the one that grows and is painted again and again: its
            // layout keeps its shaped glyphs for painting instead of shaping them anew.
            // It is made again on the next change, so one line holds them at a time.
            c.block().layout()->setCacheEnabled(true);
            break;
        }
        at = nl + 1;
    }
    c.endEditBlock();
}

void TextBlockView::appendLine(QTextCursor &c, QStringView line, bool first) {
    const MDLine row = MarkdownBlocks::classifyLine(line);
    QTextBlockFormat block;
    block.setTopMargin(first ? 0 : kRowSpacing);
    QTextCharFormat chars;
    chars.setFont(fontFor(row.kind, font()), QTextCharFormat::FontPropertiesSpecifiedOnly);
    if (row.kind == MDLine::Kind::blank)
        block.setLineHeight(kBlankHeight, QTextBlockFormat::FixedHeight);

    int bulletAdvance = 0;
    if (row.kind == MDLine::Kind::bullet)
        bulletAdvance = QFontMetrics(font()).horizontalAdvance(kBullet) + kBulletGap;
    block.setLeftMargin(row.indentPoints + bulletAdvance);
    block.setTextIndent(-bulletAdvance);

    if (first) {
        c.setBlockFormat(block);
        c.setBlockCharFormat(chars);
    } else {
        c.insertBlock(block, chars);
    }
    const int start = c.position();
    if (row.kind == MDLine::Kind::bullet) {
        QTextCharFormat bullet = chars;
        bullet.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        bullet.setFontLetterSpacing(kBulletGap);
        c.insertText(kBullet, bullet);
    }
    if (row.kind != MDLine::Kind::blank) {
        const int textStart = c.position();
        c.insertHtml(MarkdownBlocks::inlineMarkdown(sanitized(row.text)));
        const int end = c.position();
        // Headings: the row's font over the inline styles, keeping code spans' family.
        if (row.kind != MDLine::Kind::plain && row.kind != MDLine::Kind::bullet) {
            QTextCursor range(document());
            range.setPosition(textStart);
            range.setPosition(end, QTextCursor::KeepAnchor);
            QTextCharFormat heading;
            const QFont f = fontFor(row.kind, font());
            heading.setFontPointSize(f.pointSizeF() > 0 ? f.pointSizeF() : font().pointSizeF());
            heading.setFontWeight(f.weight());
            range.mergeCharFormat(heading);
        }
        // Links of other schemes are shown as their text, not as links.
        QTextCursor range(document());
        range.setPosition(start);
        range.setPosition(end, QTextCursor::KeepAnchor);
        unlinkUnopenable(range);
    }
    // Inserted HTML may bring a block format of its own; the row's format wins.
    c.setBlockFormat(block);
}

int TextBlockView::rowIndent(int line) const {
    const QTextBlock b = document()->findBlockByNumber(line);
    if (!b.isValid())
        return 0;
    return int(std::lround(b.blockFormat().leftMargin() + b.blockFormat().textIndent()));
}

QString TextBlockView::lineText(int line) const {
    return document()->findBlockByNumber(line).text();
}

int TextBlockView::heightForWidth(int width) const {
    QTextDocument *doc = document();
    if (doc->textWidth() != width)
        doc->setTextWidth(width);
    return int(std::ceil(doc->size().height()));
}

QSize TextBlockView::sizeHint() const {
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize TextBlockView::minimumSizeHint() const {
    return {40, 0};
}
