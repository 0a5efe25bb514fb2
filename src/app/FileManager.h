#pragma once
// Showing a folder in the desktop's file manager.
#include <QString>

#include <functional>

namespace FileManager {

// Asks the file manager (org.freedesktop.FileManager1 ShowItems on the session bus) to
// show `path` selected; when no file manager answers, opens `path` itself with the desktop's
// default handler. Returns at once.
void showItem(const QString &path);

// Tests replace what showItem does; an empty function restores the real one.
void setShowItemOverride(std::function<void(const QString &)> f);

} // namespace FileManager
