#pragma once
// The program's symbols: the icon theme's icon when the system has one, else our own small
// drawings, tinted with the palette's text colour at the moment they are painted.
#include <QIcon>

enum class Symbol { models, chat, server, warning, copy, cpu };

namespace Icons {

QIcon icon(Symbol symbol);
// The freedesktop name tried first.
QString themeName(Symbol symbol);
// Our own drawing alone, ignoring the theme.
QIcon fallback(Symbol symbol);

} // namespace Icons
