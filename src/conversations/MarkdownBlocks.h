#pragma once
// How a reply's answer is shown: split into text and fenced code blocks, each text line
// classified (heading, bullet, plain) and its inline Markdown turned into Qt rich text.
// Pure functions, cheap enough to rerun on every streamed piece.
#include <QList>
#include <QString>
#include <QStringView>

// One block of a message: consecutive lines outside code fences, or the lines between an
// opening and a closing fence.
struct MDBlock {
    enum class Kind { text, code };
    Kind kind = Kind::text;
    QString text;     // text: the lines joined with line feeds
    QString language; // code: what follows the opening fence's backticks (may be empty)
    QString code;     // code: the lines joined with line feeds

    static MDBlock makeText(QString text) { return {Kind::text, std::move(text), {}, {}}; }
    static MDBlock makeCode(QString language, QString code) {
        return {Kind::code, {}, std::move(language), std::move(code)};
    }
    bool isCode() const { return kind == Kind::code; }
    bool operator==(const MDBlock &) const = default;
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

// Splits at line feeds only; a line is a fence when, trimmed of spaces and tabs, it starts
// with three backticks. An unclosed fence runs to the end. An empty text gives one empty
// text block.
QList<MDBlock> parse(QStringView text);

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
