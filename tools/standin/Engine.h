#pragma once
// The HTTP side of `ollama serve`: routes, the model store and the set of loaded models.
#include "Config.h"
#include "ModelStore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>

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
    void reply(HttpConnection *c, const QJsonObject &body, bool chatShape);

    bool isKnown(const QString &normalized) const;
    bool isThinking(const QString &normalized) const;
    QJsonObject detailsFor(const QString &normalized) const;
    void markLoaded(const QString &normalized, qint64 keepAliveMs);
    void unload(const QString &normalized);
    void dropExpired();

    Config config_;
    ModelStore store_;
    QTcpServer server_;
    QFile eventLog_;
    QList<Loaded> loaded_;
};
