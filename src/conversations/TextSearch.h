#pragma once
// Case-insensitive substring tests for the chat list's search.
//
// ASCII queries (the usual case) are searched in a folded copy of the text: one byte per
// UTF-16 unit, ASCII letters lowered, every other unit 0x80. That is half the bytes of the
// text and needs no case folding while scanning. Other queries use Qt's Unicode case
// folding on the text itself.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

namespace TextSearch {

// The vector width a scan uses; the widest the processor runs is picked at run time.
enum class Simd { sse2, avx2, avx512 };
Simd bestSimd();
// Every width this processor runs, narrowest first (tests compare them).
QList<Simd> supportedSimd();
const char *simdName(Simd simd);

// Stands for every non-ASCII unit in a folded text, and between the texts of one folded
// copy: no ASCII query contains it, so no match spans two texts.
constexpr char foldedOther = char(0x80);
// Appends the folded form of `text`.
void appendFolded(QByteArray &folded, QStringView text);

// A query prepared once and tested against many texts. An empty needle is found everywhere.
class Needle {
public:
    explicit Needle(QStringView needle);
    Needle(QStringView needle, Simd simd);

    bool isEmpty() const { return lowered_.isEmpty(); }
    // True when every character is ASCII: then foundInFolded() may be used.
    bool isAscii() const { return ascii_; }

    bool foundIn(QStringView haystack) const;
    // The same in a folded text (or several joined by foldedOther); ASCII needles only.
    bool foundInFolded(QByteArrayView folded) const;

    using Scan = bool (*)(const char *haystack, qsizetype size, const char *needle,
                          qsizetype needleSize);

private:
    QString text_;       // as given, for the Unicode fallback
    QByteArray lowered_; // ASCII needles: the folded needle
    bool ascii_ = true;
    Scan scan_ = nullptr;
};

// The chat list's search text: Unicode simple case folding (QChar::toCaseFolded, the rule
// of Qt::CaseInsensitive: "ÉCOLE" and "école" fold alike, "ß" does not become "ss"), applied
// once per text, stored as UTF-8. Texts of one conversation are joined by foldedSeparator,
// a byte that never occurs in UTF-8, so no match spans two.
constexpr char foldedSeparator = char(0xff);
// Appends the folded UTF-8 form of `text`.
void appendCaseFolded(QByteArray &folded, QStringView text);

// A query folded the same way, searched in such texts with the vector scans above. An
// empty query is found everywhere.
class FoldedNeedle {
public:
    explicit FoldedNeedle(QStringView needle);
    FoldedNeedle(QStringView needle, Simd simd);
    bool isEmpty() const { return folded_.isEmpty(); }
    bool foundIn(QByteArrayView folded) const;

private:
    QByteArray folded_;
    Needle::Scan scan_ = nullptr;
};

// True when `needle` occurs in `haystack`, case ignored (a Needle used once).
bool contains(QStringView haystack, QStringView needle);

// The text without spaces and tabs at both ends.
QStringView trimSpacesAndTabs(QStringView text);

} // namespace TextSearch
