/*
 * Shows a path through a D-Bus call to the desktop's file manager, falling back to the default
 * handler when there is no bus or the call fails. A replacement function, when set, takes over
 * before either is tried.
 */
#include "app/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

namespace FileManager {

namespace {
std::function<void(const QString &)> & override() {
    static std::function<void(const QString &)> f;
    return f;
}

void openFolder(const QString &path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
} // namespace

void setShowItemOverride(std::function<void(const QString &)> f) {
    override() = std::move(f);
}

void showItem(const QString &path) {
    if (auto &f = override()) {
        f(path);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The reply is awaited without blocking, for at most 5000 ms; a timeout counts as an error and
    // opens the path instead. The lambda copies `path` because showItem() has returned by then.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path] {
        if (watcher->isError())
            openFolder(path);
        // The watcher has no parent, so it must dispose of itself, and deferred because its own
        // signal is still running.
        watcher->deleteLater();
    });
}

} // namespace FileManager
