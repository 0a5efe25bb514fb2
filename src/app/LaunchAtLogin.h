#pragma once
// Launch at login, the freedesktop way: an autostart entry in
// $XDG_CONFIG_HOME/autostart/<application id>.desktop that starts this very program. An
// entry an earlier version wrote as vantrel.desktop counts too and is replaced by the new one.
#include <QByteArray>
#include <QString>

#include <optional>

namespace LaunchAtLogin {

// The entry's file.
QString entryPath();
// Where earlier versions wrote it.
QString formerEntryPath();
// An entry under the former name becomes one under the current name, for this program;
// nothing happens without one. Absent on success, else the reason.
std::optional<QString> migrateFormerEntry();

// On exactly when the entry is a regular file that is not marked Hidden.
bool isEnabled();

// Writes the entry (atomically) or removes it. Absent on success, else the reason.
std::optional<QString> setEnabled(bool on);

// The entry's text for the given program (an absolute path).
QByteArray entryText(const QString &program);

// `program` quoted as the desktop entry rules want it in an Exec line.
QString execQuoted(const QString &program);

} // namespace LaunchAtLogin
