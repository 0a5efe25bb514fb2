#pragma once
// The HTTP side of `ollama serve`: routes, the model store and the set of loaded models.
// With STANDIN_API=openai it plays an OpenAI-compatible server (vLLM) instead, and with
// STANDIN_TOKEN and STANDIN_TLS_* it sits behind a token-checking https proxy.
#include "Config.h"
#include "ModelStore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <memory>

class HttpConnection;

class Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(const Config &config, QObject *parent = nullptr);
    ~Engine() override;

    // Binds the configured address. On failure `error` holds the engine's own wording.
    bool listen(QString *error);
    void logEvent(const QString &line);
    // A log line in the engine's own style; `attributes` is appended as written.
    void logInfo(const QString &source, const QString &message, const QString &attributes = {});

    int blobCount() const;

private:
    struct Loaded {
        QString name;
        QDateTime expires; // invalid: until the server stops
    };

    void onNewConnection();
    void dispatch(HttpConnection *c);
    void logRequest(HttpConnection *c);

    void version(HttpConnection *c);
    void tags(HttpConnection *c);
    void ps(HttpConnection *c);
    void show(HttpConnection *c, const QJsonObject &body);
    void remove(HttpConnection *c, const QJsonObject &body);
    void generate(HttpConnection *c, const QJsonObject &body);
    void pull(HttpConnection *c, const QJsonObject &body);
    void chat(HttpConnection *c, const QJsonObject &body);
    // `note` (about the files the last question carried) comes before the reply's words.
    void reply(HttpConnection *c, const QJsonObject &body, bool chatShape,
               const QString &note = {});

    // False (and a 401 answer) when a token is required and the request lacks it.
    bool authorized(HttpConnection *c);
    void dispatchOpenAI(HttpConnection *c, const QJsonDocument &doc, bool parsed);
    void openAIModels(HttpConnection *c);
    void openAIChat(HttpConnection *c, const QJsonObject &body);
    // The model ids an OpenAI-compatible server serves: the preloaded names as written,
    // then any other model in the store.
    QStringList servedModels() const;

    bool isKnown(const QString &normalized) const;
    bool isThinking(const QString &normalized) const;
    bool isVision(const QString &normalized) const;
    QJsonObject detailsFor(const QString &normalized) const;
    void markLoaded(const QString &normalized, qint64 keepAliveMs);
    void unload(const QString &normalized);
    void dropExpired();

    Config config_;
    ModelStore store_;
    std::unique_ptr<QTcpServer> server_; // a QSslServer for https
    QFile eventLog_;
    QList<Loaded> loaded_;
    QDateTime startedAt_ = QDateTime::currentDateTimeUtc();
    int chatSerial_ = 0;
};
