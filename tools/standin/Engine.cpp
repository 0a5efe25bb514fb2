/*
 * Serves two HTTP APIs from one Qt event loop, Ollama's and an OpenAI-compatible one, with canned
 * replies, paced output and failures all taken from Config. Each accepted socket becomes an
 * HttpConnection child of the Engine; its requestReady signal leads to dispatch(), which logs the
 * request, applies the configured refusals and then picks a handler. Short answers go out at once,
 * while chats and pulls queue steps in a StepRunner owned by the connection, so a slow answer
 * blocks nobody else and stops with its client. Handlers share the model store on disk and
 * loaded_, the list of models in memory with their expiry times. Construct first, then call
 * listen(): the constructor prepares the directories, the event log and the kind of server that
 * listen() relies on.
 */
#include "Engine.h"

#include "HttpConnection.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// write() may take only part of the text, so the loop goes on from the first byte not yet written.
// A result of zero or less ends it and the rest of the text is dropped, since there is nowhere
// left to report a broken stderr.
void writeStderr(const QByteArray &text) {
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(2, text.constData() + done, size_t(text.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
}

QString utcStamp() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Qt prints a local time without its zone offset. Converting to a fixed offset of the same value
// makes the text end in something like +02:00, so a reader can place the moment without knowing
// the machine's zone.
QString localStamp(const QDateTime &dt) {
    const QDateTime local = dt.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Picks the unit by size, with the thousands carried by the next unit: 999 ns gives 0.999µs,
// 1500000 ns gives 1.5000ms and 2000000000 ns gives 2.0000s.
QString goDuration(qint64 ns) {
    if (ns < 1000000)
        return QString::number(ns / 1000.0, 'f', 3) + QStringLiteral("µs");
    if (ns < 1000000000)
        return QString::number(ns / 1e6, 'f', 4) + QStringLiteral("ms");
    return QString::number(ns / 1e9, 'f', 4) + QStringLiteral("s");
}

// Word-sized pieces whose concatenation is the text again.
QStringList pieces(const QString &text) {
    // Each match takes the white space before a word along with the word, so "Hi  you" becomes
    // "Hi" and "  you". The callers also use the number of pieces as their token count.
    QStringList out;
    static const QRegularExpression word(QStringLiteral("\\s*\\S+"));
    qsizetype end = 0;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out << m.captured(0);
        end = m.capturedEnd(0);
    }
    // White space after the last word matches nothing above, so it is added to the last piece. A
    // text of white space alone becomes one piece, and an empty text gives an empty list.
    if (end < text.size()) {
        if (out.isEmpty())
            out << QString();
        out.last() += text.mid(end);
    }
    return out;
}

// The engine's keep_alive: a number of seconds, or a duration text such as "5m" or "1h30m".
// Returns milliseconds; -1 means "until the server stops".
qint64 keepAliveMs(const QJsonValue &v) {
    // Five minutes, used when the field is missing, has another type or holds a text without any
    // readable duration.
    constexpr qint64 fallback = 5 * 60 * 1000;
    // Zero stays zero, which callers take as "unload now", and any negative number becomes -1. A
    // value of 300 gives 300000 ms.
    if (v.isDouble())
        return v.toDouble() < 0 ? -1 : qint64(v.toDouble() * 1000);
    if (!v.isString())
        return fallback;
    const QString s = v.toString().trimmed();
    bool ok = false;
    const double seconds = s.toDouble(&ok);
    // A text that is a plain number counts as seconds too, so "300" and 300 mean the same.
    if (ok)
        return seconds < 0 ? -1 : qint64(seconds * 1000);
    // The order of the units matters: with m before ms, "500ms" would be read as 500 minutes. The
    // parts add up, so "1h30m" gives 3600000 + 1800000 = 5400000 ms.
    static const QRegularExpression part(QStringLiteral("(\\d+(?:\\.\\d+)?)(ms|h|m|s)"));
    double total = 0;
    bool any = false;
    for (auto it = part.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        const double n = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        total += unit == QLatin1String("h")   ? n * 3600000
                 : unit == QLatin1String("m") ? n * 60000
                 : unit == QLatin1String("s") ? n * 1000
                                              : n;
        any = true;
    }
    if (!any)
        return fallback;
    // The pattern takes no sign, so "-1m" has been summed as one minute by now. The leading minus
    // is looked at here and turns the whole duration into "until the server stops".
    return s.startsWith('-') ? -1 : qint64(total);
}

// Standard base64 as the engine's JSON decoder reads a byte list: padding required, line
// breaks skipped, nothing after the padding. On failure `badAt` is the offset it names.
std::optional<QByteArray> decodeBase64(QByteArrayView in, qsizetype *badAt) {
    // Maps a base64 digit to its six-bit value, 0 to 63, or to -1 for any other character. The
    // padding sign is dealt with before this is called.
    auto value = [](char c) {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    const qsizetype n = in.size();
    qsizetype si = 0;
    auto skipBreaks = [&] {
        while (si < n && (in[si] == '\n' || in[si] == '\r'))
            ++si;
    };
    // Stores the offset and yields the empty optional in one expression, so each error exit below
    // is a single return.
    auto fail = [&](qsizetype at) {
        *badAt = at;
        return std::nullopt;
    };
    QByteArray out;
    out.reserve(n / 4 * 3);
    // Each round reads one group of four characters and writes one to three bytes. The loop is
    // left only through a return: at the end of the input, after padding, or on an error.
    while (true) {
        int quantum[4] = {0, 0, 0, 0};
        int j = 0;
        bool padded = false;
        while (j < 4 && !padded) {
            skipBreaks();
            // The input may end only between groups, where j is 0; empty input therefore gives an
            // empty result, not an error. Inside a group the offset named is where the group
            // began, so "QUJ" fails at 0.
            if (si == n) {
                if (j == 0)
                    return out;
                return fail(si - j);
            }
            const char c = in[si++];
            if (c == '=') {
                // One digit carries only six bits, less than a byte, so padding may start only
                // after two. "Q===" fails at 1, the offset of the first padding sign.
                if (j < 2)
                    return fail(si - 1);
                // Two digits need two padding signs, three digits need one. "QQ=" fails at 3, the
                // end of the input, and "QQ=A" at 2, the padding sign that has no partner.
                if (j == 2) {
                    skipBreaks();
                    if (si == n)
                        return fail(n);
                    if (in[si] != '=')
                        return fail(si - 1);
                    ++si;
                }
                // Only line breaks may follow the padding; anything else fails at its own offset.
                skipBreaks();
                if (si < n)
                    return fail(si);
                padded = true;
                continue;
            }
            const int v = value(c);
            if (v < 0)
                return fail(si - 1);
            quantum[j++] = v;
        }
        // Four six-bit digits make 24 bits, and digits replaced by padding stay zero. For "QUI="
        // the values 16, 20 and 8 give 0x414200, and because j is 3 only the first two bytes,
        // "AB", are written.
        const quint32 bits = quint32(quantum[0]) << 18 | quint32(quantum[1]) << 12 |
                             quint32(quantum[2]) << 6 | quint32(quantum[3]);
        out += char(bits >> 16);
        // j still holds the number of real digits, so two digits write one byte, three write two
        // and four write three.
        if (j > 2)
            out += char((bits >> 8) & 0xff);
        if (j > 3)
            out += char(bits & 0xff);
        if (padded)
            return out;
    }
}

QString illegalBase64(qsizetype at) {
    return QStringLiteral("illegal base64 data at input byte %1").arg(at);
}

// The JSON decoder's name for a value's kind, for its "cannot unmarshal" errors.
QString jsonKind(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    default:
        return QStringLiteral("object");
    }
}

// What arrived as images in one chat request.
struct ImageTally {
    int count = 0;
    // Size after decoding, not the length of the base64 text.
    qint64 bytes = 0;
    // Reading stops at the first image that fails, so with an error set the count and bytes cover
    // only the images before it.
    QString error; // set when an image cannot be read
    // The pixel sizes of the last user message's images (invalid: not readable, or past
    // the ones a reply names).
    QList<QSize> lastQuestion;
};

// A reply names this many files at most; the rest are only counted.
constexpr qsizetype namedFiles = 16;

// The last message a user wrote; -1 when there is none.
qsizetype lastUserMessage(const QJsonArray &messages) {
    // Searches from the end, so of several user messages the newest wins. Callers have to allow
    // for -1, which equals no loop index and so marks no message as the last one.
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (messages[i].toObject().value(QLatin1String("role")).toString() == QLatin1String("user"))
            return i;
    return -1;
}

// An image's pixel size from its header alone: the pixels are never decoded.
QSize pixelSize(const QByteArray &bytes) {
    // The reader keeps a pointer to the buffer, so the buffer is declared first and outlives it.
    // Data whose format is not recognised gives an invalid size, which receivedNote() words as
    // "unknown size".
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.size();
}

// Past the first 16 images of the last question an empty size is stored in place of reading
// another header. The list keeps its full length that way, and receivedNote() can still count all
// of them.
void noteImage(ImageTally &t, bool lastQuestion, const QByteArray &bytes) {
    ++t.count;
    t.bytes += bytes.size();
    if (lastQuestion)
        t.lastQuestion.append(t.lastQuestion.size() < namedFiles ? pixelSize(bytes) : QSize());
}

// The names of the documents fenced before a message's words, as the application sends
// them: blocks of a "name:" line, a fence line of three or more backticks, the text and the
// same fence again, a blank line apart.
QStringList documentNames(const QString &content) {
    // Walks block by block and stops at the first thing that does not fit, keeping the names found
    // so far. With "a.txt:", a fence, "hi", the same fence, a blank line and "Why?", the first
    // round yields "a.txt" and the second stops at "Why?", which has no line break after it.
    QStringList names;
    qsizetype at = 0;
    while (at < content.size()) {
        const qsizetype nameEnd = content.indexOf('\n', at);
        if (nameEnd < 0)
            break;
        // The views point into content and copy nothing, so they are good only while content is
        // unchanged; a name is copied when it is appended.
        const QStringView nameLine = QStringView(content).sliced(at, nameEnd - at);
        const qsizetype fenceEnd = content.indexOf('\n', nameEnd + 1);
        // Two characters is the least a name line can have: one for the name and one for the
        // colon. A normal sentence as first line ends the search here.
        if (nameLine.size() < 2 || !nameLine.endsWith(':') || fenceEnd < 0)
            break;
        const QStringView fence = QStringView(content).sliced(nameEnd + 1, fenceEnd - nameEnd - 1);
        // The line must consist of backticks only, so a fence followed by a language name is not
        // taken for a document.
        if (fence.size() < 3 || fence.count(u'`') != fence.size())
            break;
        // The text inside holds no run of backticks as long as the fence.
        const QString closing = '\n' + fence.toString();
        // The search starts at the line break that ends the opening fence, not after it, so that a
        // document with no text, whose closing fence comes directly below, is found too.
        const qsizetype close = content.indexOf(closing, fenceEnd);
        if (close < 0)
            break;
        const qsizetype end = close + closing.size();
        // After the closing fence only the end of the message or a blank line is accepted. This
        // also turns down a longer run of backticks, whose first characters match the closing
        // fence.
        if (end != content.size() && QStringView(content).sliced(end).left(2) != u"\n\n")
            break;
        names << nameLine.chopped(1).toString();
        // Steps over the two line breaks. If the message ended at the fence this lands beyond its
        // end, and the loop condition stops the walk.
        at = end + 2;
    }
    return names;
}

// The sentence a reply starts with when the last question carried files, so the round
// trip shows: how many, each image's pixel size, each document's name. Empty without any.
QString receivedNote(const QList<QSize> &images, const QStringList &documents) {
    // Taken before the list is shortened, so the sentence gives the true total even when it names
    // only 16 files.
    const qsizetype count = images.size() + documents.size();
    if (count == 0)
        return {};
    QStringList items;
    for (const QSize &s : images)
        items << (s.isValid() ? QStringLiteral("an image of %1×%2").arg(s.width()).arg(s.height())
                              : QStringLiteral("an image of unknown size"));
    // A name longer than 200 characters is cut to 199 plus the ellipsis, which makes exactly 200.
    for (const QString &name : documents)
        items << (name.size() > 200 ? name.left(199) + QStringLiteral("…") : name);
    // With 20 files, 16 are named and "and 4 more" is added. Images come first in the list, so
    // documents are the first to lose their place.
    if (items.size() > namedFiles) {
        const qsizetype more = items.size() - namedFiles;
        items.resize(namedFiles);
        items << QStringLiteral("and %1 more").arg(more);
    }
    // The last two texts are put in by one arg() call, which replaces both marks in a single pass.
    // A file name that contains something like %3 therefore stays as it is.
    return QStringLiteral("I received %1 %2: %3.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("attachment") : QStringLiteral("attachments"),
             items.join(QStringLiteral(", ")));
}

// The reply's words: the note about the files first, when there is one.
QStringList replyPieces(const QString &note, const QString &reply) {
    // One space joins note and reply, and the pieces are cut from the joined text. The note's
    // words are thus paced, counted and cut short by the error setting just like the reply's own.
    if (note.isEmpty())
        return pieces(reply);
    return pieces(reply.isEmpty() ? note : note + ' ' + reply);
}

// Ollama's chat: each message's "images", a list of base64 strings.
ImageTally ollamaImages(const QJsonArray &messages) {
    ImageTally t;
    // Images of earlier messages are counted and checked too, but only those of this message are
    // measured for the reply's note.
    const qsizetype last = lastUserMessage(messages);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonValue images = messages[i].toObject().value(QLatin1String("images"));
        // A missing or null field means a message without images; any other kind that is not a
        // list is an error.
        if (images.isUndefined() || images.isNull())
            continue;
        if (!images.isArray()) {
            t.error = QStringLiteral("json: cannot unmarshal %1 into Go struct field "
                                     "Message.messages.images of type []api.ImageData")
                          .arg(jsonKind(images));
            return t;
        }
        // The first bad entry ends the whole request. The error text depends on the level: here it
        // names the element's type, above it names the list's.
        for (const QJsonValue &image : images.toArray()) {
            if (!image.isString()) {
                t.error = QStringLiteral("json: cannot unmarshal %1 into Go struct field "
                                         "Message.messages.images of type api.ImageData")
                              .arg(jsonKind(image));
                return t;
            }
            qsizetype badAt = 0;
            const auto bytes = decodeBase64(image.toString().toLatin1(), &badAt);
            if (!bytes) {
                t.error = illegalBase64(badAt);
                return t;
            }
            noteImage(t, i == last, *bytes);
        }
    }
    return t;
}

// An OpenAI-compatible chat: "image_url" content parts whose url is a base64 data: URL.
// Other URLs are refused: the stand-in never fetches anything.
ImageTally openAIImages(const QJsonArray &messages) {
    ImageTally t;
    const qsizetype last = lastUserMessage(messages);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonValue content = messages[i].toObject().value(QLatin1String("content"));
        // A plain string as content cannot hold image parts, so there is nothing to look at.
        if (!content.isArray())
            continue;
        for (const QJsonValue &v : content.toArray()) {
            const QJsonObject part = v.toObject();
            if (part.value(QLatin1String("type")).toString() != QLatin1String("image_url"))
                continue;
            const QString url = part.value(QLatin1String("image_url"))
                                    .toObject()
                                    .value(QLatin1String("url"))
                                    .toString();
            // The first comma separates the header from the data, as in
            // "data:image/png;base64,QUI=". The header must start with data:image/ and end with
            // ;base64, otherwise the data could not be decoded here.
            const qsizetype comma = url.indexOf(',');
            if (!url.startsWith(QLatin1String("data:image/")) || comma < 0 ||
                !url.left(comma).endsWith(QLatin1String(";base64"))) {
                t.error = QStringLiteral("Invalid image: expected a base64 data: URL.");
                return t;
            }
            // The offset in the error counts from the first character after the comma, not from
            // the start of the URL.
            qsizetype badAt = 0;
            const auto bytes = decodeBase64(url.mid(comma + 1).toLatin1(), &badAt);
            if (!bytes) {
                t.error = QStringLiteral("Invalid image: ") + illegalBase64(badAt) + '.';
                return t;
            }
            noteImage(t, i == last, *bytes);
        }
    }
    return t;
}

// False (and a 400 answer with errorBody's JSON) when an image cannot be read; otherwise
// the images that arrived are logged, so tests can check what a request carried.
bool admitImages(Engine &engine, HttpConnection *c, const ImageTally &images,
                 const std::function<QJsonObject(const QString &)> &errorBody) {
    // errorBody wraps the text in the error shape of the API that was called, which lets both
    // chats share this check. After false the answer is already out, so the caller must return
    // without another one.
    if (!images.error.isEmpty()) {
        c->respondJson(400, errorBody(images.error));
        return false;
    }
    if (images.count > 0)
        engine.logEvent(
            QStringLiteral("chat images %1 bytes %2").arg(images.count).arg(images.bytes));
    return true;
}

// Accepts "name" when "model" is missing, empty or not a string. The result is empty when neither
// holds a text, and callers then answer with an error.
QString modelField(const QJsonObject &body) {
    const QString m = body.value(QLatin1String("model")).toString();
    return m.isEmpty() ? body.value(QLatin1String("name")).toString() : m;
}

// Runs the lines of one answer one after another on the event loop, so a slow pace,
// a client that goes away and a streamed or a whole answer all follow the same steps.
class StepRunner : public QObject {
public:
    // A step returns true to be run again after the same delay.
    using Step = std::function<bool()>;

    // The connection is the QObject parent, so deleting it deletes the runner, its waiting timers
    // and whatever the steps have captured. That is why steps may use the connection and the
    // runner as plain pointers.
    StepRunner(HttpConnection *c, bool streaming,
               const QByteArray &contentType = QByteArrayLiteral("application/x-ndjson"))
        : QObject(c)
        , conn_(c)
        , streaming_(streaming)
        , contentType_(contentType) {}

    // Steps run in the order they were added, each after its own delay, counted from the end of
    // the step before it.
    void add(int delayMs, Step step) { steps_.append({delayMs, std::move(step)}); }
    void once(int delayMs, std::function<void()> f) {
        add(delayMs, [f = std::move(f)] {
            f();
            return false;
        });
    }

    // Add the steps before calling this: with an empty list the answer is finished at once. A
    // streamed answer sends status 200 here, so a later failure can no longer change the status.
    void start() {
        if (streaming_)
            conn_->beginStream(200, contentType_);
        next();
    }

    // Without streaming each line replaces the one before, and only the last becomes the answer. A
    // pull with "stream": false therefore answers with just its success line.
    void line(const QJsonObject &o) {
        if (streaming_)
            conn_->writeLine(o);
        else
            last_ = o;
    }

    // The error goes through line() first so that it becomes the last line in both modes. A
    // streamed answer shows it as one more line after a 200, a whole answer sends it with status
    // 500.
    void fail(const QString &text) {
        line(QJsonObject{{"error", text}});
        failed_ = true;
        finish();
    }

    // May be called by a step and again when the steps run out; done_ makes sure the answer is
    // ended once only. Clearing the list also drops the steps that were still waiting.
    void finish() {
        steps_.clear();
        if (done_)
            return;
        done_ = true;
        if (streaming_)
            conn_->endStream();
        else
            conn_->respondJson(failed_ ? 500 : 200, last_);
    }

private:
    void next() {
        // With the client gone the chain just stops and nothing is ended or sent. The runner then
        // waits for its connection to be deleted.
        if (done_ || !conn_->isOpen())
            return;
        if (steps_.isEmpty()) {
            finish();
            return;
        }
        // Even a delay of 0 goes through the event loop, so other connections get their turn
        // between two steps. Passing this as context cancels the timer when the runner is deleted.
        QTimer::singleShot(steps_.first().first, this, [this] {
            // Checked again because the client may have left during the delay.
            if (done_ || !conn_->isOpen() || steps_.isEmpty())
                return;
            // A copy, because a step that ends the answer clears the list it lives in.
            const Step step = steps_.first().second;
            // A step that returns true stays at the front and runs again. One that ended the
            // answer has emptied the list, hence the second test before removing.
            if (!step() && !steps_.isEmpty())
                steps_.removeFirst();
            next();
        });
    }

    HttpConnection *conn_;
    bool streaming_;
    QByteArray contentType_;
    bool done_ = false;
    bool failed_ = false;
    // The newest line of an answer that is not streamed, kept until finish() sends it.
    QJsonObject last_;
    QList<std::pair<int, Step>> steps_;
};

} // namespace

// The order counts: directories before anything is listed or stored in them, and the event log
// before the pruning that reports to it.
Engine::Engine(const Config &config, QObject *parent)
    : QObject(parent)
    , config_(config)
    , store_(config.modelsDir) {
    QDir().mkpath(store_.root() + QStringLiteral("/blobs"));
    QDir().mkpath(store_.root() + QStringLiteral("/manifests"));
    // Opened for appending, so a restart adds to the same log. If it cannot be opened the server
    // still runs, and logEvent() does nothing from then on.
    if (!config_.eventLogPath.isEmpty()) {
        eventLog_.setFileName(config_.eventLogPath);
        if (!eventLog_.open(QIODevice::WriteOnly | QIODevice::Append))
            logInfo(QStringLiteral("server.go:54"),
                    QStringLiteral("cannot open event log ") + config_.eventLogPath);
    }
    if (!config_.noPrune) {
        // As the engine does at every start: partial downloads go.
        const QDir blobs(store_.root() + QStringLiteral("/blobs"));
        // Only files really removed are counted, and no event is written when there were none.
        int pruned = 0;
        for (const QString &name :
             blobs.entryList({QStringLiteral("*-partial")}, QDir::Files | QDir::Hidden))
            pruned += QFile::remove(blobs.filePath(name)) ? 1 : 0;
        if (pruned > 0)
            logEvent(QStringLiteral("pruned %1 partial blobs").arg(pruned));
    }
    // A model already in the store is kept as it is, so its files and time survive a restart.
    for (const QString &name : std::as_const(config_.preloadedModels))
        if (!store_.find(name))
            store_.store(name, config_.pullLayerBytes);
    // Only the kind of server is chosen here. The certificate and key are read later in listen(),
    // where a failure can be returned to the caller.
    if (config_.tls()) {
        auto *tls = new QSslServer;
        // A failed handshake never becomes a request; say why, for the tests.
        connect(tls, &QSslServer::errorOccurred, this,
                [this](QSslSocket *socket, QAbstractSocket::SocketError) {
                    logEvent(QStringLiteral("tls handshake failed: ") + socket->errorString());
                });
        server_.reset(tls);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // QSslServer offers a socket only once its handshake is done.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &Engine::onNewConnection);
    // Both signals may announce the same connection. The slot empties the queue each time, so the
    // second call finds nothing to do.
    connect(server_.get(), &QTcpServer::newConnection, this, &Engine::onNewConnection);
}

// Open connections go first, while the model bookkeeping they touch still exists.
Engine::~Engine() {
    // Left to the QObject base, the connections would be deleted after the Engine's own members.
    // Deleting one also destroys its StepRunner, whose destroyed signal makes reply() call
    // markLoaded(), and that needs loaded_ to be alive.
    server_->close();
    qDeleteAll(findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly));
}

int Engine::blobCount() const {
    return int(QDir(store_.root() + QStringLiteral("/blobs"))
                   .entryList({QStringLiteral("sha256-*")}, QDir::Files)
                   .size());
}

// Writes one key=value line. Quotes in the message are escaped because the message itself stands
// in quotes; attributes are appended as given, so the caller has to format them.
void Engine::logInfo(const QString &source, const QString &message, const QString &attributes) {
    QString msg = message;
    msg.replace('"', QLatin1String("\\\""));
    writeStderr(QStringLiteral("time=%1 level=INFO source=%2 msg=\"%3\"%4\n")
                    .arg(localStamp(QDateTime::currentDateTime()), source, msg,
                         attributes.isEmpty() ? QString() : ' ' + attributes)
                    .toUtf8());
}

void Engine::logEvent(const QString &line) {
    if (!eventLog_.isOpen())
        return;
    // Flushed after each line, so another process that follows the file sees an event as soon as
    // it has happened.
    eventLog_.write(line.toUtf8() + '\n');
    eventLog_.flush();
}

// Returns false with a full message in error; on success error is left alone. The host may be an
// address, localhost, which needs no lookup, or another name, which is looked up while the caller
// waits and gives its first address.
bool Engine::listen(QString *error) {
    QHostAddress address;
    const QString host = config_.address.host;
    if (!address.setAddress(host)) {
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
            address = QHostAddress::LocalHost;
        } else {
            const QList<QHostAddress> found = QHostInfo::fromName(host).addresses();
            if (found.isEmpty()) {
                *error = QStringLiteral("Error: listen tcp %1: lookup %2: no such host")
                             .arg(config_.address.text(), host);
                return false;
            }
            address = found.first();
        }
    }
    // The files are read before the port is bound, so a bad certificate or key leaves nothing
    // listening.
    if (config_.tls()) {
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(config_.tlsCert, QSsl::Pem);
        QFile keyFile(config_.tlsKey);
        const QByteArray keyPem =
            keyFile.open(QIODevice::ReadOnly) ? keyFile.readAll() : QByteArray();
        // QSslKey has to be told the algorithm, so elliptic curve is tried first and RSA second. A
        // key file that cannot be opened gives empty text, which fails both ways and ends in the
        // error below.
        QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
        if (chain.isEmpty() || key.isNull()) {
            *error = QStringLiteral("Error: cannot load the TLS certificate %1 and key %2")
                         .arg(config_.tlsCert, config_.tlsKey);
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        // Clients are not asked for a certificate of their own; they are told apart by the token,
        // if one is set.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        // The cast holds because the constructor created a QSslServer under the same tls() test.
        static_cast<QSslServer *>(server_.get())->setSslConfiguration(tls);
    }
    if (server_->listen(address, config_.address.port))
        return true;
    QString why;
    // The common bind errors get the system's usual wording, independent of Qt's texts; the rest
    // use Qt's text in lower case.
    switch (server_->serverError()) {
    case QAbstractSocket::AddressInUseError:
        why = QStringLiteral("address already in use");
        break;
    case QAbstractSocket::SocketAccessError:
        why = QStringLiteral("permission denied");
        break;
    case QAbstractSocket::SocketAddressNotAvailableError:
        why = QStringLiteral("cannot assign requested address");
        break;
    default:
        why = server_->errorString().toLower();
    }
    *error = QStringLiteral("Error: listen tcp %1: bind: %2").arg(config_.address.text(), why);
    return false;
}

void Engine::onNewConnection() {
    // One signal can stand for several waiting connections, so the queue is read until it is
    // empty. Each connection gets the Engine as owner, which is how the destructor finds those
    // still open.
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        auto *c = new HttpConnection(socket, this);
        connect(c, &HttpConnection::requestReady, this, [this, c] { dispatch(c); });
        // The two endings write different events: "closed" when the client left a stream, "done"
        // when a stream ran to its end. Both add the access line, and an answer that was not
        // streamed adds only that line.
        connect(c, &HttpConnection::peerClosedStream, this, [this, c] {
            logEvent(QStringLiteral("closed ") + c->request().path);
            logRequest(c);
        });
        connect(c, &HttpConnection::completed, this, [this, c] {
            if (c->isStreaming())
                logEvent(QStringLiteral("done ") + c->request().path);
            logRequest(c);
        });
    }
}

void Engine::logRequest(HttpConnection *c) {
    const HttpRequest &r = c->request();
    // The widths keep the columns aligned: status 3, duration 13, peer 15, all to the right, and
    // the method 7 to the left. The path is put in last, so a percent sign in it is not taken for
    // a mark of a later arg().
    const QString line =
        QStringLiteral("[GIN] %1 | %2 | %3 | %4 | %5 \"%6\"\n")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd - hh:mm:ss")))
            .arg(c->status(), 3)
            .arg(goDuration(c->elapsedNs()), 13)
            .arg(r.peer, 15)
            .arg(QString::fromLatin1(r.method), -7)
            .arg(r.path);
    writeStderr(line.toUtf8());
}

// The order of the checks decides what a test sees: each request is logged, then left open if
// neverAnswer is set, then checked for its token, then given a configured 500, and only then
// routed.
void Engine::dispatch(HttpConnection *c) {
    const HttpRequest &r = c->request();
    QString logged = QStringLiteral("request %1 %2").arg(QString::fromLatin1(r.method), r.path);
    QJsonParseError parseError{};
    // Parsed once for both the log line and the handlers. A failure is no error yet, because many
    // paths take no body.
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &parseError);
    if (!r.body.trimmed().isEmpty()) {
        QByteArray text = r.body.trimmed();
        // A valid body that spans lines is written again in compact form. A body already on one
        // line is logged as it arrived, which keeps its key order and number format.
        if (parseError.error == QJsonParseError::NoError &&
            (text.contains('\n') || text.contains('\r')))
            text = doc.toJson(QJsonDocument::Compact);
        // Keeps the rule of one event per line for bodies that did not parse as well.
        text.replace('\r', ' ').replace('\n', ' ');
        logged += ' ' + QString::fromUtf8(text);
    }
    logEvent(logged);

    if (config_.neverAnswer)
        return;
    if (!authorized(c))
        return;
    if (config_.http500Paths.contains(r.path)) {
        c->respond(500, "text/plain; charset=utf-8", QByteArray(20000, 'x'));
        return;
    }
    if (config_.openAI) {
        dispatchOpenAI(c, doc, parseError.error == QJsonParseError::NoError && doc.isObject());
        return;
    }

    const QByteArray &m = r.method;
    const bool get = m == "GET" || m == "HEAD";
    const QJsonObject body = doc.object();
    // Sends the 400 itself and returns false, so a handler runs only with a real JSON object. The
    // body taken above is merely an empty object when the document was something else.
    auto needBody = [&]() {
        if (r.body.trimmed().isEmpty()) {
            c->respondJson(400, {{"error", "missing request body"}});
            return false;
        }
        if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
            c->respondJson(400, {{"error", "invalid character in request body"}});
            return false;
        }
        return true;
    };

    if (r.path == QLatin1String("/") && get)
        c->respond(200, "text/plain; charset=utf-8", "Ollama is running");
    else if (r.path == QLatin1String("/api/version") && get)
        version(c);
    else if (r.path == QLatin1String("/api/tags") && get)
        tags(c);
    else if (r.path == QLatin1String("/api/ps") && m == "GET")
        ps(c);
    else if (r.path == QLatin1String("/api/show") && m == "POST") {
        if (needBody())
            show(c, body);
    } else if (r.path == QLatin1String("/api/delete") && m == "DELETE") {
        if (needBody())
            remove(c, body);
    } else if (r.path == QLatin1String("/api/generate") && m == "POST") {
        if (needBody())
            generate(c, body);
    } else if (r.path == QLatin1String("/api/pull") && m == "POST") {
        if (needBody())
            pull(c, body);
    } else if (r.path == QLatin1String("/api/chat") && m == "POST") {
        if (needBody())
            chat(c, body);
    } else
        c->respond(404, "text/plain", "404 page not found");
}

bool Engine::isKnown(const QString &normalized) const {
    static const QStringList catalogue{
        QStringLiteral("qwen3:0.6b"),  QStringLiteral("qwen3:1.7b"),
        QStringLiteral("llama3.2:3b"), QStringLiteral("phi3.5"),
        QStringLiteral("qwen3:4b"),    QStringLiteral("qwen2.5-coder:7b"),
        QStringLiteral("qwen2.5:7b"),  QStringLiteral("llama3.1:8b"),
        QStringLiteral("gemma2:9b"),   QStringLiteral("mistral-nemo"),
        QStringLiteral("standin-tiny")};
    // Both sides go through normalizedName(), so entries may be written in any form that it maps
    // to the same name. The caller passes a name that is already normalized.
    for (const QStringList *list : {&catalogue, &config_.knownModels})
        for (const QString &name : *list)
            if (normalizedName(name) == normalized)
                return true;
    return false;
}

bool Engine::isThinking(const QString &normalized) const {
    // A prefix test, so each tag of qwen3 counts, and so does a longer name that begins this way.
    // The configured list adds single models.
    if (normalized.startsWith(QLatin1String("qwen3")))
        return true;
    for (const QString &name : config_.thinkingModels)
        if (normalizedName(name) == normalized)
            return true;
    return false;
}

bool Engine::isVision(const QString &normalized) const {
    for (const QString &name : config_.visionModels)
        if (normalizedName(name) == normalized)
            return true;
    return false;
}

// The facts come from the name alone, so this also works for the listed models in tags(), which
// are not in the store.
QJsonObject Engine::detailsFor(const QString &normalized) const {
    const ModelFacts f = factsFor(normalized);
    return {{"parent_model", ""},
            {"format", "gguf"},
            {"family", f.family},
            {"families", QJsonArray{f.family}},
            {"parameter_size", f.parameterSize},
            {"quantization_level", f.quantization}};
}

// Keeps at most one entry per name by removing the old one first, so a new time replaces the old
// one even when it is shorter. For ms, 0 only removes, a negative value stores an invalid date
// that stands for no expiry, and 300000 means five minutes from now.
void Engine::markLoaded(const QString &normalized, qint64 ms) {
    for (qsizetype i = 0; i < loaded_.size(); ++i)
        if (loaded_[i].name == normalized)
            loaded_.removeAt(i--);
    if (ms == 0)
        return;
    loaded_.append({normalized, ms < 0 ? QDateTime() : QDateTime::currentDateTime().addMSecs(ms)});
}

void Engine::unload(const QString &normalized) {
    markLoaded(normalized, 0);
}

// No timer removes a model at its hour; ps() calls this before it reads the list. Models that have
// left the store go as well, whatever their expiry.
void Engine::dropExpired() {
    const QDateTime now = QDateTime::currentDateTime();
    for (qsizetype i = 0; i < loaded_.size(); ++i) {
        const Loaded &l = loaded_[i];
        if ((l.expires.isValid() && l.expires <= now) || !store_.find(l.name))
            loaded_.removeAt(i--);
    }
}

void Engine::version(HttpConnection *c) {
    c->respondJson(200, {{"version", config_.version}});
}

void Engine::tags(HttpConnection *c) {
    QJsonArray models;
    for (const StoredModel &m : store_.list())
        models.append(QJsonObject{{"name", m.name},
                                  {"model", m.name},
                                  {"modified_at", localStamp(m.modified)},
                                  {"size", m.size},
                                  {"digest", m.digest},
                                  {"details", detailsFor(m.name)}});
    // These entries differ in name, size and digest, so a client can tell them apart. For i = 255
    // the name is "listed-000255:7b" and the digest is 62 zeros followed by "ff".
    for (int i = 0; i < config_.listedModels; ++i) {
        const QString name = QStringLiteral("listed-%1:7b").arg(i, 6, 10, QLatin1Char('0'));
        models.append(QJsonObject{{"name", name},
                                  {"model", name},
                                  {"modified_at", QStringLiteral("2026-01-01T00:00:00Z")},
                                  {"size", 4683087332LL + i},
                                  {"digest", QString::number(i, 16).rightJustified(64, '0')},
                                  {"details", detailsFor(name)}});
    }
    c->respondJson(200, {{"models", models}});
}

void Engine::ps(HttpConnection *c) {
    // Must come first, or models whose time is over would still be reported as loaded.
    dropExpired();
    QJsonArray models;
    for (const Loaded &l : std::as_const(loaded_)) {
        const auto m = store_.find(l.name);
        if (!m)
            continue;
        // A model kept "forever" shows a far-away expiry, like the engine does.
        const QDateTime expires =
            l.expires.isValid() ? l.expires : QDateTime::currentDateTime().addYears(292);
        models.append(QJsonObject{{"name", m->name},
                                  {"model", m->name},
                                  {"size", m->size},
                                  {"digest", m->digest},
                                  {"details", detailsFor(m->name)},
                                  {"expires_at", localStamp(expires)},
                                  {"size_vram", m->size},
                                  {"context_length", 4096}});
    }
    c->respondJson(200, {{"models", models}});
}

// Answers with the name the store returned, not the one that was asked for, so different spellings
// of one model give the same description.
void Engine::show(HttpConnection *c, const QJsonObject &body) {
    const QString asked = modelField(body);
    const auto m = store_.find(asked);
    if (!m) {
        c->respondJson(404, {{"error", QStringLiteral("model '%1' not found").arg(asked)}});
        return;
    }
    const ModelFacts f = factsFor(m->name);
    // The first layer's file stands behind FROM in the modelfile; a model without layers leaves
    // that place empty.
    const QString blob = m->layers.isEmpty() ? QString() : store_.blobPath(m->layers[0].digest);
    // All three texts go in with one arg() call, so a template that contains percent marks is not
    // changed.
    QString modelfile = QStringLiteral("# Modelfile generated by \"ollama show\"\n"
                                       "# To build a new Modelfile based on this, replace FROM "
                                       "with:\n# FROM %1\n\nFROM %2\nTEMPLATE \"\"\"%3\"\"\"\n")
                            .arg(m->name, blob, f.templateText);
    // The parameters are one text with a setting per line, and the modelfile wants the keyword in
    // front of each.
    for (const QString &p : f.parameters.split('\n'))
        modelfile += QStringLiteral("PARAMETER ") + p + '\n';
    modelfile += QStringLiteral("LICENSE \"\"\"%1\"\"\"\n").arg(f.license);

    QJsonArray caps{"completion"};
    if (isVision(m->name))
        caps.append("vision");
    if (isThinking(m->name))
        caps.append("thinking");
    // Part of the keys begin with the model's family, so a client has to read general.architecture
    // first to know under which key the context length stands.
    const QJsonObject info{{"general.architecture", f.family},
                           {"general.file_type", 15},
                           {"general.parameter_count", double(f.parameterCount)},
                           {"general.quantization_version", 2},
                           {f.family + QStringLiteral(".context_length"), 40960},
                           {f.family + QStringLiteral(".embedding_length"), 2560},
                           {f.family + QStringLiteral(".block_count"), 36}};
    c->respondJson(200, {{"license", f.license},
                         {"modelfile", modelfile},
                         {"parameters", f.parameters},
                         {"template", f.templateText},
                         {"details", detailsFor(m->name)},
                         {"model_info", info},
                         {"tensors", QJsonArray{}},
                         {"capabilities", caps},
                         {"modified_at", localStamp(m->modified)}});
}

void Engine::remove(HttpConnection *c, const QJsonObject &body) {
    const QString asked = modelField(body);
    // Looked up before the removal, because the stored name is still needed afterwards to take the
    // model out of loaded_.
    const auto m = store_.find(asked);
    if (!m || !store_.remove(asked)) {
        c->respondJson(404, {{"error", QStringLiteral("model '%1' not found").arg(asked)}});
        return;
    }
    unload(m->name);
    c->respond(200, {}, {});
}

void Engine::generate(HttpConnection *c, const QJsonObject &body) {
    const QString asked = modelField(body);
    if (asked.isEmpty()) {
        c->respondJson(400, {{"error", "model is required"}});
        return;
    }
    const auto m = store_.find(asked);
    if (!m) {
        c->respondJson(404, {{"error", QStringLiteral("model '%1' not found").arg(asked)}});
        return;
    }
    // Without the field this is five minutes, so a bare request for a model loads it for that
    // long.
    const qint64 keep = keepAliveMs(body.value(QLatin1String("keep_alive")));
    if (body.value(QLatin1String("prompt")).toString().isEmpty()) {
        // An empty prompt only loads or unloads the model.
        if (keep == 0) {
            unload(m->name);
            c->respondJson(200, {{"model", asked},
                                 {"created_at", utcStamp()},
                                 {"response", ""},
                                 {"done", true},
                                 {"done_reason", "unload"}});
        } else {
            markLoaded(m->name, keep);
            c->respondJson(200, {{"model", asked},
                                 {"created_at", utcStamp()},
                                 {"response", ""},
                                 {"done", true},
                                 {"done_reason", "load"}});
        }
        return;
    }
    // The model is known to exist here, which reply() does not check again. False selects the
    // "response" shape of the answer.
    reply(c, body, false);
}

void Engine::chat(HttpConnection *c, const QJsonObject &body) {
    const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
    // The engine decodes the images with the rest of the body, before it looks at the model.
    const ImageTally images = ollamaImages(messages);
    if (!admitImages(*this, c, images, [](const QString &e) { return QJsonObject{{"error", e}}; }))
        return;
    const QString asked = modelField(body);
    if (asked.isEmpty()) {
        c->respondJson(400, {{"error", "model is required"}});
        return;
    }
    const auto m = store_.find(asked);
    if (!m) {
        c->respondJson(
            404,
            {{"error", QStringLiteral("model \"%1\" not found, try pulling it first").arg(asked)}});
        return;
    }
    // A chat without messages only loads the model, or unloads it when keep_alive is 0.
    if (messages.isEmpty()) {
        const qint64 keep = keepAliveMs(body.value(QLatin1String("keep_alive")));
        if (keep == 0)
            unload(m->name);
        else
            markLoaded(m->name, keep);
        c->respondJson(200, {{"model", asked},
                             {"created_at", utcStamp()},
                             {"message", QJsonObject{{"role", "assistant"}, {"content", ""}}},
                             {"done_reason", keep == 0 ? "unload" : "load"},
                             {"done", true}});
        return;
    }
    // Without any user message the index is -1, for which QJsonArray::at() gives an undefined
    // value. The question is then empty and names no documents.
    const QString question = messages.at(lastUserMessage(messages))
                                 .toObject()
                                 .value(QLatin1String("content"))
                                 .toString();
    reply(c, body, true, receivedNote(images.lastQuestion, documentNames(question)));
}

// Common end of generate() and chat(): chatShape decides where the request's text is read and
// where the answer's text goes. Whole and streamed answers use the same words, counts and closing
// object, and differ only in timing and in how an error is reported.
void Engine::reply(HttpConnection *c, const QJsonObject &body, bool chatShape,
                   const QString &note) {
    const QString asked = modelField(body);
    const QString name = normalizedName(asked);
    const QJsonValue thinkValue = body.value(QLatin1String("think"));
    // Takes a boolean or a text. "high" turns thinking on, while an empty text, "false" and values
    // of other kinds leave it off.
    const bool think = thinkValue.isBool() ? thinkValue.toBool()
                       : thinkValue.isString()
                           ? !thinkValue.toString().isEmpty() && thinkValue.toString() != "false"
                           : false;
    if (think && !isThinking(name)) {
        c->respondJson(400,
                       {{"error", QStringLiteral("\"%1\" does not support thinking").arg(asked)}});
        return;
    }
    const bool streaming = body.value(QLatin1String("stream")).toBool(true);
    const qint64 keep = keepAliveMs(body.value(QLatin1String("keep_alive")));

    // A made-up count: the words plus 4 for each message. Two messages of 3 and 5 words give 3 + 4
    // + 5 + 4 = 16.
    int promptCount = 0;
    if (chatShape) {
        for (const QJsonValue &v : body.value(QLatin1String("messages")).toArray())
            promptCount +=
                int(pieces(v.toObject().value(QLatin1String("content")).toString()).size()) + 4;
    } else {
        promptCount = int(pieces(body.value(QLatin1String("prompt")).toString()).size()) + 4;
    }

    const QStringList thoughts = think ? pieces(config_.chatThinking) : QStringList();
    QStringList words = replyPieces(note, config_.chatReply);
    const bool errors = config_.chatErrorAfter >= 0;
    // With an error after 3, three words are sent and then the error. A limit beyond the reply's
    // length sends the whole reply first, and 0 sends no word at all. Words of the note count,
    // thoughts do not.
    if (errors && words.size() > config_.chatErrorAfter)
        words = words.mid(0, config_.chatErrorAfter);

    markLoaded(name, -1); // held while it generates
    // Milliseconds between pieces: 50 a second gives 20. Rates above 2000 would round to 0, so
    // they are held at 1, and a rate of 0 means no pause.
    const int interval = config_.chatTps > 0 ? qMax(1, qRound(1000.0 / config_.chatTps)) : 0;
    const qint64 loadNs = 1200000;
    const qint64 promptNs = 8000000;

    // Captures by copy because the steps run after this function has returned. The time stamp is
    // taken when it is called, so each streamed line carries its own.
    auto piece = [=](const QString &content, const QString &thinking) {
        QJsonObject o{{"model", asked}, {"created_at", utcStamp()}, {"done", false}};
        if (chatShape) {
            QJsonObject msg{{"role", "assistant"}, {"content", content}};
            if (!thinking.isEmpty())
                msg.insert("thinking", thinking);
            o.insert("message", msg);
        } else {
            o.insert("response", content);
            if (!thinking.isEmpty())
                o.insert("thinking", thinking);
        }
        return o;
    };
    // Builds the closing object with the counts and times. A configured count or duration wins;
    // otherwise the count is the number of pieces sent and the duration is what the caller
    // measured.
    auto final = [=, this](qint64 evalNs, qint64 totalNs) {
        QJsonObject o{
            {"model", asked}, {"created_at", utcStamp()}, {"done", true}, {"done_reason", "stop"}};
        if (chatShape)
            o.insert("message", QJsonObject{{"role", "assistant"}, {"content", ""}});
        else
            o.insert("response", "");
        const qint64 count = config_.chatEvalCount >= 0 ? config_.chatEvalCount
                                                        : qint64(thoughts.size() + words.size());
        const qint64 eval = config_.chatEvalDuration >= 0 ? config_.chatEvalDuration : evalNs;
        // Keeps the total from being smaller than its parts. With an evaluation of one second it
        // is at least 1000000000 + 1200000 + 8000000 = 1009200000 ns.
        o.insert("total_duration", double(qMax(totalNs, eval + loadNs + promptNs)));
        o.insert("load_duration", double(loadNs));
        o.insert("prompt_eval_count", promptCount);
        o.insert("prompt_eval_duration", double(promptNs));
        o.insert("eval_count", double(count));
        o.insert("eval_duration", double(eval));
        return o;
    };

    if (!streaming) {
        // The whole answer at once, with no pacing.
        if (errors) {
            c->respondJson(500, {{"error", config_.chatErrorText}});
            markLoaded(name, keep);
            return;
        }
        // Nothing is paced here, so there is no real generation time; one second is reported
        // unless a duration is configured.
        QJsonObject o = final(1000000000, c->elapsedNs());
        if (chatShape) {
            QJsonObject msg{{"role", "assistant"}, {"content", words.join(QString())}};
            if (!thoughts.isEmpty())
                msg.insert("thinking", thoughts.join(QString()));
            o.insert("message", msg);
        } else {
            o.insert("response", words.join(QString()));
            if (!thoughts.isEmpty())
                o.insert("thinking", thoughts.join(QString()));
        }
        markLoaded(name, keep);
        c->respondJson(200, o);
        return;
    }

    auto *run = new StepRunner(c, true);
    // Shared, because each step holds its own copy of the captures and all must see the same
    // clock. The first piece sent starts it, so waiting before that does not count.
    auto clock = std::make_shared<QElapsedTimer>();
    // Keep-alive starts when the answer ends, also when the client leaves early.
    auto settled = std::make_shared<bool>(false);
    // Runs once, whoever calls first: the last step or the runner's destruction. Without the
    // shared flag, deleting the connection later would start the keep-alive anew, or bring back a
    // model unloaded in the meantime.
    auto settle = [=, this] {
        if (!*settled)
            markLoaded(name, keep);
        *settled = true;
    };
    connect(run, &QObject::destroyed, this, settle);
    bool first = true;
    // The first piece goes out at once and the pause applies between pieces: three words at 20 ms
    // get 0, 20 and 20. It refers to a local variable, so it may be used only while the steps are
    // being added.
    auto delay = [&] {
        const int d = first ? 0 : interval;
        first = false;
        return d;
    };
    // Thoughts come before the words, each with empty content, so a client can show the two apart.
    for (const QString &t : thoughts)
        run->once(delay(), [=] {
            if (!clock->isValid())
                clock->start();
            run->line(piece(QString(), t));
        });
    for (const QString &w : words)
        run->once(delay(), [=] {
            if (!clock->isValid())
                clock->start();
            run->line(piece(w, QString()));
        });
    const QString errorText = config_.chatErrorText;
    run->once(0, [=, this] {
        if (errors) {
            settle();
            run->fail(errorText);
            return;
        }
        // Only a paced answer has a time worth measuring; otherwise, or when no piece started the
        // clock, one second is used. The lower limit of 1 keeps a client from dividing by zero.
        const qint64 measured =
            interval > 0 && clock->isValid() ? qMax<qint64>(1, clock->nsecsElapsed()) : 1000000000;
        run->line(final(measured, c->elapsedNs()));
        settle();
    });
    run->start();
}

void Engine::pull(HttpConnection *c, const QJsonObject &body) {
    const QString asked = modelField(body);
    const QString name = normalizedName(asked);
    const bool streaming = body.value(QLatin1String("stream")).toBool(true);
    if (name.isEmpty()) {
        c->respondJson(400, {{"error", "invalid model name"}});
        return;
    }
    auto *run = new StepRunner(c, streaming);
    // A refusal travels through the runner as well, so it arrives as a line of the stream, or as a
    // 500 when the client asked for a whole answer.
    if (!isKnown(name)) {
        run->once(0,
                  [run] { run->fail(QStringLiteral("pull model manifest: file does not exist")); });
        run->start();
        return;
    }

    // With pullNoSuccess set the progress is only shown: nothing is written to the store, and the
    // answer ends without a success line.
    const bool persist = !config_.pullNoSuccess;
    const QList<Layer> layers = ModelStore::layersFor(name, config_.pullLayerBytes);
    const double bps = config_.pullBps;
    run->once(0, [run] { run->line({{"status", "pulling manifest"}}); });

    for (qsizetype i = 0; i < layers.size(); ++i) {
        const Layer layer = layers[i];
        auto progress = [layer](qint64 completed) {
            // Skips the seven characters of "sha256:" and shows the next twelve.
            QJsonObject o{{"status", QStringLiteral("pulling ") + layer.digest.mid(7, 12)},
                          {"digest", layer.digest}};
            // Zero sizes are left out of the object, so the first line of a new download has no
            // "completed" field.
            if (layer.size > 0)
                o.insert("total", double(layer.size));
            if (completed > 0)
                o.insert("completed", double(completed));
            return o;
        };
        // A blob that is already there, for instance from another model with the same layer, gets
        // one line that shows it complete.
        if (store_.hasBlob(layer)) {
            run->once(0, [=] { run->line(progress(layer.size)); });
        } else {
            // Picks up where an earlier pull stopped. It has to be shared: StepRunner copies the
            // step before each run, so a number held by value would start over every time.
            auto done = std::make_shared<qint64>(store_.partialSize(layer));
            const qint64 start = *done;
            run->once(0, [=] { run->line(progress(start)); });
            // Fast pulls still show a few steps; paced ones move every tenth of a second.
            const qint64 chunk = bps > 0 ? qMax<qint64>(1, qint64(bps / 10))
                                         : qMax<qint64>(1, (layer.size - start + 3) / 4);
            const int pause = bps > 0 ? 100 : 0;
            run->add(pause, [=, this] {
                *done = qMin(layer.size, *done + chunk);
                // The file keeps up with the progress lines, so an interrupted pull leaves a
                // partial blob of the size last reported. Reaching the full size turns it into a
                // finished one.
                if (persist) {
                    if (*done < layer.size)
                        store_.setPartial(layer, *done);
                    else
                        store_.finishBlob(layer);
                }
                run->line(progress(*done));
                // True has the runner repeat this step after the same pause, until the layer is
                // complete.
                return *done < layer.size;
            });
        }
        // The error comes after the first layer, which is finished on disk by then if anything is
        // written at all. The closing steps may still be added below, but fail() empties the list
        // before they can run.
        if (i == 0 && !config_.pullErrorText.isEmpty()) {
            const QString text = config_.pullErrorText;
            run->once(0, [=] { run->fail(text); });
            break;
        }
    }
    // The answer ends after the progress lines. Without streaming, the last of them is the whole
    // reply.
    if (!persist) {
        run->start();
        return;
    }
    run->once(0, [run] { run->line({{"status", "verifying sha256 digest"}}); });
    // Comes after the download steps, so the manifest is not written before the blobs it names,
    // and before the success line, so a client told of success finds the model in place.
    run->once(0, [=, this] {
        run->line({{"status", "writing manifest"}});
        store_.writeManifest(name, layers);
    });
    run->once(0, [run] { run->line({{"status", "success"}}); });
    run->start();
}

// Without a configured token each request passes. On false the 401 has been sent and the caller
// must stop.
bool Engine::authorized(HttpConnection *c) {
    if (config_.token.isEmpty())
        return true;
    const HttpRequest &r = c->request();
    const QByteArray auth = r.headers.value("authorization").trimmed();
    // Everything up to the first space, or the whole value when there is none. "Bearer" alone thus
    // passes the scheme test with an empty token and is logged as "wrong token".
    const QByteArray scheme = auth.left(auth.indexOf(' ') < 0 ? auth.size() : auth.indexOf(' '));
    QString why;
    if (auth.isEmpty())
        why = QStringLiteral("no token");
    else if (scheme.compare("Bearer", Qt::CaseInsensitive) != 0)
        why = QStringLiteral("not a bearer token");
    else if (auth.mid(scheme.size()).trimmed() != config_.token.toUtf8())
        why = QStringLiteral("wrong token");
    else
        return true;
    // The token text itself never reaches the log.
    logEvent(QStringLiteral("refused %1 %2: %3").arg(QString::fromLatin1(r.method), r.path, why));
    c->respondJson(401, {{"error", "unauthorized"}}, {"WWW-Authenticate: Bearer"});
    return false;
}

namespace {

// Callers that pass {} as code get a JSON null, so the field is present in each error.
QJsonObject openAIError(const QString &message, const QString &type, const QJsonValue &code) {
    return {{"error", QJsonObject{{"message", message}, {"type", type}, {"code", code}}}};
}

// A message's text: a plain string, or the text parts of a list of content parts.
QString messageText(const QJsonValue &content) {
    if (content.isString())
        return content.toString();
    QString text;
    // The text parts are joined with nothing between them, and parts of other types, such as
    // images, are left out.
    for (const QJsonValue &part : content.toArray())
        if (part.toObject().value(QLatin1String("type")).toString() == QLatin1String("text"))
            text += part.toObject().value(QLatin1String("text")).toString();
    return text;
}

// The dash stands for a field that is missing or not a number, so a value sent as text shows up in
// the log as not set.
QString numberField(const QJsonObject &body, const char *name) {
    const QJsonValue v = body.value(QLatin1String(name));
    return v.isDouble() ? QString::number(v.toDouble()) : QStringLiteral("-");
}

} // namespace

// Preloaded models keep the spelling of the configuration and come first, without repeats. A
// stored model is added only if no preloaded name normalizes to it, so one model does not appear
// under two names.
QStringList Engine::servedModels() const {
    QStringList ids;
    for (const QString &name : config_.preloadedModels)
        if (!ids.contains(name))
            ids << name;
    for (const StoredModel &m : store_.list()) {
        const bool listed = std::any_of(ids.cbegin(), ids.cend(), [&](const QString &id) {
            return normalizedName(id) == m.name;
        });
        if (!listed)
            ids << m.name;
    }
    return ids;
}

// The method is checked before the body, so a wrong method gives 405 even when the body is
// unreadable. Only the chat path looks at parsed.
void Engine::dispatchOpenAI(HttpConnection *c, const QJsonDocument &doc, bool parsed) {
    const HttpRequest &r = c->request();
    const bool get = r.method == "GET" || r.method == "HEAD";
    // The answers of vLLM's web framework, which has no Ollama paths at all.
    const QJsonObject notFound{{"detail", "Not Found"}};
    const QJsonObject notAllowed{{"detail", "Method Not Allowed"}};
    if (r.path == QLatin1String("/v1/models")) {
        if (get)
            openAIModels(c);
        else
            c->respondJson(405, notAllowed);
    } else if (r.path == QLatin1String("/v1/chat/completions")) {
        if (r.method != "POST")
            c->respondJson(405, notAllowed);
        else if (!parsed)
            c->respondJson(400,
                           openAIError(QStringLiteral("The request body is not a JSON object."),
                                       QStringLiteral("invalid_request_error"), {}));
        else
            openAIChat(c, doc.object());
    } else {
        c->respondJson(404, notFound);
    }
}

void Engine::openAIModels(HttpConnection *c) {
    QJsonArray data;
    for (const QString &id : servedModels()) {
        const auto stored = store_.find(id);
        // An id that the store does not find gets the engine's own start time.
        const QDateTime created = stored ? stored->modified : startedAt_;
        data.append(QJsonObject{{"id", id},
                                {"object", "model"},
                                {"created", double(created.toSecsSinceEpoch())},
                                {"owned_by", "standin"}});
    }
    c->respondJson(200, {{"object", "list"}, {"data", data}});
}

// Unlike reply(), it takes a missing "stream" as false and does not touch loaded_. The answer is
// first built as a list of deltas, which is then joined into one message or sent piece by piece.
void Engine::openAIChat(HttpConnection *c, const QJsonObject &body) {
    const QString asked = body.value(QLatin1String("model")).toString();
    const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
    const bool streaming = body.value(QLatin1String("stream")).toBool(false);
    const bool includeUsage = body.value(QLatin1String("stream_options"))
                                  .toObject()
                                  .value(QLatin1String("include_usage"))
                                  .toBool(false);

    // What the tests check of a request: one line, so a QCOMPARE can hold it.
    QStringList roles;
    // Counted as in reply(): words plus 4 a message, here over the text parts only.
    int promptTokens = 0;
    for (const QJsonValue &v : messages) {
        const QJsonObject m = v.toObject();
        roles << m.value(QLatin1String("role")).toString();
        promptTokens += int(pieces(messageText(m.value(QLatin1String("content")))).size()) + 4;
    }
    QStringList ollamaFields;
    for (const char *name : {"options", "keep_alive", "num_ctx", "think"})
        if (body.contains(QLatin1String(name)))
            ollamaFields << QString::fromLatin1(name);
    // Written before the checks, so a request that is refused further down can still be examined
    // in the log.
    logEvent(QStringLiteral("chat model=%1 roles=%2 temperature=%3 top_p=%4 stream=%5 "
                            "include_usage=%6 ollama_fields=%7")
                 .arg(asked, roles.isEmpty() ? QStringLiteral("-") : roles.join(','),
                      numberField(body, "temperature"), numberField(body, "top_p"),
                      streaming ? QStringLiteral("true") : QStringLiteral("false"),
                      includeUsage ? QStringLiteral("true") : QStringLiteral("false"),
                      ollamaFields.isEmpty() ? QStringLiteral("-") : ollamaFields.join(',')));

    if (asked.isEmpty()) {
        c->respondJson(400, openAIError(QStringLiteral("you must provide a model parameter"),
                                        QStringLiteral("invalid_request_error"), {}));
        return;
    }
    // Compared as plain text, so a model must be named exactly as /v1/models lists it. Another
    // spelling of the same model gives 404.
    if (!servedModels().contains(asked)) {
        c->respondJson(404, openAIError(QStringLiteral("The model `%1` does not exist.").arg(asked),
                                        QStringLiteral("invalid_request_error"),
                                        QStringLiteral("model_not_found")));
        return;
    }
    if (messages.isEmpty()) {
        c->respondJson(400, openAIError(QStringLiteral("messages must be a non-empty list"),
                                        QStringLiteral("invalid_request_error"), {}));
        return;
    }
    // Read only after the model and the messages have been accepted, the reverse of chat(), so an
    // unknown model with a bad image gives 404 here.
    const ImageTally images = openAIImages(messages);
    if (!admitImages(*this, c, images, [](const QString &e) {
            return openAIError(e, QStringLiteral("invalid_request_error"), {});
        }))
        return;
    const QString note = receivedNote(
        images.lastQuestion,
        documentNames(messageText(
            messages.at(lastUserMessage(messages)).toObject().value(QLatin1String("content")))));

    // Reasoning models answer with their reasoning first unless the template is told not to.
    const bool thinking =
        isThinking(normalizedName(asked)) && body.value(QLatin1String("chat_template_kwargs"))
                                                 .toObject()
                                                 .value(QLatin1String("enable_thinking"))
                                                 .toBool(true);
    const bool tags = config_.openAIThinkTags;
    QList<std::pair<QString, QString>> deltas; // field, text
    // With tags the reasoning shares the content field, and the markers are deltas of their own;
    // otherwise it has its own field and needs none. Either way it stands before the reply.
    if (thinking) {
        const QString field =
            tags ? QStringLiteral("content") : QStringLiteral("reasoning_content");
        if (tags)
            deltas.append({field, QStringLiteral("<think>")});
        for (const QString &t : pieces(config_.chatThinking))
            deltas.append({field, t});
        if (tags)
            deltas.append({field, QStringLiteral("</think>")});
    }
    QStringList words = replyPieces(note, config_.chatReply);
    const bool errors = config_.chatErrorAfter >= 0;
    // Only the reply is cut, so the reasoning arrives in full even when the error is set to come
    // after 0 words.
    if (errors && words.size() > config_.chatErrorAfter)
        words = words.mid(0, config_.chatErrorAfter);
    for (const QString &w : std::as_const(words))
        deltas.append({QStringLiteral("content"), w});

    // One token for each delta: five thoughts and seven words give 12, or 14 when the two think
    // markers are sent as well.
    const int completionTokens =
        config_.chatEvalCount >= 0 ? config_.chatEvalCount : int(deltas.size());
    const QJsonObject usage{{"prompt_tokens", promptTokens},
                            {"completion_tokens", completionTokens},
                            {"total_tokens", promptTokens + completionTokens}};
    // Counted up for each chat that gets this far, so answers of one run have different ids.
    const QString id = QStringLiteral("chatcmpl-%1").arg(++chatSerial_);
    const double created = double(QDateTime::currentSecsSinceEpoch());
    const QString errorText = config_.chatErrorText;

    if (!streaming) {
        if (errors) {
            c->respondJson(
                500, {{"error", QJsonObject{{"message", errorText}, {"type", "server_error"}}}});
            return;
        }
        QString content, reasoning;
        // The conditional picks the string that the text is added to. With tags all of it lands in
        // content, and the message then has no reasoning_content.
        for (const auto &[field, text] : std::as_const(deltas))
            (field == QLatin1String("content") ? content : reasoning) += text;
        QJsonObject message{{"role", "assistant"}, {"content", content}};
        if (!reasoning.isEmpty())
            message.insert("reasoning_content", reasoning);
        c->respondJson(
            200, {{"id", id},
                  {"object", "chat.completion"},
                  {"created", created},
                  {"model", asked},
                  {"choices", QJsonArray{QJsonObject{
                                  {"index", 0}, {"message", message}, {"finish_reason", "stop"}}}},
                  {"usage", usage}});
        return;
    }

    // The id, the time and the model are fixed before the first chunk, so a client can tell that
    // the chunks belong together.
    auto chunk = [=](const QJsonArray &choices) {
        return QJsonObject{{"id", id},
                           {"object", "chat.completion.chunk"},
                           {"created", created},
                           {"model", asked},
                           {"choices", choices}};
    };
    auto choice = [](const QJsonObject &delta, const QJsonValue &finish) {
        return QJsonArray{QJsonObject{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}};
    };

    // Used for pacing and for ending the stream. The steps write through the connection
    // themselves, because line() sends bare JSON lines and this stream needs events.
    auto *run = new StepRunner(c, true, QByteArrayLiteral("text/event-stream"));
    const int interval = config_.chatTps > 0 ? qMax(1, qRound(1000.0 / config_.chatTps)) : 0;
    for (qsizetype i = 0; i < deltas.size(); ++i) {
        QJsonObject delta{{deltas[i].first, deltas[i].second}};
        if (i == 0)
            delta.insert("role", "assistant"); // as OpenAI does: the role comes once
        run->once(i == 0 ? 0 : interval,
                  [=] { c->writeEvent(chunk(choice(delta, QJsonValue::Null))); });
    }
    // After an error the stream ends with neither a finish reason nor [DONE], which is how a
    // client can tell it from a complete answer. Finishing by hand is needed only there; otherwise
    // the runner ends the stream when its steps run out.
    run->once(0, [=] {
        if (errors) {
            c->writeEvent(QJsonObject{{"error", QJsonObject{{"message", errorText}}}});
            run->finish();
            return;
        }
        c->writeEvent(chunk(choice(QJsonObject{}, QStringLiteral("stop"))));
        // The usage comes in an extra chunk with no choices, after the one with the finish reason
        // and before [DONE], so a client must not expect a choice in each chunk.
        if (includeUsage) {
            QJsonObject last = chunk(QJsonArray{});
            last.insert("usage", usage);
            c->writeEvent(last);
        }
        c->writeEvent(QByteArrayLiteral("[DONE]"));
    });
    run->start();
}
