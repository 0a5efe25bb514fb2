#pragma once
// The program's symbols: the icon theme's icon when the system has one, else our own small
// drawings, tinted with the palette's text colour at the moment they are painted.
#include <QIcon>

enum class Symbol {
    models,
    chat,
    server,
    warning,
    copy,
    cpu,
    star,
    help,
    trash,
    checkmark,
    step1,
    step2,
    step3,
    compose,
    sliders,
    share,
    send,
    stop,
    attach,
    document,
    close,
};

class QToolButton;
class QWidget;

namespace Icons {

QIcon icon(Symbol symbol);
// A flat icon-only tool button whose tooltip is also its accessible name.
QToolButton *toolButton(Symbol symbol, const QString &tip, const char *objectName, QWidget *parent);
// The freedesktop name tried first.
QString themeName(Symbol symbol);
// Our own drawing alone, ignoring the theme.
QIcon fallback(Symbol symbol);
// Our own drawing in one colour; a theme icon could not carry the colour's meaning.
QIcon tinted(Symbol symbol, const QColor &color);
// Our own drawing in the palette's accent (highlight) colour.
QIcon accent(Symbol symbol);

// The application's own icon (windows).
QIcon appIcon();
// The tray item's monochrome icon with a small mark for how the server stands, taken from
// the icon theme by name (…-running-symbolic and so on) so panels can recolour it; our own
// copy, in the palette's text colour, where the theme has none.
enum class TrayMark { none, running, stopped, failed };
QIcon trayIcon(TrayMark mark);
// The theme name trayIcon looks up.
QString trayIconName(TrayMark mark);

} // namespace Icons
