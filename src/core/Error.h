#pragma once
// Failures travel as values. Every failure the program can show is one of these, and
// Friendly::describe() gives the text that Friendly::message starts from.
#include <QNetworkReply>
#include <QString>

#include <expected>
#include <variant>

// An error that already carries its finished, user-facing sentence.
struct SimpleError {
    QString message;
    bool operator==(const SimpleError &) const = default;
};

// The engine reported a failure (HTTP status >= 400 or an error line in a stream), or its
// answer was not HTTP at all.
struct OllamaError {
    enum class Kind { api, badResponse };
    Kind kind = Kind::api;
    QString message; // only for api

    static OllamaError api(QString m) { return {Kind::api, std::move(m)}; }
    static OllamaError badResponse() { return {Kind::badResponse, {}}; }
    bool operator==(const OllamaError &) const = default;
};

// A failure of the HTTP transport or of a local operation that has its own code
// (connection refused, time-out, cancellation...). `description` is the transport's text.
struct TransportError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString description;
    bool operator==(const TransportError &) const = default;

    static TransportError cancelled() {
        return {QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled")};
    }
    static TransportError timedOut() {
        return {QNetworkReply::TimeoutError, QStringLiteral("Operation timed out")};
    }
};

using Error = std::variant<SimpleError, OllamaError, TransportError>;

template<typename T> using Result = std::expected<T, Error>;

// True when the error is the cancellation of a request or flow.
bool isCancellation(const Error &error);
