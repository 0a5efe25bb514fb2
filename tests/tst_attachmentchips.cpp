// The chips of the files going with the next message: what each shows, the remove buttons a
// keyboard and a screen reader reach, and wrapping in a narrow window.
#include "TestEnv.h"
#include "conversations/views/AttachmentChips.h"

#include <QAccessible>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/views/ElidedLabel.h"

// Lets a list of chips be a column of the test table, which passes its values as QVariant.
Q_DECLARE_METATYPE(QList<AttachmentChip>)

namespace {

// A new QImage has undefined pixels, so it is filled before it is used as a picture.
QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// Finds the buttons by object name, in the order they were added; the tests take index i here to
// belong to chip i.
QList<QToolButton *> removeButtons(const AttachmentChips &chips) {
    return chips.findChildren<QToolButton *>(QStringLiteral("removeAttachment"));
}

} // namespace

class TestAttachmentChips : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestEnv::isolate(); }

    void eachChipShowsItsFile_data() {
        QTest::addColumn<QList<AttachmentChip>>("chips");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("pictures"); // thumbnails drawn from the image
        QTest::addColumn<int>("warnings");
        QTest::newRow("none") << QList<AttachmentChip>{} << QStringList{} << 0 << 0;
        // The last field is the warning; left empty, as here, the chip must show none. A picture
        // counts as drawn even when there is a warning, as the fourth row shows.
        QTest::newRow("an image")
            << QList<AttachmentChip>{{"photo.png", true, picture(300, 200), {}}}
            << QStringList{"photo.png"} << 1 << 0;
        QTest::newRow("a document") << QList<AttachmentChip>{{"report.pdf", false, {}, {}}}
                                    << QStringList{"report.pdf"} << 0 << 0;
        QTest::newRow("an image the model cannot see")
            << QList<AttachmentChip>{{"photo.png", true, picture(40, 40), "Not for this model"},
                                     {"notes.md", false, {}, {}}}
            << QStringList{"photo.png", "notes.md"} << 1 << 1;
    }
    void eachChipShowsItsFile() {
        QFETCH(QList<AttachmentChip>, chips);
        QFETCH(QStringList, names);
        QFETCH(int, pictures);
        QFETCH(int, warnings);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *strip = new AttachmentChips(&window);
        column->addWidget(strip);
        // Takes up the spare height, so the strip keeps the height its chips need.
        column->addStretch(1);
        window.resize(700, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        strip->setChips(chips);
        // A strip without chips hides itself. The window has to be shown first, because a child of
        // a hidden window never counts as visible.
        QTRY_COMPARE(strip->isVisible(), !chips.isEmpty());
        QStringList shown;
        // The full text is compared, since the label may show a shortened form when space is
        // tight.
        for (auto *label : strip->findChildren<ElidedLabel *>(QStringLiteral("attachmentName")))
            shown << label->fullText();
        QCOMPARE(shown, names);
        int drawn = 0;
        // Even the small 40 by 40 picture has to come out wider than 24 pixels to be counted; a
        // chip without a picture must stay at or below that.
        for (auto *label : strip->findChildren<QLabel *>(QStringLiteral("attachmentPicture")))
            drawn += label->pixmap().width() > 24 ? 1 : 0; // a thumbnail, not the symbol
        QCOMPARE(drawn, pictures);
        QCOMPARE(strip->findChildren<ElidedLabel *>(QStringLiteral("attachmentWarning")).size(),
                 warnings);
        const QList<QToolButton *> buttons = removeButtons(*strip);
        QCOMPARE(buttons.size(), names.size());
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(buttons[i]->accessibleName(), QStringLiteral("Remove %1").arg(names[i]));
            QVERIFY(buttons[i]->isVisible());
            QVERIFY(buttons[i]->focusPolicy() & Qt::TabFocus);
            // The button's position is relative to its parent, so it is mapped to the window
            // before checking that no part sticks out.
            QVERIFY(window.rect().contains(
                QRect(buttons[i]->mapTo(&window, QPoint(0, 0)), buttons[i]->size())));
        }
    }

    // A click and a screen reader's press both ask for the chip's removal; the focus stays
    // on the strip for the next chip.
    void removeByClickOrAccessibleAction_data() {
        QTest::addColumn<bool>("accessible");
        QTest::newRow("click") << false;
        QTest::newRow("screen reader") << true;
    }
    void removeByClickOrAccessibleAction() {
        QFETCH(bool, accessible);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *strip = new AttachmentChips(&window);
        column->addWidget(strip);
        window.resize(700, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<AttachmentChip> chips{
            {"a.txt", false, {}, {}}, {"b.txt", false, {}, {}}, {"c.txt", false, {}, {}}};
        strip->setChips(chips);
        // The strip only asks for a removal; the owner of the list, played by this handler, drops
        // the entry and sets the chips anew. This happens while the button's own click is still
        // being handled, so the strip must cope with replacing that button in the middle of its
        // signal.
        connect(strip, &AttachmentChips::removeRequested, strip, [&](int index) {
            chips.removeAt(index);
            strip->setChips(chips);
        });
        // Connected after the handler, so by the time a signal is recorded the chips have already
        // been replaced and the button count can be checked without another wait.
        QSignalSpy removed(strip, &AttachmentChips::removeRequested);
        QToolButton *second = removeButtons(*strip).at(1);
        // A screen reader's press does not move the focus by itself, so it is placed here and both
        // rows start alike.
        second->setFocus();
        QTRY_VERIFY(second->hasFocus());
        if (accessible) {
            // Reaches the button the way assistive technology does, through its accessible
            // interface, with no mouse event involved.
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(second);
            QVERIFY(iface && iface->actionInterface());
            iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            QTest::mouseClick(second, Qt::LeftButton);
        }
        QTRY_COMPARE(removed.size(), 1);
        QCOMPARE(removed.first().first().toInt(), 1);
        QCOMPARE(removeButtons(*strip).size(), 2);
        QTRY_VERIFY(QApplication::focusWidget());
        // With index 1 removed from a, b and c, "c.txt" moves up to index 1, and the focus has to
        // land on its button and not get lost with the removed one.
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Remove c.txt"));
    }

    // Ten chips wrap onto more lines in a narrow window; none leaves it.
    void chipsWrapInANarrowWindow() {
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *strip = new AttachmentChips(&window);
        column->addWidget(strip);
        column->addStretch(1);
        window.resize(360, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<AttachmentChip> chips;
        for (int i = 0; i < 10; ++i)
            chips.append({QStringLiteral("a-rather-long-file-name-%1.txt").arg(i), false, {}, {}});
        strip->setChips(chips);
        // Chips on a single line would be about one thumbnail high; more than three times that
        // shows they were spread over several lines. The wait is for the layout to settle.
        QTRY_VERIFY(strip->height() > 3 * AttachmentChips::thumbnailSize);
        for (QToolButton *b : removeButtons(*strip)) {
            QVERIFY(b->isVisible());
            // Checks the buttons because they must stay reachable: a line that did not wrap would
            // push the later ones past the 360 pixel wide window.
            QVERIFY(window.rect().contains(QRect(b->mapTo(&window, QPoint(0, 0)), b->size())));
        }
    }
};

QTEST_MAIN(TestAttachmentChips)
#include "tst_attachmentchips.moc"
