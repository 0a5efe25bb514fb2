/*
 * Recognises a cancellation by its transport code; other error types never count.
 */
#include "core/Error.h"

bool isCancellation(const Error &error) {
    const auto *t = std::get_if<TransportError>(&error);
    return t && t->code == QNetworkReply::OperationCanceledError;
}
