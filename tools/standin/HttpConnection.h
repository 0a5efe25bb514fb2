#pragma once
// One HTTP/1.1 exchange on one accepted socket (plain or TLS): a request with a
// Content-Length body (256 MiB at most, its header 1 MiB), then either a whole answer or a
// chunked stream (JSON lines or server-sent events). The connection is closed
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

    const HttpRequest &request() const { return request_; }
    qint64 elapsedNs() const { return clock_.nsecsElapsed(); }
    int status() const { return status_; }
    bool isStreaming() const { return streaming_; }

    // The client is still there and no answer has been completed.
    bool isOpen() const { return socket_ && !peerGone_ && !completed_; }

    // `extraHeaders` are whole header lines ("WWW-Authenticate: Bearer").
    void respond(int status, const QByteArray &contentType, const QByteArray &body,
                 const QList<QByteArray> &extraHeaders = {});
    void respondJson(int status, const QJsonObject &object,
                     const QList<QByteArray> &extraHeaders = {});

    void beginStream(int status = 200,
                     const QByteArray &contentType = QByteArrayLiteral("application/x-ndjson"));
    void writeLine(const QJsonObject &object);
    // One server-sent event: "data: <payload>" and a blank line.
    void writeEvent(const QByteArray &payload);
    void writeEvent(const QJsonObject &object);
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
    // A request too large to take (431: its header, 413: its body) is answered unread.
    void refuse(int status);
    void writeHead(int status, const QList<QByteArray> &headers);
    void closeAfterWrite();
    void writeChunk(const QByteArray &data);

    QPointer<QTcpSocket> socket_;
    QByteArray buffer_;
    HttpRequest request_;
    QElapsedTimer clock_;
    qsizetype headerEnd_ = -1;
    qint64 contentLength_ = 0;
    int status_ = 0;
    bool requestSeen_ = false;
    bool streaming_ = false;
    bool completed_ = false;
    bool peerGone_ = false;
};
