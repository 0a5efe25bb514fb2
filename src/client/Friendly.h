#pragma once
// The one mapping from any failure, or any raw engine message, to the sentence shown.
#include "client/EngineEndpoint.h"
#include "core/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The string under "error" of a JSON object body; nothing otherwise.
std::optional<QString> parseError(const QByteArray &body);

namespace Friendly {
QString text(const QString &raw);
// For any failure; a lost connection there is the network's (the release download).
QString message(const Error &error);

// How our own engine stood when one of its requests failed.
enum class EngineNow {
    running,     // still there as far as we know
    switchedOff, // stopped or restarting on purpose
    gone,        // the child we started has exited
};
// "The engine stopped unexpectedly."
QString engineStopped();
// For a failed request to the engine on this computer: a connection it refused or closed,
// or any failure once it is gone, means it stopped; never that the network is down.
QString engineMessage(const Error &error, EngineNow engine);

// For a failed request to a server elsewhere, named by its host: "Cannot reach
// gpu-box.local.", "gpu-box.local refused the token." (or "the API key." for an
// OpenAI-compatible server; "asks for a token." when none was given), the server's own text
// for its API errors. The endpoint's token or key never appears in it.
QString serverMessage(const Error &error, const EngineEndpoint &endpoint);
// "gpu-box.local refused the token." / "… asks for an API key." and so on, for a 401 or 403.
QString refusedCredentials(const EngineEndpoint &endpoint);
// `text` with the endpoint's token, key or header value replaced by "…".
QString withoutSecrets(QString text, const EngineEndpoint &endpoint);
} // namespace Friendly

// The error's own description (the "localized description" of the platform's errors).
QString describe(const Error &error);
