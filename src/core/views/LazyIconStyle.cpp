/*
 * Puts off loading three standard icons until something draws or measures them. standardIcon()
 * answers for these with a LazyIconEngine that holds just the base style and the icon's id, and
 * passes the rest to QProxyStyle. The engine's first paint, pixmap or size query fetches the real
 * icon, and later ones reuse it.
 */
#include "core/views/LazyIconStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>

#include <optional>

namespace {

// Asks the style for the icon the first time anything needs more than its existence.
class LazyIconEngine : public QIconEngine {
public:
    LazyIconEngine(QPointer<const QStyle> style, QStyle::StandardPixmap which)
        : style_(std::move(style))
        , which_(which) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // An icon already loaded is not handed on; the clone asks the style again at its own first
    // use.
    QIconEngine *clone() const override { return new LazyIconEngine(style_, which_); }
    QString key() const override { return QStringLiteral("VantrelLazyIcon"); }

private:
    // An unset icon_ means "not asked yet". If the style is gone by then, an empty icon is stored
    // and kept.
    const QIcon &icon() {
        if (!icon_)
            icon_ = style_ ? style_->standardIcon(which_) : QIcon();
        return *icon_;
    }

    QPointer<const QStyle> style_;
    QStyle::StandardPixmap which_;
    std::optional<QIcon> icon_;
};

} // namespace

LazyIconStyle::LazyIconStyle(const QString &key)
    : QProxyStyle(key) {}

QIcon LazyIconStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                  const QWidget *widget) const {
    // The engine gets the base style, because asking this one would only return another lazy icon.
    switch (icon) {
    case SP_ToolBarHorizontalExtensionButton:
    case SP_ToolBarVerticalExtensionButton:
    case SP_LineEditClearButton:
        // Neither the option nor the widget outlives this call; these icons need neither.
        return QIcon(new LazyIconEngine(QPointer<const QStyle>(baseStyle()), icon));
    default:
        break;
    }
    return QProxyStyle::standardIcon(icon, option, widget);
}
