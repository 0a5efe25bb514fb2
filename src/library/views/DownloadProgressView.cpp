#include "library/views/DownloadProgressView.h"

#include "core/views/BusyIndicator.h"
#include "core/views/Confirmation.h"
#include "core/views/Style.h"
#include "engine/EngineManager.h"
#include "library/ModelRows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using Kind = DownloadItem::Phase::Kind;

DownloadProgressView::DownloadProgressView(DownloadQueue &queue, Qt::Alignment align,
                                           QWidget *parent)
    : QWidget(parent)
    , queue_(queue)
    , align_(align) {
    setObjectName(QStringLiteral("downloadProgress"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    waiting_ = text(Style::caption(), "progressWaiting");
    waiting_->setText(tr("Waiting in the queue…"));
    Style::secondary(waiting_);
    column->addWidget(waiting_);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setAccessibleName(tr("Download progress"));
    bar_->setRange(0, progressSteps);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    column->addWidget(bar_);
    detail_ = text(Style::caption(), "progressDetail");
    Style::secondary(detail_);
    column->addWidget(detail_);

    spinner_ = new BusyIndicator(this);
    spinner_->setObjectName(QStringLiteral("progressSpinner"));
    spinner_->setAccessibleName(tr("Starting"));
    spinner_->setFixedSize(64, 8);
    column->addWidget(spinner_, 0, align_);

    status_ = text(Style::caption2(), "progressStatus");
    status_->setWordWrap(false);
    // One line that never widens the column.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Style::secondary(status_);
    column->addWidget(status_);

    paused_ = text(Style::caption(), "progressPaused");
    Style::secondary(paused_);
    column->addWidget(paused_);

    failed_ = text(Style::caption(), "progressFailed");
    Style::tint(failed_, Style::red());
    // Selectable from its first error on: a selectable label keeps a text document of its
    // own, which every model row's download view would carry for nothing.
    failed_->setFocusPolicy(Qt::NoFocus); // until it has a text to select
    column->addWidget(failed_);

    // Where a download on this computer had its disk checked.
    note_ = text(Style::caption(), "progressNote");
    note_->setText(DownloadQueue::freeSpaceUnknownText());
    Style::secondary(note_);
    column->addWidget(note_);

    // Running: Pause keeps what has arrived; Cancel removes it, after asking. Waiting:
    // Cancel takes it off the list.
    auto *stopRow = new QHBoxLayout;
    stopRow->setSpacing(6);
    if (align_ & Qt::AlignRight)
        stopRow->addStretch(1);
    pause_ = Style::button(tr("Pause"), QStringLiteral("progressPause"), this);
    pause_->setToolTip(tr("Pause the download and keep what has arrived"));
    stopRow->addWidget(pause_);
    cancel_ = Style::button(tr("Cancel"), QStringLiteral("progressCancel"), this);
    stopRow->addWidget(cancel_);
    if (!(align_ & Qt::AlignRight))
        stopRow->addStretch(1);
    column->addLayout(stopRow);
    connect(pause_, &QPushButton::clicked, this, [this] {
        if (shown_ && shown_->phase.kind == Kind::running)
            queue_.cancel(shown_->pullName);
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!shown_)
            return;
        if (shown_->phase.kind == Kind::running)
            askDiscard(shown_->pullName);
        else
            queue_.cancel(shown_->pullName);
    });

    // Paused or failed: Resume, and the button that removes the download for good.
    again_ = new QWidget(this);
    auto *row = new QHBoxLayout(again_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    resume_ = Style::button(tr("Resume"), QStringLiteral("progressResume"), again_);
    resume_->setToolTip(tr("Continue where the download left off"));
    dismiss_ = Style::button(tr("Cancel"), QStringLiteral("progressDismiss"), again_);
    row->addWidget(resume_);
    row->addWidget(dismiss_);
    column->addWidget(again_, 0, align_);
    connect(resume_, &QPushButton::clicked, this, [this] {
        if (shown_)
            queue_.enqueue(shown_->pullName, shown_->knownSize);
    });
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        if (shown_)
            queue_.dismiss(shown_->pullName);
    });

    // Nothing shows before the first item, also when a layout shows the view itself.
    for (QWidget *part : {static_cast<QWidget *>(waiting_), static_cast<QWidget *>(bar_),
                          static_cast<QWidget *>(detail_), static_cast<QWidget *>(spinner_),
                          static_cast<QWidget *>(status_), static_cast<QWidget *>(paused_),
                          static_cast<QWidget *>(failed_), static_cast<QWidget *>(note_),
                          static_cast<QWidget *>(cancel_), static_cast<QWidget *>(pause_), again_})
        Style::setShown(part, false);

    redraw_.setSingleShot(true);
    redraw_.setInterval(redrawMs);
    connect(&redraw_, &QTimer::timeout, this, &DownloadProgressView::draw);
}

QLabel *DownloadProgressView::text(const QFont &font, const char *name) {
    auto *l = Style::label({}, font, this);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(align_);
    return l;
}

void DownloadProgressView::setItem(const DownloadItem &item) {
    pending_ = item;
    // Only figures of the same phase wait for the tick; a new phase, or the total becoming
    // known, changes which parts are shown and is drawn at once.
    const bool sameLook = shown_ && shown_->phase == item.phase &&
                          (shown_->total < 1) == (item.total < 1) && shown_->id == item.id;
    if (!sameLook) {
        redraw_.stop();
        draw();
    } else if (!redraw_.isActive() && !(*shown_ == item)) {
        redraw_.start();
    }
}

void DownloadProgressView::draw() {
    const DownloadItem &item = pending_;
    shown_ = item;
    const Kind kind = item.phase.kind;
    const bool running = kind == Kind::running;
    const bool known = item.total >= 1;
    const bool stopped = kind == Kind::cancelled || kind == Kind::failed;

    if (running) {
        if (known) {
            bar_->setValue(int(ModelRows::fraction(item).value_or(0) * progressSteps));
            detail_->setText(ModelRows::detailLine(item));
        }
        status_->setText(ModelRows::phaseText(item.status));
    }
    if (kind == Kind::cancelled)
        paused_->setText(ModelRows::pausedLine(item));
    // An empty error line takes no focus; one with a text can be selected from the keyboard.
    failed_->setText(kind == Kind::failed ? item.phase.message : QString());
    if (!failed_->text().isEmpty() &&
        !(failed_->textInteractionFlags() & Qt::TextSelectableByMouse))
        Style::selectable(failed_);
    failed_->setFocusPolicy(failed_->text().isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
    const bool removeOnly = ModelRows::onlyRemovable(item);
    if (running || kind == Kind::queued) {
        const QString does = running ? tr("Stop the download and remove what has arrived")
                                     : tr("Take this download off the list");
        cancel_->setToolTip(does);
        cancel_->setAccessibleName(does);
    }
    if (stopped) {
        // The button says what it does: a name the engine does not know is only removed; a
        // started download loses what has arrived.
        QString text = tr("Cancel");
        QString does = item.completed > 0 ? tr("Remove the partial download")
                                          : tr("Take this download off the list");
        if (removeOnly) {
            text = tr("Remove");
            does = tr("Remove this model name from the list");
        }
        if (dismiss_->text() != text)
            dismiss_->setText(text);
        dismiss_->setToolTip(does);
        dismiss_->setAccessibleName(does);
    }

    Style::setShown(waiting_, kind == Kind::queued);
    Style::setShown(bar_, running && known);
    Style::setShown(detail_, running && known);
    Style::setShown(spinner_, running && !known);
    Style::setShown(status_, running && !status_->text().isEmpty());
    Style::setShown(cancel_, kind == Kind::queued || running);
    Style::setShown(pause_, running);
    Style::setShown(paused_, kind == Kind::cancelled);
    Style::setShown(failed_, kind == Kind::failed);
    Style::setShown(note_, item.freeSpaceUnknown && (kind == Kind::queued || running));
    Style::setShown(resume_, stopped && !removeOnly);
    Style::setShown(again_, stopped);
}

QMessageBox *DownloadProgressView::discardConfirmation() const {
    return confirm_;
}

void DownloadProgressView::askDiscard(const QString &name) {
    if (confirm_)
        return;
    confirm_ = Confirmation::ask(
        this,
        {.objectName = QStringLiteral("discardConfirmation"),
         .question = tr("Cancel this download?"),
         .detail =
             tr("What has arrived of %1 will be removed. Pause keeps it for later.").arg(name),
         .action = tr("Remove Download"),
         .actionObjectName = QStringLiteral("confirmDiscard"),
         .keep = tr("Keep Downloading"),
         .keepObjectName = QStringLiteral("keepDownloading")},
        [this, name](bool remove) {
            // The download may have ended meanwhile; discard copes with every phase.
            if (remove)
                queue_.discard(name);
        });
}
