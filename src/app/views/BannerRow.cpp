/*
 * Mirrors the banner held in AppState. The buttons change AppState and not the row itself, and
 * refresh() brings text, action button and visibility in line whenever bannerChanged arrives.
 */
#include "app/views/BannerRow.h"

#include "app/AppState.h"
#include "core/views/Icons.h"
#include "core/views/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

BannerRow::BannerRow(AppState &app, QWidget *parent)
    : QWidget(parent)
    , app_(app) {
    setObjectName(QStringLiteral("banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);

    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("bannerIcon"));
    icon_->setPixmap(Icons::icon(Symbol::warning).pixmap(16, 16));
    icon_->setAlignment(Qt::AlignTop);
    row->addWidget(icon_, 0, Qt::AlignTop);

    text_ = Style::label({}, Style::callout(), this);
    text_->setObjectName(QStringLiteral("bannerText"));
    Style::selectable(text_);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretch factor of 1 gives the text the spare width, which keeps the buttons at the far
    // edge.
    row->addWidget(text_, 1);

    start_ = Style::button(tr("Start server"), QStringLiteral("bannerRowStartServer"), this);
    start_->setCursor(Qt::PointingHandCursor);
    row->addWidget(start_, 0, Qt::AlignTop);
    connect(start_, &QPushButton::clicked, this, [this] { this->app_.setServer(true); });

    dismiss_ = new QPushButton(tr("Dismiss"), this);
    dismiss_->setObjectName(QStringLiteral("dismissBanner"));
    dismiss_->setAccessibleName(dismiss_->text());
    dismiss_->setFlat(true);
    dismiss_->setCursor(Qt::PointingHandCursor);
    row->addWidget(dismiss_, 0, Qt::AlignTop);
    // Clears the banner in the state; hiding the row is left to refresh().
    connect(dismiss_, &QPushButton::clicked, this, [this] { this->app_.setBanner(std::nullopt); });

    connect(&app, &AppState::bannerChanged, this, &BannerRow::refresh);
    // Sets the initial state, since a banner may already be present, or absent, before any signal
    // arrives.
    refresh();
}

void BannerRow::refresh() {
    const auto banner = app_.banner();
    // Without a banner the text is emptied too, so no old notice remains in the hidden row.
    text_->setText(banner.value_or(QString()));
    Style::setShown(start_, app_.bannerAction() == AppState::BannerAction::startServer);
    Style::setShown(this, banner.has_value());
}

void BannerRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QColor c = Style::orange();
    // An opacity of 15 % keeps the orange a tint behind the text.
    c.setAlphaF(0.15f);
    p.fillRect(rect(), c);
}
