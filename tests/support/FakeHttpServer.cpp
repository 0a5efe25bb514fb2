/*
 * Takes each connection from accept to close on the event loop. onReadyRead gathers bytes until
 * one whole request is there, records it and picks a response; answer writes that at once or
 * starts the sendPiece chain, and finish closes the socket. The `connections` map is the shared
 * state: a socket missing from it is gone, so steps that may run late look it up first. Its
 * `finished` flag separates this server's own close from one by the client. A route has to be set
 * before its request arrives.
 */
#include "FakeHttpServer.h"

#include "TestEnv.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Codes not listed still get a well-formed status line: 503 is sent as "HTTP/1.1 503 Status".
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
    , server(std::make_unique<QTcpServer>()) {
    connect(server.get(), &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    listen();
}

FakeHttpServer::FakeHttpServer(const QString &certificatePath, const QString &keyPath,
                               QObject *parent)
    : QObject(parent)
    , encrypted(true) {
    QFile certFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        qFatal("the test certificate or key cannot be read");
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    // The key is parsed as an elliptic curve key; one of another kind would load as a null key.
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Held by its own type until configured, since `server` is a plain QTcpServer pointer.
    // `server` is null until the move, so listen() has to come last.
    auto tls = std::make_unique<QSslServer>();
    tls->setSslConfiguration(config);
    // A connection counts once its handshake is done; one the client refuses never does.
    connect(tls.get(), &QSslServer::pendingConnectionAvailable, this,
            &FakeHttpServer::onNewConnection);
    server = std::move(tls);
    listen();
}

// A port can be taken between being chosen and being bound, so each of up to 20 attempts asks for
// a new one. If all fail, port() returns 0.
void FakeHttpServer::listen() {
    // A port from TestEnv, so no other test process is handed the same one meanwhile.
    for (int attempt = 0; attempt < 20 && !server->isListening(); ++attempt)
        server->listen(QHostAddress::LocalHost, quint16(TestEnv::freePort()));
}

// abort() can emit `disconnected`, so the map is emptied and the signals are cut first; otherwise
// teardown would count as early closes by the client.
FakeHttpServer::~FakeHttpServer() {
    const QList<QTcpSocket *> sockets = connections.keys();
    connections.clear();
    for (QTcpSocket *s : sockets) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

QString FakeHttpServer::baseURL() const {
    return (encrypted ? QStringLiteral("https://127.0.0.1:%1")
                      : QStringLiteral("http://127.0.0.1:%1"))
        .arg(port());
}

// A second call with the same method and path replaces the first. The path is matched byte for
// byte with the request's target, query string included.
void FakeHttpServer::route(const QByteArray &method, const QByteArray &path, Response response) {
    routes.insert(method + ' ' + path, std::move(response));
}

FakeHttpServer::Response FakeHttpServer::json(int status, const QByteArray &body) {
    Response r;
    r.status = status;
    r.headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    r.body = body;
    return r;
}

// With an empty list there are no pieces, so answer() sends an empty body of length 0 and `end`
// has no effect.
FakeHttpServer::Response FakeHttpServer::lines(const QList<QByteArray> &lines, int delayMs,
                                               End end) {
    Response r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-ndjson")));
    for (const QByteArray &l : lines)
        r.pieces.append({l + '\n', delayMs});
    r.end = end;
    return r;
}

FakeHttpServer::Response FakeHttpServer::silence() {
    Response r;
    r.neverAnswer = true;
    return r;
}

void FakeHttpServer::onNewConnection() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        connections.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const auto it = connections.find(socket);
            if (it == connections.end())
                return;
            // Read before the erase, which invalidates the iterator. An answer that is held or
            // never given leaves `finished` false, so the client's close counts as early.
            const bool early = !it->finished;
            connections.erase(it);
            socket->deleteLater();
            if (early) {
                ++earlyCloses;
                emit clientClosed();
            }
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket) {
    const auto it = connections.find(socket);
    if (it == connections.end())
        return;
    // A request may arrive in several parts, so the bytes collect here and parsing starts again
    // from the top on each signal.
    it->buffer += socket->readAll();
    if (it->answered)
        return; // one request per connection: every answer closes it
    const qsizetype headEnd = it->buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> headLines = it->buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = headLines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < headLines.size(); ++i) {
        const qsizetype colon = headLines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(headLines[i].left(colon).trimmed().toLower(),
                                   headLines[i].mid(colon + 1).trimmed());
    }
    // A missing or unreadable length counts as 0. The 4 is the blank line's "\r\n\r\n": with
    // headEnd 60 and length 10, the request is whole at 74 bytes.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (it->buffer.size() < headEnd + 4 + length)
        return; // wait for the rest of the body
    request.body = it->buffer.mid(headEnd + 4, length);
    it->answered = true;
    received.append(request);

    const QByteArray key = request.method + ' ' + request.path;
    // Copied before the signal below, so a slot that changes the routes affects later requests,
    // not this one.
    const Response response = routes.contains(key) ? routes.value(key)
                              : fallback           ? *fallback
                                                   : json(404, R"({"error":"no such route"})");
    emit requestReceived();
    answer(socket, response);
}

void FakeHttpServer::answer(QTcpSocket *socket, const Response &response) {
    if (response.neverAnswer)
        return;
    if (response.raw) {
        socket->write(*response.raw);
        finish(socket, End::complete, false);
        return;
    }
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n";
    // Without pieces the body goes out whole and `end` is ignored, so hold, drop and repeat need
    // at least one piece.
    if (response.pieces.isEmpty()) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        socket->write(head + response.body);
        finish(socket, End::complete, false);
        return;
    }
    // The announced length is not compared with the pieces: announcing 100 and sending 40 gives
    // the client a body cut short.
    if (response.contentLength)
        head += "Content-Length: " + QByteArray::number(*response.contentLength) + "\r\n\r\n";
    else
        head += "Transfer-Encoding: chunked\r\n\r\n";
    socket->write(head);
    sendPiece(socket, response, 0);
}

// The response is taken by value because a delayed step runs after the caller's copy is gone.
void FakeHttpServer::sendPiece(QTcpSocket *socket, Response response, int index) {
    if (!connections.contains(socket))
        return;
    if (index >= response.pieces.size()) {
        if (response.end != End::repeat || response.pieces.isEmpty()) {
            finish(socket, response.end, !response.contentLength);
            return;
        }
        // Counts piece bytes without the chunk framing, one round at a time, so the limit is
        // noticed only after the round that passes it.
        Connection &c = connections[socket];
        for (const Piece &p : std::as_const(response.pieces))
            c.repeated += p.bytes.size();
        if (c.repeated > (qint64(256) << 20))
            return; // held: a guard for a client that would take everything
        // From the event loop, and only once the client took most of what was sent, so an
        // endless answer neither recurses nor piles up here.
        QTimer::singleShot(socket->bytesToWrite() > (1 << 20) ? 5 : 0, socket,
                           [this, socket, response] { sendPiece(socket, response, 0); });
        return;
    }
    const Piece piece = response.pieces.at(index);
    const auto send = [this, socket, response, index, piece] {
        // Checked again because the client may have left during the pause.
        if (!connections.contains(socket))
            return;
        // A chunk starts with its size in hex, so 26 bytes go out as "1a". An empty piece is
        // skipped, since a chunk of size 0 would end the body.
        if (response.contentLength)
            socket->write(piece.bytes);
        else if (!piece.bytes.isEmpty())
            socket->write(QByteArray::number(piece.bytes.size(), 16) + "\r\n" + piece.bytes +
                          "\r\n");
        sendPiece(socket, response, index + 1);
    };
    // Pieces without delay are sent in nested calls, one level deeper for each, until a pause
    // returns to the event loop.
    if (piece.delayMs <= 0)
        send();
    else
        QTimer::singleShot(piece.delayMs, socket, send);
}

void FakeHttpServer::finish(QTcpSocket *socket, End end, bool chunked) {
    const auto it = connections.find(socket);
    if (it == connections.end() || end == End::hold)
        return;
    // Set before disconnecting, because `disconnected` may fire during that call and would then
    // count as an early close. Hold returns above and leaves it false.
    it->finished = true;
    if (end == End::drop) {
        // A plain close after the data, not a reset, so what was sent surely arrives and
        // only the end of the body is missing.
        socket->disconnectFromHost();
        return;
    }
    if (chunked)
        socket->write("0\r\n\r\n");
    // Bytes still waiting are written before the socket closes, which abort() would discard.
    socket->disconnectFromHost();
}
