#include "library/views/DownloadProgressView.h"

#include "core/views/Style.h"
#include "engine/EngineManager.h"
#include "library/ModelRows.h"

#include <QHBoxLayout>
#include <QLabel>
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
    waiting_->setText(QStringLiteral("Waiting in the queue…"));
    Style::secondary(waiting_);
    column->addWidget(waiting_);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setAccessibleName(QStringLiteral("Download progress"));
    bar_->setRange(0, progressSteps);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    column->addWidget(bar_);
    detail_ = text(Style::caption(), "progressDetail");
    Style::secondary(detail_);
    column->addWidget(detail_);

    spinner_ = new QProgressBar(this);
    spinner_->setObjectName(QStringLiteral("progressSpinner"));
    spinner_->setAccessibleName(QStringLiteral("Starting"));
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(64, 8);
    column->addWidget(spinner_, 0, align_);

    status_ = text(Style::caption2(), "progressStatus");
    status_->setWordWrap(false);
    // One line that never widens the column; a long engine status is cut at the edge.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Style::secondary(status_);
    column->addWidget(status_);

    paused_ = text(Style::caption(), "progressPaused");
    paused_->setText(QStringLiteral("Download paused"));
    Style::secondary(paused_);
    column->addWidget(paused_);

    failed_ = text(Style::caption(), "progressFailed");
    Style::tint(failed_, Style::red());
    Style::selectable(failed_);
    column->addWidget(failed_);

    cancel_ = Style::button(QStringLiteral("Cancel"), QStringLiteral("progressCancel"), this);
    column->addWidget(cancel_, 0, align_);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (shown_)
            queue_.cancel(shown_->pullName);
    });

    again_ = new QWidget(this);
    auto *row = new QHBoxLayout(again_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *resume = Style::button(QStringLiteral("Resume"), QStringLiteral("progressResume"), this);
    auto *dismiss =
        Style::button(QStringLiteral("Dismiss"), QStringLiteral("progressDismiss"), this);
    resume->setParent(again_);
    dismiss->setParent(again_);
    row->addWidget(resume);
    row->addWidget(dismiss);
    column->addWidget(again_, 0, align_);
    connect(resume, &QPushButton::clicked, this, [this] {
        if (shown_)
            queue_.enqueue(shown_->pullName, shown_->knownSize);
    });
    connect(dismiss, &QPushButton::clicked, this, [this] {
        if (shown_)
            queue_.dismiss(shown_->pullName);
    });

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

    Style::setShown(waiting_, kind == Kind::queued);
    Style::setShown(bar_, running && known);
    Style::setShown(detail_, running && known);
    Style::setShown(spinner_, running && !known);
    Style::setShown(status_, running);
    Style::setShown(cancel_, kind == Kind::queued || running);
    Style::setShown(paused_, kind == Kind::cancelled);
    Style::setShown(failed_, kind == Kind::failed);
    Style::setShown(again_, kind == Kind::cancelled || kind == Kind::failed);

    if (running) {
        if (known) {
            bar_->setValue(int(ModelRows::fraction(item).value_or(0) * progressSteps));
            detail_->setText(ModelRows::detailLine(item));
        }
        status_->setText(item.status);
    }
    if (kind == Kind::failed)
        failed_->setText(item.phase.message);
}
