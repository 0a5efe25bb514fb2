// The label that shapes once: it must size and draw as QLabel does, and hand anything it does
// not handle itself back to QLabel.
#include "TestEnv.h"

#include "core/views/Style.h"
#include "core/views/TextLabel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Returns what the widget draws at the given size, without it ever being shown: QWidget::render
// works on hidden widgets. The resize comes first so that the text is laid out for the same
// rectangle the image has.
QImage render(QWidget &widget, QSize size) {
    widget.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // The flags leave out DrawWindowBackground, which the default would include, so the white fill
    // stays behind the text and the palette's window colour does not enter the comparison.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Pixels whose colour differs by more than a little: glyphs placed a fraction of a pixel
// apart differ by a few levels of grey at their edges.
int differingPixels(const QImage &a, const QImage &b) {
    // Images of different sizes count as wholly different, which also keeps the loop below from
    // reading outside b.
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Compares brightness, not hue, and a difference of exactly 48 still passes. A pixel
            // of 255 against 210 differs by 45 and is ignored; 255 against 200 differs by 55 and
            // counts.
            if (std::abs(qGray(p) - qGray(q)) > 48)
                ++count;
        }
    }
    return count;
}

// Takes the base class, so one function sets up both the TextLabel and the QLabel it is measured
// against. Plain text is set outright because the default, Qt::AutoText, guesses from the content
// whether it is rich text.
void dress(QLabel &label, const QFont &font, bool wrap, Qt::Alignment align) {
    label.setFont(font);
    label.setWordWrap(wrap);
    label.setTextFormat(Qt::PlainText);
    label.setAlignment(align);
}

// The long word has no place to break, so narrow widths test what happens when a single word is
// wider than its line.
const QString longText = QStringLiteral(
    "Models run through Ollama. One click gets it, no account needed. A longer sentence that "
    "has to wrap over several lines at every width the layout tries, with "
    "averyveryverylongwordthatcannotbreak in it.");

} // namespace

// Expected values come from a real QLabel given the same text and settings, not from fixed pixel
// numbers, so the tests hold for whatever font the machine provides.
class TestTextLabel : public QObject {
    Q_OBJECT

private slots:
    void sizesAsQLabel_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wrap");
        // Multiplies the application font's point size. A 10 point font at 0.85 becomes 8.5, so
        // the rounding of fractional metrics is compared too.
        QTest::addColumn<double>("scale");
        QTest::addRow("short, no wrap") << QStringLiteral("Model library") << false << 1.0;
        QTest::addRow("short, wrapped") << QStringLiteral("Loaded in memory") << true << 0.85;
        QTest::addRow("long, wrapped") << longText << true << 1.0;
        QTest::addRow("long, no wrap") << longText << false << 1.2;
        QTest::addRow("two paragraphs") << QStringLiteral("First line here.\nSecond, longer line "
                                                          "that wraps when narrow.")
                                        << true << 1.0;
        QTest::addRow("empty line inside") << QStringLiteral("Above\n\nBelow") << true << 1.0;
        QTest::addRow("accents and symbols")
            << QStringLiteral("Überprüfung läuft… 3.2 GB • “quoted” — naïve café") << true << 0.9;
    }
    void sizesAsQLabel() {
        QFETCH(QString, text);
        QFETCH(bool, wrap);
        QFETCH(double, scale);
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * scale);
        TextLabel ours(text);
        QLabel theirs(text);
        dress(ours, font, wrap, Qt::AlignLeft | Qt::AlignVCenter);
        dress(theirs, font, wrap, Qt::AlignLeft | Qt::AlignVCenter);
        // Must hold before the sizes are compared: a label that had handed the text back to QLabel
        // would give QLabel's answers, and the comparisons would prove nothing.
        QVERIFY(ours.drawsItself());
        QCOMPARE(ours.sizeHint(), theirs.sizeHint());
        QCOMPARE(ours.minimumSizeHint(), theirs.minimumSizeHint());
        // Widths 0 and 1 leave no room for a word. The rows without wrapping are asked for these
        // heights as well.
        for (int width : {0, 1, 40, 97, 180, 333, 640, 2000})
            QCOMPARE(ours.heightForWidth(width), theirs.heightForWidth(width));
        // The margins change after sizes were already asked for, so an answer kept from before
        // would show. Four different values catch swapped sides: at width 150, 150 - 3 - 5 = 142
        // pixels are left for text.
        ours.setContentsMargins(3, 8, 5, 2);
        theirs.setContentsMargins(3, 8, 5, 2);
        QCOMPARE(ours.sizeHint(), theirs.sizeHint());
        QCOMPARE(ours.heightForWidth(150), theirs.heightForWidth(150));
    }

    void drawsAsQLabel_data() {
        QTest::addColumn<QString>("text");
        // Alignment flags travel as an int and are turned back into Qt::Alignment in the test.
        QTest::addColumn<int>("align");
        QTest::addColumn<QSize>("size");
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        QTest::addRow("one line") << QStringLiteral("Install Ollama") << left << QSize(200, 30);
        QTest::addRow("wrapped") << longText << left << QSize(260, 160);
        QTest::addRow("wrapped, top")
            << longText << int(Qt::AlignLeft | Qt::AlignTop) << QSize(300, 200);
        // Gives no vertical flag, so both labels must also agree on where the text goes without
        // one.
        QTest::addRow("right") << QStringLiteral("12.5 MB of 3.2 GB") << int(Qt::AlignRight)
                               << QSize(240, 24);
        QTest::addRow("centred, wrapped") << longText << int(Qt::AlignCenter) << QSize(320, 200);
        QTest::addRow("bottom") << QStringLiteral("At the bottom")
                                << int(Qt::AlignLeft | Qt::AlignBottom) << QSize(200, 60);
        // The long text wrapped at 120 pixels needs far more than 30 in height. With vertical
        // centring it runs over at the top and the bottom, and the same part must remain visible.
        QTest::addRow("clipped") << longText << left << QSize(120, 30);
        QTest::addRow("clipped, bottom")
            << longText << int(Qt::AlignRight | Qt::AlignBottom) << QSize(150, 40);
    }
    // Draws both labels at the same size and compares pixels, with a tolerance that grows with the
    // amount of text. Wrapping is on in each row, the short texts included.
    void drawsAsQLabel() {
        QFETCH(QString, text);
        QFETCH(int, align);
        QFETCH(QSize, size);
        TextLabel ours(text);
        QLabel theirs(text);
        dress(ours, QApplication::font(), true, Qt::Alignment(align));
        dress(theirs, QApplication::font(), true, Qt::Alignment(align));
        QVERIFY(ours.drawsItself());
        const QImage a = render(ours, size);
        const QImage b = render(theirs, size);
        // Saves both pictures, named after the data row, when this variable is set. It happens
        // before the checks, so a failing row leaves its pictures too.
        if (qEnvironmentVariableIsSet("TEXTLABEL_DUMP")) {
            a.save(QStringLiteral("/tmp/ours-%1.png").arg(QTest::currentDataTag()));
            b.save(QStringLiteral("/tmp/theirs-%1.png").arg(QTest::currentDataTag()));
        }
        // An empty label drawn at the same size gives the ground to count the text's own pixels
        // against. With 1000 inked pixels, 20 may differ; below 50 the integer division gives 0
        // and the match must be exact.
        QLabel blank;
        const int inked = differingPixels(b, render(blank, size));
        // If the reference drew nothing, two empty pictures would match and the row would pass for
        // no reason.
        QVERIFY(inked > 0);
        // Nearly every inked pixel in the same place.
        QVERIFY2(differingPixels(a, b) <= inked / 50,
                 qPrintable(QStringLiteral("%1 of %2").arg(differingPixels(a, b)).arg(inked)));
    }

    // What it does not handle, QLabel does: the answers are QLabel's own.
    void handsBackToQLabel_data() {
        // A row holds just a name; the test below has the branch that sets up that case, so a new
        // row needs a branch of the same name.
        QTest::addColumn<QString>("what");
        QTest::addRow("rich text") << QStringLiteral("rich");
        QTest::addRow("selectable") << QStringLiteral("selectable");
        QTest::addRow("right to left") << QStringLiteral("rtl");
        QTest::addRow("tab") << QStringLiteral("tab");
        QTest::addRow("disabled") << QStringLiteral("disabled");
        QTest::addRow("margin") << QStringLiteral("margin");
        QTest::addRow("empty") << QStringLiteral("empty");
        QTest::addRow("spaces at the ends") << QStringLiteral("spaces");
    }
    void handsBackToQLabel() {
        QFETCH(QString, what);
        QString text = QStringLiteral("Some words to show in a label that wraps.");
        TextLabel ours;
        QLabel theirs;
        // The cast gives the list a single element type. The variable text lives outside the loop,
        // but both passes take the same branch, so the two labels get equal text.
        for (QLabel *label : {static_cast<QLabel *>(&ours), &theirs}) {
            label->setWordWrap(true);
            label->setTextFormat(Qt::PlainText);
            if (what == QLatin1String("rich")) {
                label->setTextFormat(Qt::RichText);
                text = QStringLiteral("Names come from <a href=\"https://example.com\">here</a>.");
            } else if (what == QLatin1String("selectable")) {
                Style::selectable(label);
            } else if (what == QLatin1String("rtl")) {
                text = QStringLiteral("שלום עולם and more words");
            } else if (what == QLatin1String("tab")) {
                text = QStringLiteral("a\tb");
            } else if (what == QLatin1String("disabled")) {
                label->setEnabled(false);
            } else if (what == QLatin1String("margin")) {
                // This is QLabel's margin property, a separate setting from the contents margins
                // used in sizesAsQLabel.
                label->setMargin(4);
            } else if (what == QLatin1String("spaces")) {
                text = QStringLiteral("  spaced words  ");
            } else if (what == QLatin1String("empty")) {
                text.clear();
            }
            // The text is set last, after the properties, so the label has to take those already
            // in place into account.
            label->setText(text);
        }
        // The opposite of the check in the sizing and drawing tests: each of these cases must be
        // declined.
        QVERIFY(!ours.drawsItself());
        QCOMPARE(ours.sizeHint(), theirs.sizeHint());
        QCOMPARE(ours.heightForWidth(120), theirs.heightForWidth(120));
    }

    // A change of text or font is followed at once, in sizes and in the drawing.
    void followsChanges() {
        TextLabel label(QStringLiteral("Short"));
        label.setWordWrap(true);
        // Asking for a size before the change gives the label a chance to keep a result, which
        // would be wrong once the text is replaced.
        const QSize before = label.sizeHint();
        label.setText(longText);
        QVERIFY(label.heightForWidth(120) > before.height());
        // Built with the final text from the start, so it has no earlier state that could linger.
        QLabel reference(longText);
        reference.setWordWrap(true);
        QCOMPARE(label.heightForWidth(120), reference.heightForWidth(120));
        QFont big = label.font();
        big.setPointSizeF(big.pointSizeF() * 1.6);
        label.setFont(big);
        reference.setFont(big);
        QCOMPARE(label.sizeHint(), reference.sizeHint());
        QCOMPARE(label.heightForWidth(120), reference.heightForWidth(120));
    }

    // In a layout it ends up where a QLabel would.
    void laidOutAsQLabel() {
        QWidget ours, theirs;
        auto *a = new QVBoxLayout(&ours);
        auto *b = new QVBoxLayout(&theirs);
        for (const QString &t : {QStringLiteral("Ollama is not on this computer yet"), longText,
                                 QStringLiteral("Loaded in memory")}) {
            auto *x = new TextLabel(t, &ours);
            auto *y = new QLabel(t, &theirs);
            x->setWordWrap(true);
            y->setWordWrap(true);
            a->addWidget(x);
            b->addWidget(y);
        }
        for (int width : {200, 420, 900}) {
            // A widget with a layout answers heightForWidth through that layout, so this height is
            // made up from the labels' own answers.
            ours.resize(width, ours.heightForWidth(width));
            theirs.resize(width, theirs.heightForWidth(width));
            QCOMPARE(ours.heightForWidth(width), theirs.heightForWidth(width));
            // The windows are never shown, so the layouts are asked directly to do pending work
            // instead of waiting for events.
            ours.layout()->activate();
            theirs.layout()->activate();
            // Finds the TextLabels as well, since they derive from QLabel. Children come back in
            // the order they were created, so the same index means the same text on both sides.
            const auto xs = ours.findChildren<QLabel *>();
            const auto ys = theirs.findChildren<QLabel *>();
            for (int i = 0; i < xs.size(); ++i)
                QCOMPARE(xs[i]->geometry(), ys[i]->geometry());
        }
    }
};

VANTREL_TEST_MAIN(TestTextLabel)
#include "tst_textlabel.moc"
