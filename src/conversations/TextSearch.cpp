#include "conversations/TextSearch.h"

#include <QString>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace TextSearch {

namespace {

inline char16_t asciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
inline char16_t asciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// The needle's inner characters against the haystack at `at` (first and last already match).
inline bool innerMatches(const char16_t *h, const char16_t *n, qsizetype len) {
    for (qsizetype k = 1; k + 1 < len; ++k) {
        if (asciiLower(h[k]) != asciiLower(n[k]))
            return false;
    }
    return true;
}

} // namespace

bool contains(QStringView haystack, QStringView needle) {
    const qsizetype nl = needle.size();
    const qsizetype hl = haystack.size();
    if (nl == 0)
        return true;
    if (nl > hl)
        return false;
    const char16_t *np = needle.utf16();
    for (qsizetype k = 0; k < nl; ++k) {
        if (np[k] >= 0x80)
            return haystack.contains(needle, Qt::CaseInsensitive);
    }

    const char16_t *hp = haystack.utf16();
    const char16_t f0 = asciiLower(np[0]), f1 = asciiUpper(np[0]);
    const char16_t l0 = asciiLower(np[nl - 1]), l1 = asciiUpper(np[nl - 1]);
    const qsizetype lastStart = hl - nl;
    qsizetype i = 0;

#ifdef __SSE2__
    // Eight start positions at a time: keep those whose first and last characters match,
    // then compare the inside.
    const __m128i F0 = _mm_set1_epi16(short(f0)), F1 = _mm_set1_epi16(short(f1));
    const __m128i L0 = _mm_set1_epi16(short(l0)), L1 = _mm_set1_epi16(short(l1));
    for (; i + 8 <= lastStart + 1; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hp + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hp + i + nl - 1));
        const __m128i first = _mm_or_si128(_mm_cmpeq_epi16(a, F0), _mm_cmpeq_epi16(a, F1));
        const __m128i last = _mm_or_si128(_mm_cmpeq_epi16(b, L0), _mm_cmpeq_epi16(b, L1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(first, last)));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (innerMatches(hp + i + bit / 2, np, nl))
                return true;
            mask &= ~(3u << bit);
        }
    }
#endif

    for (; i <= lastStart; ++i) {
        const char16_t a = hp[i], b = hp[i + nl - 1];
        if ((a == f0 || a == f1) && (b == l0 || b == l1) && innerMatches(hp + i, np, nl))
            return true;
    }
    return false;
}

QStringView trimSpacesAndTabs(QStringView text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

} // namespace TextSearch
