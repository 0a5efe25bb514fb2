#pragma once
// Pure readers of GitHub's release record and of the checksum list published beside the
// archives; callable without a socket.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace ReleaseInfo {

struct Asset {
    QString name;
    QUrl url;
    qint64 size = 0; // 0 when the release does not give it
    bool operator==(const Asset &) const = default;
};

// "amd64" for x86_64, "arm64" for aarch64/arm64, otherwise the architecture name itself.
QString linuxArch(const QString &cpuArchitecture);

// The Linux archives for this kind of machine, newest packaging first:
// "ollama-linux-<arch>.tar.zst", then "ollama-linux-<arch>.tgz".
QStringList linuxArchives(const QString &cpuArchitecture);

// The first element of `assets` named `name` whose `browser_download_url` is an absolute
// http(s) address. A body that is not a JSON object, or has no usable `assets`, has none.
std::optional<Asset> findAsset(const QByteArray &releaseBody, const QString &name);

// The first asset found trying the names in order.
std::optional<Asset> findFirstAsset(const QByteArray &releaseBody, const QStringList &names);

// The lower-case SHA-256 that a "sha256sum" list gives for `fileName` (lines of
// "<hex>  [*][./]name"); nothing when the file is not listed.
std::optional<QByteArray> checksumFor(const QByteArray &sumList, const QString &fileName);

} // namespace ReleaseInfo
