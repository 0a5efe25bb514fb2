// The growing reply's blocks must equal a fresh parse of the whole text at every step,
// however the text was cut into pieces.
#include "conversations/MarkdownBlocks.h"
#include "conversations/MarkdownStream.h"

#include <QRandomGenerator>
#include <QTest>

Q_DECLARE_METATYPE(QList<MDBlock>)

class TestMarkdownStream : public QObject {
    Q_OBJECT
private slots:
    // Each row is replayed one character at a time, so a row with a fence passes through one, two
    // and three backticks before the fence is complete.
    void everyPrefixMatchesParse_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain lines") << QStringLiteral("one\ntwo\n\nthree");
        QTest::newRow("code between text")
            << QStringLiteral("Intro\n```json\n{\"a\": 1}\n  x\n```\nAfter\n");
        QTest::newRow("unclosed fence") << QStringLiteral("a\n```py\nprint(1)\n");
        QTest::newRow("fence right after fence") << QStringLiteral("```\n```\n```sql \nq");
        QTest::newRow("indented fence") << QStringLiteral("  ```c\n    int x;\n  ```");
        QTest::newRow("four backticks") << QStringLiteral("````\n`\n````");
        QTest::newRow("carriage returns") << QStringLiteral("a\r\n```\r\nb\r\n```\r\n");
        QTest::newRow("ends on opening fence") << QStringLiteral("text\n```rust");
        QTest::newRow("backticks growing") << QStringLiteral("`\n``\n```\n``");
        QTest::newRow("table between texts")
            << QStringLiteral("Intro\n| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\nafter");
        QTest::newRow("table at the start, ended by text")
            << QStringLiteral("a|b\n-|-\n1|2\nplain\n|x|\n|-|");
        QTest::newRow("table then code") << QStringLiteral("|a|\n|-|\n```\nc\n```\n");
        QTest::newRow("quotes") << QStringLiteral(
            "text\n> one\nlazy\n>> nested\n> - item\n\n\n> ```\n> x\n> ```\nafter\n> q\n# H");
        QTest::newRow("quote holding a table") << QStringLiteral("> |a|b|\n> |-|-|\n> |1|2|\n");
    }

    // One stream takes every prefix in turn. The loop runs up to k == size, so the 14 characters
    // of "plain lines" give 15 steps, from the empty text to the whole.
    void everyPrefixMatchesParse() {
        QFETCH(QString, text);
        MarkdownStream stream;
        for (qsizetype k = 0; k <= text.size(); ++k) {
            const QString prefix = text.left(k);
            // setText returns true here because each prefix continues the one before;
            // anotherTextStartsOver shows the false case.
            QVERIFY(stream.setText(prefix));
            QCOMPARE(stream.blocks(), MarkdownBlocks::parse(prefix));
        }
    }

    void closedBlocksNeverChange() {
        const QString text = QStringLiteral("a\n```\nb\n```\nc\n```x\ny");
        MarkdownStream stream;
        QList<MDSpan> seen;
        for (qsizetype k = 0; k <= text.size(); ++k) {
            stream.setText(text.left(k));
            // Blocks closed at the last step must still lead the list unchanged. New ones may
            // follow, but a list that got shorter fails too, since mid then returns fewer items.
            QCOMPARE(stream.closed().mid(0, seen.size()), seen);
            seen = stream.closed();
        }
        // The closed ones are the text a, the code b and the text c. The second code block has no
        // closing fence and stays open.
        QCOMPARE(seen.size(), 3);
    }

    void randomPiecesMatchParse() {
        // A fixed seed gives the same texts on every run, so a failure can be repeated.
        QRandomGenerator rng(7);
        const QString alphabet = QStringLiteral("`` a\n\t#-");
        for (int round = 0; round < 200; ++round) {
            QString text;
            const int len = int(rng.bounded(80));
            for (int i = 0; i < len; ++i)
                text += alphabet[int(rng.bounded(int(alphabet.size())))];
            MarkdownStream stream;
            qsizetype at = 0;
            while (at < text.size()) {
                // Steps are one to six characters long and cut off at the end: at 7 of 10, a step
                // of 6 gives 13 and qMin makes it 10. The last step therefore lands on the whole
                // text.
                at = qMin(text.size(), at + 1 + qsizetype(rng.bounded(6)));
                stream.setText(text.left(at));
            }
            QCOMPARE(stream.blocks(), MarkdownBlocks::parse(text));
        }
    }

    void closedTablesAndQuotesNeverChange() {
        const QString text = QStringLiteral("a\n|x|y|\n|-|-|\n|1|2|\n\n> q\n\nb\n|z|\n|-|");
        MarkdownStream stream;
        QList<MDSpan> seen;
        for (qsizetype k = 0; k <= text.size(); ++k) {
            stream.setText(text.left(k));
            QCOMPARE(stream.closed().mid(0, seen.size()), seen);
            seen = stream.closed();
        }
        auto kinds = [](const QList<MDSpan> &spans) {
            QList<MDBlock::Kind> out;
            for (const MDSpan &s : spans)
                out.append(s.kind);
            return out;
        };
        using K = MDBlock::Kind;
        // The inner parentheses keep the commas of the list from splitting the macro's arguments.
        QCOMPARE(kinds(seen), (QList<K>{K::text, K::table, K::quote}));
        // The last delimiter row has no line feed yet: the text before it and the table
        // it starts are both still open.
        QCOMPARE(kinds(stream.open()), (QList<K>{K::text, K::table}));
    }

    void randomTablesAndQuotesMatchParse() {
        QRandomGenerator rng(11);
        // Pipes, dashes and line feeds are listed twice, so each is drawn 2 times in 13 and tables
        // come up more often. The last character is a single backslash, which can escape a pipe.
        const QString alphabet = QStringLiteral("||--:> a\n\n`#\\");
        for (int round = 0; round < 400; ++round) {
            QString text;
            const int len = int(rng.bounded(90));
            for (int i = 0; i < len; ++i)
                text += alphabet[int(rng.bounded(int(alphabet.size())))];
            MarkdownStream stream;
            qsizetype at = 0;
            while (at < text.size()) {
                at = qMin(text.size(), at + 1 + qsizetype(rng.bounded(6)));
                stream.setText(text.left(at));
                // Compared after every piece, where randomPiecesMatchParse compares only the
                // finished text. A text of length 0 skips the loop.
                QCOMPARE(stream.blocks(), MarkdownBlocks::parse(text.left(at)));
            }
        }
    }

    // The second text does not begin with the first, so nothing of the code block may remain. It
    // has no line feed, so its own block is not closed yet.
    void anotherTextStartsOver() {
        MarkdownStream stream;
        QVERIFY(stream.setText(QStringLiteral("```js\nlet a")));
        QVERIFY(!stream.setText(QStringLiteral("plain")));
        QCOMPARE(stream.blocks(), MarkdownBlocks::parse(u"plain"));
        QVERIFY(stream.closed().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMarkdownStream)
#include "tst_markdownstream.moc"
