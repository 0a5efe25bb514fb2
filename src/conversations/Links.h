#pragma once
// Which link addresses in a reply may be opened: model output is outside input, so only
// web pages and mail addresses; every other scheme stays text.
#include <QUrl>

namespace Links {

bool isOpenable(const QUrl &url);
bool isOpenable(const QString &href);

} // namespace Links
