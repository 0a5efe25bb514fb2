#pragma once
// Fetches one file over HTTP(S) into a fixed destination. The body is written to a ".part"
// file beside the destination as it arrives, so a large archive never sits in memory, and the
// destination is replaced only once the whole answer has arrived. Writing and hashing run on
// their own threads while the network layer reads on through a bounded buffer. One
// downloader serves one download: make it, call download() once, drop it.
#include "core/CancelToken.h"
#include "core/Error.h"

#include <QCryptographicHash>
#include <QNetworkRequest>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class FileDownloader : public QObject {
    Q_OBJECT
public:
    explicit FileDownloader(QString destination, QObject *parent = nullptr);
    ~FileDownloader() override;

    QString destination() const { return dest_; }

    // Called on the downloader's thread as pieces are written (coalesced while the thread is
    // busy, the full count last): (bytes written so far, bytes the server announced in total,
    // or -1 when it announced nothing).
    std::function<void(qint64 written, qint64 expected)> onProgress;

    // The longest wait for further data before the transfer fails as timed out.
    void setIdleTimeout(std::chrono::milliseconds limit) { idleLimit_ = limit; }

    // The most bytes the file may have (a release declares its size): a longer answer, or
    // one announcing more, is cut at once and fails with tooLargeText(). 0: no limit.
    void setSizeLimit(qint64 bytes) { sizeLimit_ = bytes; }
    static QString tooLargeText();

    // Hashes the body while it arrives; digest() gives the result after a success.
    void computeDigest(QCryptographicHash::Algorithm algorithm) { digestAlgorithm_ = algorithm; }
    QByteArray digest() const { return digest_; }

    // Completes when the file lies at the destination. Fails with the transport's error, a
    // SimpleError "The download server answered with error N." for a status of 400 or more,
    // TransportError::timedOut() after the idle limit, tooLargeText() past the size limit, a file
    // error when the data cannot be written, or TransportError::cancelled() once `cancel` fires
    // (also before the start).
    QCoro::Task<Result<void>> download(QNetworkRequest request, CancelToken cancel = {});

private:
    QString dest_;
    std::chrono::milliseconds idleLimit_{60000};
    qint64 sizeLimit_ = 0;
    std::optional<QCryptographicHash::Algorithm> digestAlgorithm_;
    QByteArray digest_;
    bool used_ = false;
};
