/*
 * Drives one server process and talks HTTP to it. The env_ map is the shared source of settings:
 * start() passes it to the child, while token(), isTls() and isOpenAI() read it back to shape the
 * client's requests. Change it before start(), or client and server disagree. Requests block in a
 * local event loop and return a plain Reply, whose helpers parse the body on demand. The event log
 * is a file in the temporary folder, so it is read independently of the process.
 */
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
#include <QSslCertificate>
#include <QTimer>

// The initialisers rely on the member order in the class: dir_ is declared before modelsDir_,
// whose default path lies inside it.
StandIn::StandIn(int port, const QMap<QString, QString> &env, const QString &modelsDir,
                 QObject *parent)
    : QObject(parent)
    , dir_(QDir::tempPath() + QStringLiteral("/vantrel-standin-XXXXXX"))
    , port_(port > 0 ? port : TestEnv::freePort())
    , modelsDir_(modelsDir.isEmpty() ? dir_.path() + QStringLiteral("/models") : modelsDir)
    , env_(env) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    connect(&process_, &QProcess::readyRead, this, [this] { output_ += process_.readAll(); });
}

StandIn::~StandIn() {
    // Runs while process_ and dir_ still exist, so the server is stopped before its folder is
    // removed.
    stop();
}

bool StandIn::start() {
    if (isRunning())
        return true;
    // Cleared here and not in stop(), so the output of an ended run can still be read.
    output_.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OLLAMA_HOST"), address());
    env.insert(QStringLiteral("OLLAMA_MODELS"), modelsDir_);
    env.insert(QStringLiteral("STANDIN_EVENT_LOG"), eventLogPath());
    // Inserted last, so an entry in env_ wins over the inherited environment and over the three
    // values above.
    for (auto it = env_.cbegin(); it != env_.cend(); ++it)
        env.insert(it.key(), it.value());
    process_.setProcessEnvironment(env);
    process_.start(TestEnv::standinPath(), {QStringLiteral("serve")});
    return process_.waitForStarted(10000);
}

bool StandIn::waitUntilAnswering(int ms) {
    QElapsedTimer clock;
    clock.start();
    // The clock is checked only between tries, so the call can overrun: with ms = 10000, a try
    // begun at 9990 may last another 1000 ms.
    while (clock.elapsed() < ms) {
        if (!isRunning())
            return false;
        const QString path =
            isOpenAI() ? QStringLiteral("/v1/models") : QStringLiteral("/api/version");
        if (get(path, 1000).status == 200)
            return true;
        // Pauses 50 ms between tries in an event loop rather than a sleep, so process_ can notice
        // an exit and isRunning() stays current.
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

void StandIn::terminate() {
    if (isRunning())
        process_.terminate();
}

bool StandIn::waitForExit(int ms) {
    // Checked first because QProcess::waitForFinished() returns false for a process that has
    // already ended.
    if (!isRunning())
        return true;
    return process_.waitForFinished(ms);
}

void StandIn::stop() {
    if (!isRunning())
        return;
    process_.terminate();
    // Takes up to 5 s for a polite exit and up to 5 s more after the kill.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    output_ += process_.readAll();
}

bool StandIn::isRunning() const {
    // A process that is still starting counts as running too.
    return process_.state() != QProcess::NotRunning;
}

QString StandIn::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

QString StandIn::baseUrl() const {
    return (isTls() ? QStringLiteral("https://") : QStringLiteral("http://")) + address();
}

void StandIn::setTls(const QString &certificatePath, const QString &keyPath) {
    setEnv(QStringLiteral("STANDIN_TLS_CERT"), certificatePath);
    setEnv(QStringLiteral("STANDIN_TLS_KEY"), keyPath);
}

void StandIn::setOpenAI(bool thinkTags) {
    setEnv(QStringLiteral("STANDIN_API"), QStringLiteral("openai"));
    // Without tags the variable is set to an empty value, which replaces a "1" from an earlier
    // call.
    setEnv(QStringLiteral("STANDIN_OPENAI_THINK_TAGS"),
           thinkTags ? QStringLiteral("1") : QString());
}

bool StandIn::isTls() const {
    // Both paths are needed; with just one of them the client keeps using http.
    return !env_.value(QStringLiteral("STANDIN_TLS_CERT")).isEmpty() &&
           !env_.value(QStringLiteral("STANDIN_TLS_KEY")).isEmpty();
}

bool StandIn::isOpenAI() const {
    return env_.value(QStringLiteral("STANDIN_API"))
               .compare(QLatin1String("openai"), Qt::CaseInsensitive) == 0;
}

QSslConfiguration StandIn::clientTls() const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (isTls())
        tls.addCaCertificates(
            QSslCertificate::fromPath(env_.value(QStringLiteral("STANDIN_TLS_CERT")), QSsl::Pem));
    return tls;
}

QString StandIn::eventLogPath() const {
    return dir_.path() + QStringLiteral("/events.log");
}

QStringList StandIn::eventLog() const {
    QFile f(eventLogPath());
    // No log file yet gives an empty list, the same as an empty log.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString StandIn::output() {
    output_ += process_.readAll();
    return QString::fromUtf8(output_);
}

QJsonObject StandIn::Reply::json() const {
    // A body that is not a JSON object gives an empty object, not an error.
    return QJsonDocument::fromJson(body).object();
}

QByteArray StandIn::Reply::header(const QByteArray &name) const {
    // When a header occurs more than once, the first one wins.
    for (const Header &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QList<QByteArray> StandIn::Reply::eventData() const {
    QList<QByteArray> out;
    for (const QByteArray &line : body.split('\n'))
        if (line.startsWith("data: "))
            out << line.mid(6).trimmed();
    return out;
}

QList<QJsonObject> StandIn::Reply::events() const {
    QList<QJsonObject> out;
    for (const QByteArray &data : eventData()) {
        const QJsonDocument doc = QJsonDocument::fromJson(data);
        if (doc.isObject())
            out << doc.object();
    }
    return out;
}

QList<QMap<QString, QString>> StandIn::chatRequests() const {
    QList<QMap<QString, QString>> out;
    for (const QString &line : eventLog()) {
        if (!line.startsWith(QLatin1String("chat model=")))
            continue; // not "chat images …"
        QMap<QString, QString> fields;
        // Skips the 5 characters of "chat ", then splits at spaces: "chat model=m stream=true"
        // gives model → m and stream → true. Only the first "=" divides a pair, so a value may
        // hold more of them; a pair with no name is dropped.
        for (const QString &pair : line.mid(5).split(' ', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                fields.insert(pair.left(eq), pair.mid(eq + 1));
        }
        out << fields;
    }
    return out;
}

QList<QJsonObject> StandIn::Reply::lines() const {
    QList<QJsonObject> out;
    for (const QByteArray &line : body.split('\n')) {
        // Blank or partial lines fail to parse, give a null document and are left out.
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            out << doc.object();
    }
    return out;
}

StandIn::Reply StandIn::request(const QByteArray &method, const QString &path,
                                const QByteArray &body, int timeoutMs) const {
    QList<Header> headers;
    // An unset and an empty token are treated alike: no Authorization header is sent.
    if (!token().isEmpty())
        headers.append({"Authorization", "Bearer " + token().toUtf8()});
    return requestWithHeaders(headers, method, path, body, timeoutMs);
}

StandIn::Reply StandIn::requestWithHeaders(const QList<Header> &headers, const QByteArray &method,
                                           const QString &path, const QByteArray &body,
                                           int timeoutMs) const {
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(baseUrl() + path));
    // The timeout aborts the transfer, which also emits finished(); this is what ends the loop
    // below when the server stays silent.
    req.setTransferTimeout(timeoutMs);
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    for (const Header &h : headers)
        req.setRawHeader(h.first, h.second);
    if (isTls())
        req.setSslConfiguration(clientTls());
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply r;
    // Without an HTTP answer the attribute is invalid and toInt() gives 0.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A failed reply may already be closed, and reading a closed device only produces a warning.
    if (reply->isOpen())
        r.body = reply->readAll();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    for (const auto &pair : reply->rawHeaderPairs())
        r.headers.append({pair.first, pair.second});
    r.networkError = int(reply->error());
    reply->deleteLater();
    return r;
}

StandIn::Reply StandIn::post(const QString &path, const QJsonObject &body, int timeoutMs) const {
    return request("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), timeoutMs);
}
