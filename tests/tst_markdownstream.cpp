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
    }

    void everyPrefixMatchesParse() {
        QFETCH(QString, text);
        MarkdownStream stream;
        for (qsizetype k = 0; k <= text.size(); ++k) {
            const QString prefix = text.left(k);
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
            QCOMPARE(stream.closed().mid(0, seen.size()), seen);
            seen = stream.closed();
        }
        QCOMPARE(seen.size(), 3);
    }

    void randomPiecesMatchParse() {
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
                at = qMin(text.size(), at + 1 + qsizetype(rng.bounded(6)));
                stream.setText(text.left(at));
            }
            QCOMPARE(stream.blocks(), MarkdownBlocks::parse(text));
        }
    }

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
