// Icons drawn on demand: the style's deferred standard icons and our tinted drawings, which
// are kept per size and colour.
#include "TestEnv.h"

#include "core/views/Icons.h"
#include "core/views/LazyIconStyle.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleFactory>

namespace {

// Paints through QIcon::paint at one device pixel per unit, so two results can be compared pixel
// by pixel.
QImage drawn(const QIcon &icon, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without this fill, pixels the icon leaves alone
    // would differ from run to run.
    image.fill(Qt::transparent);
    QPainter p(&image);
    icon.paint(&p, QRect(QPoint(0, 0), size));
    return image;
}

// The colour of the most opaque pixel.
QColor ink(const QImage &image) {
    // Starts at alpha 0 and is replaced only by a strictly higher alpha. Blended edge pixels
    // therefore lose to solid ones, the first of equals wins, and an empty image gives back
    // transparent.
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            if (c.alpha() > best.alpha())
                best = c;
        }
    return best;
}

} // namespace

class TestIcons : public QObject {
    Q_OBJECT

private slots:
    void deferredStandardIconsDrawAsTheStyle_data() {
        QTest::addColumn<int>("which");
        QTest::addRow("menu bar overflow") << int(QStyle::SP_ToolBarHorizontalExtensionButton);
        QTest::addRow("vertical overflow") << int(QStyle::SP_ToolBarVerticalExtensionButton);
        QTest::addRow("clear button") << int(QStyle::SP_LineEditClearButton);
        // A pixmap outside the deferred ones, which must match the plain style just the same.
        QTest::addRow("not deferred") << int(QStyle::SP_DialogOkButton);
    }
    void deferredStandardIconsDrawAsTheStyle() {
        QFETCH(int, which);
        const auto sp = QStyle::StandardPixmap(which);
        LazyIconStyle lazy(QStringLiteral("Fusion"));
        std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
        const QIcon a = lazy.standardIcon(sp);
        const QIcon b = plain->standardIcon(sp);
        QVERIFY(!a.isNull());
        // Painting and asking for a pixmap are separate ways into an icon, so each is compared, at
        // different sizes.
        QCOMPARE(drawn(a, QSize(16, 16)), drawn(b, QSize(16, 16)));
        QCOMPARE(a.pixmap(QSize(24, 24)).toImage(), b.pixmap(QSize(24, 24)).toImage());
        QCOMPARE(a.availableSizes(), b.availableSizes());
    }

    // The kept drawing follows the palette: a change of text colour is never served from an
    // older drawing, and the colour comes back when the palette does.
    void tintedIconsFollowThePalette() {
        const QPalette before = QApplication::palette();
        // One icon serves all three palettes, so its colour has to be looked up when it is drawn,
        // not when it is made.
        const QIcon icon = Icons::fallback(Symbol::trash);
        QPalette red = before;
        red.setColor(QPalette::WindowText, Qt::red);
        QApplication::setPalette(red);
        const QColor first = ink(drawn(icon, QSize(20, 20)));
        QPalette blue = before;
        blue.setColor(QPalette::WindowText, Qt::blue);
        QApplication::setPalette(blue);
        const QColor second = ink(drawn(icon, QSize(20, 20)));
        // Red again after blue: the latest drawing is now the wrong one to reuse.
        QApplication::setPalette(red);
        const QColor third = ink(drawn(icon, QSize(20, 20)));
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // the red palette to later tests.
        QApplication::setPalette(before);
        QVERIFY(first.red() > 200 && first.blue() < 50);
        QVERIFY(second.blue() > 200 && second.red() < 50);
        QCOMPARE(third, first);
    }

    // Sizes and fixed tints are kept apart too.
    void keptPerSizeAndTint() {
        const QIcon yellow = Icons::tinted(Symbol::star, Qt::yellow);
        const QIcon green = Icons::tinted(Symbol::star, Qt::green);
        QCOMPARE(yellow.pixmap(QSize(14, 14)).size(), QSize(14, 14));
        QCOMPARE(yellow.pixmap(QSize(28, 28)).size(), QSize(28, 28));
        // rgb() leaves alpha out, so only the tint is compared.
        QCOMPARE(ink(drawn(yellow, QSize(14, 14))).rgb(), QColor(Qt::yellow).rgb());
        QCOMPARE(ink(drawn(green, QSize(14, 14))).rgb(), QColor(Qt::green).rgb());
        // With the application's pixmap cache emptied, the icon must still come out in its own
        // tint.
        QPixmapCache::clear();
        QCOMPARE(ink(drawn(green, QSize(14, 14))).rgb(), QColor(Qt::green).rgb());
    }
};

VANTREL_TEST_MAIN(TestIcons)
#include "tst_icons.moc"
