/*
 * Turns a Symbol or a TrayMark into a QIcon, taken from the desktop's icon theme or drawn from an
 * SVG in the program's resources. On the built-in path a name selects the resource, its bytes are
 * read once per call, and a TintedSvgEngine keeps them and renders them when the icon is painted.
 * The engine asks the application palette for its colour at that moment, so icons already handed
 * out follow a theme change. Rendered pixmaps live in Qt's global QPixmapCache and are shared
 * between engines with the same source. The resources must be registered before any of them is
 * opened, so each function that opens one does that first.
 */
#include "core/views/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QToolButton>

#include <optional>

// Has to stay outside every namespace: Q_INIT_RESOURCE declares the generated init function where
// it is used, and inside a namespace the linker would look for the wrong name.
static void initIconResources() {
    // The resources live in a static library; nothing else would pull them in.
    Q_INIT_RESOURCE(resources);
}

namespace {

// The base name of the SVG under :/icons/, so each string must match a resource file. The switch
// has no default, which lets the compiler warn when a new Symbol is not handled here.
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
    case Symbol::star:
        return QStringLiteral("star");
    case Symbol::help:
        return QStringLiteral("help");
    case Symbol::trash:
        return QStringLiteral("trash");
    case Symbol::checkmark:
        return QStringLiteral("checkmark");
    case Symbol::step1:
        return QStringLiteral("step1");
    case Symbol::step2:
        return QStringLiteral("step2");
    case Symbol::step3:
        return QStringLiteral("step3");
    case Symbol::compose:
        return QStringLiteral("compose");
    case Symbol::sliders:
        return QStringLiteral("sliders");
    case Symbol::share:
        return QStringLiteral("share");
    case Symbol::send:
        return QStringLiteral("send");
    case Symbol::stop:
        return QStringLiteral("stop");
    case Symbol::attach:
        return QStringLiteral("attach");
    case Symbol::document:
        return QStringLiteral("document");
    case Symbol::close:
        return QStringLiteral("close");
    }
    return {};
}

// Paints one SVG with "currentColor" replaced by the palette colour of the icon's mode.
// Each size and colour is drawn once and kept in the pixmap cache: rows of a list share it,
// and a repaint does not parse the SVG again.
class TintedSvgEngine : public QIconEngine {
public:
    // `fixed` wins over `role` when it is given. With neither, the icon takes the window text
    // colour.
    explicit TintedSvgEngine(QByteArray svg, std::optional<QColor> fixed = std::nullopt,
                             QPalette::ColorRole role = QPalette::WindowText)
        : source_(std::move(svg))
        , sourceHash_(qHash(source_))
        , fixed_(fixed)
        , role_(role) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
        // The pixmap is made for the device's real pixels: an 18x18 rect on a screen of ratio 2
        // gets a 36x36 pixmap, which is then drawn into the same 18x18 rect without blur.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, drawn(rect.size(), mode, ratio));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override {
        return drawn(size, mode, 1.0);
    }

    // The clone hashes the same bytes to the same value, so it finds the pixmaps the first engine
    // has already cached.
    QIconEngine *clone() const override { return new TintedSvgEngine(source_, fixed_, role_); }
    QString key() const override { return QStringLiteral("VantrelTintedSvg"); }

private:
    // The order of the tests matters. Disabled comes first, so even a fixed colour greys out. A
    // selected icon switches to the highlighted text colour unless its colour is fixed; an accent
    // icon needs that, since it would vanish on a selection painted in the same highlight.
    QColor colorFor(QIcon::Mode mode) const {
        const QPalette pal = QGuiApplication::palette();
        if (mode == QIcon::Disabled)
            return pal.color(QPalette::Disabled, QPalette::WindowText);
        if (mode == QIcon::Selected && !fixed_)
            return pal.color(QPalette::Active, QPalette::HighlightedText);
        return fixed_ ? *fixed_ : pal.color(QPalette::Active, role_);
    }

    QPixmap drawn(const QSize &size, QIcon::Mode mode, qreal ratio) const {
        const QColor color = colorFor(mode);
        // An 18x18 icon at ratio 1.5 becomes 27x27 pixels. An empty size ends here with a null
        // pixmap, before a painter is opened on it.
        const QSize pixels = (QSizeF(size) * ratio).toSize();
        if (pixels.isEmpty())
            return {};
        // The key holds everything the result depends on. The ratio is part of it although the
        // pixel size is too, because it is stored in the pixmap: 36 pixels at ratio 2 and 36
        // pixels at ratio 1 have different logical sizes.
        const QString cacheKey = QStringLiteral("vantrel-svg-%1-%2-%3x%4@%5")
                                     .arg(sourceHash_)
                                     .arg(color.rgba())
                                     .arg(pixels.width())
                                     .arg(pixels.height())
                                     .arg(ratio);
        QPixmap pm;
        if (QPixmapCache::find(cacheKey, &pm))
            return pm;
        // Works on a copy, since source_ must keep its placeholder for the next colour.
        QByteArray svg = source_;
        svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
        pm = QPixmap(pixels);
        // A new QPixmap has undefined contents, so it is cleared before the drawing goes on top.
        pm.fill(Qt::transparent);
        {
            // The block ends the painter before the pixmap is changed and cached.
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            QSvgRenderer renderer(svg);
            renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        }
        // Set only after drawing. Set earlier, the painter would scale its coordinates by the
        // ratio, and the render rect, already in device pixels, would reach past the pixmap.
        pm.setDevicePixelRatio(ratio);
        QPixmapCache::insert(cacheKey, pm);
        return pm;
    }

    // Must stay declared before sourceHash_: members are initialised in this order, and the hash
    // is taken from source_ after the constructor's argument has been moved into it.
    QByteArray source_;
    size_t sourceHash_;
    std::optional<QColor> fixed_;
    QPalette::ColorRole role_;
};

// The raw SVG bytes, or an empty array when the resource cannot be opened. The callers turn an
// empty array into a null QIcon.
QByteArray drawing(Symbol s) {
    static const bool ready = (initIconResources(), true);
    Q_UNUSED(ready);
    QFile f(QStringLiteral(":/icons/%1.svg").arg(resourceName(s)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

namespace Icons {

// An empty name tells icon() to skip the theme and use the built-in drawing.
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
    case Symbol::star:
        return QStringLiteral("starred");
    case Symbol::help:
        return QStringLiteral("dialog-question");
    case Symbol::trash:
        return QStringLiteral("user-trash");
    case Symbol::checkmark:
        return QStringLiteral("emblem-ok");
    case Symbol::step1:
    case Symbol::step2:
    case Symbol::step3:
        return {}; // no freedesktop name: always our drawing
    case Symbol::compose:
        return QStringLiteral("document-new");
    case Symbol::sliders:
        return QStringLiteral("configure");
    case Symbol::share:
        return QStringLiteral("document-save-as");
    case Symbol::send:
        return QStringLiteral("mail-send");
    case Symbol::stop:
        return QStringLiteral("process-stop");
    case Symbol::attach:
        return QStringLiteral("mail-attachment");
    case Symbol::document:
        return QStringLiteral("text-x-generic");
    case Symbol::close:
        return QStringLiteral("window-close");
    }
    return {};
}

QIcon fallback(Symbol s) {
    QByteArray svg = drawing(s);
    if (svg.isEmpty())
        return {};
    return QIcon(new TintedSvgEngine(std::move(svg)));
}

// The colour holds in the normal, active and selected modes; only a disabled icon loses it.
QIcon tinted(Symbol s, const QColor &color) {
    QByteArray svg = drawing(s);
    if (svg.isEmpty())
        return {};
    return QIcon(new TintedSvgEngine(std::move(svg), color));
}

// Passes a palette role and not a colour, so the accent is looked up again at each paint.
QIcon accent(Symbol s) {
    QByteArray svg = drawing(s);
    if (svg.isEmpty())
        return {};
    return QIcon(new TintedSvgEngine(std::move(svg), std::nullopt, QPalette::Highlight));
}

// The choice between theme and drawing is made at the call. A theme icon comes back as it is,
// without our tint.
QIcon icon(Symbol s) {
    const QString name = themeName(s);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return fallback(s);
}

QIcon appIcon() {
    static const bool ready = (initIconResources(), true);
    Q_UNUSED(ready);
    // The installed icon when the desktop knows it, else the same drawing built in.
    // Drawn by our own engine: a QIcon made from the file name would load the SVG icon
    // plugin for it at start-up.
    QFile file(QStringLiteral(":/app/io.github.vantrel.Vantrel.svg"));
    QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return QIcon::fromTheme(QStringLiteral(VANTREL_APP_ID),
                            QIcon(new TintedSvgEngine(std::move(svg))));
}

// VANTREL_APP_ID has to be a string literal, as it is joined to the suffix at compile time.
// TrayMark::none gets the plain "-symbolic" name.
QString trayIconName(TrayMark mark) {
    switch (mark) {
    case TrayMark::running:
        return QStringLiteral(VANTREL_APP_ID "-running-symbolic");
    case TrayMark::stopped:
        return QStringLiteral(VANTREL_APP_ID "-stopped-symbolic");
    case TrayMark::failed:
        return QStringLiteral(VANTREL_APP_ID "-failed-symbolic");
    case TrayMark::none:
        break;
    }
    return QStringLiteral(VANTREL_APP_ID "-symbolic");
}

QIcon trayIcon(TrayMark mark) {
    static const bool ready = (initIconResources(), true);
    Q_UNUSED(ready);
    const QString name = trayIconName(mark);
    // The built-in copies are stored under the theme names, so a change to trayIconName() needs
    // the resource files renamed with it.
    QFile file(QStringLiteral(":/app/") + name + QStringLiteral(".svg"));
    QByteArray svg = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The symbolic convention's ink colour becomes ours to tint.
    svg.replace("#2e3436", "currentColor");
    return QIcon::fromTheme(name, QIcon(new TintedSvgEngine(std::move(svg))));
}

// The parent owns the button. The caller still has to connect its signals.
QToolButton *toolButton(Symbol symbol, const QString &tip, const char *objectName,
                        QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setIcon(icon(symbol));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setIconSize(QSize(18, 18));
    return b;
}

} // namespace Icons
