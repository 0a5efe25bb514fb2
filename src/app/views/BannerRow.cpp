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
    , app(app) {
    setObjectName(QStringLiteral("banner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);

    icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("bannerIcon"));
    icon->setPixmap(Icons::icon(Symbol::warning).pixmap(16, 16));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);

    text = Style::label({}, Style::callout(), this);
    text->setObjectName(QStringLiteral("bannerText"));
    Style::selectable(text);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(text, 1);

    dismiss = new QPushButton(QStringLiteral("Dismiss"), this);
    dismiss->setObjectName(QStringLiteral("dismissBanner"));
    dismiss->setAccessibleName(dismiss->text());
    dismiss->setFlat(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    connect(dismiss, &QPushButton::clicked, this, [this] { this->app.setBanner(std::nullopt); });

    connect(&app, &AppState::bannerChanged, this, &BannerRow::refresh);
    refresh();
}

void BannerRow::refresh() {
    const auto banner = app.banner();
    text->setText(banner.value_or(QString()));
    Style::setShown(this, banner.has_value());
}

void BannerRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QColor c = Style::orange();
    c.setAlphaF(0.15f);
    p.fillRect(rect(), c);
}
