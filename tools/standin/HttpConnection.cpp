/*
 * Reads one HTTP request from a socket, announces it, and writes back either a whole answer or a
 * chunked stream. Incoming bytes gather in a buffer until the header and declared body are
 * complete, then requestReady() fires once and its receiver answers through respond() or
 * beginStream(). A stream must be opened before chunks or lines are written and is finished by
 * endStream(). Both routes close the socket after the answer, and the object deletes itself once
 * the socket disconnects.
 */
#include "HttpConnection.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLocale>

namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Request Entity Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// What one request may hold; beyond it the answer is a refusal, never a bigger buffer.
constexpr qsizetype maxHeaderBytes = 1 << 20;
constexpr qint64 maxBodyBytes = qint64(256) << 20;

} // namespace

// Takes ownership of the socket. The first read is queued rather than called here, so the creator
// can connect to requestReady() before it fires.
HttpConnection::HttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , socket_(socket) {
    socket->setParent(this);
    request_.peer = socket->peerAddress().toString();
    if (request_.peer.startsWith(QLatin1String("::ffff:")))
        request_.peer = request_.peer.mid(7);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    // Data may already be waiting when the socket is handed over.
    QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

// Runs again for each batch of bytes. headerEnd_ stays negative until the blank line is found, so
// the header is parsed once while later calls only wait for the body.
void HttpConnection::onReadyRead() {
    if (!socket_)
        return;
    if (requestSeen_) {
        socket_->readAll(); // one request per connection; anything after it is dropped
        return;
    }
    buffer_ += socket_->readAll();

    if (headerEnd_ < 0) {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0 && buffer_.size() > maxHeaderBytes) {
            refuse(431);
            return;
        }
        if (end < 0)
            return;
        clock_.start();
        // Skips the four bytes of the blank line: for "GET /x HTTP/1.1" end is 15 and the body
        // starts at 19.
        headerEnd_ = end + 4;
        const QList<QByteArray> lines = buffer_.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request_.method = first.value(0).toUpper();
        QByteArray target = first.value(1);
        // The query is cut before percent-decoding, so an encoded "%3F" stays part of the path.
        if (const qsizetype q = target.indexOf('?'); q >= 0)
            target.truncate(q);
        request_.path = QString::fromUtf8(QByteArray::fromPercentEncoding(target));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            // Names are stored in lower case so that lookups work however the client spelled them.
            // The trim also removes the "\r" left by splitting on "\n".
            request_.headers.insert(line.left(colon).trimmed().toLower(),
                                    line.mid(colon + 1).trimmed());
        }
        // A missing or unreadable length gives 0, and the request is then ready without a body.
        contentLength_ = request_.headers.value("content-length").toLongLong();
        if (contentLength_ > maxBodyBytes) {
            refuse(413);
            return;
        }
    }
    if (buffer_.size() - headerEnd_ < contentLength_)
        return;
    request_.body = buffer_.mid(headerEnd_, contentLength_);
    // Set before the signal, so bytes arriving while a receiver runs cannot announce the request
    // twice.
    requestSeen_ = true;
    emit requestReady();
}

// Marks the request as seen, so requestReady() is not emitted for it and later input is discarded.
void HttpConnection::refuse(int status) {
    requestSeen_ = true;
    buffer_.clear();
    respond(status, "text/plain; charset=utf-8",
            status == 413 ? "http: request body too large" : "http: request header too large");
}

void HttpConnection::onDisconnected() {
    peerGone_ = true;
    // completed_ is set before our own disconnect, so only a stream cut short is reported.
    if (streaming_ && !completed_)
        emit peerClosedStream();
    deleteLater();
}

void HttpConnection::writeHead(int status, const QList<QByteArray> &headers) {
    status_ = status;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    head +=
        "Date: " +
        QLocale::c()
            .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
            .toLatin1() +
        " GMT\r\n";
    for (const QByteArray &h : headers)
        head += h + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket_->write(head);
}

void HttpConnection::closeAfterWrite() {
    completed_ = true;
    socket_->flush();
    socket_->disconnectFromHost();
    emit completed();
}

void HttpConnection::respond(int status, const QByteArray &contentType, const QByteArray &body,
                             const QList<QByteArray> &extraHeaders) {
    if (!isOpen() || streaming_)
        return;
    QList<QByteArray> headers = extraHeaders;
    if (!contentType.isEmpty())
        headers << "Content-Type: " + contentType;
    headers << "Content-Length: " + QByteArray::number(body.size());
    writeHead(status, headers);
    // HEAD gets the same headers, including the body's length, but no body.
    if (request_.method != "HEAD")
        socket_->write(body);
    closeAfterWrite();
}

void HttpConnection::respondJson(int status, const QJsonObject &object,
                                 const QList<QByteArray> &extraHeaders) {
    respond(status, "application/json; charset=utf-8",
            QJsonDocument(object).toJson(QJsonDocument::Compact), extraHeaders);
}

void HttpConnection::beginStream(int status, const QByteArray &contentType) {
    if (!isOpen() || streaming_)
        return;
    streaming_ = true;
    writeHead(status, {"Content-Type: " + contentType, "Transfer-Encoding: chunked"});
    socket_->flush();
}

void HttpConnection::writeChunk(const QByteArray &data) {
    if (!isOpen() || !streaming_)
        return;
    // The size goes out in hexadecimal, so 26 bytes are announced as "1a". Data must not be empty,
    // because a zero size ends the stream.
    socket_->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    socket_->flush();
}

void HttpConnection::writeLine(const QJsonObject &object) {
    writeChunk(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

// The blank line ends the event, so the payload must not contain line breaks; compact JSON has
// none.
void HttpConnection::writeEvent(const QByteArray &payload) {
    writeChunk("data: " + payload + "\n\n");
}

void HttpConnection::writeEvent(const QJsonObject &object) {
    writeEvent(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void HttpConnection::endStream() {
    if (!isOpen() || !streaming_)
        return;
    socket_->write("0\r\n\r\n");
    closeAfterWrite();
}
