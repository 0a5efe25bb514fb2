#pragma once
// One HTTP/1.1 exchange on one accepted socket: a request with a Content-Length body,
// then either a whole answer or a chunked stream of JSON lines. The connection is closed
// after every answer, which keeps the server free of keep-alive bookkeeping.
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

struct HttpRequest {
    QByteArray method;
    QString path;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QString peer;
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    explicit HttpConnection(QTcpSocket *socket, QObject *parent = nullptr);

    const HttpRequest &request() const { return m_request; }
    qint64 elapsedNs() const { return m_clock.nsecsElapsed(); }
    int status() const { return m_status; }
    bool isStreaming() const { return m_streaming; }

    // The client is still there and no answer has been completed.
    bool isOpen() const { return m_socket && !m_peerGone && !m_completed; }

    void respond(int status, const QByteArray &contentType, const QByteArray &body);
    void respondJson(int status, const QJsonObject &object);

    void beginStream(int status = 200);
    void writeLine(const QJsonObject &object);
    void endStream();

signals:
    void requestReady();
    // The client went away while a stream was still running.
    void peerClosedStream();
    // An answer was sent completely (whole body or final chunk).
    void completed();

private:
    void onReadyRead();
    void onDisconnected();
    void writeHead(int status, const QList<QByteArray> &headers);
    void closeAfterWrite();

    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    HttpRequest m_request;
    QElapsedTimer m_clock;
    qsizetype m_headerEnd = -1;
    qint64 m_contentLength = 0;
    int m_status = 0;
    bool m_requestSeen = false;
    bool m_streaming = false;
    bool m_completed = false;
    bool m_peerGone = false;
};
