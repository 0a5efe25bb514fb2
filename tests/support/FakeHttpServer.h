#pragma once
// A tiny scripted HTTP/1.1 server on 127.0.0.1 for client tests. Each route answers with a
// given status, headers and body, optionally streamed in pieces with pauses, optionally
// never answering or answering with bytes that are not HTTP. Every request is recorded.
// Made with a certificate and key, it speaks https instead (QSslServer).
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>

#include <memory>
#include <optional>

class QTcpSocket;

class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    struct Piece {
        QByteArray bytes;
        int delayMs = 0; // pause before this piece is sent
    };

    // How a streamed body ends after its last piece.
    enum class End {
        complete, // the closing chunk, then the connection is closed
        hold,     // nothing more: the body never ends
        drop,     // the connection is cut without ending the body
        repeat,   // the pieces again and again while the client reads (256 MB at most,
                  // then held, so a client that never stops cannot fill the disk)
    };

    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;     // sent whole with Content-Length when `pieces` is empty
        QList<Piece> pieces; // else sent with chunked transfer encoding, in order
        // With pieces: announce this length and send the pieces raw instead of chunked.
        std::optional<qint64> contentLength;
        End end = End::complete;
        bool neverAnswer = false;      // read the request and stay silent
        std::optional<QByteArray> raw; // sent as it is instead of an HTTP answer, then closed
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit FakeHttpServer(QObject *parent = nullptr);
    // An https server presenting the certificate (PEM files, as TestCerts makes them).
    FakeHttpServer(const QString &certificatePath, const QString &keyPath,
                   QObject *parent = nullptr);
    ~FakeHttpServer() override;

    int port() const { return server->serverPort(); }
    bool isEncrypted() const { return encrypted; }
    // "http://127.0.0.1:port", or https for an encrypted server.
    QString baseURL() const;

    void route(const QByteArray &method, const QByteArray &path, Response response);
    // The answer to a request no route names (a 404 JSON error unless set).
    void setFallback(Response response) { fallback = std::move(response); }
    // A server that accepts every connection, reads the request and never answers, as a
    // program holding the port that speaks no HTTP would.
    static Response silence();

    // Shorthands.
    static Response json(int status, const QByteArray &body);
    // One piece per line (each ending in "\n"), `delayMs` apart.
    static Response lines(const QList<QByteArray> &lines, int delayMs = 0, End end = End::complete);

    const QList<Request> &requests() const { return received; }
    // Connections that the client closed before this server had finished its answer.
    int closedByClient() const { return earlyCloses; }
    int openConnections() const { return int(connections.size()); }

signals:
    void requestReceived();
    void clientClosed();

private:
    struct Connection {
        QByteArray buffer;
        bool answered = false; // a request was read and its answer begun
        bool finished = false; // this server ended the answer
        qint64 repeated = 0;   // bytes sent by End::repeat rounds
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Response &response);
    void sendPiece(QTcpSocket *socket, Response response, int index);
    void finish(QTcpSocket *socket, End end, bool chunked);

    void listen();

    std::unique_ptr<QTcpServer> server;
    bool encrypted = false;
    QHash<QByteArray, Response> routes; // key: "METHOD path"
    std::optional<Response> fallback;
    QHash<QTcpSocket *, Connection> connections;
    QList<Request> received;
    int earlyCloses = 0;
};
