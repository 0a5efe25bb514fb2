#pragma once
// Private to the engine client: owning a QNetworkReply inside a coroutine, its idle and
// total time-outs, the cancel switch, and waking the coroutine that waits for the reply.
#include "client/OwnedReply.h"
#include "core/CancelToken.h"
#include "core/Error.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace ClientDetail {

using ReplyPtr = OwnedReply;
using ::httpStatus;

class ReplyWatch : public QObject {
    Q_OBJECT
public:
    // `idle` is the longest wait for further data; the whole transfer is limited to one day.
    ReplyWatch(QNetworkReply *reply, std::chrono::milliseconds idle, const CancelToken &cancel);
    ~ReplyWatch() override;

    // Awaitable: suspends until the reply has news (head, data, its end, an abort). Callers
    // test what they need before waiting, since news that came earlier is not replayed.
    class Wait {
    public:
        explicit Wait(ReplyWatch *w)
            : watch(w) {}
        Wait(Wait &&other) noexcept
            : watch(other.watch)
            , handle(std::exchange(other.handle, {})) {}
        Wait &operator=(Wait &&) = delete;
        ~Wait();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept;
        void await_resume() const noexcept {}

    private:
        ReplyWatch *watch;
        std::coroutine_handle<> handle;
    };
    Wait next() { return Wait(this); }

    bool cancelled() const { return why == Abort::cancelled; }

    // The transport's failure, cancellation and time-out included. Errors that Qt derives
    // from an HTTP status of 400 or more are not transport failures: the caller reads the
    // status and body instead.
    std::optional<TransportError> transportFailure() const;

private:
    enum class Abort { none, cancelled, timedOut };
    void abortFor(Abort reason);
    void poke();
    void wake();

    QPointer<QNetworkReply> reply;
    QTimer idle;
    QTimer total;
    std::coroutine_handle<> waiter;
    Abort why = Abort::none;
};

} // namespace ClientDetail
