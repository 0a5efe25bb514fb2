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
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket) {
    socket->setParent(this);
    m_request.peer = socket->peerAddress().toString();
    if (m_request.peer.startsWith(QLatin1String("::ffff:")))
        m_request.peer = m_request.peer.mid(7);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    // Data may already be waiting when the socket is handed over.
    QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

void HttpConnection::onReadyRead() {
    if (!m_socket)
        return;
    m_buffer += m_socket->readAll();
    if (m_requestSeen)
        return; // one request per connection; anything after it is ignored

    if (m_headerEnd < 0) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_clock.start();
        m_headerEnd = end + 4;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        m_request.method = first.value(0).toUpper();
        QByteArray target = first.value(1);
        if (const qsizetype q = target.indexOf('?'); q >= 0)
            target.truncate(q);
        m_request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(target));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            m_request.headers.insert(line.left(colon).trimmed().toLower(),
                                     line.mid(colon + 1).trimmed());
        }
        m_contentLength = m_request.headers.value("content-length").toLongLong();
    }
    if (m_buffer.size() - m_headerEnd < m_contentLength)
        return;
    m_request.body = m_buffer.mid(m_headerEnd, m_contentLength);
    m_requestSeen = true;
    emit requestReady();
}

void HttpConnection::onDisconnected() {
    m_peerGone = true;
    if (m_streaming && !m_completed)
        emit peerClosedStream();
    deleteLater();
}

void HttpConnection::writeHead(int status, const QList<QByteArray> &headers) {
    m_status = status;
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
    m_socket->write(head);
}

void HttpConnection::closeAfterWrite() {
    m_completed = true;
    m_socket->flush();
    m_socket->disconnectFromHost();
    emit completed();
}

void HttpConnection::respond(int status, const QByteArray &contentType, const QByteArray &body) {
    if (!isOpen() || m_streaming)
        return;
    QList<QByteArray> headers;
    if (!contentType.isEmpty())
        headers << "Content-Type: " + contentType;
    headers << "Content-Length: " + QByteArray::number(body.size());
    writeHead(status, headers);
    if (m_request.method != "HEAD")
        m_socket->write(body);
    closeAfterWrite();
}

void HttpConnection::respondJson(int status, const QJsonObject &object) {
    respond(status, "application/json; charset=utf-8",
            QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void HttpConnection::beginStream(int status) {
    if (!isOpen() || m_streaming)
        return;
    m_streaming = true;
    writeHead(status, {"Content-Type: application/x-ndjson", "Transfer-Encoding: chunked"});
    m_socket->flush();
}

void HttpConnection::writeLine(const QJsonObject &object) {
    if (!isOpen() || !m_streaming)
        return;
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    m_socket->write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
    m_socket->flush();
}

void HttpConnection::endStream() {
    if (!isOpen() || !m_streaming)
        return;
    m_socket->write("0\r\n\r\n");
    closeAfterWrite();
}
