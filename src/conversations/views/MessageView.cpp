/*
 * Builds and updates the widget for one message, in one of two forms fixed at construction: a
 * user's bubble with attachments and an edit button, or a reply with reasoning, Markdown, a
 * waiting row and a footer. The constructor creates the widgets of that form once and setMessage
 * then fills, shows and hides them, so it can be called again for each new piece of a streaming
 * reply. Attachments come separately through setAttachments, whose thumbnails may arrive later
 * from a coroutine. The token in filesWanted_ lets such a late result find out that it is no
 * longer needed.
 */
#include "conversations/views/MessageView.h"

#include "conversations/AttachmentFolder.h"
#include "conversations/views/ImageViewer.h"
#include "conversations/views/MarkdownView.h"
#include "conversations/views/MessageList.h"
#include "conversations/views/Spinner.h"
#include "core/views/Icons.h"
#include "core/views/Style.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The user's text on a rounded rectangle of the accent colour at 20 %.
class Bubble : public QFrame {
public:
    explicit Bubble(QWidget *parent)
        : QFrame(parent) {
        setObjectName(QStringLiteral("userBubble"));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Read from the palette at each paint, so a changed accent colour shows without any stored
        // copy to update.
        QColor c = palette().color(QPalette::Highlight);
        c.setAlphaF(0.2);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// Room a user's row keeps beside the text: the leading space and the bubble's padding.
constexpr int kUserLead = 80;
constexpr int kBubblePadding = 10;

// A user's text: as wide as its lines, up to what a row of the reading width leaves it
// (a word-wrapped QLabel would pick a narrow column for a few words).
class BubbleText : public QLabel {
public:
    explicit BubbleText(QWidget *parent)
        : QLabel(parent) {}

    QSize sizeHint() const override {
        // With a reading width of 525 this leaves 425: 80 go to the leading space and 20 to the
        // padding on both sides. The floor of 40 keeps very small fonts from giving a useless or
        // negative width.
        const int most =
            std::max(40, MessageList::readingWidth(font()) - kUserLead - 2 * kBubblePadding);
        // The height of the rectangle is just a bound too large to matter; only the width of the
        // wrapped lines is used.
        const QRect lines = fontMetrics().boundingRect(QRect(0, 0, most, 1 << 20),
                                                       Qt::TextWordWrap | Qt::AlignLeft, text());
        // A pixel over the measured lines: the label's own layout rounds glyph advances.
        const int w = std::clamp(lines.width() + 1, 1, most);
        // The height is asked for the chosen width, not for `most`, because it must match the
        // wrapping the label will really have.
        return {w, heightForWidth(w)};
    }
};

// A screen reader announces a message as a group named by who wrote it.
QAccessibleInterface *messageAccessible(const QString &className, QObject *object) {
    // Returning null for other classes lets Qt go on to its other accessibility factories.
    if (className == QLatin1String("MessageView") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Grouping);
    return nullptr;
}

QToolButton *captionButton(const QString &text, const char *name, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    // Text and accessible name start out equal, and flashCopied changes and restores them
    // together.
    b->setAccessibleName(text);
    b->setAutoRaise(true);
    b->setFont(Style::caption());
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

MessageView::MessageView(const ChatMessage &message, bool isLast, bool generating, QWidget *parent)
    : QWidget(parent)
    , id_(message.id)
    , user_(message.isUser()) {
    // A function's static is initialised once, so the factory is installed with the first message
    // and not again for each one.
    static const bool factory = (QAccessible::installFactory(messageAccessible), true);
    Q_UNUSED(factory);
    setObjectName(user_ ? QStringLiteral("userMessage") : QStringLiteral("replyMessage"));
    setAccessibleName(user_ ? tr("You") : tr("Assistant"));
    // When the widget is resized, Qt need repaint only the newly exposed part, which suits a reply
    // growing downwards.
    setAttribute(Qt::WA_StaticContents);
    if (user_)
        buildUser();
    else
        buildReply();
    // Must follow the build step, since it writes to the widgets made there.
    setMessage(message, isLast, generating);
}

QString MessageView::speedText(std::optional<double> tokensPerSecond) {
    // An unknown speed gives an empty string, which setMessage takes as the sign to hide the
    // label. A value of 12.34 reads "12.3 tokens/s", with the decimal sign of the user's locale.
    if (!tokensPerSecond)
        return {};
    return tr("%1 tokens/s").arg(QLocale().toString(*tokensPerSecond, 'f', 1));
}

void MessageView::buildUser() {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Takes up the spare width, which pushes the column to the right edge.
    row->addSpacerItem(new QSpacerItem(kUserLead, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    files_ = new QWidget(this);
    files_->setObjectName(QStringLiteral("sentAttachments"));
    auto *fileRow = new QHBoxLayout(files_);
    fileRow->setContentsMargins(0, 0, 0, 0);
    fileRow->setSpacing(4);
    // Stays hidden until setAttachments has files to show, so a message without any has no gap
    // above its bubble.
    files_->hide();
    column->addWidget(files_, 0, Qt::AlignRight);
    auto *bubble = new Bubble(this);
    auto *inside = new QVBoxLayout(bubble);
    inside->setContentsMargins(kBubblePadding, kBubblePadding, kBubblePadding, kBubblePadding);
    bubbleText_ = new BubbleText(bubble);
    bubbleText_->setObjectName(QStringLiteral("userText"));
    // Without this QLabel would guess the format, and markup typed by the user could be rendered
    // instead of shown as written.
    bubbleText_->setTextFormat(Qt::PlainText);
    bubbleText_->setWordWrap(true);
    Style::selectable(bubbleText_);
    inside->addWidget(bubbleText_);
    column->addWidget(bubble, 0, Qt::AlignRight);
    editButton_ = captionButton(tr("Edit"), "editButton", this);
    connect(editButton_, &QToolButton::clicked, this, &MessageView::editRequested);
    column->addWidget(editButton_, 0, Qt::AlignRight);
    row->addLayout(column);
}

namespace {

// The name of a file on a flat button with its kind's symbol.
void makeChip(QToolButton *button, const ChatAttachment &a) {
    // The object name is more than a label for styling: the click handler in setAttachments reads
    // it. An image button turned into a chip therefore opens as a file and no longer in the image
    // viewer.
    button->setObjectName(QStringLiteral("sentAttachment"));
    button->setText(a.name);
    button->setIcon(
        Icons::icon(a.kind == ChatAttachment::imageKind() ? Symbol::attach : Symbol::document));
    button->setIconSize(QSize()); // the style's
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(Style::caption());
}

// A soft rounded square where a thumbnail will be.
QPixmap placeholder(const QWidget *on, int side) {
    const qreal dpr = on->devicePixelRatioF();
    // The pixmap is made in device pixels and then told its ratio, so a side of 100 at ratio 1.5
    // has 150 real pixels and still measures 100 when drawn.
    QPixmap pm((QSizeF(side, side) * dpr).toSize());
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = on->palette().color(QPalette::WindowText);
    c.setAlphaF(0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(0, 0, side, side), 8, 8);
    return pm;
}

void setThumbnail(QToolButton *button, const QPixmap &pm, QSize shown) {
    button->setIcon(QIcon(pm));
    button->setIconSize(shown);
}

// A picture as a thumbnail: the longest side at most `side`, never larger than the image.
void setThumbnail(QToolButton *button, const AttachmentReader::Picture &picture, int side) {
    // The shown size comes from the picture's stated size, not from the pixels in hand, so a small
    // picture is not enlarged. A very narrow one can scale to a width of zero: 20 by 4000 within
    // 100 gives 0 by 100, which is raised to 1 by 100 and keeps the division below valid.
    QSize shown = picture.size;
    if (shown.width() > side || shown.height() > side)
        shown = shown.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QPixmap pm = QPixmap::fromImage(picture.image);
    // Pixels per shown point: an image 200 pixels wide shown at 100 gets ratio 2 and keeps its
    // full detail on a dense screen.
    pm.setDevicePixelRatio(qreal(pm.width()) / shown.width());
    setThumbnail(button, pm, shown);
}

} // namespace

int MessageView::attachmentsHeight(const QList<ChatAttachment> &files) {
    if (files.isEmpty())
        return 0;
    // A single image is enough for the taller figure, as the files share one row. The result
    // depends only on the kinds, so no picture has to be read to get it.
    const bool images = std::any_of(files.cbegin(), files.cend(), [](const ChatAttachment &a) {
        return a.kind == ChatAttachment::imageKind();
    });
    return images ? thumbnailSide + 10 : 30;
}

void MessageView::setAttachments(const QList<ChatAttachment> &files, const QString &folder) {
    // A reply has no files_ widget, so the call does nothing there. An unchanged list returns
    // early, which keeps the present buttons and lets running thumbnail reads finish.
    if (!files_ || files == shownFiles_)
        return;
    shownFiles_ = files;
    // Replacing the token releases the old one, so the weak pointers held by earlier showThumbnail
    // calls expire and their results are dropped.
    filesWanted_ = std::make_shared<const int>(0);
    // Deleted at once, not later, so the old buttons are out of the layout before new ones are
    // added. A QPointer to one of them becomes null.
    qDeleteAll(files_->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly));
    // The folder's path carries both keys: its name without the last suffix must be the
    // conversation's UUID, and its parent directory holds the chats. A name that is no UUID gives
    // a null one.
    const QUuid conversation = QUuid::fromString(QFileInfo(folder).completeBaseName());
    const QString chats = QFileInfo(folder).absolutePath();
    for (const ChatAttachment &a : files) {
        auto *button = new QToolButton(files_);
        button->setAccessibleName(tr("Open %1").arg(a.name));
        button->setToolTip(tr("Open %1").arg(a.name));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        const AttachmentImages::Source source{chats, conversation, a.file};
        const bool image = a.kind == ChatAttachment::imageKind();
        if (image) {
            button->setObjectName(QStringLiteral("sentImage"));
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            button->setProperty("focusRing", true); // the style draws no focus on a flat icon
            // The placeholder has the full thumbnail side, so the button has a size from the start
            // while the real picture is being read.
            setThumbnail(button, placeholder(button, thumbnailSide),
                         QSize(thumbnailSide, thumbnailSide));
        } else {
            makeChip(button, a);
        }
        const QString name = a.name;
        // The source and name are captured by value, because the loop's variables are gone by the
        // time of a click. The kind is tested at that moment, since a failed read may have changed
        // the button meanwhile.
        connect(button, &QToolButton::clicked, this, [this, button, source, name] {
            if (button->objectName() == QLatin1String("sentImage")) {
                ImageViewer::open(this, source, name);
                return;
            }
            // Only a copy inside the conversation's own folder is ever opened.
            if (const auto path =
                    AttachmentFolder(source.chats, source.conversation).resolve(source.file))
                QDesktopServices::openUrl(QUrl::fromLocalFile(*path));
        });
        // Bottom-aligned: pictures of different heights rest on the question below them.
        static_cast<QHBoxLayout *>(files_->layout())->addWidget(button, 0, Qt::AlignBottom);
        if (image)
            showThumbnail(button, a, source);
    }
    Style::setShown(files_, !files.isEmpty());
}

// The parameters are taken by value because the coroutine can outlive the caller's loop;
// references would dangle after the first suspension. The task is not awaited by setAttachments,
// so several pictures can be in progress at once.
QCoro::Task<> MessageView::showThumbnail(QPointer<QToolButton> button, ChatAttachment file,
                                         AttachmentImages::Source source) {
    const qreal dpr = button->devicePixelRatioF();
    // Rounded up so that the image has at least one pixel for each device pixel: a side of 101 at
    // ratio 1.5 gives 152.
    const int pixels = int(std::ceil(thumbnailSide * dpr));
    const QSize bound(pixels, pixels);
    // Copied into a local before any suspension. Destroying the view releases the token as well,
    // so after the read this pointer and `button` must be checked before a member is touched.
    const std::weak_ptr<const void> wanted = filesWanted_;
    AttachmentImages &images = AttachmentImages::shared();
    // A message shown again (scrolled back into view) finds its thumbnails at once.
    std::optional<AttachmentReader::Picture> picture = images.kept(source, bound);
    if (!picture) {
        AttachmentReader::Picture read = co_await images.read(source, bound, wanted, true);
        picture = std::move(read);
    }
    // The view may have gone, or show other files, by now.
    if (!button || wanted.expired())
        co_return;
    // The chip takes over the same button, so its place in the row and its click connection
    // remain.
    if (picture->image.isNull()) {
        makeChip(button, file); // gone or unreadable: its name says what it was
        co_return;
    }
    setThumbnail(button, *picture, thumbnailSide);
}

// Stacks the parts from top to bottom: reasoning, answer, waiting row, footer. All of them exist
// from the start, and setMessage decides which are seen.
void MessageView::buildReply() {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *column = new QVBoxLayout;
    column->setSpacing(8);

    thinkingToggle_ = new QToolButton(this);
    thinkingToggle_->setObjectName(QStringLiteral("thinkingToggle"));
    thinkingToggle_->setText(tr("Thinking"));
    thinkingToggle_->setAccessibleName(tr("Thinking"));
    thinkingToggle_->setCheckable(true);
    thinkingToggle_->setAutoRaise(true);
    thinkingToggle_->setArrowType(Qt::RightArrow);
    thinkingToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    thinkingToggle_->setFont(Style::callout());
    column->addWidget(thinkingToggle_, 0, Qt::AlignLeft);
    thinkingText_ = Style::label(QString(), Style::callout(), this);
    thinkingText_->setObjectName(QStringLiteral("thinkingText"));
    Style::secondary(thinkingText_);
    Style::selectable(thinkingText_);
    thinkingText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    thinkingText_->hide();
    column->addWidget(thinkingText_);
    // Closing leaves the old text in the hidden label. It may fall behind while the reply grows,
    // which is harmless because each opening sets the current reasoning again.
    connect(thinkingToggle_, &QToolButton::toggled, this, [this](bool open) {
        thinkingToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        // Filled only while open: a long reasoning costs nothing while collapsed.
        if (open)
            thinkingText_->setText(thinking_);
        Style::setShown(thinkingText_, open);
    });

    markdown_ = new MarkdownView(this);
    column->addWidget(markdown_);

    waiting_ = new QWidget(this);
    waiting_->setObjectName(QStringLiteral("waitingRow"));
    auto *wait = new QHBoxLayout(waiting_);
    wait->setContentsMargins(0, 0, 0, 0);
    wait->setSpacing(6);
    wait->addWidget(new Spinner(waiting_));
    waitingText_ = Style::label(QString(), Style::caption(), waiting_);
    waitingText_->setObjectName(QStringLiteral("waitingText"));
    waitingText_->setWordWrap(false);
    Style::secondary(waitingText_);
    wait->addWidget(waitingText_);
    wait->addStretch(1);
    column->addWidget(waiting_);

    footer_ = new QWidget(this);
    footer_->setObjectName(QStringLiteral("replyFooter"));
    auto *foot = new QHBoxLayout(footer_);
    foot->setContentsMargins(0, 0, 0, 0);
    foot->setSpacing(12);
    speed_ = Style::label(QString(), Style::caption(), footer_);
    speed_->setObjectName(QStringLiteral("speedText"));
    speed_->setWordWrap(false);
    Style::secondary(speed_);
    foot->addWidget(speed_);
    // Derived from the message's own mark: the reply was stopped before its end.
    stopped_ = Style::label(tr("Stopped"), Style::caption(), footer_);
    stopped_->setObjectName(QStringLiteral("stoppedText"));
    stopped_->setWordWrap(false);
    Style::secondary(stopped_);
    // Hidden at first, as the label already has its text; setMessage shows it if the message is
    // marked as stopped.
    stopped_->hide();
    foot->addWidget(stopped_);
    copyButton_ = captionButton(tr("Copy"), "copyReplyButton", footer_);
    connect(copyButton_, &QToolButton::clicked, this, &MessageView::copyAnswer);
    foot->addWidget(copyButton_);
    regenerateButton_ = captionButton(tr("Regenerate"), "regenerateButton", footer_);
    connect(regenerateButton_, &QToolButton::clicked, this, &MessageView::regenerateRequested);
    foot->addWidget(regenerateButton_);
    foot->addStretch(1);
    column->addWidget(footer_);

    // The stretch gives the column all the width except the fixed 40 kept free on the right.
    row->addLayout(column, 1);
    row->addSpacerItem(new QSpacerItem(40, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
}

void MessageView::setMessage(const ChatMessage &message, bool isLast, bool generating) {
    if (user_) {
        // Setting a label's text asks for a new layout, so an unchanged text is not set again.
        if (bubbleText_->text() != message.content)
            bubbleText_->setText(message.content);
        answer_ = message.content;
        Style::setShown(editButton_, isLast && !generating);
        // The rest works on reply widgets, which buildUser never creates, so a user's message has
        // to leave here.
        return;
    }
    // While a reply streams its answer grows at the end, and only the new part is added.
    QString thinking = message.thinking;
    // If the stored answer cannot simply be extended, the whole content is parsed again. The
    // reasoning found by that parse then replaces the message's own `thinking` field.
    if (!ChatMessage::growAnswer(answer_, message.content)) {
        ChatMessage::Parsed p = message.parsed();
        answer_ = std::move(p.answer);
        thinking = std::move(p.thinking);
    }
    // Compared before the move below, which overwrites the old reasoning.
    const bool thinkingGrew = thinking_ != thinking;
    thinking_ = std::move(thinking);
    Style::setShown(thinkingToggle_, !thinking_.isEmpty());
    if (thinkingGrew && thinkingToggle_->isChecked())
        thinkingText_->setText(thinking_);

    // Only the last message can be streaming; earlier replies keep their footer while a new one is
    // generated.
    const bool streaming = generating && isLast;
    // An empty answer is not passed on. The Markdown view is hidden instead, and the waiting row
    // takes its place while streaming.
    if (!answer_.isEmpty())
        markdown_->setText(answer_);
    Style::setShown(markdown_, !answer_.isEmpty());
    Style::setShown(waiting_, answer_.isEmpty() && streaming);
    // Asks whether the row would be visible if this widget were. Plain isVisible() would be false
    // while the message itself is not shown yet, as during construction, and the text would stay
    // empty.
    if (waiting_->isVisibleTo(this))
        waitingText_->setText(thinking_.isEmpty() ? tr("Waiting for the model…") : tr("Thinking…"));
    // Hiding the footer hides its labels and buttons too, so their own states can be set below
    // regardless of streaming.
    Style::setShown(footer_, !streaming);
    const QString speed = speedText(message.tokensPerSecond);
    speed_->setText(speed);
    Style::setShown(speed_, !speed.isEmpty());
    Style::setShown(stopped_, message.stopped);
    Style::setShown(regenerateButton_, isLast);
}

void MessageView::copyAnswer() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Copies the answer's Markdown source, without the reasoning.
    clipboard->setText(answer_);
    flashCopied(copyButton_);
}

void MessageView::flashCopied(QToolButton *button) {
    // One timer per button, made at the first copy: another copy starts the moment again.
    auto *timer = button->findChild<QTimer *>(QStringLiteral("copiedTimer"));
    if (!timer) {
        timer = new QTimer(button);
        timer->setObjectName(QStringLiteral("copiedTimer"));
        timer->setSingleShot(true);
        timer->setInterval(copiedMs);
        // Taken once, while the button still has its usual text. Reading it at every click would
        // pick up "Copied" on a second quick click and restore that for good.
        const QString text = button->text();
        connect(timer, &QTimer::timeout, button, [button, text] {
            button->setText(text);
            button->setAccessibleName(text);
        });
    }
    const QString copied = tr("Copied");
    button->setText(copied);
    button->setAccessibleName(copied);
    // Starting a running timer begins its full interval again, so the text returns copiedMs after
    // the last click. Timer and button go together, as the timer is the button's child.
    timer->start();
}
