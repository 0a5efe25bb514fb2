/*
 * Pulls values one at a time out of a JSON text that the caller must keep alive, since the scanner
 * holds only a view and a cursor, at_. A caller peeks or enters a container, then loops on
 * nextKey() or nextElement() and consumes exactly one value per turn: the next separator is looked
 * for right where that value ended. A failure sticks: peek() then gives none and the loops end, so
 * errors can be checked once, at the end, through finished().
 */
#include "client/JsonScan.h"

#include <charconv>
#include <cstring>

namespace {

// Deeper than any answer we read; deeper texts fail rather than recurse without end.
constexpr qsizetype kMaxDepth = 512;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Deliberately loose: it only finds where the run ends, and number() judges it. "1-2" is taken
// whole and then refused, because from_chars stops before the "-2".
bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF), which is what
// QJsonDocument takes.
bool validUtf8(QByteArrayView text) {
    // Unsigned, because a plain char may be signed and bytes above 0x7f would then compare as
    // negative.
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned char lo = 0x80, hi = 0xbf; // the second byte's range
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            // E0 80 80 would be an overlong form and ED A0 80 is the surrogate U+D800, so these
            // leads narrow the second byte's range; F0 and F4 do likewise below.
            if (c == 0xe0)
                lo = 0xa0;
            else if (c == 0xed)
                hi = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            if (c == 0xf0)
                lo = 0x90;
            else if (c == 0xf4)
                hi = 0x8f;
        } else {
            // Continuation bytes without a lead, C0 and C1 (overlong forms only), and leads from
            // F5 up.
            return false;
        }
        // The length comes first so that p[1] is there to read. With two bytes left and more = 2
        // the sequence is cut short, as it needs three.
        if (end - p <= more || p[1] < lo || p[1] > hi)
            return false;
        for (int k = 2; k <= more; ++k)
            if (p[k] < 0x80 || p[k] > 0xbf)
                return false;
        p += more + 1;
    }
    return true;
}

} // namespace

JsonScan::JsonScan(QByteArrayView text)
    : text_(text) {}

// Returns false so that callers can write "return fail()". The flag is not cleared again.
bool JsonScan::fail() {
    failed_ = true;
    return false;
}

void JsonScan::space() {
    while (at_ < text_.size() && isSpace(text_[at_]))
        ++at_;
}

bool JsonScan::expect(char c) {
    space();
    if (failed_ || at_ >= text_.size() || text_[at_] != c)
        return fail();
    ++at_;
    return true;
}

// Judges by the first character alone, so "nope" is a literal here and skip() refuses it later. It
// also moves at_ onto that character, which the readers that call it rely on.
JsonScan::Type JsonScan::peek() {
    space();
    if (failed_ || at_ >= text_.size())
        return Type::none;
    const char c = text_[at_];
    if (c == '{')
        return Type::object;
    if (c == '[')
        return Type::array;
    if (c == '"')
        return Type::string;
    if (c == 't' || c == 'f' || c == 'n')
        return Type::literal;
    if (c == '-' || c == '.' || (c >= '0' && c <= '9'))
        return Type::number;
    return Type::none;
}

// False without a failure means another type is next and is still unread: the caller has to read
// or skip it.
bool JsonScan::enterObject() {
    if (peek() != Type::object)
        return false;
    // The 512th nested container is still entered; the 513th finds 512 open and fails.
    if (open_.size() >= kMaxDepth)
        return fail();
    ++at_;
    open_.append(false);
    return true;
}

bool JsonScan::enterArray() {
    if (peek() != Type::array)
        return false;
    if (open_.size() >= kMaxDepth)
        return fail();
    ++at_;
    open_.append(false);
    return true;
}

// True when a member should follow. False means the container was closed or the text failed, which
// only failed_ tells apart. In "[1,2]" the first call moves nothing, the second takes the comma,
// and the third takes the bracket and drops the entry from open_.
bool JsonScan::separator(char close) {
    space();
    if (failed_ || open_.isEmpty() || at_ >= text_.size())
        return fail();
    const char c = text_[at_];
    if (c == close) {
        ++at_;
        open_.removeLast();
        return false;
    }
    if (!open_.last())
        return true; // the first member
    if (c != ',')
        return fail();
    ++at_;
    return true;
}

// Leaves at_ behind the colon. key_ is overwritten by the next call, including calls for an object
// nested in this value, so keyIs() has to be asked before the value is read.
bool JsonScan::nextKey() {
    if (!separator('}'))
        return false;
    open_.last() = true;
    space();
    if (!rawString(&key_, &keyEscaped_))
        return false;
    return expect(':');
}

bool JsonScan::keyIs(QLatin1StringView name) const {
    if (!keyEscaped_)
        return key_ == QByteArrayView(name.data(), name.size());
    const std::optional<QString> decoded = decode(key_);
    return decoded && *decoded == name;
}

bool JsonScan::nextElement() {
    if (!separator(']'))
        return false;
    open_.last() = true;
    return true;
}

// at_ must already be on the opening quote, as no whitespace is skipped here. On success *raw
// points into text_ and at_ is behind the closing quote.
bool JsonScan::rawString(QByteArrayView *raw, bool *escaped) {
    if (failed_ || at_ >= text_.size() || text_[at_] != '"')
        return fail();
    const qsizetype start = ++at_;
    *escaped = false;
    // Collects the top bits of the bytes passed, so a plain ASCII string needs no second pass
    // through validUtf8().
    unsigned char high = 0;
    while (at_ < text_.size()) {
        const char c = text_[at_];
        high |= static_cast<unsigned char>(c) & 0x80;
        if (c == '"') {
            *raw = text_.sliced(start, at_ - start);
            ++at_;
            return !high || validUtf8(*raw) || fail();
        }
        if (c == '\\') {
            *escaped = true;
            // Stepping over two bytes keeps an escaped quote from ending the string. A backslash
            // at the very end carries at_ past the text, and the loop then ends in a failure.
            at_ += 2; // decode() checks what follows
            continue;
        }
        ++at_;
    }
    return fail();
}

std::optional<QString> JsonScan::decode(QByteArrayView raw) {
    QString out;
    out.reserve(raw.size());
    // Start of the bytes not yet copied. For a\nb, flush(1) adds "a", the newline is appended, run
    // becomes 3 and the last flush adds "b".
    qsizetype run = 0;
    const auto flush = [&](qsizetype end) {
        if (end > run)
            out += QString::fromUtf8(raw.sliced(run, end - run));
    };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\')
            continue;
        flush(i);
        if (i + 1 >= raw.size())
            return std::nullopt;
        const char e = raw[++i];
        switch (e) {
        case '"':
        case '\\':
        case '/':
            out += QLatin1Char(e);
            break;
        case 'b':
            out += QLatin1Char('\b');
            break;
        case 'f':
            out += QLatin1Char('\f');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'u': {
            // i is on the 'u', so the last of the four digits is at i + 4.
            if (i + 4 >= raw.size())
                return std::nullopt;
            int code = 0;
            for (int k = 1; k <= 4; ++k) {
                const int h = hexValue(raw[i + k]);
                if (h < 0)
                    return std::nullopt;
                code = code * 16 + h;
            }
            out += QChar(char16_t(code)); // a surrogate pair arrives as its two halves
            i += 4;
            break;
        }
        default:
            // Taken as itself, as QJsonDocument does.
            run = i;
            // Passes over run = i + 1 below, so the character starts the next run and a multi-byte
            // one reaches fromUtf8() whole.
            continue;
        }
        run = i + 1;
    }
    flush(raw.size());
    return out;
}

std::optional<QString> JsonScan::string() {
    if (peek() != Type::string) {
        skip();
        return std::nullopt;
    }
    QByteArrayView raw;
    bool escaped = false;
    if (!rawString(&raw, &escaped))
        return std::nullopt;
    if (!escaped)
        return QString::fromUtf8(raw);
    std::optional<QString> decoded = decode(raw);
    if (!decoded)
        fail();
    return decoded;
}

std::optional<QJsonValue> JsonScan::number() {
    if (peek() != Type::number) {
        skip();
        return std::nullopt;
    }
    const qsizetype start = at_;
    bool integral = true;
    while (at_ < text_.size() && isNumberChar(text_[at_])) {
        const char c = text_[at_];
        if (c == '.' || c == 'e' || c == 'E')
            integral = false;
        ++at_;
    }
    const char *first = text_.data() + start;
    const char *last = text_.data() + at_;
    // No leading zeros ("01"), as in JSON.
    const char *digits = *first == '-' ? first + 1 : first;
    // "-01" is refused like "01", since digits is behind the sign; "0" and "0.5" pass.
    if (last - digits > 1 && digits[0] == '0' && digits[1] >= '0' && digits[1] <= '9') {
        fail();
        return std::nullopt;
    }
    // An integer outside 64 bits, such as 9223372036854775808, falls through and is read as a
    // double.
    if (integral) {
        qint64 whole = 0;
        const auto [end, error] = std::from_chars(first, last, whole);
        if (error == std::errc() && end == last)
            return QJsonValue(whole);
    }
    double d = 0;
    // from_chars takes no leading '+' and no leading '.'; JSON has neither, Qt takes ".5".
    const bool dotFirst = *first == '.' || (last - first > 1 && *first == '-' && first[1] == '.');
    if (dotFirst) {
        QByteArray padded(first, last - first);
        // The zero goes behind a minus sign: "-.5" becomes "-0.5".
        padded.insert(*first == '-' ? 1 : 0, '0');
        const auto [end, error] =
            std::from_chars(padded.constData(), padded.constData() + padded.size(), d);
        if (error != std::errc() || end != padded.constData() + padded.size()) {
            fail();
            return std::nullopt;
        }
        return QJsonValue(d);
    }
    const auto [end, error] = std::from_chars(first, last, d);
    // A value outside the range of a double, such as 1e999, fails the whole text.
    if (error != std::errc() || end != last || *first == '+') {
        fail();
        return std::nullopt;
    }
    return QJsonValue(d);
}

// Uses the same readers as a caller would, so a skipped value is checked too. If entering a
// container fails, nextKey() or nextElement() returns false at once and the recursion unwinds.
void JsonScan::skip() {
    switch (peek()) {
    case Type::object:
        enterObject();
        while (nextKey())
            skip();
        return;
    case Type::array:
        enterArray();
        while (nextElement())
            skip();
        return;
    case Type::string: {
        QByteArrayView raw;
        bool escaped = false;
        if (rawString(&raw, &escaped) && escaped && !decode(raw))
            fail();
        return;
    }
    case Type::number:
        number();
        return;
    case Type::literal:
        for (const char *word : {"true", "false", "null"}) {
            const qsizetype n = qsizetype(std::strlen(word));
            // Only the start is compared: "nullx" leaves the x behind for separator() or
            // finished() to refuse.
            if (text_.sliced(at_).startsWith(QByteArrayView(word, n))) {
                at_ += n;
                return;
            }
        }
        fail();
        return;
    case Type::none:
        fail();
        return;
    }
}

// To be asked after the outermost value is read: a container left half read gives false, but an
// empty text that nobody read from gives true.
bool JsonScan::finished() {
    space();
    return !failed_ && open_.isEmpty() && at_ == text_.size();
}
