#pragma once
// Where the engine is and how to reach it: its base URL, optional credentials, and whether
// it is our own child on this computer or a server someone else runs. The one place that
// knows the loopback and all-interfaces addresses; every URL, request header, OLLAMA_HOST
// value and address shown to the user is made here.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <utility>

class EngineEndpoint {
public:
    enum class Kind {
        ownChild, // the engine we start on this computer, on a private port
        remote,   // a server someone else runs, reached over the network
    };

    // Which API the server speaks: Ollama's own, or the OpenAI-compatible one (vLLM,
    // llama.cpp's server, LiteLLM), whose paths follow a base path such as "/v1".
    enum class Api { ollama, openAI };

    // One request header: name and value.
    using Header = std::pair<QByteArray, QByteArray>;

    // Our own child on the loopback address at `port`.
    static EngineEndpoint local(int port);
    // A server at `base` (scheme, host and port). Without a port the scheme's default is
    // used. For Ollama a path or trailing slash is dropped; for the OpenAI-compatible API
    // the path is the base every request path follows ("/v1" when none is given).
    static EngineEndpoint remote(const QUrl &base, Api api = Api::ollama);

    // The address every engine of ours listens on when it is not shared.
    static QString loopbackHost();

    // Credentials: a bearer token or one extra header; setting one drops the other.
    EngineEndpoint withBearerToken(const QString &token) const;
    EngineEndpoint withHeader(const QByteArray &name, const QByteArray &value) const;

    Kind kind() const { return kind_; }
    Api api() const { return api_; }
    bool isRemote() const { return kind_ == Kind::remote; }
    // "/v1" for an OpenAI-compatible server; empty for Ollama.
    QString basePath() const { return basePath_; }
    bool hasCredentials() const { return !bearerToken_.isEmpty() || !extraHeader_.first.isEmpty(); }
    // True for https; the certificate is checked against the system's store.
    bool isEncrypted() const { return scheme_ == QLatin1String("https"); }
    // True when the host is this computer (a loopback address or "localhost").
    bool isThisComputer() const;
    static bool isLoopbackHost(QString host);
    QString scheme() const { return scheme_; }
    QString host() const { return host_; }
    int port() const { return port_; }

    // "http://host:port": no trailing slash, no credentials.
    QString baseURL() const;
    // The base URL, then the base path, then `path` ("/api/tags", "/models").
    QUrl url(const QString &path) const;
    // The headers every request carries: the credentials, if any.
    QList<Header> headers() const;

    // "host:port" (an IPv6 host in brackets): the form OLLAMA_HOST takes.
    QString hostPort() const;
    // What OLLAMA_HOST says for our child: its own address, or every interface when the
    // server is shared on the network.
    QString listenAddress(bool onNetwork) const;
    // The address as the user reads and copies it.
    QString displayAddress() const { return baseURL() + basePath_; }
    // The host alone, as sentences name the server ("gpu-box.local").
    QString displayHost() const { return host_; }

    bool operator==(const EngineEndpoint &) const = default;

private:
    EngineEndpoint() = default;

    Kind kind_ = Kind::ownChild;
    Api api_ = Api::ollama;
    QString basePath_;
    QString scheme_ = QStringLiteral("http");
    QString host_;
    int port_ = 0;
    QByteArray bearerToken_;
    Header extraHeader_;
};
