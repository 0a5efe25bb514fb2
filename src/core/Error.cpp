#include "core/Error.h"

#include "client/Friendly.h"

QString describe(const Error &error) {
    struct Visitor {
        QString operator()(const SimpleError &e) const { return e.message; }
        QString operator()(const OllamaError &e) const {
            if (e.kind == OllamaError::Kind::badResponse)
                return QStringLiteral("The engine sent an answer I could not read.");
            return Friendly::text(e.message);
        }
        QString operator()(const TransportError &e) const { return e.description; }
    };
    return std::visit(Visitor{}, error);
}

bool isCancellation(const Error &error) {
    const auto *t = std::get_if<TransportError>(&error);
    return t && t->code == QNetworkReply::OperationCanceledError;
}
