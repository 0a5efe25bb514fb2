#pragma once
// How a reply's answer is shown: split into text, fenced code, table and block quote
// blocks, each text line classified (heading, bullet, plain) and its inline Markdown
// turned into Qt rich text. Pure functions, cheap enough to rerun on every streamed piece.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// One block of a message: consecutive lines outside code fences, the lines between an
// opening and a closing fence, a table (header row, delimiter row, body rows) or a block
// quote (its lines with their ">" markers, as written).
struct MDBlock {
    enum class Kind { text, code, table, quote };
    Kind kind = Kind::text;
    QString text;     // text, table, quote: the lines joined with line feeds
    QString language; // code: what follows the opening fence's backticks (may be empty)
    QString code;     // code: the lines joined with line feeds

    static MDBlock makeText(QString text) { return {Kind::text, std::move(text), {}, {}}; }
    static MDBlock makeCode(QString language, QString code) {
        return {Kind::code, {}, std::move(language), std::move(code)};
    }
    static MDBlock makeTable(QString text) { return {Kind::table, std::move(text), {}, {}}; }
    static MDBlock makeQuote(QString text) { return {Kind::quote, std::move(text), {}, {}}; }
    bool isCode() const { return kind == Kind::code; }
    bool operator==(const MDBlock &) const = default;
};

// A block as a part of the source text: its content is text.mid(start, end - start).
struct MDSpan {
    MDBlock::Kind kind = MDBlock::Kind::text;
    QString language; // code only
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const MDSpan &) const = default;
    bool isCode() const { return kind == MDBlock::Kind::code; }
};

// The cells of a table block, escaped pipes already turned into pipes. Every row has as
// many cells as the delimiter row has columns.
struct MDTable {
    enum class Align { none, left, center, right };
    QList<Align> align;
    QStringList header;
    QList<QStringList> rows;
    bool operator==(const MDTable &) const = default;
};

// One line of a text block, as the text view lays it out.
struct MDLine {
    enum class Kind {
        blank,    // an empty row 4 points high
        heading3, // headline font
        heading2, // third-level title font, bold
        heading1, // second-level title font, bold
        bullet,   // "•", 6 points, then the text
        plain,
    };
    Kind kind = Kind::plain;
    QString text;         // what goes through inlineMarkdown (markers and indentation removed)
    int indentPoints = 0; // leading indentation of the row
    bool operator==(const MDLine &) const = default;
};

namespace MarkdownBlocks {

// The block rules, one line at a time. A block that a line closes is final: later lines
// never change it, which is what lets a growing reply keep its finished blocks.
//  - A fence (trimmed of spaces and tabs, three backticks) opens and closes code.
//  - A line starting with ">" (after at most three spaces) starts or continues a quote; a
//    text line right after a quote's text continues it ("lazy"), unless it starts a
//    heading, a list item, a rule or a fence. A blank line ends the quote.
//  - A text line with a pipe followed by a delimiter row of as many cells (like
//    "|---|:---:|") starts a table; rows containing a pipe continue it, anything else
//    ends it. A blank line ends it.
//  - Blank lines right after a table or a quote belong to no block.
class Scanner {
public:
    // Feeds the line text[start, end): `end` is its line feed or the end of the text.
    // Blocks the line closes are appended to `closed`.
    void feed(QStringView text, qsizetype start, qsizetype end, QList<MDSpan> &closed);
    // Appends the blocks still open.
    void finish(QList<MDSpan> &out) const;

private:
    enum class State { none, text, code, table, quote };
    void close(QList<MDSpan> &closed);
    void startQuote(QStringView line, qsizetype start, qsizetype end);
    void quoteLine(QStringView line, qsizetype start, qsizetype end);
    bool lazyAllowed(QStringView text) const;
    void startText(qsizetype start, qsizetype end);

    State state_ = State::none;
    qsizetype start_ = -1; // the open block's content, or -1 while it has none (code)
    qsizetype end_ = -1;
    // text: the last line (a table's header if a delimiter row follows); quote: the last
    // line with a marker. Looked at only when the next line needs it, so a growing last
    // line costs little to scan again and again.
    qsizetype last_ = -1;
    qsizetype lastEnd_ = -1;
    QString language_;
    bool codeInQuote_ = false; // quote: inside a fence of its own
    bool skipBlank_ = false;
};

// The blocks as spans of the text (Scanner over every line).
QList<MDSpan> spans(QStringView text);

// Splits at line feeds only; an unclosed fence runs to the end. An empty text gives one
// empty text block.
QList<MDBlock> parse(QStringView text);

// The cells of a table block (its header row, delimiter row and body rows).
MDTable parseTable(QStringView block);
// A row split into cells: outer pipes optional, "\|" is a pipe inside a cell, cells
// trimmed.
QStringList tableCells(QStringView line);

// What a quote block holds: each line without its first ">" (and one space after it).
// Lazy lines stay as they are.
QString quoteContent(QStringView block);

// The rule for one line of a text block.
MDLine classifyLine(QStringView line);

// Inline Markdown of one line (emphasis, strong, code spans, links, autolinks,
// strikethrough, backslash escapes) as a Qt rich-text fragment with white space kept as
// typed. Block syntax is not interpreted and raw HTML is shown as text. Every input has
// a rendering, so there is no failure path.
QString inlineMarkdown(QStringView line);

// The same text shown unstyled, as rich text (escaped, white space kept).
QString plainRichText(QStringView line);

} // namespace MarkdownBlocks
