/*
 * Opens a top-level window for one picture and fills it asynchronously. open() first looks for a
 * viewer with the same source among the owner window's children and otherwise builds one, whose
 * constructor places the window and starts load(). Until the read ends a spinner shows; then
 * either the picture is stored and painted or a sentence says it failed. Painting scales the
 * stored image to pictureRect() and keeps the result until the size in device pixels changes.
 */
#include "conversations/views/ImageViewer.h"

#include "conversations/views/Spinner.h"
#include "core/views/Style.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Neutral and dark in any theme: a photograph's own colours read best on it.
const QColor ground(0x1e, 0x1e, 0x1e);
// Set on the label by hand because the ground stays dark even when the theme's own text colour is
// dark too.
const QColor groundText(0xd0, 0xd0, 0xd0);

QScreen *screenOf(const QWidget *w) {
    QScreen *s = w ? w->screen() : nullptr;
    return s ? s : QGuiApplication::primaryScreen();
}

} // namespace

ImageViewer *ImageViewer::open(QWidget *parent, const AttachmentImages::Source &source,
                               const QString &name) {
    QWidget *owner = parent ? parent->window() : nullptr;
    if (owner) {
        // Viewers are direct children of the owner window, so this finds the open ones. Without a
        // parent there is nothing to search, and a new viewer is made each time.
        for (auto *v : owner->findChildren<ImageViewer *>(Qt::FindDirectChildrenOnly)) {
            if (v->source() == source) {
                v->showNormal();
                v->raise();
                v->activateWindow();
                return v;
            }
        }
    }
    auto *viewer = new ImageViewer(owner, source, name);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

ImageViewer::ImageViewer(QWidget *parent, const AttachmentImages::Source &source,
                         const QString &name)
    : QWidget(parent, Qt::Window)
    , source_(source)
    , name_(name) {
    setObjectName(QStringLiteral("imageViewer"));
    // Closing destroys the viewer, so pointers returned by open() must not be kept past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(name);
    setAccessibleName(name);
    setAccessibleDescription(tr("Press Esc to close."));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(minimumWindowSize());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->addStretch(1);
    spinner_ = new Spinner(this);
    column->addWidget(spinner_, 0, Qt::AlignCenter);
    problem_ = Style::label(tr("%1 could not be shown.").arg(name), Style::headline(), this);
    problem_->setObjectName(QStringLiteral("viewerProblem"));
    problem_->setAlignment(Qt::AlignCenter);
    QPalette text = problem_->palette();
    text.setColor(QPalette::WindowText, groundText);
    problem_->setPalette(text);
    problem_->hide();
    column->addWidget(problem_); // the window's width, so a long name wraps only when it must
    column->addStretch(1);

    // Two thirds of the screen, over the window it came from and inside the screen.
    const QRect screen = screenOf(parent)->availableGeometry();
    resize(QSize(screen.width() * 2 / 3, screen.height() * 2 / 3).expandedTo(minimumSize()));
    const QPoint centre = parent ? parent->frameGeometry().center() : screen.center();
    QRect place(QPoint(), size());
    place.moveCenter(centre);
    // On a screen 1920 wide starting at 0, a window 1280 wide may have its left edge from 0 to
    // 639. The max() keeps the upper limit from falling below the lower one, which std::clamp
    // forbids, when the window is larger than the screen.
    place.moveLeft(std::clamp(place.left(), screen.left(),
                              std::max(screen.left(), screen.right() - place.width())));
    place.moveTop(std::clamp(place.top(), screen.top(),
                             std::max(screen.top(), screen.bottom() - place.height())));
    move(place.topLeft());

    // Comes last because load() runs at once up to its first wait and later uses the spinner and
    // the label made above.
    load();
}

QCoro::Task<> ImageViewer::load() {
    // The window may be closed and destroyed during the wait, so self must be checked before any
    // member is touched afterwards.
    QPointer<ImageViewer> self(this);
    // Never more pixels than the screen shows: the copy is the user's original, maybe huge.
    QScreen *screen = screenOf(this);
    // In device pixels: a 1440 x 900 screen at ratio 2 gives 2880 x 1800.
    const QSize bound = (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize();
    // Expires when the viewer is destroyed, as wanted_ is a member that holds the shared pointer.
    const std::weak_ptr<const void> wanted = wanted_;
    AttachmentReader::Picture picture =
        co_await AttachmentImages::shared().read(source_, bound, wanted, false);
    if (!self)
        co_return;
    loaded_ = true;
    spinner_->hide();
    if (picture.image.isNull()) {
        problem_->show();
        co_return;
    }
    image_ = std::move(picture.image);
    // Kept apart from image_.size(), since the image may have been read at a reduced size.
    natural_ = picture.size;
    update();
}

QRect ImageViewer::pictureRect() const {
    if (image_.isNull())
        return {};
    const QRect area = rect().adjusted(margin, margin, -margin, -margin);
    QSize size = natural_;
    // In an 800 x 600 window the area is 768 x 568, so a 4000 x 3000 picture becomes 757 x 568. A
    // 5000 x 1 strip would round to height 0 and vanish without the minimum of 1.
    if (size.width() > area.width() || size.height() > area.height())
        size = natural_.scaled(area.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QRect r(QPoint(), size);
    r.moveCenter(area.center());
    return r;
}

void ImageViewer::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), ground);
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    const qreal dpr = devicePixelRatioF();
    // A 400 x 300 target at ratio 2 needs an 800 x 600 pixmap. Comparing device pixels also renews
    // it when the window moves to a screen with another ratio.
    const QSize pixels = (QSizeF(target.size()) * dpr).toSize();
    if (fitted_.isNull() || fitted_.size() != pixels) {
        // The target already has the right proportions, so the aspect is ignored to get exactly
        // the size compared above.
        fitted_ = QPixmap::fromImage(
            image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        fitted_.setDevicePixelRatio(dpr);
    }
    p.drawPixmap(target.topLeft(), fitted_);
}

void ImageViewer::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    update();
}

void ImageViewer::keyPressEvent(QKeyEvent *event) {
    const bool ctrlW = event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier;
    if (event->key() == Qt::Key_Escape || ctrlW || event->matches(QKeySequence::Close)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
