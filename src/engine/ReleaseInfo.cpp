/*
 * Picks a machine's download out of a release's JSON and its expected hash out of a checksum list.
 * linuxArchives() gives names in order of preference, findFirstAsset() tries such a list through
 * findAsset(), and checksumFor() looks up one file name. The functions share no state, and the
 * lookups answer unusable input with an empty optional rather than an error.
 */
#include "engine/ReleaseInfo.h"

#include "client/OllamaClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace ReleaseInfo {

namespace {

// An empty view passes, so the caller has to check the length first, as checksumFor() does.
bool isHex(QByteArrayView s) {
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

QString linuxArch(const QString &cpu) {
    if (cpu == QLatin1String("x86_64"))
        return QStringLiteral("amd64");
    if (cpu == QLatin1String("arm64") || cpu == QLatin1String("aarch64"))
        return QStringLiteral("arm64");
    return cpu;
}

QStringList linuxArchives(const QString &cpu) {
    const QString stem = QStringLiteral("ollama-linux-") + linuxArch(cpu);
    return {stem + QStringLiteral(".tar.zst"), stem + QStringLiteral(".tgz")};
}

std::optional<Asset> findAsset(const QByteArray &releaseBody, const QString &name) {
    const QJsonDocument doc = QJsonDocument::fromJson(releaseBody);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue assets = doc.object().value(QLatin1String("assets"));
    if (!assets.isArray())
        return std::nullopt;
    // An unfit element is skipped rather than ending the search, so a later one with the same name
    // can still match.
    for (const QJsonValue &element : assets.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject o = element.toObject();
        const QJsonValue n = o.value(QLatin1String("name"));
        const QJsonValue u = o.value(QLatin1String("browser_download_url"));
        if (!n.isString() || n.toString() != name || !u.isString())
            continue;
        const QUrl url(u.toString(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            continue;
        return Asset{name, url, Wire::integerPart(o.value(QLatin1String("size")))};
    }
    return std::nullopt;
}

// The order of `names` decides, not the order in the release: a .tar.zst listed after a .tgz still
// wins when it is named first.
std::optional<Asset> findFirstAsset(const QByteArray &releaseBody, const QStringList &names) {
    for (const QString &name : names) {
        if (auto a = findAsset(releaseBody, name))
            return a;
    }
    return std::nullopt;
}

std::optional<QByteArray> checksumFor(const QByteArray &sumList, const QString &fileName) {
    const QByteArray wanted = fileName.toUtf8();
    for (const QByteArray &rawLine : sumList.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const qsizetype gap = line.indexOf(' ');
        // A SHA-256 is 64 hex digits, so the first space must be at index 64. Without a space
        // indexOf() gives -1, which drops blank lines here too.
        if (gap != 64)
            continue;
        const QByteArray hex = line.left(64);
        if (!isHex(hex))
            continue;
        QByteArray name = line.mid(gap).trimmed();
        // The star goes before the "./", so "*./a.tgz" is compared as "a.tgz".
        if (name.startsWith('*'))
            name.remove(0, 1);
        if (name.startsWith("./"))
            name.remove(0, 2);
        if (name == wanted)
            return hex.toLower();
    }
    return std::nullopt;
}

} // namespace ReleaseInfo
