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
    // OLLAMA_NOPRUNE set (to anything but empty): partly downloaded blobs survive a start.
    // Without it the engine removes them every time its server starts, and so do we.
    bool noPrune = false;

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
    // STANDIN_LISTED_MODELS=N: /api/tags lists N more models ("listed-000000:7b", …) that
    // exist nowhere else, so a huge list costs the stand-in no files.
    int listedModels = 0;
    QStringList knownModels;
    QStringList thinkingModels;
    // STANDIN_VISION_MODELS (comma list): these report "vision" among their capabilities in
    // /api/show. Any model takes images in a chat (Ollama's "images", OpenAI's data: URL
    // "image_url" parts); a request with images is logged as "chat images 2 bytes 12345"
    // (count, decoded bytes), and images that are not valid base64 get a 400. When the last
    // user message carried images or fenced documents, the reply's first words name them:
    // "I received 2 attachments: an image of 2048×1024, report.pdf."
    QStringList visionModels;
    QString eventLogPath;

    // A server elsewhere, on 127.0.0.1 all the same.
    // STANDIN_TOKEN: every request must carry "Authorization: Bearer <token>"; otherwise 401
    // {"error":"unauthorized"} with "WWW-Authenticate: Bearer", and the event log gets
    // "refused <METHOD> <path>: no token|wrong token|not a bearer token" (never the token).
    QString token;
    // STANDIN_TLS_CERT and STANDIN_TLS_KEY (PEM files, both needed): https only. A failed
    // handshake is logged as "tls handshake failed: <why>".
    QString tlsCert;
    QString tlsKey;
    // STANDIN_API=openai: an OpenAI-compatible server such as vLLM. GET /v1/models lists the
    // preloaded models (as written) and any other model in the store; POST
    // /v1/chat/completions answers with server-sent events when "stream" is true (reasoning
    // first as "reasoning_content" for thinking models; usage when stream_options asks;
    // then [DONE]) or one chat.completion object. Every other path, /api/* included, is 404.
    // Each chat request is logged as "chat model=… roles=system,user temperature=0.7
    // top_p=- stream=true include_usage=true ollama_fields=options,keep_alive" ("-": none).
    // The chat knobs (reply, thinking, pace, eval count, error after/text) apply as well.
    bool openAI = false;
    // STANDIN_OPENAI_THINK_TAGS=1: the reasoning comes inside "content" as <think>…</think>.
    bool openAIThinkTags = false;

    bool tls() const { return !tlsCert.isEmpty() && !tlsKey.isEmpty(); }

    static Config fromEnvironment();
};
