#pragma once
// Owning a QNetworkReply: dropping one before its end aborts it, so the server sees the
// connection close at once.
#include <QNetworkReply>

#include <memory>
#include <optional>

struct AbortingReplyDeleter {
    void operator()(QNetworkReply *reply) const {
        if (!reply)
            return;
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};
using OwnedReply = std::unique_ptr<QNetworkReply, AbortingReplyDeleter>;

// The HTTP status of the answer head, once one has arrived.
inline std::optional<int> httpStatus(const QNetworkReply &reply) {
    const QVariant v = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!v.isValid())
        return std::nullopt;
    return v.toInt();
}
