#pragma once
// The Settings window's "Connect" check of a server elsewhere, before anything switches to
// it: the address the user typed, read into a URL, and one bounded exchange that says
// whether a server of the expected kind answers there, in one sentence of ours.
#include "client/CertificateTrust.h"
#include "client/EngineEndpoint.h"
#include "core/CancelToken.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <optional>

class ServerAddress {
    Q_DECLARE_TR_FUNCTIONS(ServerAddress)
public:
    // Ollama's own port, given to an Ollama address typed with neither scheme nor port.
    static constexpr int ollamaPort = 11434;

    // The address as typed, made a URL for EngineEndpoint::remote: without a scheme it gets
    // "http://"; an Ollama address with neither scheme nor port gets port 11434; Ollama's
    // path is dropped, an OpenAI-compatible server's kept (trailing slashes dropped; the
    // endpoint adds "/v1" when there is none). A bare IPv6 address is bracketed. Or a
    // sentence why not: empty, spaces, a scheme other than http or https, no host, a bad
    // port, a user name or password (the token has its own field), a query or fragment.
    static std::expected<QUrl, QString> parse(const QString &text, EngineEndpoint::Api api);
};

class ServerCheck {
    Q_DECLARE_TR_FUNCTIONS(ServerCheck)
public:
    enum class Outcome {
        connected,   // a server of the expected kind answered
        unreachable, // name not found, connection refused, no answer in time
        refused,     // 401 or 403: the token or key was refused, or one is needed
        notOllama,   // something answered, but not Ollama's API
        notOpenAI,   // something answered, but not the OpenAI-compatible API
        untrusted,   // its certificate is not trusted: see `certificate`
        failed,      // anything else (a server error, a failed secure connection, a cancel)
    };

    struct Result {
        Outcome outcome = Outcome::failed;
        // One finished sentence: "Connected to Ollama 0.12.3 at gpu-box.local", "Connected
        // to gpu-box.local: 3 models", "Cannot reach gpu-box.local. …". Never the token.
        QString sentence;
        QString version;    // Ollama's version, when connected to Ollama
        int modelCount = 0; // the models an OpenAI-compatible server lists, when connected
        std::optional<CertificateProblem> certificate; // for untrusted
    };

    // Ollama: GET /api/version, which must answer {"version": "…"}; OpenAI-compatible:
    // GET <base>/models, which must answer {"data": […]}. At most timeLimit() in all and a
    // bounded answer. A cancel ends it with `failed` and "Cancelled.".
    static QCoro::Task<Result> check(EngineEndpoint endpoint, CancelToken cancel = {});

    // 10 s; tests shorten it.
    static std::chrono::milliseconds timeLimit();
    static void setTimeLimitForTesting(std::chrono::milliseconds limit);
};
