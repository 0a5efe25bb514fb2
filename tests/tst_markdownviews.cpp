// The reply views: line rules of the text blocks, code blocks, links, the streaming
// Markdown view and the message rows.
#include "TestEnv.h"

#include "conversations/Links.h"
#include "conversations/views/CodeBlockView.h"
#include "conversations/views/MarkdownView.h"
#include "conversations/views/MessageView.h"
#include "conversations/views/TextBlockView.h"

#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolButton>

namespace {

bool anyAnchor(const TextBlockView &view) {
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                return true;
    return false;
}

bool shown(QWidget *root, const char *name) {
    auto *w = root->findChild<QWidget *>(QString::fromLatin1(name));
    return w && w->isVisibleTo(root);
}

ChatMessage reply(const QString &content, const QString &thinking = {}) {
    ChatMessage m = ChatMessage::make(ChatMessage::assistantRole(), content);
    m.thinking = thinking;
    return m;
}

} // namespace

class TestMarkdownViews : public QObject {
    Q_OBJECT
private slots:
    void lineRows_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("indent");
        QTest::newRow("bullet indented by two") << "  - item"
                                                << "•item" << 14;
        QTest::newRow("bullet at the edge") << "* item"
                                            << "•item" << 6;
        QTest::newRow("four hashes stay") << "#### word"
                                          << "#### word" << 0;
        QTest::newRow("numbered item stays") << "1. x"
                                             << "1. x" << 0;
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
        const QTextBlockFormat gap = view.document()->findBlockByNumber(1).blockFormat();
        QCOMPARE(gap.lineHeightType(), int(QTextBlockFormat::FixedHeight));
        QCOMPARE(gap.lineHeight(), 4.0);
    }

    void growingTextKeepsEarlierLines() {
        TextBlockView view;
        view.setText(u"first line\nsec");
        const QTextBlock first = view.document()->firstBlock();
        const QTextLayout *layout = first.layout();
        view.setText(u"first line\nsecond line\nthi");
        // The first line's block (and its layout) were not rebuilt.
        QCOMPARE(view.document()->firstBlock().layout(), layout);
        QCOMPARE(view.lineText(1), QStringLiteral("second line"));
        QCOMPARE(view.lineText(2), QStringLiteral("thi"));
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
        QTest::newRow("upper-case scheme") << "HTTPS://example.org" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "vscode://open?x" << false;
        QTest::newRow("relative") << "docs/page.html" << false;
    }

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
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(view.findChild<QToolButton *>("copyCodeButton"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("select 1;\nselect 2;"));
    }

    void codeDoesNotWrap() {
        CodeBlockView view;
        view.resize(200, 100);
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
        view.setText(text.left(5));
        QWidget *intro = nullptr;
        QWidget *code = nullptr;
        for (qsizetype k = 6; k <= text.size(); ++k) {
            view.setText(text.left(k));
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
        QCOMPARE(block->code(), QStringLiteral("print(1)"));
        QCOMPARE(block->language(), QStringLiteral("py"));
        QCOMPARE(qobject_cast<TextBlockView *>(view.blockView(2))->text(),
                 QStringLiteral("More text\n- a bullet"));
    }

    void speedText_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("rounds to one decimal") << 42.46 << "42.5 tokens/s";
        QTest::newRow("whole number") << 60.0 << "60.0 tokens/s";
    }

    void speedText() {
        QFETCH(double, speed);
        QFETCH(QString, text);
        ChatMessage m = reply(QStringLiteral("Hi"));
        m.tokensPerSecond = speed;
        MessageView view(m, true, false);
        QCOMPARE(view.findChild<QLabel *>("speedText")->text(), text);
        QVERIFY(shown(&view, "speedText"));
    }

    void noSpeedWithoutCounts() {
        MessageView view(reply(QStringLiteral("Hi")), true, false);
        QVERIFY(!shown(&view, "speedText"));
        QVERIFY(shown(&view, "copyReplyButton"));
    }

    void waitingThenThinking() {
        ChatMessage m = reply(QString());
        MessageView view(m, true, true);
        QVERIFY(shown(&view, "waitingRow"));
        QCOMPARE(view.findChild<QLabel *>("waitingText")->text(),
                 QStringLiteral("Waiting for the model…"));
        QVERIFY(!shown(&view, "replyFooter"));
        m.thinking = QStringLiteral("hmm");
        view.setMessage(m, true, true);
        QCOMPARE(view.findChild<QLabel *>("waitingText")->text(), QStringLiteral("Thinking…"));
        QVERIFY(shown(&view, "thinkingToggle"));
        m.content = QStringLiteral("Answer");
        view.setMessage(m, true, true);
        QVERIFY(!shown(&view, "waitingRow"));
        QVERIFY(shown(&view, "markdownView"));
        view.setMessage(m, true, false);
        QVERIFY(shown(&view, "replyFooter"));
        QVERIFY(shown(&view, "regenerateButton"));
    }

    void thinkingCollapsedAtFirst() {
        MessageView view(reply(QStringLiteral("Answer"), QStringLiteral("plan")), false, false);
        QVERIFY(!shown(&view, "thinkingText"));
        view.findChild<QToolButton *>("thinkingToggle")->click();
        QVERIFY(shown(&view, "thinkingText"));
        QCOMPARE(view.findChild<QLabel *>("thinkingText")->text(), QStringLiteral("plan"));
        QVERIFY(!shown(&view, "regenerateButton")); // not the last message
    }

    void copyReplyLeavesOutReasoning() {
        MessageView view(reply(QStringLiteral("<think>secret</think>The answer")), true, false);
        QTest::mouseClick(view.findChild<QToolButton *>("copyReplyButton"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("The answer"));
    }

    void editOnlyOnLastUserMessage_data() {
        QTest::addColumn<bool>("isLast");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("edit");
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
};

VANTREL_TEST_MAIN(TestMarkdownViews)
#include "tst_markdownviews.moc"
