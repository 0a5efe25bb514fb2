#pragma once
// Runs the engine stand-in (`ollama serve`) on 127.0.0.1 for one test, with its own models
// folder and event log, and stops it again when the object goes away. Optionally it plays a
// server elsewhere: behind a bearer token, over https, or OpenAI-compatible (see setToken,
// setTls, setOpenAI); the request helpers then follow along.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

class StandIn : public QObject {
    Q_OBJECT
public:
    // port 0 picks a free one; an empty modelsDir means a fresh folder inside the
    // helper's own temporary folder. `env` adds STANDIN_* knobs (or overrides anything).
    explicit StandIn(int port = 0, const QMap<QString, QString> &env = {},
                     const QString &modelsDir = {}, QObject *parent = nullptr);
    ~StandIn() override;

    // Launches the server; false when the program could not be started at all.
    bool start();
    // Polls GET /api/version (GET /v1/models in OpenAI-compatible mode) until it answers
    // 200; false on time-out or when the process has ended.
    bool waitUntilAnswering(int ms = 10000);
    bool startAndWait(int ms = 10000) { return start() && waitUntilAnswering(ms); }
    // Sends SIGTERM and does not wait.
    void terminate();
    bool waitForExit(int ms = 10000);
    // SIGTERM, wait, then kill if needed. Safe to call when not running. Start() may follow
    // (same port, models folder and event log), which is how a restart is done.
    void stop();

    void setEnv(const QString &name, const QString &value) { env_.insert(name, value); }

    // Optional settings for a server elsewhere; call before start(). Each only sets its
    // STANDIN_* variable, so giving that variable in `env` does the same.
    // STANDIN_TOKEN: every request needs "Authorization: Bearer <token>"; request() sends it.
    void setToken(const QString &token) { setEnv(QStringLiteral("STANDIN_TOKEN"), token); }
    // STANDIN_TLS_CERT and STANDIN_TLS_KEY (PEM): https only; request() trusts the certificate.
    void setTls(const QString &certificatePath, const QString &keyPath);
    // STANDIN_API=openai (and STANDIN_OPENAI_THINK_TAGS=1): /v1/models and
    // /v1/chat/completions only; reasoning as <think>…</think> in the content when asked.
    void setOpenAI(bool thinkTags = false);

    QString token() const { return env_.value(QStringLiteral("STANDIN_TOKEN")); }
    bool isTls() const;
    bool isOpenAI() const;
    // The client side of https: the default configuration with the stand-in's certificate
    // added as a trusted authority (the default configuration when not https).
    QSslConfiguration clientTls() const;

    bool isRunning() const;
    int port() const { return port_; }
    QString address() const; // "127.0.0.1:<port>"
    QString baseUrl() const; // "http://127.0.0.1:<port>", or "https://…" with setTls
    QString modelsDir() const { return modelsDir_; }
    QString eventLogPath() const;
    // The event log's lines so far (kept across restarts).
    QStringList eventLog() const;
    // Standard output and error together, since the last start().
    QString output();
    QProcess *process() { return &process_; }
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }

    using Header = std::pair<QByteArray, QByteArray>;

    struct Reply {
        int status = 0; // 0: no HTTP answer (refused, timed out, failed handshake)
        QByteArray body;
        QByteArray contentType;
        QList<Header> headers; // as received
        int networkError = 0;  // QNetworkReply::NetworkError
        QJsonObject json() const;
        QList<QJsonObject> lines() const;                // JSON object lines of a streamed answer
        QByteArray header(const QByteArray &name) const; // case-insensitive; empty if absent
        // Server-sent events: every "data: " payload in order ("[DONE]" included), and the
        // payloads that are JSON objects.
        QList<QByteArray> eventData() const;
        QList<QJsonObject> events() const;
    };
    // A plain blocking HTTP exchange (local event loop) with the running server; it carries
    // the token of setToken, if any, and trusts the certificate of setTls.
    Reply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                  int timeoutMs = 10000) const;
    Reply get(const QString &path, int timeoutMs = 10000) const {
        return request("GET", path, {}, timeoutMs);
    }
    Reply post(const QString &path, const QJsonObject &body, int timeoutMs = 10000) const;
    // The same exchange with exactly these request headers: no token unless given here.
    Reply requestWithHeaders(const QList<Header> &headers, const QByteArray &method,
                             const QString &path, const QByteArray &body = {},
                             int timeoutMs = 10000) const;

    // The fields the OpenAI-compatible mode logged of each chat request, oldest first:
    // "model", "roles" (comma-separated), "temperature", "top_p" ("-" when absent),
    // "stream", "include_usage" ("true"/"false"), "ollama_fields" (any of options,
    // keep_alive, num_ctx and think the body held, comma-separated; "-" for none).
    QList<QMap<QString, QString>> chatRequests() const;

private:
    QTemporaryDir dir_;
    int port_ = 0;
    QString modelsDir_;
    QMap<QString, QString> env_;
    QProcess process_;
    QByteArray output_;
};
