/*
 * Allows a URL by its scheme and shape: mail needs a path, web pages a host; the string form
 * parses strictly, then asks the URL form.
 */
#include "conversations/Links.h"

namespace Links {

bool isOpenable(const QUrl &url) {
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool isOpenable(const QString &href) {
    return isOpenable(QUrl(href, QUrl::StrictMode));
}

} // namespace Links
