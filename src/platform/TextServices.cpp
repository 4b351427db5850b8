// Base64 (RFC 4648 standard alphabet, padded, no line breaks) and trimming.
#include "TextServices.h"

#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kNotBase64 = 0xFF;

constexpr std::array<unsigned char, 256> MakeDecodeTable() {
    std::array<unsigned char, 256> table{};
    for (auto& entry : table) entry = kNotBase64;
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<unsigned char, 256> kDecodeTable = MakeDecodeTable();

#ifdef __SSE2__
// 16 characters at a time: the mask of those in the alphabet (bit i for
// character i), and their sextets, valid where the mask says so. The
// alphabet lies below 0x80, so bytes from 0x80 on, negative as signed bytes,
// fail every range.
inline int ClassifyBase64(__m128i text, __m128i& sextets) {
    const auto in = [&](char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(text, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(text, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    const __m128i upper = in('A', 'Z'), lower = in('a', 'z'), digit = in('0', '9');
    const __m128i plus = _mm_cmpeq_epi8(text, _mm_set1_epi8('+'));
    const __m128i slash = _mm_cmpeq_epi8(text, _mm_set1_epi8('/'));
    // What each class adds to its characters to make their sextets.
    __m128i shift = _mm_and_si128(upper, _mm_set1_epi8(-'A'));
    shift = _mm_or_si128(shift, _mm_and_si128(lower, _mm_set1_epi8(26 - 'a')));
    shift = _mm_or_si128(shift, _mm_and_si128(digit, _mm_set1_epi8(52 - '0')));
    shift = _mm_or_si128(shift, _mm_and_si128(plus, _mm_set1_epi8(62 - '+')));
    shift = _mm_or_si128(shift, _mm_and_si128(slash, _mm_set1_epi8(63 - '/')));
    sextets = _mm_add_epi8(text, shift);
    const __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
    return _mm_movemask_epi8(valid);
}

// The 12 bytes that 16 sextets of alphabet characters stand for, at out.
inline void DecodeBase64Block(__m128i sextets, unsigned char* out) {
    // Pairs of sextets into 12 bits per 16-bit lane, then pairs of those
    // into 24 bits per 32-bit lane: first character highest.
    const __m128i low8 = _mm_set1_epi16(0x00FF);
    const __m128i pairs =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(sextets, low8), 6), _mm_srli_epi16(sextets, 8));
    const __m128i low16 = _mm_set1_epi32(0x0000FFFF);
    const __m128i quads =
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(pairs, low16), 12), _mm_srli_epi32(pairs, 16));
    alignas(16) uint32_t groups[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(groups), quads);
    // Each group's three bytes, first byte first, as one four-byte store
    // whose spare last byte the next group's store overwrites; the last
    // group stays within the 12 bytes.
    for (int g = 0; g < 3; ++g) {
        const uint32_t bytes = __builtin_bswap32(groups[g] << 8);
        std::memcpy(out + 3 * g, &bytes, sizeof bytes);
    }
    out[9] = static_cast<unsigned char>(groups[3] >> 16);
    out[10] = static_cast<unsigned char>(groups[3] >> 8);
    out[11] = static_cast<unsigned char>(groups[3]);
}
#endif

}  // namespace

std::string Base64Encode(const void* data, int length) {
    if (data == nullptr || length <= 0) return std::string();
    const auto* in = static_cast<const unsigned char*>(data);
    const size_t size = static_cast<size_t>(length);
    std::string out((size + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = kAlphabet[(group >> 18) & 0x3F];
        *o++ = kAlphabet[(group >> 12) & 0x3F];
        *o++ = kAlphabet[(group >> 6) & 0x3F];
        *o++ = kAlphabet[group & 0x3F];
    }
    const size_t rest = size - i;
    if (rest != 0) {
        uint32_t group = uint32_t{in[i]} << 16;
        if (rest == 2) group |= uint32_t{in[i + 1]} << 8;
        o[0] = kAlphabet[(group >> 18) & 0x3F];
        o[1] = kAlphabet[(group >> 12) & 0x3F];
        if (rest == 2) o[2] = kAlphabet[(group >> 6) & 0x3F];
    }
    return out;
}

std::string Base64Decode(const std::string& text) {
    std::string out(Base64DecodedSize(text.data(), text.size()), '\0');
    Base64DecodeInto(text.data(), text.size(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

size_t Base64DecodedSize(const char* text, size_t length) {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t sextets = 0;
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= length; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i values;
        const unsigned valid = static_cast<unsigned>(ClassifyBase64(chunk, values));
        const unsigned pads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('='))));
        if (pads != 0) {  // decoding stops at the first '=': count what lies before it
            sextets += static_cast<size_t>(__builtin_popcount(valid & ((pads & (0u - pads)) - 1u)));
            i = length;
            break;
        }
        sextets += static_cast<size_t>(__builtin_popcount(valid));
    }
#endif
    for (; i < length && in[i] != '='; ++i) sextets += kDecodeTable[in[i]] != kNotBase64;
    // A final group of 2 or 3 sextets carries 1 or 2 whole bytes; a lone
    // sextet carries none.
    const size_t rest = sextets % 4;
    return sextets / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

size_t Base64DecodeInto(const char* text, size_t length, unsigned char* out) {
    unsigned char* o = out;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    uint32_t group = 0;
    int sextets = 0;
    size_t i = 0;
#ifdef __SSE2__
    // Runs of 16 alphabet characters make 12 bytes; the first block with
    // anything else in it goes the byte-wise way below.
    for (; i + 16 <= length; i += 16) {
        __m128i values;
        if (ClassifyBase64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), values) != 0xFFFF) break;
        DecodeBase64Block(values, o);
        o += 12;
    }
#endif
    while (i < length) {
        // Fast path: four alphabet characters in a row make three bytes.
        if (sextets == 0 && i + 4 <= length) {
            const unsigned char a = kDecodeTable[in[i]], b = kDecodeTable[in[i + 1]];
            const unsigned char c = kDecodeTable[in[i + 2]], d = kDecodeTable[in[i + 3]];
            if ((a | b | c | d) < 64) {
                const uint32_t whole = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
                *o++ = static_cast<unsigned char>((whole >> 16) & 0xFF);
                *o++ = static_cast<unsigned char>((whole >> 8) & 0xFF);
                *o++ = static_cast<unsigned char>(whole & 0xFF);
                i += 4;
                continue;
            }
        }
        const unsigned char byte = in[i++];
        if (byte == '=') break;
        const unsigned char value = kDecodeTable[byte];
        if (value == kNotBase64) continue;
        group = (group << 6) | value;
        if (++sextets == 4) {
            *o++ = static_cast<unsigned char>((group >> 16) & 0xFF);
            *o++ = static_cast<unsigned char>((group >> 8) & 0xFF);
            *o++ = static_cast<unsigned char>(group & 0xFF);
            group = 0;
            sextets = 0;
        }
    }
    if (sextets == 2) {
        *o++ = static_cast<unsigned char>((group >> 4) & 0xFF);
    } else if (sextets == 3) {
        *o++ = static_cast<unsigned char>((group >> 10) & 0xFF);
        *o++ = static_cast<unsigned char>((group >> 2) & 0xFF);
    }
    return static_cast<size_t>(o - out);
}

int Base64IsWellFormed(const char* text, size_t length) {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t sextets = 0;
#ifdef __SSE2__
    for (; sextets + 16 <= length; sextets += 16) {
        __m128i values;
        if (ClassifyBase64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + sextets)), values) != 0xFFFF) break;
    }
#endif
    while (sextets < length && kDecodeTable[in[sextets]] != kNotBase64) ++sextets;
    const size_t padding = length - sextets;
    if (sextets % 4 == 1 || padding > 2) return 0;
    for (size_t i = sextets; i < length; ++i) {
        if (in[i] != '=') return 0;
    }
    return padding == 0 || length % 4 == 0;
}

std::string TrimString(const char* text, TRIM_MODE mode) {
    if (text == nullptr) return std::string();
    return std::string(text, TrimmedLength(text, std::strlen(text), mode));
}

size_t TrimmedLength(const char* text, size_t length, TRIM_MODE mode) {
    const bool lineEnd = mode == TRIM_MODE_LINE_END || mode == TRIM_MODE_BOTH;
    if (lineEnd && length != 0 && text[length - 1] == '\r') --length;
    return length;
}
