// A sent question's files: images as thumbnails that open our viewer, documents as named
// chips, and the name again for a copy that is gone or unreadable; the viewer's window, how
// it fits its picture, its keys, and one viewer per image.
#include "TestEnv.h"
#include "TestFiles.h"

#include "conversations/AttachmentFolder.h"
#include "conversations/views/ImageViewer.h"
#include "conversations/views/MessageView.h"
#include "core/views/FocusFollow.h"

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// A file the question carries, as it is made for the test.
struct Made {
    // A stored file stays as copied, a missing one is deleted after copying, and a damaged one has
    // a PNG signature with no picture behind it.
    enum class State { stored, missing, damaged };
    QString name;
    QSize size; // an image of this size; invalid for a text document
    State state = State::stored;
};

Made image(const QString &name, QSize size, Made::State state = Made::State::stored) {
    return {name, size, state};
}
Made document(const QString &name) {
    return {name, QSize(), Made::State::stored};
}

// RGB32 has no alpha, so the same picture can be saved as PNG or JPEG, whichever the name's suffix
// asks for.
QImage picture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x7c, 0xa5));
    return image;
}

// Asks the accessibility interface, not the widget's property, so this is the name assistive tools
// receive, including one the interface derives itself. Empty when the widget has no interface.
QString accessibleName(QWidget *w) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

// QVariant must know these types before addColumn and QFETCH can carry them in test rows.
Q_DECLARE_METATYPE(Made)
Q_DECLARE_METATYPE(QList<Made>)

class TestImageViewer : public QObject {
    Q_OBJECT

    QTemporaryDir chats_;
    // Renewed in init(), so tests share chats_ but never each other's copies.
    QUuid conversation_;
    std::unique_ptr<QWidget> window_;
    // Owned by window_ through its parent; valid only until the window is reset.
    MessageView *view_ = nullptr;

    // Made anew on each call from the current conversation, so storing, resolving and showing all
    // agree on one place.
    AttachmentFolder folder() const { return AttachmentFolder(chats_.path(), conversation_); }

    // Stores each file as the conversation's copy, the way Send does, and returns the records.
    QList<ChatAttachment> store(const QList<Made> &made) {
        // Deleted when store() returns, so whatever is shown later can only come from the
        // conversation's copies.
        QTemporaryDir sources;
        QList<ChatAttachment> records;
        for (const Made &m : made) {
            const QString path = sources.filePath(m.name);
            // Tested before the size: a damaged file has an invalid size too and would otherwise
            // be written as plain text.
            if (m.state == Made::State::damaged)
                TestFiles::writeFile(path, "\x89PNG\r\n\x1a\n but nothing after");
            else if (m.size.isValid())
                picture(m.size).save(path);
            else
                TestFiles::writeFile(path, "some notes\n");
            AttachmentFolder::Copied copied = folder().copyIn(path);
            // QVERIFY returns without a value, which a function returning a list can't do, so a
            // failed setup aborts instead.
            if (!copied)
                qFatal("cannot store %s", qPrintable(m.name));
            // Sets the kind from the test's own description, so a damaged file counts as an image
            // even though it can't be decoded.
            if (m.size.isValid() || m.state == Made::State::damaged)
                copied->kind = ChatAttachment::imageKind();
            // Removed only after copying: the record must still name a file that was once there.
            if (m.state == Made::State::missing)
                QFile::remove(*folder().resolve(copied->file));
            records << *copied;
        }
        return records;
    }

    // A window with one sent question that carries `files`.
    MessageView *showQuestion(const QList<ChatAttachment> &files) {
        // Replacing the window also destroys the previous view and any viewers that are its
        // children.
        window_ = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window_.get());
        view_ = new MessageView(ChatMessage::make(ChatMessage::userRole(), "Look at these"), true,
                                false, window_.get());
        column->addWidget(view_);
        column->addStretch(1);
        window_->resize(900, 500);
        window_->show();
        // Waits until the window is on screen before the files are set, so the reads start with a
        // visible view.
        if (!QTest::qWaitForWindowExposed(window_.get()))
            qFatal("the window was not shown");
        // Pictures are read on another thread; most answer through the event loop.
        view_->setAttachments(files, folder().path());
        return view_;
    }

    QList<QToolButton *> thumbnails() const {
        return view_->findChildren<QToolButton *>(QStringLiteral("sentImage"));
    }
    // The icon size doubles as the sign of progress: it is the largest square while a picture is
    // awaited and the fitted size once it is in.
    QList<QSize> thumbnailSizes() const {
        QList<QSize> sizes;
        for (QToolButton *b : thumbnails())
            sizes << b->iconSize();
        return sizes;
    }
    QStringList chipNames() const {
        QStringList names;
        for (QToolButton *b : view_->findChildren<QToolButton *>(QStringLiteral("sentAttachment")))
            names << b->text();
        return names;
    }
    // Finds a thumbnail by its accessible name, as it carries no visible file name; nullptr when
    // there is none.
    QToolButton *thumbnailOf(const QString &name) const {
        for (QToolButton *b : thumbnails())
            if (b->accessibleName() == QStringLiteral("Open %1").arg(name))
                return b;
        return nullptr;
    }
    // Viewers are windows of their own but still children of window_, so a search from there finds
    // them.
    QList<ImageViewer *> viewers() const {
        return window_->findChildren<ImageViewer *>(QStringLiteral("imageViewer"));
    }

private slots:
    void initTestCase() {
        QVERIFY(chats_.isValid());
        FocusFollow::install();
    }
    void init() { conversation_ = QUuid::createUuid(); }
    // Destroying the window takes the view and any viewer a test left open with it; view_ would
    // dangle if it weren't cleared.
    void cleanup() {
        window_.reset();
        view_ = nullptr;
    }

    // Sizes follow from a longest side of 160: 800x600 becomes 160x120, and 300x900 becomes
    // 53x160, as 300 * 160 / 900 = 53.3 is cut to 53.
    void filesShowAsThumbnailsAndChips_data() {
        QTest::addColumn<QList<Made>>("files");
        QTest::addColumn<QStringList>("images"); // shown as thumbnails, in order
        QTest::addColumn<QList<QSize>>("sizes"); // theirs, once read
        QTest::addColumn<QStringList>("chips");  // shown by name
        using S = Made::State;
        QTest::newRow("two images and a document")
            << QList<Made>{image("photo.png", {800, 600}), image("tall.jpg", {300, 900}),
                           document("notes.txt")}
            << QStringList{"photo.png", "tall.jpg"} << QList<QSize>{{160, 120}, {53, 160}}
            << QStringList{"notes.txt"};
        // Both sides are already under 160, so the icon keeps its 40x30.
        QTest::newRow("a small image is never enlarged")
            << QList<Made>{image("icon.png", {40, 30})} << QStringList{"icon.png"}
            << QList<QSize>{{40, 30}} << QStringList{};
        QTest::newRow("a copy that is gone shows its name")
            << QList<Made>{image("gone.png", {200, 100}, S::missing),
                           image("photo.png", {800, 600})}
            << QStringList{"photo.png"} << QList<QSize>{{160, 120}} << QStringList{"gone.png"};
        QTest::newRow("an unreadable copy shows its name")
            << QList<Made>{image("broken.png", {}, S::damaged)} << QStringList{} << QList<QSize>{}
            << QStringList{"broken.png"};
    }
    void filesShowAsThumbnailsAndChips() {
        QFETCH(QList<Made>, files);
        QFETCH(QStringList, images);
        QFETCH(QList<QSize>, sizes);
        QFETCH(QStringList, chips);
        const QList<ChatAttachment> records = store(files);
        showQuestion(records);
        // Before its picture is in, each image holds a thumbnail's largest place. A read that
        // ends before it is awaited answers at once, so a picture may be in already.
        const QSize largest(MessageView::thumbnailSide, MessageView::thumbnailSide);
        // No event loop has run in this test since the files were set, so either the placeholder
        // or a final size is acceptable here.
        for (const QSize &size : thumbnailSizes())
            QVERIFY2(size == largest || sizes.contains(size),
                     qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        // Each file is either a thumbnail or a chip, so the sum holds even while an unreadable
        // image has yet to change from one to the other.
        QCOMPARE(thumbnails().size() + chipNames().size(), records.size());
        // Waits for the reads. In the rows with a bad copy, the lists match only once its
        // placeholder has gone, which is why the chips can be compared right after.
        QTRY_COMPARE(thumbnailSizes(), sizes);
        QCOMPARE(chipNames(), chips);
        QStringList shown;
        for (QToolButton *b : thumbnails()) {
            // The number of names gathered so far is the index of the expected one. It stays in
            // range because the sizes just matched, and each row lists as many sizes as images.
            const QString name = images.at(shown.size());
            shown << name;
            QCOMPARE(accessibleName(b), QStringLiteral("Open %1").arg(name));
            QVERIFY(b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly);
            // Measured in device-independent units: on a high-density screen the pixmap has more
            // raw pixels than the thumbnail's side allows.
            const QSize drawn = b->icon().pixmap(b->iconSize()).deviceIndependentSize().toSize();
            QVERIFY(drawn.width() <= MessageView::thumbnailSide);
            QVERIFY(drawn.height() <= MessageView::thumbnailSide);
            QVERIFY(b->focusPolicy() & Qt::TabFocus);
        }
        QCOMPARE(shown, images);
        for (QToolButton *b : view_->findChildren<QToolButton *>(QStringLiteral("sentAttachment")))
            QCOMPARE(accessibleName(b), QStringLiteral("Open %1").arg(b->text()));
    }

    // Other files shown while the first ones are read: only the new ones show.
    void otherFilesWhileReading() {
        // Both sets are stored in the same folder, so only the records tell them apart.
        const QList<ChatAttachment> first = store({image("first.png", {300, 300})});
        const QList<ChatAttachment> second = store({image("second.png", {400, 200})});
        showQuestion(first);
        // Called before the event loop runs again, so an answer for the first file may still
        // arrive and must not bring it back.
        view_->setAttachments(second, folder().path());
        // 400x200 fits as 160x80. The first image would be 160x160, the same as a placeholder, so
        // a leftover of either sort fails here.
        QTRY_COMPARE(thumbnailSizes(), QList<QSize>{QSize(160, 80)});
        QVERIFY(thumbnailOf("second.png"));
        QVERIFY(!thumbnailOf("first.png"));
    }

    // Pairs each way of opening with a different way of closing, so two rows cover both of each.
    void aThumbnailOpensTheViewer_data() {
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<QKeyCombination>("close");
        QTest::newRow("clicked, closed with Esc") << false << QKeyCombination(Qt::Key_Escape);
        QTest::newRow("Space, closed with Ctrl+W")
            << true << QKeyCombination(Qt::ControlModifier, Qt::Key_W);
    }
    void aThumbnailOpensTheViewer() {
        QFETCH(bool, keyboard);
        QFETCH(QKeyCombination, close);
        showQuestion(store({image("photo.png", {1200, 900}), document("notes.txt")}));
        // The document is a chip, so the single thumbnail, and therefore first(), is the photo.
        QTRY_COMPARE(thumbnailSizes(), QList<QSize>{QSize(160, 120)});
        QToolButton *thumb = thumbnails().first();
        if (keyboard) {
            // A widget has keyboard focus only in the active window, so hasFocus() would fail
            // without this.
            window_->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window_.get()));
            // The Tab reason makes this count as keyboard navigation rather than focus set by the
            // program.
            thumb->setFocus(Qt::TabFocusReason);
            QVERIFY(thumb->hasFocus());
            // The focus shows.
            QVERIFY(thumb->findChild<QWidget *>(QStringLiteral("focusRing")));
            QTest::keyClick(thumb, Qt::Key_Space);
        } else {
            QTest::mouseClick(thumb, Qt::LeftButton);
        }
        QTRY_COMPARE(viewers().size(), 1);
        // Closing may delete the viewer; a QPointer then turns null where a plain pointer would
        // dangle. The last check accepts either a hidden or a deleted viewer.
        QPointer<ImageViewer> viewer = viewers().first();
        QTRY_VERIFY(viewer->isVisible());
        // It has a parent yet is a window of its own, not a widget laid inside the parent.
        QVERIFY(viewer->isWindow());
        QCOMPARE(viewer->parentWidget(), window_.get());
        QCOMPARE(viewer->windowTitle(), QStringLiteral("photo.png"));
        QCOMPARE(accessibleName(viewer), QStringLiteral("photo.png"));
        // The picture is read after the window shows, so its rectangle and the problem label mean
        // something only from here on.
        QTRY_VERIFY(viewer->isLoaded());
        QVERIFY(!viewer->pictureRect().isEmpty());
        QVERIFY(!viewer->findChild<QLabel *>(QStringLiteral("viewerProblem"))->isVisible());
        QTest::keyClick(viewer, close.key(), close.keyboardModifiers());
        QTRY_VERIFY(!viewer || !viewer->isVisible());
    }

    // One viewer per image: opening it again raises the one open; another image has its own.
    void oneViewerPerImage() {
        showQuestion(store({image("a.png", {300, 200}), image("b.png", {200, 300})}));
        // 300x200 gives 160x106, as 200 * 160 / 300 = 106.7 is cut down, not rounded; the second
        // image is the same turned on its side.
        QTRY_COMPARE(thumbnailSizes(), (QList<QSize>{{160, 106}, {106, 160}}));
        QTest::mouseClick(thumbnailOf("a.png"), Qt::LeftButton);
        QTRY_COMPARE(viewers().size(), 1);
        ImageViewer *first = viewers().first();
        QTest::mouseClick(thumbnailOf("a.png"), Qt::LeftButton);
        QCOMPARE(viewers().size(), 1);
        // The same object, not a replacement that happens to keep the count at one.
        QCOMPARE(viewers().first(), first);
        QTest::mouseClick(thumbnailOf("b.png"), Qt::LeftButton);
        QTRY_COMPARE(viewers().size(), 2);
        QStringList titles;
        for (ImageViewer *v : viewers())
            titles << v->windowTitle();
        // Sorted so that the check doesn't depend on the order in which the viewers are found.
        titles.sort();
        QCOMPARE(titles, (QStringList{"a.png", "b.png"}));
    }

    // The margin is 16 a side: 800x600 leaves 768x568. A 3000x2000 picture is bound by the width
    // and becomes 768x512; 1000x3000 is bound by the height and becomes 189x568, from 189.3. The
    // second window repeats this, so 500x400 leaves 468x368.
    void theViewerFitsItsPicture_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("smaller"); // the window then
        QTest::addColumn<QSize>("shownThen");
        // The picture's area is the window less a margin on each side.
        QTest::newRow("large, scaled down")
            << QSize(3000, 2000) << QSize(800, 600) << QSize(768, 512) << QSize(500, 400)
            << QSize(468, 312);
        QTest::newRow("small, never enlarged")
            << QSize(200, 100) << QSize(800, 600) << QSize(200, 100) << QSize(400, 300)
            << QSize(200, 100);
        QTest::newRow("tall") << QSize(1000, 3000) << QSize(800, 600) << QSize(189, 568)
                              << QSize(500, 400) << QSize(122, 368);
    }
    void theViewerFitsItsPicture() {
        QFETCH(QSize, image);
        QFETCH(QSize, window);
        QFETCH(QSize, shown);
        QFETCH(QSize, smaller);
        QFETCH(QSize, shownThen);
        // The fetched QSize named image hides the helper of that name; the leading :: reaches the
        // helper.
        const QList<ChatAttachment> files = store({::image("picture.jpg", image)});
        // Shows no files; it is called only to have a window that can own the viewer.
        showQuestion({});
        ImageViewer *viewer = ImageViewer::open(
            window_.get(), {chats_.path(), conversation_, files.first().file}, "picture.jpg");
        // The rows' smallest window is 400x300. A minimum size above that would stop resize()
        // short and change the expected sizes.
        QVERIFY(viewer->minimumWidth() >= 320 && viewer->minimumHeight() >= 240);
        // Checked before the resize below, while the viewer still has the size it opened with.
        const QSize screen = viewer->screen()->availableGeometry().size();
        QVERIFY(viewer->width() <= screen.width() && viewer->height() <= screen.height());
        viewer->resize(window);
        QTRY_VERIFY(viewer->isLoaded());
        QCOMPARE(viewer->pictureRect().size(), shown);
        QVERIFY(viewer->rect().contains(viewer->pictureRect()));
        // The picture is already in, so this second size has to be fitted from the resize alone.
        viewer->resize(smaller);
        QTRY_COMPARE(viewer->pictureRect().size(), shownThen);
        QVERIFY(viewer->rect().contains(viewer->pictureRect()));
    }

    void anUnreadableImageSaysSo_data() {
        QTest::addColumn<Made>("file");
        QTest::newRow("damaged") << image("photo.png", {}, Made::State::damaged);
        QTest::newRow("gone") << image("photo.png", {300, 200}, Made::State::missing);
    }
    // Opens the viewer directly, since a bad copy shows as a chip and has no thumbnail to click.
    void anUnreadableImageSaysSo() {
        QFETCH(Made, file);
        const QList<ChatAttachment> files = store({file});
        showQuestion({});
        ImageViewer *viewer = ImageViewer::open(
            window_.get(), {chats_.path(), conversation_, files.first().file}, "photo.png");
        // Loaded means the read has ended, not that it succeeded: it turns true for a bad copy
        // too, and the label then tells the two apart.
        QTRY_VERIFY(viewer->isLoaded());
        auto *problem = viewer->findChild<QLabel *>(QStringLiteral("viewerProblem"));
        QVERIFY(problem->isVisible());
        QCOMPARE(problem->text(), QStringLiteral("photo.png could not be shown."));
        QVERIFY(viewer->pictureRect().isEmpty());
    }

    // A copy that goes after its thumbnail showed: the viewer says so.
    void aCopyGoneAfterItsThumbnail() {
        const QList<ChatAttachment> files = store({image("photo.png", {300, 200})});
        showQuestion(files);
        QTRY_COMPARE(thumbnailSizes(), QList<QSize>{QSize(160, 106)});
        // Deleted only once the thumbnail is in, so the view still offers the image and the viewer
        // is the one to find the copy gone.
        QVERIFY(QFile::remove(*folder().resolve(files.first().file)));
        QTest::mouseClick(thumbnails().first(), Qt::LeftButton);
        QTRY_COMPARE(viewers().size(), 1);
        QTRY_VERIFY(viewers().first()->isLoaded());
        QVERIFY(
            viewers().first()->findChild<QLabel *>(QStringLiteral("viewerProblem"))->isVisible());
    }
};

VANTREL_TEST_MAIN(TestImageViewer)
#include "tst_imageviewer.moc"
