/*
 * Builds one Config from the process environment, falling back field by field when a variable is
 * missing or, for numbers, unparsable. The fallbacks come either from a default-constructed Config
 * or from literals at the call. OLLAMA_HOST goes through parseHost, which splits it into the host
 * and port that HostPort::text() later joins again, and comma-separated variables go through
 * commaList. Bad input raises no error here.
 */
#include "Config.h"

#include <QDir>
#include <QProcessEnvironment>
#include <algorithm>

// A host containing a colon is an IPv6 literal and needs brackets to keep its colons apart from
// the port's: "::1" with 11434 gives "[::1]:11434".
QString HostPort::text() const {
    if (host.contains(':'))
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

HostPort parseHost(const QString &value) {
    HostPort hp;
    QString s = value.trimmed();
    quint16 defaultPort = 11434;
    if (const int i = s.indexOf(QStringLiteral("://")); i >= 0) {
        const QString scheme = s.left(i).toLower();
        defaultPort = scheme == QLatin1String("https") ? 443 : 80;
        s = s.mid(i + 3);
    }
    // The scheme must already be gone, or this would cut at the slashes of "://".
    if (const int slash = s.indexOf('/'); slash >= 0)
        s = s.left(slash);

    QString host = s;
    QString port;
    // For "[::1]:9000" the bracket closes at index 4, so the host is "::1" and the port text
    // "9000"; the host is stored without brackets.
    if (s.startsWith('[')) {
        const int close = s.indexOf(']');
        host = s.mid(1, close - 1);
        if (close >= 0 && s.mid(close + 1).startsWith(':'))
            port = s.mid(close + 2);
    } else if (const int colon = s.lastIndexOf(':'); colon >= 0) {
        host = s.left(colon);
        port = s.mid(colon + 1);
    }
    hp.host = host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
    bool ok = false;
    const uint p = port.toUInt(&ok);
    // Missing, non-numeric, zero or too large ports, such as 70000, take the default chosen by the
    // scheme.
    hp.port = ok && p > 0 && p < 65536 ? quint16(p) : defaultPort;
    return hp;
}

static QStringList commaList(const QString &v) {
    QStringList out;
    for (const QString &part : v.split(',', Qt::SkipEmptyParts)) {
        // SkipEmptyParts keeps blank parts, so the check after trimming drops them: "a, ,b" gives
        // a and b.
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

Config Config::fromEnvironment() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    auto str = [&](const char *name, const QString &fallback) {
        const QString key = QString::fromLatin1(name);
        // A variable set to an empty string still overrides the fallback.
        return env.contains(key) ? env.value(key) : fallback;
    };
    auto num = [&](const char *name, double fallback) {
        bool ok = false;
        const double v = env.value(QString::fromLatin1(name)).trimmed().toDouble(&ok);
        return ok ? v : fallback;
    };

    Config c;
    c.version = str("STANDIN_VERSION", c.version);
    c.address = parseHost(env.value(QStringLiteral("OLLAMA_HOST")));
    // Any non-empty value turns this on, even "0", unlike the flags below that require exactly
    // "1".
    c.noPrune = !env.value(QStringLiteral("OLLAMA_NOPRUNE")).isEmpty();
    c.modelsDir = env.value(QStringLiteral("OLLAMA_MODELS"));
    if (c.modelsDir.trimmed().isEmpty())
        c.modelsDir = QDir::homePath() + QStringLiteral("/.ollama/models");

    c.listenDelayMs = int(num("STANDIN_LISTEN_DELAY_MS", 0));
    c.neverAnswer = env.value(QStringLiteral("STANDIN_NEVER_ANSWER")) == QLatin1String("1");
    c.startupLines = int(num("STANDIN_STARTUP_LINES", 0));
    // The -1 fallback keeps an unset variable distinct from an explicit 0.
    c.exitAfterMs = int(num("STANDIN_EXIT_AFTER_MS", -1));
    c.exitMessage = str("STANDIN_EXIT_MESSAGE", {});
    c.exitCode = int(num("STANDIN_EXIT_CODE", 0));
    c.ignoreTerm = env.value(QStringLiteral("STANDIN_IGNORE_TERM")) == QLatin1String("1");
    c.splitLine = str("STANDIN_SPLIT_LINE", {});

    c.chatReply = str("STANDIN_CHAT_REPLY", c.chatReply);
    c.chatThinking = str("STANDIN_CHAT_THINKING", c.chatThinking);
    c.chatTps = num("STANDIN_CHAT_TPS", 0);
    c.chatEvalCount = int(num("STANDIN_CHAT_EVAL_COUNT", -1));
    c.chatEvalDuration = qint64(num("STANDIN_CHAT_EVAL_DURATION", -1));
    c.chatErrorAfter = int(num("STANDIN_CHAT_ERROR_AFTER", -1));
    c.chatErrorText = str("STANDIN_CHAT_ERROR_TEXT", c.chatErrorText);

    if (env.contains(QStringLiteral("STANDIN_PULL_LAYER_BYTES"))) {
        QList<qint64> sizes;
        for (const QString &part :
             commaList(env.value(QStringLiteral("STANDIN_PULL_LAYER_BYTES")))) {
            bool ok = false;
            const qint64 v = part.toLongLong(&ok);
            if (ok && v > 0)
                sizes << v;
        }
        // Unusable sizes are skipped, so "100,x,-5,200" gives 100 and 200; if none remain, the
        // default list stays.
        if (!sizes.isEmpty())
            c.pullLayerBytes = sizes;
    }
    c.pullBps = num("STANDIN_PULL_BPS", 0);
    c.pullNoSuccess = env.value(QStringLiteral("STANDIN_PULL_NO_SUCCESS")) == QLatin1String("1");
    c.pullErrorText = str("STANDIN_PULL_ERROR_TEXT", {});

    c.http500Paths = commaList(env.value(QStringLiteral("STANDIN_HTTP500_PATHS")));
    c.preloadedModels = commaList(env.value(QStringLiteral("STANDIN_PRELOADED_MODELS")));
    // Negative counts become 0.
    c.listedModels = std::max(0, int(num("STANDIN_LISTED_MODELS", 0)));
    c.knownModels = commaList(env.value(QStringLiteral("STANDIN_KNOWN_MODELS")));
    c.thinkingModels = commaList(env.value(QStringLiteral("STANDIN_THINKING_MODELS")));
    c.visionModels = commaList(env.value(QStringLiteral("STANDIN_VISION_MODELS")));
    c.eventLogPath = env.value(QStringLiteral("STANDIN_EVENT_LOG"));

    c.token = env.value(QStringLiteral("STANDIN_TOKEN"));
    c.tlsCert = env.value(QStringLiteral("STANDIN_TLS_CERT"));
    c.tlsKey = env.value(QStringLiteral("STANDIN_TLS_KEY"));
    c.openAI = env.value(QStringLiteral("STANDIN_API"))
                   .trimmed()
                   .compare(QLatin1String("openai"), Qt::CaseInsensitive) == 0;
    c.openAIThinkTags =
        env.value(QStringLiteral("STANDIN_OPENAI_THINK_TAGS")) == QLatin1String("1");
    return c;
}
