#include "core/views/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

static void initIconResources() {
    // The resources live in a static library; nothing else would pull them in.
    Q_INIT_RESOURCE(resources);
}

namespace {

QString resourceName(Symbol s) {
    switch (s) {
    case Symbol::models:
        return QStringLiteral("models");
    case Symbol::chat:
        return QStringLiteral("chat");
    case Symbol::server:
        return QStringLiteral("server");
    case Symbol::warning:
        return QStringLiteral("warning");
    case Symbol::copy:
        return QStringLiteral("copy");
    case Symbol::cpu:
        return QStringLiteral("cpu");
    }
    return {};
}

// Paints one SVG with "currentColor" replaced by the palette colour of the icon's mode.
class TintedSvgEngine : public QIconEngine {
public:
    explicit TintedSvgEngine(QByteArray svg)
        : source(std::move(svg)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette pal = QGuiApplication::palette();
        QColor c = pal.color(QPalette::Active, QPalette::WindowText);
        if (mode == QIcon::Disabled)
            c = pal.color(QPalette::Disabled, QPalette::WindowText);
        else if (mode == QIcon::Selected)
            c = pal.color(QPalette::Active, QPalette::HighlightedText);
        QByteArray svg = source;
        svg.replace("currentColor", c.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        renderer.render(painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    QIconEngine *clone() const override { return new TintedSvgEngine(source); }
    QString key() const override { return QStringLiteral("VantrelTintedSvg"); }

private:
    QByteArray source;
};

} // namespace

namespace Icons {

QString themeName(Symbol s) {
    switch (s) {
    case Symbol::models:
        return QStringLiteral("package-x-generic");
    case Symbol::chat:
        return QStringLiteral("internet-group-chat");
    case Symbol::server:
        return QStringLiteral("network-server");
    case Symbol::warning:
        return QStringLiteral("dialog-warning");
    case Symbol::copy:
        return QStringLiteral("edit-copy");
    case Symbol::cpu:
        return QStringLiteral("computer");
    }
    return {};
}

QIcon fallback(Symbol s) {
    static const bool ready = (initIconResources(), true);
    Q_UNUSED(ready);
    QFile f(QStringLiteral(":/icons/%1.svg").arg(resourceName(s)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QIcon(new TintedSvgEngine(f.readAll()));
}

QIcon icon(Symbol s) {
    const QString name = themeName(s);
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return fallback(s);
}

} // namespace Icons
