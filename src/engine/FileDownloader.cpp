#include "engine/FileDownloader.h"

#include "client/OllamaClient.h"
#include "client/ReplyWatch.h"

#include <QNetworkReply>
#include <QSaveFile>

#include <memory>

namespace {

constexpr qint64 kErrorPageCap = 1024 * 1024;

// The announced length of the body as we receive it; a compressed answer is unpacked by the
// network layer, so its header says nothing about the bytes we write.
qint64 announcedLength(const QNetworkReply &reply) {
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return -1;
    const QVariant v = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!v.isValid())
        return -1;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

} // namespace

FileDownloader::FileDownloader(QString destination, QObject *parent)
    : QObject(parent)
    , dest(std::move(destination)) {}

FileDownloader::~FileDownloader() = default;

QCoro::Task<Result<void>> FileDownloader::download(QNetworkRequest request, CancelToken cancel) {
    using Failure = std::unexpected<Error>;
    Q_ASSERT(!used);
    used = true;
    digest_.clear();
    if (cancel.isCancelled())
        co_return Failure(TransportError::cancelled());

    // Written beside the destination and renamed over it only by commit().
    QSaveFile out(dest);
    if (!out.open(QIODevice::WriteOnly))
        co_return Failure(SimpleError{out.errorString()});

    std::optional<QCryptographicHash> hash;
    if (digestAlgorithm)
        hash.emplace(*digestAlgorithm);

    // Our own idle timer decides time-outs, so they surface as such.
    request.setTransferTimeout(0);
    if (!request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid())
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);

    OwnedReply reply(OllamaClient::network().get(request));
    QNetworkReply *r = reply.get();
    ReplyWatch watch(r, {idleLimit, std::chrono::milliseconds(0)}, cancel);
    const auto failedStatus = [r] {
        const std::optional<int> s = httpStatus(*r);
        return s && *s >= 400;
    };

    QString writeError;
    qint64 written = 0;
    while (!watch.aborted()) {
        if (failedStatus()) {
            // The error page is not the file. It is drained rather than aborted: aborting
            // races with Qt's own error report for the status.
            co_await watch.body(kErrorPageCap);
            break;
        }
        if (r->bytesAvailable() > 0) {
            const QByteArray piece = r->readAll();
            if (out.write(piece) != piece.size()) {
                writeError = out.errorString();
                watch.stop();
                break;
            }
            if (hash)
                hash->addData(piece);
            written += piece.size();
            if (onProgress)
                onProgress(written, announcedLength(*r));
            continue;
        }
        if (r->isFinished())
            break;
        co_await watch.next();
    }

    if (watch.cancelled() || cancel.isCancelled())
        co_return Failure(TransportError::cancelled());
    if (watch.timedOut())
        co_return Failure(TransportError::timedOut());
    if (!writeError.isNull())
        co_return Failure(SimpleError{writeError});
    if (failedStatus())
        co_return Failure(SimpleError{
            QStringLiteral("The download server answered with error %1.").arg(*httpStatus(*r))});
    if (r->error() != QNetworkReply::NoError)
        co_return Failure(TransportError{r->error(), r->errorString()});
    const qint64 announced = announcedLength(*r);
    if (announced >= 0 && written < announced)
        co_return Failure(
            TransportError{QNetworkReply::RemoteHostClosedError,
                           QStringLiteral("The connection closed before the whole file arrived.")});
    if (!out.commit())
        co_return Failure(SimpleError{out.errorString()});
    if (hash)
        digest_ = hash->result();
    co_return Result<void>();
}
