#pragma once
// Runs the engine stand-in (`ollama serve`) on 127.0.0.1 for one test, with its own models
// folder and event log, and stops it again when the object goes away.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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
    // Polls GET /api/version until it answers 200; false on time-out or when the process
    // has ended.
    bool waitUntilAnswering(int ms = 10000);
    bool startAndWait(int ms = 10000) { return start() && waitUntilAnswering(ms); }
    // Sends SIGTERM and does not wait.
    void terminate();
    bool waitForExit(int ms = 10000);
    // SIGTERM, wait, then kill if needed. Safe to call when not running. Start() may follow
    // (same port, models folder and event log), which is how a restart is done.
    void stop();

    void setEnv(const QString &name, const QString &value) { env_.insert(name, value); }

    bool isRunning() const;
    int port() const { return port_; }
    QString address() const; // "127.0.0.1:<port>"
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    QString modelsDir() const { return modelsDir_; }
    QString eventLogPath() const;
    // The event log's lines so far (kept across restarts).
    QStringList eventLog() const;
    // Standard output and error together, since the last start().
    QString output();
    QProcess *process() { return &process_; }
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }

    struct Reply {
        int status = 0; // 0: no HTTP answer (refused, timed out)
        QByteArray body;
        QByteArray contentType;
        QJsonObject json() const;
        QList<QJsonObject> lines() const; // JSON object lines of a streamed answer
    };
    // A plain blocking HTTP exchange (local event loop) with the running server.
    Reply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                  int timeoutMs = 10000) const;
    Reply get(const QString &path, int timeoutMs = 10000) const {
        return request("GET", path, {}, timeoutMs);
    }
    Reply post(const QString &path, const QJsonObject &body, int timeoutMs = 10000) const;

private:
    QTemporaryDir dir_;
    int port_ = 0;
    QString modelsDir_;
    QMap<QString, QString> env_;
    QProcess process_;
    QByteArray output_;
};
