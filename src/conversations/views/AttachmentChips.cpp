/*
 * Shows the attached files as small frames and lays them out by hand, left to right with wrapping.
 * setChips() drops the old frames and builds new ones, so the index each remove button carries
 * matches the list. place() both measures and moves: the size hints and resizeEvent() share it, so
 * the height asked for is the height used. A press on a remove button changes nothing here; it
 * only emits removeRequested(), and the owner answers with a new list.
 */
#include "conversations/views/AttachmentChips.h"

#include "core/views/ElidedLabel.h"
#include "core/views/Icons.h"
#include "core/views/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kGap = 6;
constexpr int kMaxChipWidth = 260;

QWidget *makeChip(const AttachmentChip &chip, int index, AttachmentChips *owner) {
    auto *frame = new QFrame(owner);
    frame->setObjectName(QStringLiteral("attachmentChip"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAccessibleName(chip.warning.isEmpty()
                                 ? chip.name
                                 : AttachmentChips::tr("%1: %2").arg(chip.name, chip.warning));
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(6, 4, 4, 4);
    row->setSpacing(6);

    auto *picture = new QLabel(frame);
    picture->setObjectName(QStringLiteral("attachmentPicture"));
    const int side = AttachmentChips::thumbnailSize;
    picture->setFixedSize(side, side);
    picture->setAlignment(Qt::AlignCenter);
    if (chip.image && !chip.thumbnail.isNull()) {
        // Scaled in device pixels, then marked with the ratio: at ratio 2 the picture fits 64 by
        // 64 pixels and still takes 32 by 32 on the layout, sharp on a dense screen.
        const qreal ratio = owner->devicePixelRatioF();
        QPixmap pixmap = QPixmap::fromImage(chip.thumbnail.scaled(
            QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        picture->setPixmap(pixmap);
    } else {
        picture->setPixmap(Icons::icon(Symbol::document).pixmap(QSize(24, 24)));
    }
    row->addWidget(picture);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new ElidedLabel(frame);
    name->setObjectName(QStringLiteral("attachmentName"));
    name->setFullText(chip.name);
    texts->addWidget(name);
    if (!chip.warning.isEmpty()) {
        auto *warning = new ElidedLabel(frame);
        warning->setObjectName(QStringLiteral("attachmentWarning"));
        warning->setFullText(chip.warning);
        Style::secondary(warning);
        texts->addWidget(warning);
    }
    row->addLayout(texts, 1);

    auto *remove = new QToolButton(frame);
    remove->setObjectName(QStringLiteral("removeAttachment"));
    const QString removeText = AttachmentChips::tr("Remove %1").arg(chip.name);
    remove->setAccessibleName(removeText);
    remove->setToolTip(removeText);
    remove->setIcon(Icons::icon(Symbol::close));
    remove->setAutoRaise(true);
    remove->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(remove, &QToolButton::clicked, owner,
                     [owner, index] { emit owner->removeRequested(index); });
    row->addWidget(remove, 0, Qt::AlignVCenter);
    frame->setMaximumWidth(kMaxChipWidth);
    return frame;
}

} // namespace

AttachmentChips::AttachmentChips(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("attachmentChips"));
    setAccessibleName(tr("Attached files"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    hide();
}

void AttachmentChips::setChips(const QList<AttachmentChip> &chips) {
    if (chips == chips_)
        return;
    // Focus on a remove button that goes moves to the chip that takes its place, or the last.
    int focused = -1;
    for (int i = 0; i < widgets_.size(); ++i)
        if (widgets_[i]->isAncestorOf(focusWidget()))
            focused = i;
    qDeleteAll(widgets_);
    widgets_.clear();
    chips_ = chips;
    for (int i = 0; i < chips_.size(); ++i) {
        QWidget *chip = makeChip(chips_[i], i, this);
        // A child made after its parent is on screen stays hidden until it is shown.
        chip->show();
        widgets_.append(chip);
    }
    setVisible(!chips_.isEmpty());
    // Placed here as well as in resizeEvent(): a new set of chips may leave the width as it was,
    // and then no resize comes.
    place(width(), true);
    updateGeometry();
    if (focused >= 0 && !widgets_.isEmpty()) {
        // Chosen by position: with focus on chip 2 of three and that chip removed, min(2, 1) gives
        // chip 1, the new last one.
        QWidget *next = widgets_[std::min<int>(focused, int(widgets_.size()) - 1)];
        if (auto *button = next->findChild<QToolButton *>(QStringLiteral("removeAttachment")))
            button->setFocus(Qt::TabFocusReason);
    }
}

int AttachmentChips::place(int width, bool apply) const {
    const QMargins m = contentsMargins();
    const int left = m.left();
    // At least 1, so margins wider than the widget never give a chip a negative width.
    const int room = std::max(1, width - m.left() - m.right());
    int x = left, y = m.top(), line = 0;
    for (QWidget *chip : widgets_) {
        QSize size = chip->sizeHint();
        size.setWidth(std::min({size.width(), kMaxChipWidth, room}));
        // At width 620 with side margins of 10 the room is 600. Two chips of 260 fit, as 266 + 260
        // is 526; a third would need 792 and wraps. The first chip of a line never wraps, however
        // narrow the room.
        if (x > left && x - left + size.width() > room) {
            x = left;
            y += line + kGap;
            line = 0;
        }
        if (apply)
            chip->setGeometry(x, y, size.width(), size.height());
        x += size.width() + kGap;
        line = std::max(line, size.height());
    }
    return widgets_.isEmpty() ? 0 : y + line + m.bottom();
}

int AttachmentChips::heightForWidth(int width) const {
    return place(width, false);
}

QSize AttachmentChips::sizeHint() const {
    // 400 stands in until the widget has a width of its own.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize AttachmentChips::minimumSizeHint() const {
    // No least width, so the chips never stop the window from narrowing; the height is that of all
    // lines at the present width.
    return {0, widgets_.isEmpty() ? 0 : heightForWidth(width() > 0 ? width() : 400)};
}

void AttachmentChips::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place(event->size().width(), true);
}
