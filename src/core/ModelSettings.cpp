/*
 * Converts the per-model settings to JSON and back. encode() writes an object for each model, and
 * decode() passes each member of the root to entryOf(), which checks the fields with numberOf()
 * and integerOf(). Both directions give the whole map or nothing, so a caller never gets part of
 * one.
 */
#include "core/ModelSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <cmath>

namespace {

const QString kSystemPrompt = QStringLiteral("systemPrompt");
const QString kTemperature = QStringLiteral("temperature");
const QString kTopP = QStringLiteral("topP");
const QString kNumCtx = QStringLiteral("numCtx");
const QString kKeepAlive = QStringLiteral("keepAliveMinutes");

// A missing member arrives as an undefined value, which is not a double, so it ends as none here
// as well.
std::optional<double> numberOf(const QJsonValue &v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

// A JSON number without a fraction that fits a signed 64-bit integer.
std::optional<qint64> integerOf(const QJsonValue &v) {
    if (!v.isDouble())
        return std::nullopt;
    // A number held as an integer is taken as it is; going through a double could round values
    // beyond 2^53.
    const QVariant var = v.toVariant();
    if (var.typeId() == QMetaType::LongLong || var.typeId() == QMetaType::Int)
        return var.toLongLong();
    // A number held as a double still passes when it is whole: 4096.0 gives 4096, 4096.5 gives
    // none.
    const double d = v.toDouble();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}

std::optional<ModelSettings> entryOf(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue prompt = o.value(kSystemPrompt);
    const auto temperature = numberOf(o.value(kTemperature));
    const auto topP = numberOf(o.value(kTopP));
    const auto numCtx = integerOf(o.value(kNumCtx));
    const auto keepAlive = integerOf(o.value(kKeepAlive));
    // Only types are checked, not ranges: an empty prompt or a negative numCtx is accepted.
    if (!prompt.isString() || !temperature || !topP || !numCtx || !keepAlive)
        return std::nullopt;
    return ModelSettings{prompt.toString(), *temperature, *topP, *numCtx, *keepAlive};
}

} // namespace

QJsonValue ModelSettings::encodeKeepAlive(qint64 minutes) {
    // Only 1 and above get the minute suffix; 0 and negative values stay plain numbers.
    if (minutes >= 1)
        return QString::number(minutes) + QLatin1Char('m');
    return QJsonValue(minutes);
}

namespace ModelSettingsCodec {

std::optional<QByteArray> encode(const ModelSettingsMap &map) {
    QJsonObject root;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const ModelSettings &s = it.value();
        // JSON has no form for these; Qt would quietly write null and the map would not
        // read back.
        if (!std::isfinite(s.temperature) || !std::isfinite(s.topP))
            return std::nullopt;
        root.insert(it.key(), QJsonObject{{kSystemPrompt, s.systemPrompt},
                                          {kTemperature, s.temperature},
                                          {kTopP, s.topP},
                                          {kNumCtx, s.numCtx},
                                          {kKeepAlive, s.keepAliveMinutes}});
    }
    // An empty map becomes {}, which decode() reads back as an empty map.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<ModelSettingsMap> decode(QByteArrayView bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    // Empty input is a parse error, and an array at the root is refused, so both give none rather
    // than an empty map.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    ModelSettingsMap map;
    for (auto it = root.begin(); it != root.end(); ++it) {
        std::optional<ModelSettings> entry = entryOf(it.value());
        if (!entry)
            return std::nullopt;
        map.insert(it.key(), std::move(*entry));
    }
    return map;
}

} // namespace ModelSettingsCodec
