#include "StandIn.h"

#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTimer>

StandIn::StandIn(int port, const QMap<QString, QString> &env, const QString &modelsDir,
                 QObject *parent)
    : QObject(parent)
    , m_dir(QDir::tempPath() + QStringLiteral("/vantrel-standin-XXXXXX"))
    , m_port(port > 0 ? port : TestEnv::freePort())
    , m_modelsDir(modelsDir.isEmpty() ? m_dir.path() + QStringLiteral("/models") : modelsDir)
    , m_env(env) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyRead, this, [this] { m_output += m_process.readAll(); });
}

StandIn::~StandIn() {
    stop();
}

bool StandIn::start() {
    if (isRunning())
        return true;
    m_output.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OLLAMA_HOST"), address());
    env.insert(QStringLiteral("OLLAMA_MODELS"), m_modelsDir);
    env.insert(QStringLiteral("STANDIN_EVENT_LOG"), eventLogPath());
    for (auto it = m_env.cbegin(); it != m_env.cend(); ++it)
        env.insert(it.key(), it.value());
    m_process.setProcessEnvironment(env);
    m_process.start(TestEnv::standinPath(), {QStringLiteral("serve")});
    return m_process.waitForStarted(10000);
}

bool StandIn::waitUntilAnswering(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (!isRunning())
            return false;
        if (get(QStringLiteral("/api/version"), 1000).status == 200)
            return true;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

void StandIn::terminate() {
    if (isRunning())
        m_process.terminate();
}

bool StandIn::waitForExit(int ms) {
    if (!isRunning())
        return true;
    return m_process.waitForFinished(ms);
}

void StandIn::stop() {
    if (!isRunning())
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_output += m_process.readAll();
}

bool StandIn::isRunning() const {
    return m_process.state() != QProcess::NotRunning;
}

QString StandIn::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString StandIn::baseUrl() const {
    return QStringLiteral("http://") + address();
}

QString StandIn::eventLogPath() const {
    return m_dir.path() + QStringLiteral("/events.log");
}

QStringList StandIn::eventLog() const {
    QFile f(eventLogPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString StandIn::output() {
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

QJsonObject StandIn::Reply::json() const {
    return QJsonDocument::fromJson(body).object();
}

QList<QJsonObject> StandIn::Reply::lines() const {
    QList<QJsonObject> out;
    for (const QByteArray &line : body.split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            out << doc.object();
    }
    return out;
}

StandIn::Reply StandIn::request(const QByteArray &method, const QString &path,
                                const QByteArray &body, int timeoutMs) const {
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(baseUrl() + path));
    req.setTransferTimeout(timeoutMs);
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen())
        r.body = reply->readAll();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    reply->deleteLater();
    return r;
}

StandIn::Reply StandIn::post(const QString &path, const QJsonObject &body, int timeoutMs) const {
    return request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), timeoutMs);
}
