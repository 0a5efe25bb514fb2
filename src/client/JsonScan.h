#pragma once
// Reads one JSON text front to back without building a document: for answers too long to hold
// twice (a list of 100,000 models is about 30 MB, and its QJsonDocument four times that, left
// scattered over the heap). Strict like QJsonDocument::fromJson: anything that is not JSON
// sets failed(), and a caller then reads nothing of the text. Internal to client/.
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

class JsonScan {
public:
    explicit JsonScan(QByteArrayView text);

    enum class Type { object, array, string, number, literal, none };
    // The next value's type; none at the end, or after a failure.
    Type peek();

    // '{': then nextKey() until it returns false (the '}' is read then).
    bool enterObject();
    bool nextKey();
    // The key nextKey() just read, compared without decoding when it has no escapes.
    bool keyIs(QLatin1StringView name) const;

    // '[': then nextElement() until it returns false (the ']' is read then).
    bool enterArray();
    bool nextElement();

    // The next value, read when it is of that type; any other value is skipped and gives
    // nothing.
    std::optional<QString> string();
    // A number as QJsonDocument reads it: an integer when it has no fraction or exponent and
    // fits in 64 bits, else a double.
    std::optional<QJsonValue> number();
    // Any value, checked and passed over.
    void skip();

    // Only whitespace is left, and nothing failed.
    bool finished();
    bool failed() const { return failed_; }

private:
    void space();
    bool expect(char c);
    // A string's contents (between its quotes), and whether they hold escapes.
    bool rawString(QByteArrayView *raw, bool *escaped);
    static std::optional<QString> decode(QByteArrayView raw);
    bool fail();
    // After a value in the innermost container: a ',' or its end is next.
    bool separator(char close);

    QByteArrayView text_;
    qsizetype at_ = 0;
    bool failed_ = false;
    // For each open container: whether it had a member yet.
    QList<bool> open_;
    QByteArrayView key_;
    bool keyEscaped_ = false;
};
