#pragma once
// Everything the stand-in reads from its environment, read once at start.
#include <QList>
#include <QString>
#include <QStringList>

struct HostPort {
    QString host;
    quint16 port = 11434;
    QString text() const;
};

// Reads an OLLAMA_HOST value the way the engine does: optional scheme, optional host
// (default 127.0.0.1), optional port (default 11434; 80/443 when only a scheme is given).
HostPort parseHost(const QString &value);

struct Config {
    QString version = QStringLiteral("0.13.0");
    HostPort address;
    QString modelsDir;

    int listenDelayMs = 0;
    bool neverAnswer = false;
    int startupLines = 0;
    int exitAfterMs = -1;
    QString exitMessage;
    int exitCode = 0;
    bool ignoreTerm = false; // STANDIN_IGNORE_TERM=1: a SIGTERM is logged, then ignored
    QString splitLine;       // STANDIN_SPLIT_LINE: written at start in two pieces, apart

    QString chatReply = QStringLiteral("Hello! How can I help you today?");
    QString chatThinking = QStringLiteral("Let me think about this.");
    double chatTps = 0;
    int chatEvalCount = -1;
    qint64 chatEvalDuration = -1;
    int chatErrorAfter = -1;
    QString chatErrorText = QStringLiteral("llama runner process has terminated");

    QList<qint64> pullLayerBytes{4000000, 6000};
    double pullBps = 0;
    bool pullNoSuccess = false;
    QString pullErrorText;

    QStringList http500Paths;
    QStringList preloadedModels;
    QStringList knownModels;
    QStringList thinkingModels;
    QString eventLogPath;

    // A server elsewhere: a proxy that checks a bearer token, https, an OpenAI-compatible API.
    QString token;   // STANDIN_TOKEN: every request must carry "Authorization: Bearer <token>"
    QString tlsCert; // STANDIN_TLS_CERT and STANDIN_TLS_KEY (PEM files): serve https only
    QString tlsKey;
    bool openAI = false;          // STANDIN_API=openai: /v1/models and /v1/chat/completions only
    bool openAIThinkTags = false; // STANDIN_OPENAI_THINK_TAGS=1: reasoning as <think>…</think>

    bool tls() const { return !tlsCert.isEmpty() && !tlsKey.isEmpty(); }

    static Config fromEnvironment();
};
