#pragma once
// Per-model generation settings and their stored form: one compact JSON object whose member
// names are model names, each holding the five settings.
#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

struct ModelSettings {
    QString systemPrompt;
    double temperature = 0.8;
    double topP = 0.9;
    qint64 numCtx = 4096;
    // Minutes the engine keeps the model loaded after a reply; 0 unloads at once, -1 keeps it
    // until the server stops.
    qint64 keepAliveMinutes = 5;

    bool operator==(const ModelSettings &) const = default;

    // The engine's keep_alive value: "5m" for 5, the integer itself for 0 and -1.
    QJsonValue keepAliveValue() const { return encodeKeepAlive(keepAliveMinutes); }
    static QJsonValue encodeKeepAlive(qint64 minutes);
};

// Keyed by the model name exactly as the conversation holds it (no normalisation).
using ModelSettingsMap = QMap<QString, ModelSettings>;

namespace ModelSettingsCodec {

// Compact UTF-8 JSON; none when a number cannot be written (not finite).
std::optional<QByteArray> encode(const ModelSettingsMap &map);

// All or nothing: any entry missing one of the five members, or holding one of the wrong
// type, makes the whole map unreadable. Extra members are ignored.
std::optional<ModelSettingsMap> decode(QByteArrayView bytes);

} // namespace ModelSettingsCodec
