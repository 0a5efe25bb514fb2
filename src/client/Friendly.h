#pragma once
// The one mapping from any failure, or any raw engine message, to the sentence shown.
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
} // namespace Friendly

// The error's own description (the "localized description" of the platform's errors).
QString describe(const Error &error);
