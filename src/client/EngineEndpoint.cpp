/*
 * Builds endpoint values and derives URLs, headers and listen addresses from their parts. The two
 * factories settle host, port and, for a remote server, scheme and base path. The credential
 * methods return changed copies, so an endpoint already handed out stays as it was. hostPort()
 * feeds baseURL(), which url() extends with the base path and the request path.
 */
#include "client/EngineEndpoint.h"

#include <QHostAddress>

namespace {

int defaultPortFor(const QString &scheme) {
    return scheme == QLatin1String("https") ? 443 : 80;
}

// A literal IPv6 address is written in brackets wherever a port follows it.
QString hostForURL(const QString &host) {
    // QUrl::host() gives an IPv6 address without brackets, so they are put back here: "::1" with
    // port 8080 becomes "[::1]:8080".
    return host.contains(u':') ? u'[' + host + u']' : host;
}

} // namespace

QString EngineEndpoint::loopbackHost() {
    return QStringLiteral("127.0.0.1");
}

EngineEndpoint EngineEndpoint::local(int port) {
    EngineEndpoint e;
    e.kind_ = Kind::ownChild;
    e.host_ = loopbackHost();
    e.port_ = port;
    return e;
}

EngineEndpoint EngineEndpoint::remote(const QUrl &base, Api api) {
    EngineEndpoint e;
    e.kind_ = Kind::remote;
    e.api_ = api;
    if (api == Api::openAI) {
        // Trailing slashes go so that url() joins with exactly one: "/api/v1/" becomes "/api/v1",
        // while "/" becomes empty and so "/v1".
        QString path = base.path();
        while (path.endsWith(u'/'))
            path.chop(1);
        e.basePath_ = path.isEmpty() ? QStringLiteral("/v1") : path;
    }
    e.scheme_ = base.scheme().isEmpty() ? QStringLiteral("http") : base.scheme().toLower();
    e.host_ = base.host();
    e.port_ = base.port(defaultPortFor(e.scheme_));
    return e;
}

EngineEndpoint EngineEndpoint::withBearerToken(const QString &token) const {
    EngineEndpoint e = *this;
    e.bearerToken_ = token.toUtf8();
    e.extraHeader_ = {};
    return e;
}

EngineEndpoint EngineEndpoint::withHeader(const QByteArray &name, const QByteArray &value) const {
    EngineEndpoint e = *this;
    e.bearerToken_.clear();
    e.extraHeader_ = {name, value};
    return e;
}

QString EngineEndpoint::baseURL() const {
    return scheme_ + QStringLiteral("://") + hostPort();
}

QUrl EngineEndpoint::url(const QString &path) const {
    if (path.isEmpty() || path.startsWith(u'/'))
        return QUrl(baseURL() + basePath_ + path);
    return QUrl(baseURL() + basePath_ + u'/' + path);
}

bool EngineEndpoint::isLoopbackHost(QString host) {
    // QHostAddress does not parse the bracketed form, so "[::1]" is reduced to "::1" first.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool EngineEndpoint::isThisComputer() const {
    return isLoopbackHost(host_);
}

QList<EngineEndpoint::Header> EngineEndpoint::headers() const {
    if (!bearerToken_.isEmpty())
        return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + bearerToken_}};
    if (!extraHeader_.first.isEmpty())
        return {extraHeader_};
    return {};
}

QString EngineEndpoint::hostPort() const {
    return hostForURL(host_) + u':' + QString::number(port_);
}

QString EngineEndpoint::listenAddress(bool onNetwork) const {
    if (!onNetwork)
        return hostPort();
    return QStringLiteral("0.0.0.0:") + QString::number(port_);
}
