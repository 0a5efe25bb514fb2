#pragma once
// The per-user preference store: $XDG_CONFIG_HOME/Vantrel/Vantrel.conf (QSettings,
// organization and application both "Vantrel"). Registered defaults answer reads while no
// value is stored and are never written.
#include <QString>
#include <QVariant>

namespace Prefs {

QVariant value(const QString &key, const QVariant &fallback = {});
bool contains(const QString &key);
void setValue(const QString &key, const QVariant &value);
void remove(const QString &key);
void registerDefault(const QString &key, const QVariant &value);

bool boolValue(const QString &key, bool fallback = false);
int intValue(const QString &key, int fallback = 0);
QString stringValue(const QString &key);

// Removes every stored key and registered default (tests only).
void clearAllForTesting();

} // namespace Prefs
