/*
 * Searches texts for a needle regardless of case, by folding both to bytes and scanning those with
 * the widest vector instructions the processor offers. Needle works on appendFolded's output, one
 * byte a UTF-16 unit, and its foundIn leaves needles with non-ASCII units to Qt. FoldedNeedle
 * works on appendCaseFolded's output, Unicode case folding written as UTF-8. A text must be folded
 * by the function that belongs to the needle type. Both types choose their scan in the constructor
 * and check lengths before calling it, since the scans need a needle of at least one byte that is
 * no longer than the text.
 */
#include "conversations/TextSearch.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define VANTREL_X86 1
#include <immintrin.h>
#endif

namespace TextSearch {

namespace {

inline char asciiLower(char16_t c) {
    // The plain cast drops the high byte, so callers pass only units below 0x80. 'Q' (0x51)
    // becomes 'q' (0x71).
    return (c >= u'A' && c <= u'Z') ? char(c + 32) : char(c);
}

inline char foldUnit(char16_t c) {
    return c < 0x80 ? asciiLower(c) : foldedOther;
}

// The scans test blocks of start positions at once: those where the needle's first and last
// bytes both match are compared in full. `h` and `n` are folded, so bytes compare as they are.
inline bool innerMatches(const char *h, const char *n, qsizetype nl) {
    // One or two bytes are fully covered by the first and last comparison. The test also keeps nl
    // - 2 from wrapping to a huge size_t when nl is 1.
    return nl <= 2 || std::memcmp(h + 1, n + 1, size_t(nl - 2)) == 0;
}

// Start positions [from, to) one by one.
bool scanScalar(const char *h, qsizetype from, qsizetype to, const char *n, qsizetype nl) {
    const char first = n[0], last = n[nl - 1];
    for (qsizetype i = from; i < to; ++i) {
        if (h[i] == first && h[i + nl - 1] == last && innerMatches(h + i, n, nl))
            return true;
    }
    return false;
}

bool scanPlain(const char *h, qsizetype size, const char *n, qsizetype nl) {
    // A needle of 3 bytes in a text of 10 can start at 0 to 7, hence 10 - 3 + 1 = 8 positions.
    return scanScalar(h, 0, size - nl + 1, n, nl);
}

// Bit k of the mask stands for the start position h + k. The lowest set bit is tried, then
// cleared: 0b10100 tries offset 2, then 4.
inline bool checkMask(const char *h, unsigned long long mask, const char *n, qsizetype nl) {
    while (mask) {
        if (innerMatches(h + __builtin_ctzll(mask), n, nl))
            return true;
        mask &= mask - 1;
    }
    return false;
}

#ifdef VANTREL_X86

// SSE2 and AVX2: the last block overlaps the one before it instead of leaving a tail, so
// only texts shorter than one block are scanned a position at a time.
__attribute__((target("sse2"))) bool scanSse2(const char *h, qsizetype size, const char *n,
                                              qsizetype nl) {
    const qsizetype positions = size - nl + 1;
    if (positions < 16)
        return scanScalar(h, 0, positions, n, nl);
    const __m128i F = _mm_set1_epi8(n[0]), L = _mm_set1_epi8(n[nl - 1]);
    for (qsizetype i = 0;; i += 16) {
        // With 40 positions the blocks start at 0, 16 and 24; positions 24 to 31 are tested twice,
        // which does no harm.
        if (i > positions - 16)
            i = positions - 16;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i));
        // This load is shifted by nl - 1, so lane k holds the last byte of the match that would
        // start at i + k. In the final block it ends exactly on the text's last byte.
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i + nl - 1));
        const unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, F), _mm_cmpeq_epi8(b, L))));
        if (mask && checkMask(h + i, mask, n, nl))
            return true;
        if (i == positions - 16)
            return false;
    }
}

__attribute__((target("avx2"))) bool scanAvx2(const char *h, qsizetype size, const char *n,
                                              qsizetype nl) {
    const qsizetype positions = size - nl + 1;
    // 16 to 31 positions still fill an SSE2 block, which in turn falls back to the scalar scan
    // below 16.
    if (positions < 32)
        return scanSse2(h, size, n, nl);
    const __m256i F = _mm256_set1_epi8(n[0]), L = _mm256_set1_epi8(n[nl - 1]);
    for (qsizetype i = 0;; i += 32) {
        if (i > positions - 32)
            i = positions - 32;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + i + nl - 1));
        const unsigned mask = unsigned(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, F), _mm256_cmpeq_epi8(b, L))));
        if (mask && checkMask(h + i, mask, n, nl))
            return true;
        if (i == positions - 32)
            return false;
    }
}

// AVX-512: 64 positions a block, two blocks a step; the tail is loaded under a mask, so no
// read goes past the text.
__attribute__((target("avx512bw,bmi2"))) bool scanAvx512(const char *h, qsizetype size,
                                                         const char *n, qsizetype nl) {
    const qsizetype positions = size - nl + 1;
    const __m512i F = _mm512_set1_epi8(n[0]), L = _mm512_set1_epi8(n[nl - 1]);
    const char *end = h + nl - 1;
    qsizetype i = 0;
    for (; i + 128 <= positions; i += 128) {
        const __mmask64 m0 = _mm512_mask_cmpeq_epi8_mask(
            _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(h + i), F), _mm512_loadu_si512(end + i), L);
        const __mmask64 m1 =
            _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(h + i + 64), F),
                                        _mm512_loadu_si512(end + i + 64), L);
        if ((m0 | m1) && (checkMask(h + i, m0, n, nl) || checkMask(h + i + 64, m1, n, nl)))
            return true;
    }
    // Handles what the double blocks leave, up to 127 positions. Of 200 positions, 128 are done
    // above, then 64 here, then 8 with valid = 0xff. For a full block _bzhi_u64 gets 64 and leaves
    // all bits set.
    for (; i < positions; i += 64) {
        const __mmask64 valid = _bzhi_u64(~0ull, unsigned(std::min<qsizetype>(positions - i, 64)));
        const __mmask64 m = _mm512_mask_cmpeq_epi8_mask(
            _mm512_mask_cmpeq_epi8_mask(valid, _mm512_maskz_loadu_epi8(valid, h + i), F),
            _mm512_maskz_loadu_epi8(valid, end + i), L);
        if (m && checkMask(h + i, m, n, nl))
            return true;
    }
    return false;
}

// Sixteen units to sixteen folded bytes.
__attribute__((target("sse2"))) inline __m128i fold16(const char16_t *p) {
    const __m128i A = _mm_set1_epi16(short(u'A' - 1)), Z = _mm_set1_epi16(short(u'Z' + 1));
    const __m128i high = _mm_set1_epi16(short(0xff80)), other = _mm_set1_epi16(0x80);
    const __m128i bit = _mm_set1_epi16(0x20);
    __m128i v[2];
    for (int k = 0; k < 2; ++k) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8 * k));
        // Signed compares: units from 0x8000 up are negative, so never upper case letters.
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi16(x, A), _mm_cmplt_epi16(x, Z));
        x = _mm_or_si128(x, _mm_and_si128(upper, bit));
        // This mask is all ones for units below 0x80: those keep their value, and the others
        // become 0x80.
        const __m128i nonAscii = _mm_cmpeq_epi16(_mm_and_si128(x, high), _mm_setzero_si128());
        v[k] = _mm_or_si128(_mm_and_si128(nonAscii, x), _mm_andnot_si128(nonAscii, other));
    }
    // Every lane is now between 0 and 0x80, so the saturating pack changes no value.
    return _mm_packus_epi16(v[0], v[1]);
}

#endif

Needle::Scan scanFor(Simd simd) {
#ifdef VANTREL_X86
    switch (simd) {
    case Simd::avx512:
        return scanAvx512;
    case Simd::avx2:
        return scanAvx2;
    case Simd::sse2:
        return scanSse2;
    }
#else
    (void)simd;
#endif
    // Elsewhere than on x86, every Simd value ends up here.
    return scanPlain;
}

} // namespace

QList<Simd> supportedSimd() {
    // Ordered from narrowest to widest, because bestSimd takes the last entry. The list is never
    // empty, so last() has something to return.
    QList<Simd> list{Simd::sse2};
#ifdef VANTREL_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        list.append(Simd::avx2);
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2"))
        list.append(Simd::avx512);
#endif
    return list;
}

Simd bestSimd() {
    static const Simd best = supportedSimd().last();
    return best;
}

const char *simdName(Simd simd) {
    switch (simd) {
    case Simd::avx512:
        return "AVX-512";
    case Simd::avx2:
        return "AVX2";
    case Simd::sse2:
        return "SSE2";
    }
    return "";
}

void appendFolded(QByteArray &folded, QStringView text) {
    const qsizetype start = folded.size();
    // Resized before data() is taken, since growing may move the buffer. One byte a unit keeps
    // folded offsets equal to unit offsets.
    folded.resize(start + text.size());
    char *out = folded.data() + start;
    const char16_t *in = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#ifdef VANTREL_X86
    for (; i + 16 <= size; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), fold16(in + i));
#endif
    // Takes the last units that do not fill a block of sixteen, or all of them without SSE2. It
    // has to agree with fold16, as a unit's position decides which of the two folds it.
    for (; i < size; ++i)
        out[i] = foldUnit(in[i]);
}

Needle::Needle(QStringView needle)
    : Needle(needle, bestSimd()) {}

Needle::Needle(QStringView needle, Simd simd)
    : text_(needle.toString())
    , scan_(scanFor(simd)) {
    for (const QChar c : needle) {
        if (c.unicode() >= 0x80)
            ascii_ = false;
    }
    appendFolded(lowered_, needle);
}

// Units outside ASCII share one folded byte, so "é" and "ü" match each other here; foundIn
// compares the real text for such needles.
bool Needle::foundInFolded(QByteArrayView folded) const {
    const qsizetype nl = lowered_.size();
    if (nl == 0)
        return true;
    // Without this, the scans would get zero or fewer start positions.
    if (nl > folded.size())
        return false;
    return scan_(folded.data(), folded.size(), lowered_.constData(), nl);
}

bool Needle::foundIn(QStringView haystack) const {
    if (lowered_.isEmpty())
        return true;
    if (lowered_.size() > haystack.size())
        return false;
    if (!ascii_)
        return haystack.contains(text_, Qt::CaseInsensitive);
    QByteArray folded;
    appendFolded(folded, haystack);
    return foundInFolded(folded);
}

namespace {

// Advances the caller's pointer past the bytes written. U+00E9 takes two: 0xc3, 0xa9.
inline void appendUtf8(char *&out, char32_t c) {
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xc0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out++ = char(0xe0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    } else {
        *out++ = char(0xf0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3f));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    }
}

#ifdef VANTREL_X86
// Sixteen ASCII units lowered to sixteen bytes; false (nothing stored) when one is not ASCII.
__attribute__((target("sse2"))) inline bool lowerAscii16(const char16_t *p, char *out) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
    const __m128i high = _mm_set1_epi16(short(0xff80));
    // Both halves are combined first, so one test covers all sixteen units: a high bit in either
    // makes its lane nonzero and the mask differs from 0xffff.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(x0, x1), high),
                                          _mm_setzero_si128())) != 0xffff)
        return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), fold16(p));
    return true;
}
#endif

} // namespace

void appendCaseFolded(QByteArray &folded, QStringView text) {
    const qsizetype start = folded.size();
    // At most four bytes a UTF-16 unit; the caller squeezes what it keeps.
    folded.resize(start + 4 * text.size());
    char *out = folded.data() + start;
    const char16_t *in = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
#ifdef VANTREL_X86
        // Room is certain: out advances by at most four bytes for each unit read. After a block
        // with a non-ASCII unit, one character is done below and the next sixteen units are tried
        // from there.
        if (i + 16 <= size && lowerAscii16(in + i, out)) {
            i += 16;
            out += 16;
            continue;
        }
#endif
        char32_t c = in[i++];
        if (c < 0x80) {
            *out++ = asciiLower(char16_t(c));
            continue;
        }
        // A valid pair becomes one code point and consumes both units: D83D DE00 gives U+1F600,
        // written as f0 9f 98 80. A surrogate without its partner, also at the very end, becomes
        // U+FFFD.
        if (QChar::isHighSurrogate(c) && i < size && QChar::isLowSurrogate(in[i]))
            c = QChar::surrogateToUcs4(char16_t(c), in[i++]);
        else if (QChar::isSurrogate(c))
            c = 0xfffd;
        // Folds one code point to one code point, so "ß" is not expanded to "ss".
        appendUtf8(out, QChar::toCaseFolded(c));
    }
    // Cuts the unused reserve; the length counts from the buffer's start and so includes what was
    // there before the call.
    folded.resize(out - folded.constData());
}

FoldedNeedle::FoldedNeedle(QStringView needle)
    : FoldedNeedle(needle, bestSimd()) {}

FoldedNeedle::FoldedNeedle(QStringView needle, Simd simd)
    : scan_(scanFor(simd)) {
    appendCaseFolded(folded_, needle);
}

// Expects bytes from appendCaseFolded. Comparing bytes is enough, because in UTF-8 a whole
// character's encoding never matches from the middle of another one.
bool FoldedNeedle::foundIn(QByteArrayView folded) const {
    const qsizetype nl = folded_.size();
    if (nl == 0)
        return true;
    if (nl > folded.size())
        return false;
    return scan_(folded.data(), folded.size(), folded_.constData(), nl);
}

bool contains(QStringView haystack, QStringView needle) {
    // Folds the needle on each call; to search many texts for the same needle, keep a Needle.
    return Needle(needle).foundIn(haystack);
}

// Returns a view into the same characters, valid only as long as they are. Line feeds and other
// white space stay. In a text of only spaces and tabs start reaches end, which gives an empty
// view.
QStringView trimSpacesAndTabs(QStringView text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

} // namespace TextSearch
