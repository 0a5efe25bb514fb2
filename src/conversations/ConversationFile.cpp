/*
 * Turns a conversation into JSON text and back, touching only memory. encode writes the text by
 * hand into one string, which fixes the member order and the layout, while decode lets Qt parse
 * the JSON and then checks the members one by one. Dates, UUIDs and numbers pass through small
 * text helpers, so what encode writes has the form decode accepts. Failure travels upward as
 * false, an empty string or an empty optional, and a message that fails takes its whole
 * conversation with it. Attachments are the exception: a bad one is dropped and reading goes on.
 */
#include "conversations/ConversationFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <charconv>
#include <cmath>

namespace ConversationFile {

namespace {

// ---- writing ----

void appendEscaped(QString &out, QStringView text) {
    out += u'"';
    // Start of the stretch not copied yet. Plain characters are only passed over and then copied
    // in one go, so long texts are not appended character by character.
    qsizetype runStart = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        // JSON requires escapes just for the quote, the backslash and characters below 0x20;
        // everything else, non-ASCII included, goes out as it is.
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        // For a"b the quote is met at i = 1: the run "a" is copied, runStart becomes 2, the
        // escaped quote follows, and the "b" is added after the loop.
        out += text.mid(runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        default:
            out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
            break;
        }
    }
    out += text.mid(runStart);
    out += u'"';
}

// One `"name": ` line start at the given depth.
void appendKey(QString &out, int depth, QLatin1String name) {
    // Two spaces per level. The name goes out unescaped, so it must hold no quote, backslash or
    // control character.
    for (int i = 0; i < depth; ++i)
        out += QLatin1String("  ");
    out += u'"';
    out += name;
    out += QLatin1String("\": ");
}

void appendIndent(QString &out, int depth) {
    for (int i = 0; i < depth; ++i)
        out += QLatin1String("  ");
}

// Appends one message object without a comma or newline after its closing brace; encode adds
// those, since it knows whether another message follows. Members must stay in ascending name
// order.
bool appendMessage(QString &out, const ChatMessage &m, int depth) {
    // Everything that can fail is worked out before the first append, so a false return leaves
    // `out` as it was.
    const QString created = dateText(m.createdAt);
    if (created.isEmpty())
        return false;
    std::optional<QByteArray> speed;
    if (m.tokensPerSecond) {
        speed = numberText(*m.tokensPerSecond);
        if (!speed)
            return false;
    }

    appendIndent(out, depth);
    out += QLatin1String("{\n");
    // Only when there are some: a message without them is written as before.
    if (!m.attachments.isEmpty()) {
        appendKey(out, depth + 1, QLatin1String("attachments"));
        out += QLatin1String("[\n");
        for (qsizetype i = 0; i < m.attachments.size(); ++i) {
            const ChatAttachment &a = m.attachments[i];
            appendIndent(out, depth + 2);
            out += QLatin1String("{\n");
            appendKey(out, depth + 3, QLatin1String("file"));
            appendEscaped(out, a.file);
            out += QLatin1String(",\n");
            appendKey(out, depth + 3, QLatin1String("kind"));
            appendEscaped(out, a.kind);
            out += QLatin1String(",\n");
            appendKey(out, depth + 3, QLatin1String("name"));
            appendEscaped(out, a.name);
            out += QLatin1String(",\n");
            appendKey(out, depth + 3, QLatin1String("size"));
            out += QString::number(a.size);
            out += QLatin1String(",\n");
            appendKey(out, depth + 3, QLatin1String("type"));
            appendEscaped(out, a.type);
            out += u'\n';
            appendIndent(out, depth + 2);
            // JSON allows no comma after the last entry: with two attachments, i = 0 ends in a
            // comma and i = 1 does not.
            out += i + 1 < m.attachments.size() ? QLatin1String("},\n") : QLatin1String("}\n");
        }
        appendIndent(out, depth + 1);
        out += QLatin1String("],\n");
    }
    appendKey(out, depth + 1, QLatin1String("content"));
    appendEscaped(out, m.content);
    out += QLatin1String(",\n");
    appendKey(out, depth + 1, QLatin1String("createdAt"));
    appendEscaped(out, created);
    out += QLatin1String(",\n");
    appendKey(out, depth + 1, QLatin1String("id"));
    appendEscaped(out, uuidText(m.id));
    out += QLatin1String(",\n");
    appendKey(out, depth + 1, QLatin1String("role"));
    appendEscaped(out, m.role);
    out += QLatin1String(",\n");
    // Only when set: files without it read as before, and older readers skip it.
    if (m.stopped) {
        appendKey(out, depth + 1, QLatin1String("stopped"));
        out += QLatin1String("true,\n");
    }
    appendKey(out, depth + 1, QLatin1String("thinking"));
    appendEscaped(out, m.thinking);
    // "thinking" is written for every message, so it can leave its comma to this optional member.
    // The optional members earlier in the order bring their own trailing comma instead.
    if (speed) {
        out += QLatin1String(",\n");
        appendKey(out, depth + 1, QLatin1String("tokensPerSecond"));
        out += QLatin1String(*speed);
    }
    out += u'\n';
    appendIndent(out, depth);
    out += u'}';
    return true;
}

// ---- reading ----

const QString &internRole(const QString &role) {
    // Swaps a known role for the shared string, so a long chat does not keep a separate copy of
    // the word for each message. Any other role comes back as the reference passed in, so the
    // result must not outlive the argument.
    if (role == ChatMessage::userRole())
        return ChatMessage::userRole();
    if (role == ChatMessage::assistantRole())
        return ChatMessage::assistantRole();
    return role;
}

// False when the member is missing or no string, with `out` left untouched. An empty string counts
// as present.
bool readString(const QJsonObject &o, QLatin1String key, QString &out) {
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// As readString, but the text must also pass parseDate; `out` changes only on success.
bool readDate(const QJsonObject &o, QLatin1String key, QDateTime &out) {
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return false;
    const auto d = parseDate(v.toString());
    if (!d)
        return false;
    out = *d;
    return true;
}

bool readUuid(const QJsonObject &o, QLatin1String key, QUuid &out) {
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return false;
    const auto u = parseUuid(v.toString());
    if (!u)
        return false;
    out = *u;
    return true;
}

// The largest size read: every integer up to it is exact in a JSON number.
constexpr double maxAttachmentSize = 9007199254740992.0; // 2^53

// Checks one entry against all the bounds and gives none at the first rule it breaks. Nothing is
// shortened or repaired to make it fit.
std::optional<ChatAttachment> readAttachment(const QJsonValue &v) {
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    ChatAttachment a;
    if (!readString(o, QLatin1String("name"), a.name) || a.name.isEmpty() ||
        a.name.size() > maxAttachmentName)
        return std::nullopt;
    // The file name is later used inside a folder, so a name with a separator or a leading dot
    // must not get past this point.
    if (!readString(o, QLatin1String("file"), a.file) || !isPlainFileName(a.file))
        return std::nullopt;
    if (!readString(o, QLatin1String("kind"), a.kind))
        return std::nullopt;
    // Assigning the equal literal looks idle, but it replaces the parsed text with static string
    // data, so the entry holds no allocation for it. An unknown kind drops the entry.
    if (a.kind == ChatAttachment::imageKind())
        a.kind = ChatAttachment::imageKind();
    else if (a.kind == ChatAttachment::documentKind())
        a.kind = ChatAttachment::documentKind();
    else
        return std::nullopt;
    if (!readString(o, QLatin1String("type"), a.type) || a.type.size() > maxAttachmentType)
        return std::nullopt;
    const QJsonValue size = o.value(QLatin1String("size"));
    if (!size.isDouble())
        return std::nullopt;
    const double bytes = size.toDouble();
    // JSON numbers arrive as doubles, so the range is tested before the cast to qint64, which is
    // undefined for values that do not fit. Written as a negation, the test would refuse NaN too.
    // A size of 1.5 fails the floor comparison.
    if (!(bytes >= 0 && bytes <= maxAttachmentSize) || bytes != std::floor(bytes))
        return std::nullopt;
    a.size = qint64(bytes);
    return a;
}

// Lenient: a file a newer or a damaged writer made still opens, with what reads.
void readAttachments(const QJsonObject &o, QList<ChatAttachment> &out) {
    const QJsonValue v = o.value(QLatin1String("attachments"));
    if (!v.isArray())
        return;
    const QJsonArray list = v.toArray();
    for (const QJsonValue &entry : list) {
        // Counts the entries kept, not those seen: of twelve entries with two bad ones first, the
        // other ten are all taken.
        if (out.size() >= maxAttachments)
            break;
        if (auto a = readAttachment(entry))
            out.append(std::move(*a));
    }
}

// On false, `m` may be partly filled, so the caller has to throw it away.
bool readMessage(const QJsonObject &o, ChatMessage &m) {
    readAttachments(o, m.attachments);
    if (!readString(o, QLatin1String("content"), m.content))
        return false;
    if (!readDate(o, QLatin1String("createdAt"), m.createdAt))
        return false;
    if (!readUuid(o, QLatin1String("id"), m.id))
        return false;
    QString role;
    if (!readString(o, QLatin1String("role"), role))
        return false;
    m.role = internRole(role);
    // Absent and null both leave the default false, which suits files where the writer left the
    // member out. Any other type fails the message.
    const QJsonValue stopped = o.value(QLatin1String("stopped"));
    if (stopped.isBool())
        m.stopped = stopped.toBool();
    else if (!stopped.isUndefined() && !stopped.isNull())
        return false;
    if (!readString(o, QLatin1String("thinking"), m.thinking))
        return false;
    // The same rule as for "stopped": absent or null means no speed is known, which stays distinct
    // from a speed of 0.
    const QJsonValue speed = o.value(QLatin1String("tokensPerSecond"));
    if (speed.isDouble())
        m.tokensPerSecond = speed.toDouble();
    else if (!speed.isUndefined() && !speed.isNull())
        return false;
    return true;
}

// ASCII digits only. QChar's own isDigit also accepts digits of other scripts, which the
// subtraction of '0' in digits() would turn into wrong values.
bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Digits at [from, from+count) as a number, or -1.
int digits(QStringView s, qsizetype from, qsizetype count) {
    // No bounds check here: the caller must have made sure that from + count lies within the text.
    // "09" gives 0, then 0 * 10 + 9 = 9.
    int v = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        if (!isDigit(s[i]))
            return -1;
        v = v * 10 + (s[i].unicode() - u'0');
    }
    return v;
}

bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

} // namespace

bool isPlainFileName(QStringView name) {
    if (name.isEmpty() || name.startsWith(u'.'))
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // A lone surrogate would name another file on disk than the one written here.
    const QByteArray bytes = name.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 128 times "é" is 256 bytes and is refused, 127
    // times is 254 and passes.
    return bytes.size() <= maxAttachmentFile && QString::fromUtf8(bytes) == name;
}

QString uuidText(const QUuid &id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString fileName(const QUuid &id) {
    return uuidText(id) + QStringLiteral(".json");
}

// Checks the shape by hand because QUuid::fromString takes other spellings too, such as one in
// braces, and reports bad text as a null UUID. After this check a null result can only come from a
// text of all zeros.
std::optional<QUuid> parseUuid(QStringView text) {
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        // Hyphens close the groups of 8, 4, 4 and 4 digits: the first is at index 8, the next at 8
        // + 1 + 4 = 13, then 18 and 23.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != u'-' : !isHex(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

// An empty string means the date cannot be written; encode and appendMessage test for it.
QString dateText(const QDateTime &date) {
    if (!date.isValid())
        return {};
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Tested after the change to UTC, which can move the year: 9999-12-31T23:30:00-01:00 falls in
    // year 10000. Such a year would need five digits and break the fixed width parseDate relies
    // on.
    if (d.year() < 0 || d.year() > 9999)
        return {};
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second());
}

std::optional<QDateTime> parseDate(QStringView s) {
    // 2025-03-01T09:30:00Z or 2025-03-01T09:30:00+01:00
    if (s.size() != 20 && s.size() != 25)
        return std::nullopt;
    // The length was checked first, so these fixed positions exist in both forms.
    if (s[4] != u'-' || s[7] != u'-' || s[10] != u'T' || s[13] != u':' || s[16] != u':')
        return std::nullopt;
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    // digits() reports a non-digit as -1, so this one test covers all six fields.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    int offset = 0;
    if (s.size() == 20) {
        if (s[19] != u'Z')
            return std::nullopt;
    } else {
        const QChar sign = s[19];
        if ((sign != u'+' && sign != u'-') || s[22] != u':')
            return std::nullopt;
        const int oh = digits(s, 20, 2), om = digits(s, 23, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59)
            return std::nullopt;
        // Seconds east of UTC: "+01:00" gives 3600 and "-00:30" gives -1800. The sign applies to
        // hours and minutes together.
        offset = (oh * 3600 + om * 60) * (sign == u'-' ? -1 : 1);
    }
    // The digits may still name no real moment, such as February 30 or hour 24; Qt's validity
    // checks refuse those.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Local time minus its offset is UTC: 09:30:00+01:00 becomes 08:30:00Z. The fields are read as
    // UTC first, so the machine's time zone plays no part.
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

std::optional<QByteArray> numberText(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308,
    // so 32 are enough. to_chars ignores the locale, so the decimal mark is a point, as JSON
    // demands.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    if (res.ec != std::errc())
        return std::nullopt;
    return QByteArray(buf, res.ptr - buf);
}

// Also gives none when a date of the conversation or of a message is invalid or outside the years
// dateText can write. There is no partial result.
std::optional<QByteArray> encode(const Conversation &c) {
    const QString created = dateText(c.createdAt);
    const QString updated = dateText(c.updatedAt);
    if (created.isEmpty() || updated.isEmpty())
        return std::nullopt;

    // Only a guess to avoid repeated growth: 256 units stand for the names, dates and layout of
    // each object. Heavy escaping can exceed it, and the string then simply grows.
    qsizetype estimate = 256 + c.title.size() + c.model.size();
    for (const ChatMessage &m : c.messages)
        estimate += 256 + m.content.size() + m.thinking.size() + 256 * m.attachments.size();
    QString out;
    out.reserve(estimate);

    // The members below follow in ascending name order by hand; a new one has to be put in its
    // place, with the commas around it kept right.
    out += QLatin1String("{\n");
    appendKey(out, 1, QLatin1String("createdAt"));
    appendEscaped(out, created);
    out += QLatin1String(",\n");
    appendKey(out, 1, QLatin1String("id"));
    appendEscaped(out, uuidText(c.id));
    out += QLatin1String(",\n");
    appendKey(out, 1, QLatin1String("messages"));
    // An empty list is written on one line, which also keeps the loop's line breaks out of it.
    if (c.messages.isEmpty()) {
        out += QLatin1String("[]");
    } else {
        out += QLatin1String("[\n");
        for (qsizetype i = 0; i < c.messages.size(); ++i) {
            if (!appendMessage(out, c.messages[i], 2))
                return std::nullopt;
            out += i + 1 < c.messages.size() ? QLatin1String(",\n") : QLatin1String("\n");
        }
        out += QLatin1String("  ]");
    }
    out += QLatin1String(",\n");
    appendKey(out, 1, QLatin1String("model"));
    appendEscaped(out, c.model);
    out += QLatin1String(",\n");
    appendKey(out, 1, QLatin1String("think"));
    out += c.think ? QLatin1String("true") : QLatin1String("false");
    out += QLatin1String(",\n");
    appendKey(out, 1, QLatin1String("title"));
    appendEscaped(out, c.title);
    out += QLatin1String(",\n");
    appendKey(out, 1, QLatin1String("updatedAt"));
    appendEscaped(out, updated);
    out += QLatin1String("\n}\n");
    return out.toUtf8();
}

std::optional<Conversation> decode(QByteArrayView bytes) {
    QJsonParseError error;
    // fromRawData wraps the caller's bytes without copying them. They need to stay alive just for
    // the parse, as the document keeps its own data.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), bytes.size()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();

    Conversation c;
    if (!readDate(o, QLatin1String("createdAt"), c.createdAt))
        return std::nullopt;
    if (!readUuid(o, QLatin1String("id"), c.id))
        return std::nullopt;
    // Only the type is checked here; the entries are read once the conversation's other members
    // have passed, so a bad header costs no work on messages.
    const QJsonValue messages = o.value(QLatin1String("messages"));
    if (!messages.isArray())
        return std::nullopt;
    if (!readString(o, QLatin1String("model"), c.model))
        return std::nullopt;
    const QJsonValue think = o.value(QLatin1String("think"));
    if (!think.isBool())
        return std::nullopt;
    c.think = think.toBool();
    if (!readString(o, QLatin1String("title"), c.title))
        return std::nullopt;
    if (!readDate(o, QLatin1String("updatedAt"), c.updatedAt))
        return std::nullopt;

    const QJsonArray list = messages.toArray();
    c.messages.reserve(list.size());
    for (const QJsonValue &v : list) {
        if (!v.isObject())
            return std::nullopt;
        ChatMessage m;
        // One unreadable message refuses the whole file rather than opening the chat with a gap in
        // it. The order of the array is kept, and ids are not compared, so duplicates pass.
        if (!readMessage(v.toObject(), m))
            return std::nullopt;
        c.messages.append(std::move(m));
    }
    return c;
}

} // namespace ConversationFile
