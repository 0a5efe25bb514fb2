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
QString message(const Error &error);
} // namespace Friendly

// The error's own description (the "localized description" of the platform's errors).
QString describe(const Error &error);
