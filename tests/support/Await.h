#pragma once
// Driving the clients' coroutines from a test: run a task or a stream to its end while the
// test waits with QTRY_* on what it stores.
#include "core/Error.h"

#include <QList>
#include <QString>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

namespace Await {

// Runs a task to its end; the caller waits with QTRY_* on *out.
template<typename T> QCoro::Task<> storeInto(QCoro::Task<T> task, std::optional<T> *out) {
    *out = co_await std::move(task);
}

template<typename R> struct Collected {
    QList<Result<R>> items;
    bool done = false;
};

// Iterates a stream, optionally leaving the loop after `stopAfter` items.
template<typename R>
QCoro::Task<> collect(QCoro::AsyncGenerator<Result<R>> stream, Collected<R> *out,
                      int stopAfter = -1) {
    {
        // The stream lives in this block only, so leaving the loop drops it at once.
        auto s = std::move(stream);
        auto it = co_await s.begin();
        while (it != s.end()) {
            out->items.append(*it);
            if (stopAfter >= 0 && out->items.size() >= stopAfter)
                break;
            co_await ++it;
        }
    }
    out->done = true;
}

// A readable form of any failure, for messages and comparisons.
inline QString errorText(const Error &e) {
    if (const auto *o = std::get_if<OllamaError>(&e))
        return o->kind == OllamaError::Kind::api ? o->message : QStringLiteral("<badResponse>");
    if (const auto *t = std::get_if<TransportError>(&e))
        return QStringLiteral("<transport %1: %2>").arg(int(t->code)).arg(t->description);
    return std::get<SimpleError>(e).message;
}

template<typename T> QString errorTextOf(const Result<T> &r) {
    return r ? QStringLiteral("<no error>") : errorText(r.error());
}

} // namespace Await
