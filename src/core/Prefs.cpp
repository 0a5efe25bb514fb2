#include "core/Prefs.h"

#include <QHash>
#include <QSettings>

namespace Prefs {

namespace {
QSettings &store() {
    static QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vantrel"),
                       QStringLiteral("Vantrel"));
    return s;
}
QHash<QString, QVariant> &defaults() {
    static QHash<QString, QVariant> d;
    return d;
}
} // namespace

QVariant value(const QString &key, const QVariant &fallback) {
    if (store().contains(key))
        return store().value(key);
    return defaults().value(key, fallback);
}

bool contains(const QString &key) {
    return store().contains(key);
}

void setValue(const QString &key, const QVariant &v) {
    store().setValue(key, v);
    store().sync();
}

void remove(const QString &key) {
    store().remove(key);
    store().sync();
}

void registerDefault(const QString &key, const QVariant &v) {
    defaults().insert(key, v);
}

bool boolValue(const QString &key, bool fallback) {
    return value(key, fallback).toBool();
}
int intValue(const QString &key, int fallback) {
    return value(key, fallback).toInt();
}
QString stringValue(const QString &key) {
    return value(key).toString();
}

void clearAllForTesting() {
    store().clear();
    store().sync();
    defaults().clear();
}

} // namespace Prefs
