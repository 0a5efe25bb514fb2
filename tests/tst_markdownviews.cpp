// The reply views: line rules of the text blocks, code blocks, links, the streaming
// Markdown view and the message rows.
#include "SampleConversations.h"
#include "TestEnv.h"

#include "conversations/Links.h"
#include "conversations/views/CodeBlockView.h"
#include "conversations/views/MarkdownView.h"
#include "conversations/views/MessageView.h"
#include "conversations/views/QuoteBlockView.h"
#include "conversations/views/TableBlockView.h"
#include "conversations/views/TextBlockView.h"

#include <QClipboard>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextTable>
#include <QToolButton>

namespace {

// Walks the fragments of each block. A fragment is a run of characters with one format, so a link
// of any length is found by its first fragment, and the search stops there.
bool anyAnchor(const TextBlockView &view) {
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                return true;
    return false;
}

// isVisibleTo asks whether the child would be visible once root is shown, so this works on views
// that never appear on screen. It is also false when no child has that name, so !shown holds for
// an absent widget as well as a hidden one.
bool shown(QWidget *root, const char *name) {
    auto *w = root->findChild<QWidget *>(QString::fromLatin1(name));
    return w && w->isVisibleTo(root);
}

// What a reply's answer shows: every block's kind and content with its formats.
QString describe(const MarkdownView &view) {
    // Quotes are described by calling this function again on their inner view, and the end marker
    // keeps a block inside the quote apart from one that follows it. The HTML of text and table
    // documents carries their formats, so a difference in weight or link target shows up in the
    // comparison.
    QString out;
    for (int i = 0; i < view.blockCount(); ++i) {
        if (auto *code = qobject_cast<CodeBlockView *>(view.blockView(i)))
            out += QStringLiteral("[code %1]\n%2\n").arg(code->language(), code->code());
        else if (auto *text = qobject_cast<TextBlockView *>(view.blockView(i)))
            out += QStringLiteral("[text]\n%1\n").arg(text->document()->toHtml());
        else if (auto *table = qobject_cast<TableBlockView *>(view.blockView(i)))
            out += QStringLiteral("[table]\n%1\n").arg(table->document()->toHtml());
        else if (auto *quote = qobject_cast<QuoteBlockView *>(view.blockView(i)))
            out += QStringLiteral("[quote]\n%1[end quote]\n").arg(describe(*quote->content()));
    }
    return out;
}

// A cell's text as shown.
QString cellText(QTextTable *grid, int row, int column) {
    // The first and last cursor positions of a cell enclose just its own content, so the selection
    // leaves the neighbours out and an empty cell gives an empty string.
    const QTextTableCell cell = grid->cellAt(row, column);
    QTextCursor c = cell.firstCursorPosition();
    c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return c.selectedText();
}

// The character format of a cell's character at `offset`.
QTextCharFormat cellFormat(QTextTable *grid, int row, int column, int offset = 0) {
    // A cursor's charFormat describes the character before it, hence the extra step: offset 0
    // moves one character on and reads the first one. The cell must hold more than offset
    // characters, or the cursor leaves it.
    QTextCursor c = grid->cellAt(row, column).firstCursorPosition();
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, offset + 1);
    return c.charFormat();
}

// The text blocks of a reply's answer as painted at a width, one under the other.
QImage painted(const MarkdownView &view, int width) {
    // Only text and table blocks are collected. Code blocks and quotes add neither height nor a
    // document, so a comparison that must cover them needs describe as well.
    QList<QTextDocument *> docs;
    int height = 0;
    for (int i = 0; i < view.blockCount(); ++i) {
        if (auto *text = qobject_cast<TextBlockView *>(view.blockView(i))) {
            height += text->heightForWidth(width);
            docs.append(text->document());
        } else if (auto *table = qobject_cast<TableBlockView *>(view.blockView(i))) {
            height += table->heightForWidth(width);
            docs.append(table->document());
        }
    }
    // With no text or table block the height is 0, and an image without rows is null and cannot be
    // painted on. One row keeps the painter valid.
    QImage image(width, std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    for (QTextDocument *doc : docs) {
        doc->drawContents(&p);
        // Moves the origin down by the height just drawn, so the next document starts below it
        // instead of on top of it.
        p.translate(0, doc->size().height());
    }
    return image;
}

} // namespace

// Tests that check geometry, scroll bars or grabbed pixels put the view in a shown window, since
// layout has to settle first. The others read the documents and child widgets of views that are
// never shown, which is why they use shown() rather than isVisible().
class TestMarkdownViews : public QObject {
    Q_OBJECT
private slots:
    void lineRows_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("indent");
        // The indents in these rows follow from 4 per leading space plus 6 for a bullet: two
        // spaces and a bullet give 2 * 4 + 6 = 14, the bullet at the edge gives 6, and three
        // spaces before plain text give 12. A heading drops its leading spaces and stays at 0.
        QTest::newRow("bullet indented by two") << "  - item"
                                                << "•item" << 14;
        QTest::newRow("bullet at the edge") << "* item"
                                            << "•item" << 6;
        QTest::newRow("four hashes stay") << "#### word"
                                          << "#### word" << 0;
        QTest::newRow("numbered item stays") << "1. x"
                                             << "1. x" << 0;
        // A text block leaves the quote mark as typed. Quotes get their look from MarkdownView,
        // which puts them in a QuoteBlockView of their own.
        QTest::newRow("quote stays") << "> y"
                                     << "> y" << 0;
        QTest::newRow("plain indented") << "   text"
                                        << "text" << 12;
        QTest::newRow("heading ignores indent") << "  ## Title"
                                                << "Title" << 0;
        QTest::newRow("emphasis styled") << "**bold** and `code`"
                                         << "bold and code" << 0;
    }

    void lineRows() {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QFETCH(int, indent);
        TextBlockView view;
        view.setText(line);
        QCOMPARE(view.lineCount(), 1);
        QCOMPARE(view.lineText(0), shown);
        QCOMPARE(view.rowIndent(0), indent);
    }

    // Sizes are read from the first fragment of each line. Index 3 is the body line, so level two
    // is compared with plain text; level three is checked for bold only, and its size is left
    // open.
    void headingsUseLargerFonts() {
        TextBlockView view;
        view.setText(u"# One\n## Two\n### Three\nbody");
        QList<qreal> sizes;
        for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
            sizes.append(b.begin().fragment().charFormat().font().pointSizeF());
        QVERIFY(sizes[0] > sizes[1]);
        QVERIFY(sizes[1] > sizes[3]);
        QVERIFY(
            view.document()->findBlockByNumber(2).begin().fragment().charFormat().font().bold());
    }

    void blankLineIsAGap() {
        TextBlockView view;
        view.setText(u"one\n\ntwo");
        QCOMPARE(view.lineCount(), 3);
        // The blank line is a row of its own, so it counts in lineCount and "two" is row 2, but
        // its fixed height of 4 makes it a small gap instead of a full line.
        const QTextBlockFormat gap = view.document()->findBlockByNumber(1).blockFormat();
        QCOMPARE(gap.lineHeightType(), int(QTextBlockFormat::FixedHeight));
        QCOMPARE(gap.lineHeight(), 4.0);
    }

    void growingTextKeepsEarlierLines() {
        TextBlockView view;
        view.setText(u"first line\nsec");
        const QTextBlock first = view.document()->firstBlock();
        // The layout's address serves as the block's identity. It is only compared later, never
        // followed, because a rebuilt block would have left it dangling.
        const QTextLayout *layout = first.layout();
        view.setText(u"first line\nsecond line\nthi");
        // The first line's block (and its layout) were not rebuilt.
        QCOMPARE(view.document()->firstBlock().layout(), layout);
        QCOMPARE(view.lineText(1), QStringLiteral("second line"));
        QCOMPARE(view.lineText(2), QStringLiteral("thi"));
        // This text does not continue the old one, so no earlier line may be kept. The line count
        // of 1 shows that the two old lines below are gone.
        view.setText(u"other");
        QCOMPARE(view.lineCount(), 1);
        QCOMPARE(view.lineText(0), QStringLiteral("other"));
    }

    void openableLinks_data() {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << "https://example.org/a" << true;
        QTest::newRow("http") << "http://example.org" << true;
        QTest::newRow("mailto") << "mailto:someone@example.org" << true;
        // A scheme is matched without regard to case, as URLs define it.
        QTest::newRow("upper-case scheme") << "HTTPS://example.org" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "vscode://open?x" << false;
        // Without a scheme there is nothing to say what would open it, so a relative path is
        // refused like an unlisted scheme.
        QTest::newRow("relative") << "docs/page.html" << false;
    }

    // Checks the rule itself and the view that applies it. A refused link loses its anchor but
    // keeps its label, so the line reads the same in both cases.
    void openableLinks() {
        QFETCH(QString, href);
        QFETCH(bool, openable);
        QCOMPARE(Links::isOpenable(href), openable);
        TextBlockView view;
        view.setText(QStringLiteral("see [here](%1) now").arg(href));
        QCOMPARE(anyAnchor(view), openable);
        QCOMPARE(view.lineText(0), QStringLiteral("see here now"));
    }

    void codeHeader_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("header");
        // An empty language falls back to the word "code", so the header is not left blank.
        QTest::newRow("empty") << ""
                               << "code";
        QTest::newRow("named") << "json"
                               << "json";
    }

    void codeHeader() {
        QFETCH(QString, language);
        QFETCH(QString, header);
        CodeBlockView view;
        view.setLanguage(language);
        view.setCode(u"{}");
        QCOMPARE(view.headerText(), header);
    }

    void copyPutsOnlyTheCode() {
        CodeBlockView view;
        view.setLanguage(QStringLiteral("sql"));
        view.setCode(u"select 1;\nselect 2;");
        // Puts a known text on the clipboard first, so a click that copies nothing leaves "before"
        // and fails the comparison.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(view.findChild<QToolButton *>("copyCodeButton"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("select 1;\nselect 2;"));
    }

    void codeDoesNotWrap() {
        CodeBlockView view;
        view.resize(200, 100);
        // 300 characters without a space are far wider than the 200 pixel view, so an editor that
        // wrapped would need more than one line for them.
        view.setCode(QString(300, u'x'));
        auto *text = view.findChild<QPlainTextEdit *>("codeText");
        QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(text->document()->lineCount(), 1);
    }

    void streamingKeepsClosedBlocks() {
        MarkdownView view;
        view.resize(500, 400);
        const QString text =
            QStringLiteral("Intro line\n```py\nprint(1)\n```\nMore text\n- a bullet");
        // Starts with the five characters of "Intro" so that the loop below, which begins at 6,
        // always grows a view that already has a block.
        view.setText(text.left(5));
        QWidget *intro = nullptr;
        QWidget *code = nullptr;
        for (qsizetype k = 6; k <= text.size(); ++k) {
            view.setText(text.left(k));
            // The search finds the closing fence, because the opening one has "py" before its line
            // feed. It starts at 26 and its line feed is at 29, so the check holds from k = 30,
            // the first prefix that contains that line feed. Before that the code block is still
            // open.
            if (k > text.indexOf(QStringLiteral("```\n")) + 3) {
                // Once the code block is closed, both views stay the same objects.
                if (!code) {
                    intro = view.blockView(0);
                    code = view.blockView(1);
                }
                QCOMPARE(view.blockView(0), intro);
                QCOMPARE(view.blockView(1), code);
            }
        }
        QCOMPARE(view.blockCount(), 3);
        QVERIFY(qobject_cast<TextBlockView *>(view.blockView(0)));
        auto *block = qobject_cast<CodeBlockView *>(view.blockView(1));
        QVERIFY(block);
        // The line feed before the closing fence belongs to the fence, not to the code.
        QCOMPARE(block->code(), QStringLiteral("print(1)"));
        QCOMPARE(block->language(), QStringLiteral("py"));
        QCOMPARE(qobject_cast<TextBlockView *>(view.blockView(2))->text(),
                 QStringLiteral("More text\n- a bullet"));
    }

    // A reply that grew piece by piece shows, at every step, what a reply opened with the
    // same text shows: the views keep their finished lines and redo only the changed end.
    void streamedEqualsFreshlyOpened_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pieceSize");
        const QList<std::pair<const char *, QString>> replies = {
            {"plain lines", QStringLiteral("The model streams a reply.\nIn small pieces, "
                                           "fast.\nA last line that goes on")},
            {"bullets and bold", QStringLiteral("- one **bold** item\n  - two *it* items\n\n"
                                                "after the list")},
            {"headings", QStringLiteral("# Title\nbody\n## Sub\n### Third\ntext")},
            {"emphasis closing later",
             QStringLiteral("start **bold text** end, `code span` and ~~gone~~ here")},
            {"links", QStringLiteral("see [the docs](https://example.org/a) and "
                                     "<https://x.org>, www.example.com. [no](file:///x)")},
            {"code block between text",
             QStringLiteral("Intro\n```cpp\nint main() {}\n\nreturn;\n```\nAfter the "
                            "code\n- a bullet")},
            {"spaces and blank lines", QStringLiteral("a  \n\n\n  b \n\nc\n")},
            {"reasoning first", QStringLiteral("<think>plan it</think>The answer\nmore")},
            {"carriage returns and separators", QStringLiteral("one\r\ntwo\u2028three\u2029four")},
            {"table",
             QStringLiteral("Sizes:\n| Name | Size \\| unit |\n|:--|--:|\n| **a** | `1` |\n"
                            "| [b](https://x.org) | 22 |\n\nAfter the table")},
            {"quote", QStringLiteral("> said **this**\nlazy\n> - item\n>> nested\n> ```\n> code\n> "
                                     "```\n\nAfter")},
        };
        // Every reply runs twice. Pieces of 1 stop inside each marker, so half-written emphasis,
        // links and fences are shown for a step; pieces of 7 make one update carry several
        // changes, such as the end of one block and the start of the next.
        for (const auto &[name, text] : replies) {
            for (int size : {1, 7}) {
                QTest::addRow("%s, pieces of %d", name, size) << text << size;
            }
        }
    }

    void streamedEqualsFreshlyOpened() {
        QFETCH(QString, text);
        QFETCH(int, pieceSize);
        ChatMessage m = Samples::answer(QString());
        // This view lives through the whole loop and gets each longer text through setMessage, so
        // what it kept from earlier steps is put to the test.
        MessageView streamed(m, true, true);
        auto *streamedAnswer = streamed.findChild<MarkdownView *>("markdownView");
        QVERIFY(streamedAnswer);
        // The bound is the size plus one piece so that the last step reaches the end even when the
        // size is no multiple of the piece. For 10 characters in pieces of 7, end is 7 and then
        // 14, and left(14) is the whole text.
        for (qsizetype end = pieceSize; end < text.size() + pieceSize; end += pieceSize) {
            m.content = text.left(end);
            streamed.setMessage(m, true, true);
            // Built anew at each step from the same message, so it has no history and serves as
            // the expected result.
            MessageView fresh(m, true, true);
            auto *freshAnswer = fresh.findChild<MarkdownView *>("markdownView");
            QCOMPARE(streamed.answer(), fresh.answer());
            // What is shown: an empty answer hides the view and keeps what it last had.
            QCOMPARE(streamedAnswer->isVisibleTo(&streamed), freshAnswer->isVisibleTo(&fresh));
            if (fresh.answer().isEmpty())
                continue;
            // describe compares blocks, text and formats, and covers code and quotes. painted then
            // compares pixels, which catches a kept line whose layout is out of date although its
            // document is right.
            QCOMPARE(describe(*streamedAnswer), describe(*freshAnswer));
            QCOMPARE(painted(*streamedAnswer, 420), painted(*freshAnswer, 420));
        }
    }

    void onlyTheGrowingLineKeepsItsGlyphs() {
        TextBlockView view;
        view.setText(u"first\nsecond\nthi");
        // Reads the glyph cache flag of each line's layout, in line order. With it on, a layout
        // keeps its shaped glyphs, which costs memory and pays off only for a line that is laid
        // out again.
        auto cached = [&] {
            QList<bool> out;
            for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
                out.append(b.layout()->cacheEnabled());
            return out;
        };
        QCOMPARE(cached(), (QList<bool>{false, false, true}));
        // The former last line is now finished and must give up its cache, while the new last line
        // gets one. Checking only the first text would miss a flag that is never turned off.
        view.setText(u"first\nsecond\nthird\nfo");
        QCOMPARE(cached(), (QList<bool>{false, false, false, true}));
    }

    void speedText_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        // 42.46 rounds up to 42.5, and the row below shows that a whole number keeps its decimal,
        // so 60 reads 60.0.
        QTest::newRow("rounds to one decimal") << 42.46 << "42.5 tokens/s";
        QTest::newRow("whole number") << 60.0 << "60.0 tokens/s";
    }

    void speedText() {
        QFETCH(double, speed);
        QFETCH(QString, text);
        ChatMessage m = Samples::answer(QStringLiteral("Hi"));
        m.tokensPerSecond = speed;
        MessageView view(m, true, false);
        QCOMPARE(view.findChild<QLabel *>("speedText")->text(), text);
        QVERIFY(shown(&view, "speedText"));
    }

    // Without a speed only the label is hidden. The copy button is checked too, so hiding the
    // whole footer would not pass.
    void noSpeedWithoutCounts() {
        MessageView view(Samples::answer(QStringLiteral("Hi")), true, false);
        QVERIFY(!shown(&view, "speedText"));
        QVERIFY(shown(&view, "copyReplyButton"));
    }

    // Takes one view through the life of a reply: nothing yet, reasoning only, an answer,
    // finished. Each step changes one thing, so the row that appears or goes away can be traced to
    // it.
    void waitingThenThinking() {
        ChatMessage m = Samples::answer(QString());
        MessageView view(m, true, true);
        QVERIFY(shown(&view, "waitingRow"));
        QCOMPARE(view.findChild<QLabel *>("waitingText")->text(),
                 QStringLiteral("Waiting for the model…"));
        QVERIFY(!shown(&view, "replyFooter"));
        // Reasoning without an answer keeps the waiting row but changes its words, and the toggle
        // is offered while the reply is still running.
        m.thinking = QStringLiteral("hmm");
        view.setMessage(m, true, true);
        QCOMPARE(view.findChild<QLabel *>("waitingText")->text(), QStringLiteral("Thinking…"));
        QVERIFY(shown(&view, "thinkingToggle"));
        m.content = QStringLiteral("Answer");
        view.setMessage(m, true, true);
        QVERIFY(!shown(&view, "waitingRow"));
        QVERIFY(shown(&view, "markdownView"));
        // The message is the same as before and only the generating flag differs, so setMessage
        // must not return early on unchanged text, or the footer would stay hidden.
        view.setMessage(m, true, false);
        QVERIFY(shown(&view, "replyFooter"));
        QVERIFY(shown(&view, "regenerateButton"));
    }

    void thinkingCollapsedAtFirst() {
        MessageView view(Samples::answer(QStringLiteral("Answer"), QStringLiteral("plan")), false,
                         false);
        QVERIFY(!shown(&view, "thinkingText"));
        // click() triggers the button directly and needs no shown window or mouse position.
        view.findChild<QToolButton *>("thinkingToggle")->click();
        QVERIFY(shown(&view, "thinkingText"));
        QCOMPARE(view.findChild<QLabel *>("thinkingText")->text(), QStringLiteral("plan"));
        QVERIFY(!shown(&view, "regenerateButton")); // not the last message
    }

    void copyReplyLeavesOutReasoning() {
        // The reasoning is inside the content here, not in the separate field that
        // thinkingCollapsedAtFirst fills, so copying has to use the split answer and not the raw
        // content.
        MessageView view(Samples::answer(QStringLiteral("<think>secret</think>The answer")), true,
                         false);
        QTest::mouseClick(view.findChild<QToolButton *>("copyReplyButton"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("The answer"));
    }

    void editOnlyOnLastUserMessage_data() {
        QTest::addColumn<bool>("isLast");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("edit");
        // Editing needs both conditions: the message is the last one and no reply is being
        // generated. The two rows below each break one of them.
        QTest::newRow("last, idle") << true << false << true;
        QTest::newRow("last, generating") << true << true << false;
        QTest::newRow("earlier") << false << false << false;
    }

    void editOnlyOnLastUserMessage() {
        QFETCH(bool, isLast);
        QFETCH(bool, generating);
        QFETCH(bool, edit);
        MessageView view(ChatMessage::make(ChatMessage::userRole(), QStringLiteral("**hi**")),
                         isLast, generating);
        QCOMPARE(shown(&view, "editButton"), edit);
        // A user's text is shown as typed, without Markdown.
        QCOMPARE(view.findChild<QLabel *>("userText")->text(), QStringLiteral("**hi**"));
    }

    void tableIsAGrid() {
        MarkdownView view;
        view.resize(500, 400);
        // The source holds the cases where counting pipes goes wrong: an escaped pipe that stays
        // inside its cell, and a last row with one cell for two columns.
        view.setText(QStringLiteral("Intro\n| Name | Size |\n|:--|--:|\n| **a** | `1` |\n"
                                    "| b \\| c | [l](https://x.org) |\n| *i* |"));
        QCOMPARE(view.blockCount(), 2);
        auto *table = qobject_cast<TableBlockView *>(view.blockView(1));
        QVERIFY(table);
        QCOMPARE(table->objectName(), QStringLiteral("tableBlock"));
        QVERIFY(!table->accessibleName().isEmpty());
        QTextTable *grid = table->textTable();
        QVERIFY(grid);
        // The header and three body rows. The delimiter row sets the alignment and is not a row of
        // the grid.
        QCOMPARE(grid->rows(), 4);
        QCOMPARE(grid->columns(), 2);
        QCOMPARE(cellText(grid, 0, 0), QStringLiteral("Name"));
        QCOMPARE(cellText(grid, 1, 0), QStringLiteral("a"));
        QCOMPARE(cellText(grid, 1, 1), QStringLiteral("1"));
        QCOMPARE(cellText(grid, 2, 0), QStringLiteral("b | c"));
        QCOMPARE(cellText(grid, 2, 1), QStringLiteral("l"));
        // The cell missing from the short row exists in the grid and is empty.
        QCOMPARE(cellText(grid, 3, 1), QString());
        // A bold header; the cells' inline Markdown as a text block shows it.
        QCOMPARE(cellFormat(grid, 0, 0).fontWeight(), int(QFont::Bold));
        QCOMPARE(cellFormat(grid, 0, 1).fontWeight(), int(QFont::Bold));
        QCOMPARE(cellFormat(grid, 2, 0).fontWeight(), int(QFont::Normal));
        // Formats the same source in a TextBlockView and compares its first character with the
        // first one of the cell, so the expected fonts are not spelled out here. It suits body
        // cells only, since a header cell is bold in any case.
        auto sameAsText = [&](int row, int column, const QString &source) {
            TextBlockView text;
            text.setText(source);
            QTextCursor c(text.document());
            c.movePosition(QTextCursor::NextCharacter);
            const QTextCharFormat want = c.charFormat();
            const QTextCharFormat got = cellFormat(grid, row, column);
            return want.fontWeight() == got.fontWeight() && want.fontItalic() == got.fontItalic() &&
                   want.fontFixedPitch() == got.fontFixedPitch() &&
                   want.fontFamilies() == got.fontFamilies() &&
                   want.anchorHref() == got.anchorHref() && want.isAnchor() == got.isAnchor();
        };
        QVERIFY(sameAsText(1, 0, QStringLiteral("**a**")));
        QVERIFY(sameAsText(1, 1, QStringLiteral("`1`")));
        QVERIFY(sameAsText(2, 1, QStringLiteral("[l](https://x.org)")));
        QVERIFY(sameAsText(3, 0, QStringLiteral("*i*")));
        QVERIFY(cellFormat(grid, 2, 1).isAnchor());
        QVERIFY(cellFormat(grid, 3, 0).fontItalic());
        // Columns aligned as the delimiter row says.
        for (int row = 0; row < grid->rows(); ++row) {
            QCOMPARE(grid->cellAt(row, 0).firstCursorPosition().blockFormat().alignment() &
                         Qt::AlignHorizontal_Mask,
                     Qt::AlignLeft);
            QCOMPARE(grid->cellAt(row, 1).firstCursorPosition().blockFormat().alignment() &
                         Qt::AlignHorizontal_Mask,
                     Qt::AlignRight);
        }
        // Thin lines in the palette's mid colour, padded cells.
        const QTextTableFormat format = grid->format();
        QCOMPARE(format.border(), 1.0);
        QVERIFY(format.borderCollapse());
        QCOMPARE(format.borderBrush().color(), table->palette().color(QPalette::Mid));
        QVERIFY(format.cellPadding() >= 4);
        // A theme change recolours the lines.
        QPalette dark = table->palette();
        dark.setColor(QPalette::Mid, QColor(0x50, 0x40, 0x30));
        table->setPalette(dark);
        // Compared at once, without waiting: a widget gets the change event for its own palette
        // inside setPalette.
        QCOMPARE(grid->format().borderBrush().color(), QColor(0x50, 0x40, 0x30));
    }

    // A switch to a dark theme changes the application's palette.
    void tableFollowsTheApplicationPalette() {
        const QPalette before = QApplication::palette();
        // A failed comparison returns from the function early. The guard restores the palette even
        // then, so later tests do not run with the dark one.
        auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        TableBlockView table;
        table.setText(u"| a |\n|---|");
        QPalette dark = before;
        dark.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x32));
        QApplication::setPalette(dark);
        // Keeps processing events until the colour arrives or the time runs out, so the test does
        // not depend on when the change reaches the view.
        QTRY_COMPARE(table.textTable()->format().borderBrush().color(), QColor(0x30, 0x30, 0x32));
    }

    void centredColumn() {
        TableBlockView table;
        // A delimiter without colons means left, colons on both sides mean centred, and one on the
        // right means right. The last check reads row 0, so the header is shown to follow its
        // column as well.
        table.setText(u"| a | b | c |\n|---|:---:|---:|\n| 1 | 2 | 3 |");
        QTextTable *grid = table.textTable();
        QCOMPARE(grid->cellAt(1, 0).firstCursorPosition().blockFormat().alignment() &
                     Qt::AlignHorizontal_Mask,
                 Qt::AlignLeft);
        QCOMPARE(grid->cellAt(1, 1).firstCursorPosition().blockFormat().alignment() &
                     Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);
        QCOMPARE(grid->cellAt(0, 2).firstCursorPosition().blockFormat().alignment() &
                     Qt::AlignHorizontal_Mask,
                 Qt::AlignRight);
    }

    // A wide table never widens the message: its cells wrap, or words too long for the
    // block scroll sideways inside it.
    void wideTableStaysInsideTheBlock_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("scrolls");
        QString header = QStringLiteral("|"), delimiter = QStringLiteral("|"),
                row = QStringLiteral("|");
        for (int i = 0; i < 4; ++i) {
            header += QStringLiteral(" Col %1 |").arg(i);
            delimiter += QStringLiteral("---|");
            row += QStringLiteral(" a few short words in each of the cells |");
        }
        QTest::newRow("many words wrap") << header + u'\n' + delimiter + u'\n' + row << false;
        QString longWords = QStringLiteral("|");
        // Each word has 22 characters and no place to break, so the four columns need room for 88
        // characters, far more than 300 pixels hold.
        for (int i = 0; i < 4; ++i)
            longWords += QStringLiteral(" Unbreakablewordnumber%1 |").arg(i);
        QTest::newRow("long words scroll")
            << header + u'\n' + delimiter + u'\n' + longWords << true;
    }

    void wideTableStaysInsideTheBlock() {
        QFETCH(QString, markdown);
        QFETCH(bool, scrolls);
        QWidget window;
        window.resize(300, 600);
        auto *view = new MarkdownView(&window);
        view->setText(markdown);
        // The window has no layout, so the view is given its size by hand, with the height it asks
        // for at this width, as a list of messages would do.
        view->setGeometry(0, 0, 300, view->heightForWidth(300));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *table = qobject_cast<TableBlockView *>(view->blockView(0));
        QVERIFY(table);
        QCOMPARE(table->width(), 300);
        QCOMPARE(table->height(), table->heightForWidth(300));
        // The bar is shown or hidden when the view lays itself out, which can take a turn of the
        // event loop, so the check waits for it.
        QTRY_COMPARE(table->horizontalScrollBar()->isVisible(), scrolls);
        if (!scrolls) {
            // Document sizes are fractions, so half a pixel of rounding is allowed. Below that,
            // nothing is left to scroll to.
            QVERIFY(table->document()->size().width() <= 300.5);
            // Wrapped: each cell's words take several lines.
            QVERIFY(table->document()->size().height() >
                    3 * QFontMetrics(table->font()).lineSpacing());
        }
        // Every row is shown whole above the bar.
        QVERIFY(table->viewport()->height() >= int(table->document()->size().height()));
    }

    void tableHeaderStaysTextUntilItsDelimiter() {
        MarkdownView view;
        view.resize(500, 400);
        // The second line could be a table header, but no delimiter row has confirmed it, so it is
        // shown as text.
        view.setText(QStringLiteral("Look:\n| a | b |"));
        QCOMPARE(view.blockCount(), 1);
        QVERIFY(qobject_cast<TextBlockView *>(view.blockView(0)));
        view.setText(QStringLiteral("Look:\n| a | b |\n|---|---|"));
        QCOMPARE(view.blockCount(), 2);
        // The header line was already displayed in the text block and must move out of it once the
        // delimiter row turns it into a table.
        QCOMPARE(qobject_cast<TextBlockView *>(view.blockView(0))->text(), QStringLiteral("Look:"));
        QWidget *table = view.blockView(1);
        QVERIFY(qobject_cast<TableBlockView *>(table));
        // The blank line closes the table. The same view must take the new row, which leaves two:
        // the header and one body row.
        view.setText(QStringLiteral("Look:\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter"));
        QCOMPARE(view.blockView(1), table);
        QCOMPARE(qobject_cast<TableBlockView *>(table)->textTable()->rows(), 2);
        // Closed: more text leaves it as it is.
        view.setText(QStringLiteral("Look:\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter more"));
        QCOMPARE(view.blockView(1), table);
        QCOMPARE(view.blockCount(), 3);
    }

    void quoteIsIndentedWithABar() {
        QWidget window;
        window.resize(400, 600);
        auto *view = new MarkdownView(&window);
        // The second line has no mark of its own and still belongs to the quote, because it
        // continues the paragraph. The blank line near the end is what closes the quote.
        view->setText(QStringLiteral("> quoted **text**\nlazy\n> - item\n>> nested\n> ```js\n"
                                     "> let a\n> ```\n\nafter"));
        view->setGeometry(0, 0, 400, view->heightForWidth(400));
        QCOMPARE(view->blockCount(), 2);
        auto *quote = qobject_cast<QuoteBlockView *>(view->blockView(0));
        QVERIFY(quote);
        QCOMPARE(quote->objectName(), QStringLiteral("quoteBlock"));
        QCOMPARE(qobject_cast<TextBlockView *>(view->blockView(1))->text(),
                 QStringLiteral("after"));
        MarkdownView *inside = quote->content();
        // The first three lines form one text block, the doubled mark opens a nested quote, and
        // the fence gives a code block.
        QCOMPARE(inside->blockCount(), 3);
        auto *text = qobject_cast<TextBlockView *>(inside->blockView(0));
        QVERIFY(text);
        QCOMPARE(text->lineText(0), QStringLiteral("quoted text"));
        QCOMPARE(text->lineText(1), QStringLiteral("lazy"));
        QCOMPARE(text->lineText(2), QStringLiteral("•item"));
        auto *nested = qobject_cast<QuoteBlockView *>(inside->blockView(1));
        QVERIFY(nested);
        QCOMPARE(qobject_cast<TextBlockView *>(nested->content()->blockView(0))->text(),
                 QStringLiteral("nested"));
        auto *code = qobject_cast<CodeBlockView *>(inside->blockView(2));
        QVERIFY(code);
        QCOMPARE(code->code(), QStringLiteral("let a"));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Indented past the bar; as tall as what it holds.
        QVERIFY(inside->x() >= QuoteBlockView::indent);
        // Only the left side is indented: the content reaches the right edge of the quote.
        QCOMPARE(inside->x() + inside->width(), quote->width());
        QCOMPARE(quote->height(), inside->height());
        QVERIFY(nested->content()->x() >= QuoteBlockView::indent);
        // The bar: the secondary text colour over the background.
        const QImage image = quote->grab().toImage();
        // Taken two pixels left of the content, where only the background shows. The bar is read
        // at x = 1 and at the same height, so the two differ only by the bar.
        const QColor gap = image.pixelColor(QuoteBlockView::indent - 2, quote->height() / 2);
        const QColor bar = image.pixelColor(1, quote->height() / 2);
        const QColor ink = quote->palette().color(QPalette::PlaceholderText);
        // The text colour may be translucent, so what reaches the screen is a mix: with an alpha
        // of 0.5, ink 0 over a background of 255 gives 127. Comparing with the bare ink colour
        // would fail.
        auto blend = [&](int a, int b) { return int(a * ink.alphaF() + b * (1 - ink.alphaF())); };
        // If the ink matched the background, the blend checks below would pass with no bar drawn
        // at all. They allow a difference of 2 for rounding.
        QVERIFY(bar != gap);
        QVERIFY(std::abs(bar.red() - blend(ink.red(), gap.red())) <= 2);
        QVERIFY(std::abs(bar.green() - blend(ink.green(), gap.green())) <= 2);
        QVERIFY(std::abs(bar.blue() - blend(ink.blue(), gap.blue())) <= 2);
    }

    void closedQuoteIsKept() {
        MarkdownView view;
        view.resize(500, 400);
        view.setText(QStringLiteral("> a"));
        QWidget *quote = view.blockView(0);
        QVERIFY(qobject_cast<QuoteBlockView *>(quote));
        view.setText(QStringLiteral("> a\n> b"));
        QCOMPARE(view.blockView(0), quote);
        // The quote closes here and a text block follows. The view made for the first line must
        // survive both the growth and the closing.
        view.setText(QStringLiteral("> a\n> b\n\nc"));
        QCOMPARE(view.blockView(0), quote);
        // text() is the Markdown source with its marks, without the line feeds that ended the
        // quote.
        QCOMPARE(qobject_cast<QuoteBlockView *>(quote)->text(), QStringLiteral("> a\n> b"));
        QCOMPARE(view.blockCount(), 2);
    }

    // A user's few words stay on one line, the bubble as wide as they are; a long message
    // wraps at the reading width. The row is as wide as the list gives it at most.
    void userBubbleFitsItsText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("rowInReadingWidths");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("three words")
            << QStringLiteral("Summarise everything carefully") << 1.0 << true;
        QTest::newRow("three long words")
            << QStringLiteral("Internationalization responsibilities acknowledged") << 1.0 << true;
        QString longText;
        // Forty words of five letters with spaces between them come to 239 characters, more than
        // three times the 75 of the reading width.
        for (int i = 0; i < 40; ++i)
            longText += QStringLiteral("words ");
        QTest::newRow("long") << longText.trimmed() << 1.0 << false;
        QTest::newRow("long in a narrow row") << longText.trimmed() << 0.5 << false;
    }

    void userBubbleFitsItsText() {
        QFETCH(QString, text);
        QFETCH(double, rowInReadingWidths);
        QFETCH(bool, oneLine);
        QWidget window;
        // The reading width is 75 average characters of the current font, so the test adapts to
        // the machine's font. At 8 pixels a character it is 600, and the narrow row is 300.
        const int reading = QFontMetrics(window.font()).averageCharWidth() * 75;
        const int width = int(reading * rowInReadingWidths);
        window.resize(width, 600);
        auto *view = new MessageView(ChatMessage::make(ChatMessage::userRole(), text), false, false,
                                     &window);
        view->setGeometry(0, 0, width, view->heightForWidth(width));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *label = view->findChild<QLabel *>("userText");
        auto *bubble = view->findChild<QWidget *>("userBubble");
        const QFontMetrics fm(label->font());
        // The row's height is what the list was told, and the text is shown whole.
        QCOMPARE(view->height(), view->heightForWidth(width));
        // A label lower than the height it needs at its width would cut off its last lines.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(bubble->geometry().bottom() < view->height());
        QVERIFY(bubble->geometry().right() < width);
        QVERIFY(label->width() <= reading);
        if (oneLine) {
            // Checks the test's own assumption first: with an unusually wide font the words might
            // not fit, and the one-line checks below would then say nothing about the bubble.
            QVERIFY2(fm.horizontalAdvance(text) < reading - 120, "the words fit the reading width");
            // Less than two line spacings means a single line.
            QVERIFY2(label->height() < fm.lineSpacing() * 2,
                     qPrintable(QStringLiteral("%1 high").arg(label->height())));
            QVERIFY(label->height() >= fm.height());
            // The label must be as wide as its words, within 3 pixels, so neither a bubble
            // stretched to the row nor one narrower than the text passes.
            QVERIFY2(std::abs(label->width() - fm.horizontalAdvance(text)) <= 3,
                     qPrintable(QStringLiteral("%1 wide for %2")
                                    .arg(label->width())
                                    .arg(fm.horizontalAdvance(text))));
        } else {
            // At least two lines show that the text wrapped. The width check after it rejects a
            // narrow column: in a row of 300 pixels the label must be wider than 200.
            QVERIFY(label->height() >= fm.lineSpacing() * 2);
            // Wrapped at the width the row has, not at a narrower column.
            QVERIFY2(label->width() > width * 2 / 3,
                     qPrintable(QStringLiteral("%1 of %2").arg(label->width()).arg(width)));
        }
    }
};

VANTREL_TEST_MAIN(TestMarkdownViews)
#include "tst_markdownviews.moc"
