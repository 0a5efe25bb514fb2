/*
 * Splits Markdown into text, code, table and quote blocks and renders single lines as rich text.
 * spans feeds a Scanner line by line; the Scanner keeps offsets instead of text, so each call to
 * feed needs the same text, or one that only grew at its end. feed reports a block once a later
 * line ends it, and finish adds the one still open. parse copies the spans into blocks, whose text
 * parseTable, quoteContent and classifyLine take further apart. Inline markup is separate:
 * InlineParser collects nodes in one pass, pairs the emphasis and then joins the nodes into
 * markup.
 */
#include "conversations/MarkdownBlocks.h"

#include "conversations/TextSearch.h"

#include <vector>

namespace MarkdownBlocks {

namespace {

const QString fence = QStringLiteral("```");

QStringView trimLine(QStringView s) {
    // The carriage return counts as space, so that an empty line of a text with CRLF line ends is
    // still blank.
    auto space = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; };
    qsizetype b = 0, e = s.size();
    while (b < e && space(s[b]))
        ++b;
    while (e > b && space(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

bool isBlank(QStringView line) {
    return trimLine(line).isEmpty();
}

bool isFence(QStringView line) {
    // A prefix test: the same check opens and closes a code block, and whatever follows the three
    // backticks matters only to fenceLanguage.
    return TextSearch::trimSpacesAndTabs(line).startsWith(fence);
}

QString fenceLanguage(QStringView line) {
    return TextSearch::trimSpacesAndTabs(TextSearch::trimSpacesAndTabs(line).mid(3)).toString();
}

// Where the ">" of a quote line is, or -1.
qsizetype quoteMarker(QStringView line) {
    qsizetype i = 0;
    // At most three spaces may stand before the marker: "   > a" gives 3, while with four spaces
    // the character at 3 is a space and the result is -1.
    while (i < line.size() && i < 3 && line[i] == u' ')
        ++i;
    return i < line.size() && line[i] == u'>' ? i : -1;
}

bool isQuoteLine(QStringView line) {
    return quoteMarker(line) >= 0;
}

QStringView stripQuote(QStringView line) {
    qsizetype i = quoteMarker(line);
    if (i < 0)
        return line;
    // Takes off one marker and at most one space or tab, so "> > a" becomes "> a" and a nested
    // quote is still there for the next parse. A line without a marker comes back whole, which
    // lazy lines rely on.
    ++i;
    if (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    return line.mid(i);
}

// A pipe that no backslash escapes.
bool hasPipe(QStringView line) {
    for (qsizetype i = 0; i < line.size(); ++i) {
        // Steps over the escaped character too: "a \| b" has no pipe, but in "a \\| b" the first
        // backslash uses up the second and the pipe counts.
        if (line[i] == u'\\')
            ++i;
        else if (line[i] == u'|')
            return true;
    }
    return false;
}

// A line that cannot continue a quote lazily: it starts a block of its own.
bool startsOtherBlock(QStringView line) {
    // classifyLine already settles blank lines, headings and bullets; numbered items and rules are
    // plain to it and are looked for below.
    const MDLine::Kind kind = classifyLine(line).kind;
    if (kind != MDLine::Kind::plain)
        return true;
    const QStringView t = trimLine(line);
    qsizetype digits = 0;
    while (digits < t.size() && t[digits].isDigit())
        ++digits;
    // The digits need a "." or ")" and then a space or the end of the line: "1. a" and "2)" start
    // an item, "1.5 kg" does not. The size test comes first because t[digits] may lie past the
    // end.
    if (digits > 0 && digits + 1 <= t.size() && (t[digits] == u'.' || t[digits] == u')') &&
        (digits + 1 == t.size() || t[digits + 1] == u' '))
        return true;
    // A rule: three or more of one of "-", "*", "_", spaces between.
    const QChar first = t.isEmpty() ? QChar() : t[0];
    if (first == u'-' || first == u'*' || first == u'_') {
        int count = 0;
        bool rule = true;
        for (QChar c : t) {
            if (c == first)
                ++count;
            else if (c != u' ' && c != u'\t')
                rule = false;
        }
        if (rule && count >= 3)
            return true;
    }
    return false;
}

bool isDelimiterCell(QStringView cell) {
    if (cell.startsWith(u':'))
        cell = cell.mid(1);
    if (cell.endsWith(u':'))
        cell.chop(1);
    // Colons at the ends only set the alignment, so at least one dash must be left: ":-:" passes,
    // ":" and an empty cell do not.
    if (cell.isEmpty())
        return false;
    for (QChar c : cell) {
        if (c != u'-')
            return false;
    }
    return true;
}

// Only pipes, colons, dashes and spaces, with a pipe and a dash: cheap to rule out.
bool mayBeDelimiterRow(QStringView line) {
    const QStringView t = trimLine(line);
    bool pipe = false, dash = false;
    for (QChar c : t) {
        if (c == u'|')
            pipe = true;
        else if (c == u'-')
            dash = true;
        else if (c != u':' && c != u' ' && c != u'\t')
            return false;
    }
    return pipe && dash;
}

bool isDelimiterRow(QStringView line, qsizetype columns) {
    if (!mayBeDelimiterRow(line))
        return false;
    const QStringList cells = tableCells(line);
    // The row must have as many cells as the header above it; otherwise both lines stay text.
    if (cells.size() != columns)
        return false;
    for (const QString &cell : cells) {
        if (!isDelimiterCell(cell))
            return false;
    }
    return true;
}

bool couldBeHeader(QStringView line) {
    // A heading or a bullet that contains a pipe is not taken as a table's header.
    return hasPipe(line) && classifyLine(line).kind == MDLine::Kind::plain;
}

} // namespace

// Reports the open text, table or quote block and goes back to the state between blocks. With
// nothing open start_ is -1 and only the reset happens. Code blocks do not end here: feed closes
// them itself, since they carry a language and may be empty.
void Scanner::close(QList<MDSpan> &closed) {
    if (start_ >= 0) {
        const MDBlock::Kind kind = state_ == State::table   ? MDBlock::Kind::table
                                   : state_ == State::quote ? MDBlock::Kind::quote
                                                            : MDBlock::Kind::text;
        if (state_ != State::none)
            closed.append({kind, {}, start_, end_});
    }
    state_ = State::none;
    start_ = end_ = last_ = lastEnd_ = -1;
}

void Scanner::quoteLine(QStringView line, qsizetype start, qsizetype end) {
    // Each marked fence line flips the flag, so between two of them an unmarked line cannot
    // continue the quote.
    if (isFence(stripQuote(line)))
        codeInQuote_ = !codeInQuote_;
    last_ = start;
    lastEnd_ = end;
}

// Whether a line without a marker may continue the quote: its last marked line holds
// paragraph text (or a list item's), outside a fence.
bool Scanner::lazyAllowed(QStringView text) const {
    if (codeInQuote_ || last_ < 0)
        return false;
    // The offsets recorded by quoteLine are read back from the text here, which is why feed must
    // get the whole text and not just the line.
    const QStringView content = stripQuote(text.mid(last_, lastEnd_ - last_));
    if (isBlank(content) || isFence(content))
        return false;
    // After "> - item" a bare line "more" still belongs to the quote; after "> # Title" it does
    // not, as a heading ends with its line.
    const MDLine::Kind kind = classifyLine(content).kind;
    return kind == MDLine::Kind::plain || kind == MDLine::Kind::bullet;
}

void Scanner::startQuote(QStringView line, qsizetype start, qsizetype end) {
    state_ = State::quote;
    start_ = start;
    end_ = end;
    // Cleared before quoteLine, which sets it again at once when the quote's first line is itself
    // a fence.
    codeInQuote_ = false;
    quoteLine(line, start, end);
}

void Scanner::startText(qsizetype start, qsizetype end) {
    state_ = State::text;
    start_ = start;
    end_ = end;
    // In a text block last_ and lastEnd_ mark the latest line, the one that becomes a header if a
    // delimiter row follows.
    last_ = start;
    lastEnd_ = end;
}

// Takes one line, the range from `start` up to but without its line break at `end`. A line may end
// the open block and start the next: the cases that return have used the line up, and those that
// break have closed their block and let the code after the switch place the same line anew.
void Scanner::feed(QStringView text, qsizetype start, qsizetype end, QList<MDSpan> &closed) {
    const QStringView line = text.mid(start, end - start);
    // Checked before anything else: inside a code block quotes, tables and blank lines are
    // content, and only a fence means something.
    if (state_ == State::code) {
        if (isFence(line)) {
            if (start_ >= 0)
                closed.append({MDBlock::Kind::code, language_, start_, end_});
            else
                closed.append({MDBlock::Kind::code, language_, start, start});
            state_ = State::none;
            start_ = end_ = -1;
        } else {
            // start_ stays -1 until the first content line, which keeps an empty block apart from
            // one whose only line is empty.
            if (start_ < 0)
                start_ = start;
            end_ = end;
        }
        return;
    }
    if (isFence(line)) {
        // A fence ends whatever block is open; with none open this only resets the offsets,
        // leaving start_ at -1 as the code state needs.
        close(closed);
        state_ = State::code;
        language_ = fenceLanguage(line);
        // Only finish reads this value, as the place of an empty span when the text stops right
        // after the opening fence.
        end_ = end;
        // Blank lines after the code block are therefore kept and begin a text block, unlike those
        // after a table or quote ended by a blank line.
        skipBlank_ = false;
        return;
    }
    switch (state_) {
    case State::table:
        if (isBlank(line)) {
            close(closed);
            skipBlank_ = true;
            return;
        }
        // A row needs just one unescaped pipe; its number of cells may differ from the header's,
        // as parseTable fits it later.
        if (!isQuoteLine(line) && hasPipe(line)) {
            end_ = end;
            return;
        }
        close(closed);
        break;
    case State::quote:
        if (isBlank(line)) {
            close(closed);
            skipBlank_ = true;
            return;
        }
        if (isQuoteLine(line)) {
            end_ = end;
            quoteLine(line, start, end);
            return;
        }
        if (lazyAllowed(text) && !startsOtherBlock(line)) {
            // last_ stays on the last marked line, so several unmarked lines in a row are each
            // judged by that same line.
            end_ = end;
            return;
        }
        close(closed);
        break;
    // Blank lines do not end a text block: paragraphs, headings and lists share one until a quote,
    // a table or a fence comes.
    case State::text:
        if (isQuoteLine(line)) {
            close(closed);
            startQuote(line, start, end);
            return;
        }
        if (mayBeDelimiterRow(line)) {
            // The header is known only when the delimiter row arrives, so the line before it is
            // looked at again. In "Intro", "a|b", "-|-" the header starts at 6: the text block
            // closes as 0 to 5, without its line break, and the table runs from 6 to 13.
            const QStringView header = text.mid(last_, lastEnd_ - last_);
            if (couldBeHeader(header) && isDelimiterRow(line, tableCells(header).size())) {
                // The header line leaves the text block for the table.
                if (last_ > start_)
                    closed.append({MDBlock::Kind::text, {}, start_, last_ - 1});
                state_ = State::table;
                // When the header was the first line of the text block, no text span is reported
                // and the whole block turns into the table.
                start_ = last_;
                end_ = end;
                last_ = lastEnd_ = -1;
                return;
            }
        }
        end_ = end;
        last_ = start;
        lastEnd_ = end;
        return;
    default:
        break;
    }
    // Between blocks.
    if (skipBlank_ && isBlank(line))
        return;
    skipBlank_ = false;
    if (isQuoteLine(line))
        startQuote(line, start, end);
    else
        startText(start, end);
}

// Reports the open block without changing the scanner, so feeding may go on afterwards and the
// same block can be reported again with a later end.
void Scanner::finish(QList<MDSpan> &out) const {
    switch (state_) {
    case State::none:
        return;
    case State::code:
        if (start_ >= 0)
            out.append({MDBlock::Kind::code, language_, start_, end_});
        else
            out.append({MDBlock::Kind::code, language_, end_, end_});
        return;
    case State::text:
        out.append({MDBlock::Kind::text, {}, start_, end_});
        return;
    case State::table:
        out.append({MDBlock::Kind::table, {}, start_, end_});
        return;
    case State::quote:
        out.append({MDBlock::Kind::quote, {}, start_, end_});
        return;
    }
}

QList<MDSpan> spans(QStringView text) {
    QList<MDSpan> out;
    Scanner scanner;
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = text.indexOf(u'\n', start);
        // The last line has no line break and runs to the end of the text; a text that ends in a
        // line break thus feeds one more, empty line.
        scanner.feed(text, start, nl < 0 ? text.size() : nl, out);
        if (nl < 0)
            break;
        start = nl + 1;
    }
    scanner.finish(out);
    return out;
}

QList<MDBlock> parse(QStringView text) {
    QList<MDBlock> blocks;
    for (const MDSpan &span : spans(text)) {
        const QString content = text.mid(span.start, span.end - span.start).toString();
        // Fences and the language are not part of a code span, so the language travels beside the
        // content; the other kinds keep their markers in the content.
        if (span.isCode())
            blocks.append(MDBlock::makeCode(span.language, content));
        else
            blocks.append({span.kind, content, {}, {}});
    }
    return blocks;
}

QStringList tableCells(QStringView line) {
    QStringView t = trimLine(line);
    if (t.startsWith(u'|'))
        t = t.mid(1);
    // A final pipe behind a backslash is the cell's own text and stays.
    if (t.endsWith(u'|') && !(t.size() >= 2 && t[t.size() - 2] == u'\\'))
        t.chop(1);
    QStringList cells;
    QString cell;
    for (qsizetype i = 0; i < t.size(); ++i) {
        // Splits and unescapes in one pass: "| a \| b | c |" gives "a | b" and "c".
        if (t[i] == u'\\' && i + 1 < t.size() && t[i + 1] == u'|') {
            cell += u'|';
            ++i;
        } else if (t[i] == u'|') {
            cells.append(trimLine(cell).toString());
            cell.clear();
        } else {
            cell += t[i];
        }
    }
    // The cell after the last separator is added even when empty, so the result has at least one
    // cell, also for an empty line.
    cells.append(trimLine(cell).toString());
    return cells;
}

MDTable parseTable(QStringView block) {
    MDTable table;
    QList<QStringView> lines;
    for (QStringView line : block.tokenize(u'\n')) {
        if (!isBlank(line))
            lines.append(line);
    }
    // A table needs its header and its delimiter row; anything shorter gives an empty table.
    if (lines.size() < 2)
        return table;
    // The second line is taken as the delimiter row without a check, as feed opens a table only on
    // one. It sets the alignments and, by their number, the columns.
    for (const QString &cell : tableCells(lines.at(1))) {
        const bool left = cell.startsWith(u':'), right = cell.endsWith(u':');
        table.align.append(left && right ? MDTable::Align::center
                           : right       ? MDTable::Align::right
                           : left        ? MDTable::Align::left
                                         : MDTable::Align::none);
    }
    const qsizetype columns = table.align.size();
    auto fitted = [columns](QStringList cells) {
        // Short rows are filled up with empty cells and long ones cut: with two columns "1|2|3"
        // keeps "1" and "2". Each row therefore has as many cells as `align` has entries.
        cells.resize(columns);
        return cells;
    };
    table.header = fitted(tableCells(lines.at(0)));
    for (qsizetype i = 2; i < lines.size(); ++i)
        table.rows.append(fitted(tableCells(lines.at(i))));
    return table;
}

QString quoteContent(QStringView block) {
    QString out;
    out.reserve(block.size());
    bool first = true;
    for (QStringView line : block.tokenize(u'\n')) {
        // Line breaks go between lines only, so the result has as many lines as the block and can
        // be parsed again for the blocks inside the quote.
        if (!first)
            out += u'\n';
        first = false;
        out += stripQuote(line);
    }
    return out;
}

MDLine classifyLine(QStringView line) {
    const QStringView trimmed = TextSearch::trimSpacesAndTabs(line);
    int indent = 0;
    // Counts spaces only; a leading tab adds nothing to the indent.
    while (indent < line.size() && line[indent] == u' ')
        ++indent;

    if (trimmed.isEmpty())
        return {MDLine::Kind::blank, {}, 0};
    // The space after the marks is required, so "#tag" and a line with four marks stay plain.
    if (trimmed.startsWith(QLatin1String("### ")))
        return {MDLine::Kind::heading3, trimmed.mid(4).toString(), 0};
    if (trimmed.startsWith(QLatin1String("## ")))
        return {MDLine::Kind::heading2, trimmed.mid(3).toString(), 0};
    if (trimmed.startsWith(QLatin1String("# ")))
        return {MDLine::Kind::heading1, trimmed.mid(2).toString(), 0};
    if (trimmed.startsWith(QLatin1String("- ")) || trimmed.startsWith(QLatin1String("* ")) ||
        trimmed.startsWith(QLatin1String("+ ")))
        return {MDLine::Kind::bullet, trimmed.mid(2).toString(), indent * 4 + 6};
    return {MDLine::Kind::plain, trimmed.toString(), indent * 4};
}

// ---- inline Markdown ----

namespace {

void appendEscaped(QString &out, QStringView text) {
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        // Quotes are escaped as well because the same function fills attribute values such as a
        // link's target.
        case u'"':
            out += QLatin1String("&quot;");
            break;
        default:
            out += c;
        }
    }
}

QString escaped(QStringView text) {
    QString out;
    appendEscaped(out, text);
    return out;
}

QString wrap(const QString &inner) {
    // pre-wrap keeps runs of spaces, which rich text would otherwise fold into one.
    return QLatin1String("<span style=\"white-space:pre-wrap\">") + inner +
           QLatin1String("</span>");
}

bool isAsciiPunct(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') || (u >= u'[' && u <= u'`') ||
           (u >= u'{' && u <= u'~');
}

bool isPunct(QChar c) {
    return isAsciiPunct(c) || c.isPunct() || c.isSymbol();
}

bool isAsciiAlpha(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiAlnum(QChar c) {
    return isAsciiAlpha(c) || (c >= u'0' && c <= u'9');
}

// Backslash escapes of ASCII punctuation removed.
QString unescapeBackslashes(QStringView s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A backslash before anything else is kept: "a\_b" becomes "a_b", but "C:\dir" stays as it
        // is.
        if (s[i] == u'\\' && i + 1 < s.size() && isAsciiPunct(s[i + 1]))
            ++i;
        out += s[i];
    }
    return out;
}

// One piece of the output in order. A delimiter run starts as plain characters; processEmphasis
// takes characters away from it and adds tags, and what is left over is printed as typed.
struct Node {
    enum class Kind { text, delim, html };
    Kind kind = Kind::text;
    QString text; // text: literal characters; html: markup
    char16_t ch = 0;
    // Characters not yet used by a pair; origCount keeps the first length, which the rule of three
    // in processEmphasis needs.
    int count = 0;
    int origCount = 0;
    bool canOpen = false;
    bool canClose = false;
    // False once the run is used up or may no longer pair; its remaining characters are still
    // printed.
    bool active = false;
    QString openTags;
    QString closeTags;
};

// An open "[" or "![" waiting for its "]". `node` is an index and not a pointer, because the node
// vector moves when it grows.
struct Bracket {
    qsizetype node;
    bool image;
    bool active;
};

// Renders one piece of text. Each scanning helper gets a position, adds nodes for what it
// recognises there and returns the position after it; whatever is not markup ends up as literal
// text, so no input is refused.
class InlineParser {
public:
    explicit InlineParser(QStringView s)
        : s_(s) {}

    QString run() {
        const qsizetype n = s_.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = s_[i];
            switch (c.unicode()) {
            case u'\\':
                if (i + 1 < n && isAsciiPunct(s_[i + 1])) {
                    // The escaped character goes straight into text and is never looked at as
                    // markup; the backslash itself is dropped.
                    addText(s_.mid(i + 1, 1));
                    i += 2;
                } else {
                    addText(s_.mid(i, 1));
                    ++i;
                }
                break;
            case u'`':
                i = codeSpan(i);
                break;
            case u'*':
            case u'_':
            case u'~':
                i = delimiterRun(i);
                break;
            case u'[':
                // Pushed as literal text first: without a matching link tail the bracket simply
                // stays, otherwise closeBracket turns this very node into the opening tag.
                brackets_.push_back({pushText(QStringLiteral("[")), false, true});
                ++i;
                break;
            case u'!':
                if (i + 1 < n && s_[i + 1] == u'[') {
                    brackets_.push_back({pushText(QStringLiteral("![")), true, true});
                    i += 2;
                } else {
                    addText(s_.mid(i, 1));
                    ++i;
                }
                break;
            case u']':
                i = closeBracket(i);
                break;
            case u'<':
                i = angleAutolink(i);
                break;
            default:
                if (const qsizetype end = bareAutolink(i); end > i) {
                    i = end;
                } else {
                    addText(s_.mid(i, 1));
                    ++i;
                }
            }
        }
        // Pairs what the links have not settled already. It must run after the scan, when every
        // closer is known, and before the output reads the tags.
        processEmphasis(-1);
        QString out;
        out.reserve(n + 32);
        for (const Node &node : nodes_) {
            switch (node.kind) {
            case Node::Kind::text:
                appendEscaped(out, node.text);
                break;
            case Node::Kind::html:
                out += node.text;
                break;
            case Node::Kind::delim:
                // Closing tags come first and opening tags last, with unused characters between:
                // in "**a*" one star stays in front and the italic starts right before "a".
                out += node.closeTags;
                out += QString(node.count, QChar(node.ch));
                out += node.openTags;
                break;
            }
        }
        return out;
    }

private:
    // Literal text, merged into the previous text node.
    void addText(QStringView t) {
        // A sealed node takes no more text. Were "a" merged into the node of "[", closeBracket
        // would lose it when it replaces that node's text.
        if (!nodes_.empty() && nodes_.back().kind == Node::Kind::text && !sealed_)
            nodes_.back().text += t;
        else
            pushText(t.toString());
        // Reset after pushText has set it, so that a node made here does take the next piece.
        sealed_ = false;
    }

    qsizetype pushText(QString t) {
        Node node;
        node.kind = Node::Kind::text;
        node.text = std::move(t);
        nodes_.push_back(std::move(node));
        // Brackets, delimiters and markup stay separate nodes; only plain text merges.
        sealed_ = true;
        return qsizetype(nodes_.size()) - 1;
    }

    void pushHtml(QString html) {
        Node node;
        node.kind = Node::Kind::html;
        node.text = std::move(html);
        nodes_.push_back(std::move(node));
        sealed_ = true;
    }

    qsizetype runLength(qsizetype i, QChar c) const {
        qsizetype j = i;
        while (j < s_.size() && s_[j] == c)
            ++j;
        return j - i;
    }

    qsizetype codeSpan(qsizetype i) {
        const qsizetype len = runLength(i, u'`');
        qsizetype j = i + len;
        while (j < s_.size()) {
            if (s_[j] != u'`') {
                ++j;
                continue;
            }
            const qsizetype closeLen = runLength(j, u'`');
            // Only a run of exactly the opening length closes: "``a`b``" is one span holding
            // "a`b".
            if (closeLen == len) {
                QStringView content = s_.mid(i + len, j - i - len);
                bool allSpaces = true;
                for (QChar c : content)
                    allSpaces = allSpaces && c == u' ';
                // One space is taken off at each end, which lets a span begin or end with a
                // backtick; a span of spaces alone is left whole.
                if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
                    !allSpaces)
                    content = content.mid(1, content.size() - 2);
                pushHtml(QLatin1String("<code>") + escaped(content) + QLatin1String("</code>"));
                return j + len;
            }
            j += closeLen;
        }
        // Without a closing run all the backticks become text at once, so a part of the run cannot
        // open a shorter span.
        addText(s_.mid(i, len));
        return i + len;
    }

    qsizetype delimiterRun(qsizetype i) {
        const QChar c = s_[i];
        const qsizetype len = runLength(i, c);
        // The start and the end of the text count as spaces.
        const QChar before = i > 0 ? s_[i - 1] : QChar(u' ');
        const QChar after = i + len < s_.size() ? s_[i + len] : QChar(u' ');
        const bool wsBefore = before.isSpace(), wsAfter = after.isSpace();
        const bool pBefore = isPunct(before), pAfter = isPunct(after);
        // A run can open when it leans on the text after it and close when it leans on the text
        // before it: in "a*b" the star can do both, in "a * b" neither.
        const bool left = !wsAfter && (!pAfter || wsBefore || pBefore);
        const bool right = !wsBefore && (!pBefore || wsAfter || pAfter);

        if (c == u'~' && len > 2) {
            addText(s_.mid(i, len));
            return i + len;
        }
        Node node;
        node.kind = Node::Kind::delim;
        node.ch = c.unicode();
        node.count = node.origCount = int(len);
        // An underscore between letters may neither open nor close, so "snake_case_name" stays as
        // typed.
        if (c == u'_') {
            node.canOpen = left && (!right || pBefore);
            node.canClose = right && (!left || pAfter);
        } else {
            node.canOpen = left;
            node.canClose = right;
        }
        node.active = node.canOpen || node.canClose;
        nodes_.push_back(std::move(node));
        sealed_ = true;
        return i + len;
    }

    // Matches closers with openers among the delimiters after `bottom`.
    void processEmphasis(qsizetype bottom) {
        // No node is added in here, so the size holds and the references into nodes_ stay valid.
        const qsizetype size = qsizetype(nodes_.size());
        for (qsizetype ci = bottom + 1; ci < size; ++ci) {
            Node &closer = nodes_[ci];
            if (closer.kind != Node::Kind::delim || !closer.active || !closer.canClose)
                continue;
            // A closer goes on looking until it is used up: "***a***" pairs two stars for bold,
            // then the remaining one for italic.
            while (closer.count > 0) {
                qsizetype oi = ci - 1;
                for (; oi > bottom; --oi) {
                    const Node &o = nodes_[oi];
                    if (o.kind != Node::Kind::delim || !o.active || !o.canOpen ||
                        o.ch != closer.ch || o.count == 0)
                        continue;
                    // Tildes pair only at equal length, so "~~a~" strikes nothing.
                    if (closer.ch == u'~') {
                        if (o.count != closer.count)
                            continue;
                    } else if ((o.canClose || closer.canOpen) &&
                               (o.origCount + closer.origCount) % 3 == 0 &&
                               !(o.origCount % 3 == 0 && closer.origCount % 3 == 0)) {
                        continue;
                    }
                    break;
                }
                // Nothing to pair with: the run keeps its characters and, still active, may open
                // for a later closer.
                if (oi <= bottom)
                    break;
                Node &opener = nodes_[oi];
                int used;
                QLatin1String tag;
                if (closer.ch == u'~') {
                    used = closer.count;
                    tag = QLatin1String("s");
                } else if (opener.count >= 2 && closer.count >= 2) {
                    used = 2;
                    tag = QLatin1String("b");
                } else {
                    used = 1;
                    tag = QLatin1String("i");
                }
                // Later pairs of the same run lie further out, so opening tags are put in front
                // and closing tags at the back, which keeps them nested.
                opener.openTags = QLatin1String("<") + tag + QLatin1String(">") + opener.openTags;
                closer.closeTags += QLatin1String("</") + tag + QLatin1String(">");
                opener.count -= used;
                closer.count -= used;
                // Runs between the pair drop out, or tags could cross: in "*a _b* c_" the
                // underscores stay text.
                for (qsizetype k = oi + 1; k < ci; ++k) {
                    if (nodes_[k].kind == Node::Kind::delim)
                        nodes_[k].active = false;
                }
                if (opener.count == 0)
                    opener.active = false;
            }
            if (closer.count == 0)
                closer.active = false;
        }
    }

    qsizetype skipSpaces(qsizetype j) const {
        while (j < s_.size() && (s_[j] == u' ' || s_[j] == u'\t'))
            ++j;
        return j;
    }

    // An inline link tail "(destination "title")" starting at `j`; the end position or -1.
    qsizetype linkTail(qsizetype j, QString &dest, QString &title) const {
        const qsizetype n = s_.size();
        if (j >= n || s_[j] != u'(')
            return -1;
        j = skipSpaces(j + 1);
        // In angle brackets the target may hold spaces, the form Markdown::imageLink writes; an
        // unescaped "<" or a missing ">" means no link.
        if (j < n && s_[j] == u'<') {
            qsizetype k = j + 1;
            while (k < n && s_[k] != u'>') {
                if (s_[k] == u'<')
                    return -1;
                if (s_[k] == u'\\' && k + 1 < n)
                    ++k;
                ++k;
            }
            if (k >= n)
                return -1;
            dest = unescapeBackslashes(s_.mid(j + 1, k - j - 1));
            j = k + 1;
        } else {
            // A bare target ends at a space, a control character or the first parenthesis it did
            // not open itself: "(a(b)c)" gives "a(b)c".
            qsizetype k = j;
            int depth = 0;
            while (k < n) {
                const QChar c = s_[k];
                if (c.isSpace() || c.unicode() < 0x20)
                    break;
                if (c == u'\\' && k + 1 < n && isAsciiPunct(s_[k + 1])) {
                    k += 2;
                    continue;
                }
                if (c == u'(') {
                    ++depth;
                } else if (c == u')') {
                    if (depth == 0)
                        break;
                    --depth;
                }
                ++k;
            }
            if (depth != 0)
                return -1;
            dest = unescapeBackslashes(s_.mid(j, k - j));
            j = k;
        }
        const qsizetype afterDest = j;
        j = skipSpaces(j);
        // A title needs a space or tab between it and the target; one opened by "(" ends at ")",
        // the others at the same quote.
        if (j < n && j > afterDest && (s_[j] == u'"' || s_[j] == u'\'' || s_[j] == u'(')) {
            const QChar close = s_[j] == u'(' ? QChar(u')') : s_[j];
            qsizetype k = j + 1;
            while (k < n && s_[k] != close) {
                if (s_[k] == u'\\' && k + 1 < n)
                    ++k;
                ++k;
            }
            if (k >= n)
                return -1;
            title = unescapeBackslashes(s_.mid(j + 1, k - j - 1));
            j = skipSpaces(k + 1);
        }
        // Anything else before the closing parenthesis makes the whole tail no link; the caller
        // then ignores `dest` and `title`.
        if (j >= n || s_[j] != u')')
            return -1;
        return j + 1;
    }

    qsizetype closeBracket(qsizetype i) {
        if (brackets_.empty()) {
            addText(s_.mid(i, 1));
            return i + 1;
        }
        // Copied before the pop. The bracket leaves the stack even when no link comes of it, so a
        // "]" pairs with the nearest one still open.
        const Bracket b = brackets_.back();
        brackets_.pop_back();
        QString dest, title;
        const qsizetype end = b.active ? linkTail(i + 1, dest, title) : -1;
        if (end < 0) {
            addText(s_.mid(i, 1));
            return i + 1;
        }
        // Emphasis inside the link text is settled now, with the bracket as its lower limit, so
        // that it cannot pair across the link's edge.
        processEmphasis(b.node);
        // Delimiters left unmatched inside the link text cannot pair with ones outside.
        for (qsizetype k = b.node + 1; k < qsizetype(nodes_.size()); ++k) {
            if (nodes_[k].kind == Node::Kind::delim)
                nodes_[k].active = false;
        }
        QString open = QLatin1String("<a href=\"") + escaped(dest) + QLatin1String("\"");
        if (!title.isEmpty())
            open += QLatin1String(" title=\"") + escaped(title) + QLatin1String("\"");
        open += QLatin1String(">");
        // The bracket's own node becomes the opening tag in place, which puts it before the link
        // text. The reference is not used after pushHtml, as that may move the nodes.
        Node &opener = nodes_[b.node];
        opener.kind = Node::Kind::html;
        opener.text = open;
        pushHtml(QStringLiteral("</a>"));
        // No links inside links.
        if (!b.image) {
            // In "[a [b](c) d](e)" the inner part becomes the link; the outer bracket is switched
            // off here and its "]" comes out as text.
            for (Bracket &earlier : brackets_)
                earlier.active = false;
        }
        return end;
    }

    qsizetype angleAutolink(qsizetype i) {
        const qsizetype n = s_.size();
        qsizetype k = i + 1;
        // URI: scheme ":" then no spaces, "<" or ">".
        if (k < n && isAsciiAlpha(s_[k])) {
            qsizetype j = k + 1;
            while (j < n &&
                   (isAsciiAlnum(s_[j]) || s_[j] == u'+' || s_[j] == u'.' || s_[j] == u'-'))
                ++j;
            const qsizetype schemeLen = j - k;
            // A scheme has 2 to 32 characters, so "<a:b>" is not a link.
            if (schemeLen >= 2 && schemeLen <= 32 && j < n && s_[j] == u':') {
                qsizetype e = j + 1;
                while (e < n && s_[e] != u'>' && s_[e] != u'<' && !s_[e].isSpace() &&
                       s_[e].unicode() >= 0x20)
                    ++e;
                if (e < n && s_[e] == u'>') {
                    const QStringView uri = s_.mid(k, e - k);
                    pushLink(uri.toString(), uri);
                    return e + 1;
                }
            }
        }
        // E-mail address.
        {
            qsizetype j = k;
            static const QString localChars = QStringLiteral(".!#$%&'*+/=?^_`{|}~-");
            while (j < n && (isAsciiAlnum(s_[j]) || localChars.contains(s_[j])))
                ++j;
            if (j > k && j < n && s_[j] == u'@') {
                qsizetype e = j + 1;
                while (e < n && (isAsciiAlnum(s_[e]) || s_[e] == u'-' || s_[e] == u'.'))
                    ++e;
                // The host part must not be empty, nor start or end with a dot, and ">" must
                // follow it directly.
                if (e > j + 1 && e < n && s_[e] == u'>' && s_[j + 1] != u'.' && s_[e - 1] != u'.') {
                    const QStringView address = s_.mid(k, e - k);
                    pushLink(QLatin1String("mailto:") + address.toString(), address);
                    return e + 1;
                }
            }
        }
        // Any other "<" is text and is escaped on output, so tags typed in a message are shown and
        // not applied.
        addText(s_.mid(i, 1));
        return i + 1;
    }

    // "http://…", "https://…" or "www.…" in running text; the end or `i` when none.
    qsizetype bareAutolink(qsizetype i) {
        const QChar first = s_[i];
        // A cheap way out first, since run asks this for each ordinary character.
        if (first != u'h' && first != u'w' && first != u'H' && first != u'W')
            return i;
        if (i > 0) {
            const QChar b = s_[i - 1];
            // An address starts only at the beginning, after a space or after one of these
            // openers, not in the middle of a word.
            if (!b.isSpace() && b != u'(' && b != u'*' && b != u'_' && b != u'~')
                return i;
        }
        // Inside an open bracket the text may yet become a link, and links do not nest.
        for (const Bracket &b : brackets_) {
            if (b.active)
                return i;
        }
        const QStringView rest = s_.mid(i);
        qsizetype prefix = 0;
        if (rest.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            prefix = 8;
        else if (rest.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            prefix = 7;
        else if (rest.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            prefix = 4;
        else
            return i;
        qsizetype e = prefix;
        while (e < rest.size() && !rest[e].isSpace() && rest[e] != u'<')
            ++e;
        // Trailing punctuation and unbalanced closing parentheses stay outside.
        for (;;) {
            if (e <= prefix)
                break;
            const QChar last = rest[e - 1];
            // Takes characters off the end one at a time, so a sentence's "..." or a closing quote
            // does not join the address.
            if (QStringView(u"?!.,:*_~'\";").contains(last)) {
                --e;
                continue;
            }
            if (last == u')') {
                const QStringView url = rest.left(e);
                // A closing parenthesis stays while it has a partner in the address: "a_(b))" has
                // two against one and loses the last, then "a_(b)" is even and stays.
                if (url.count(u')') > url.count(u'(')) {
                    --e;
                    continue;
                }
            }
            break;
        }
        if (e <= prefix)
            return i;
        const QStringView url = rest.left(e);
        const QString href =
            prefix == 4 ? QLatin1String("http://") + url.toString() : url.toString();
        pushLink(href, url);
        return i + e;
    }

    void pushLink(const QString &href, QStringView text) {
        // The link is one finished markup node, so underscores or stars in the address are not
        // read as emphasis.
        pushHtml(QLatin1String("<a href=\"") + escaped(href) + QLatin1String("\">") +
                 escaped(text) + QLatin1String("</a>"));
    }

    // A view only: the text must outlive the parser.
    QStringView s_;
    std::vector<Node> nodes_;
    std::vector<Bracket> brackets_;
    bool sealed_ = false;
};

} // namespace

QString inlineMarkdown(QStringView line) {
    return wrap(InlineParser(line).run());
}

QString plainRichText(QStringView line) {
    // The same wrapper without any parsing, so literal text keeps its spaces just as
    // inlineMarkdown's output does.
    return wrap(escaped(line));
}

} // namespace MarkdownBlocks
