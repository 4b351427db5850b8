// Base64 inner loops: byte-wise, SSE2 (16 characters a block) and AVX2 (32
// characters a block, chosen at run time where the processor has it).
#include "Base64Blocks.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVRIN_BASE64_X86 1
#endif

namespace tavrin {

namespace {

// Byte-wise: blocks of one group of four characters.
size_t DecodeGroups(const unsigned char* in, size_t length, unsigned char* out) {
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const unsigned char a = kBase64Sextets[in[i]], b = kBase64Sextets[in[i + 1]];
        const unsigned char c = kBase64Sextets[in[i + 2]], d = kBase64Sextets[in[i + 3]];
        if ((a | b | c | d) >= 64) break;
        const uint32_t group = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
        *out++ = static_cast<unsigned char>(group >> 16);
        *out++ = static_cast<unsigned char>(group >> 8);
        *out++ = static_cast<unsigned char>(group);
    }
    return i;
}

size_t CleanGroups(const unsigned char* in, size_t length) {
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        if ((kBase64Sextets[in[i]] | kBase64Sextets[in[i + 1]] | kBase64Sextets[in[i + 2]] |
             kBase64Sextets[in[i + 3]]) >= 64)
            break;
    }
    return i;
}

size_t CountGroups(const unsigned char* in, size_t length, size_t& sextets) {
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        if (in[i] == '=' || in[i + 1] == '=' || in[i + 2] == '=' || in[i + 3] == '=') break;
        for (size_t k = i; k < i + 4; ++k) sextets += kBase64Sextets[in[k]] != kNotBase64;
    }
    return i;
}

constexpr CBase64Blocks kByteWise = {"byte-wise", 4, DecodeGroups, CleanGroups, CountGroups};

#ifdef TAVRIN_BASE64_X86

// 16 characters at a time: the mask of those in the alphabet (bit i for
// character i), and their sextets, valid where the mask says so. The
// alphabet lies below 0x80, so bytes from 0x80 on, negative as signed bytes,
// fail every range.
__attribute__((target("sse2"))) inline int ClassifySse2(__m128i text, __m128i& sextets) {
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
    const __m128i valid =
        _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
    return _mm_movemask_epi8(valid);
}

__attribute__((target("sse2"))) size_t DecodeSse2(const unsigned char* in, size_t length,
                                                  unsigned char* out) {
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i sextets;
        if (ClassifySse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), sextets) != 0xFFFF)
            break;
        // Pairs of sextets into 12 bits per 16-bit lane, then pairs of those
        // into 24 bits per 32-bit lane: first character highest.
        const __m128i low8 = _mm_set1_epi16(0x00FF);
        const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(sextets, low8), 6),
                                           _mm_srli_epi16(sextets, 8));
        const __m128i low16 = _mm_set1_epi32(0x0000FFFF);
        const __m128i quads = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(pairs, low16), 12),
                                           _mm_srli_epi32(pairs, 16));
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
        out += 12;
    }
    return i;
}

__attribute__((target("sse2"))) size_t CleanSse2(const unsigned char* in, size_t length) {
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i sextets;
        if (ClassifySse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), sextets) != 0xFFFF)
            break;
    }
    return i;
}

__attribute__((target("sse2"))) size_t CountSse2(const unsigned char* in, size_t length,
                                                        size_t& sextets) {
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8('='))) != 0) break;
        __m128i values;
        sextets += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(ClassifySse2(text, values))));
    }
    return i;
}

constexpr CBase64Blocks kSse2 = {"SSE2", 16, DecodeSse2, CleanSse2, CountSse2};

// AVX2, 32 characters at a time. A character is in the alphabet when the
// class bits of its low nibble and of its high nibble share no bit: high
// nibbles 0, 1 and 8 to F have a class (0x10) that every low nibble has;
// each of 2 to 7 has its own bit, set for the low nibbles that do not make
// an alphabet character with it.
#define TAVRIN_TWICE(...) __VA_ARGS__, __VA_ARGS__

struct CAvx2Tables {
    __m256i lowClasses, highClasses, shifts, nibble;
};

__attribute__((target("avx2"))) inline CAvx2Tables Avx2Tables() {
    return {
        _mm256_setr_epi8(TAVRIN_TWICE(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                      0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A)),
        _mm256_setr_epi8(TAVRIN_TWICE(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                      0x10, 0x10, 0x10, 0x10, 0x10, 0x10)),
        // What a character adds to itself to make its sextet, by its high
        // nibble; index 1 is '/' (high nibble 2, moved down by one).
        _mm256_setr_epi8(TAVRIN_TWICE(0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a',
                                      0, 0, 0, 0, 0, 0, 0, 0)),
        _mm256_set1_epi8(0x0F),
    };
}

// Nonzero in the bytes whose characters are not in the alphabet.
__attribute__((target("avx2"))) inline __m256i ForeignAvx2(const CAvx2Tables& t, __m256i text,
                                                          __m256i& high) {
    high = _mm256_and_si256(_mm256_srli_epi32(text, 4), t.nibble);
    const __m256i low = _mm256_and_si256(text, t.nibble);
    return _mm256_and_si256(_mm256_shuffle_epi8(t.lowClasses, low),
                            _mm256_shuffle_epi8(t.highClasses, high));
}

__attribute__((target("avx2"))) inline __m256i LoadAvx2(const unsigned char* in) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}

__attribute__((target("avx2"))) size_t DecodeAvx2(const unsigned char* in, size_t length,
                                                  unsigned char* out) {
    const CAvx2Tables t = Avx2Tables();
    const __m256i slashChar = _mm256_set1_epi8('/');
    // Sextet pairs a, b into a << 6 | b (16 bits), then pairs of those into
    // 24 bits, first character highest; the shuffle puts each group's three
    // bytes first byte first, the permute closes the gap between the lanes.
    const __m256i pairWeights = _mm256_set1_epi32(0x01400140);
    const __m256i quadWeights = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(TAVRIN_TWICE(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12,
                                                        -1, -1, -1, -1));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        const __m256i text = LoadAvx2(in + i);
        __m256i high;
        const __m256i foreign = ForeignAvx2(t, text, high);
        if (!_mm256_testz_si256(foreign, foreign)) break;
        const __m256i index = _mm256_add_epi8(high, _mm256_cmpeq_epi8(text, slashChar));
        const __m256i sextets = _mm256_add_epi8(text, _mm256_shuffle_epi8(t.shifts, index));
        const __m256i pairs = _mm256_maddubs_epi16(sextets, pairWeights);
        const __m256i groups = _mm256_madd_epi16(pairs, quadWeights);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), lanes);
        // 24 bytes: the buffer may end right after them.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
        out += 24;
    }
    return i;
}

__attribute__((target("avx2"))) size_t CleanAvx2(const unsigned char* in, size_t length) {
    const CAvx2Tables t = Avx2Tables();
    size_t i = 0;
    __m256i high;
    // Four blocks at a time while they are clean, then block by block.
    for (; i + 128 <= length; i += 128) {
        const __m256i foreign = _mm256_or_si256(
            _mm256_or_si256(ForeignAvx2(t, LoadAvx2(in + i), high), ForeignAvx2(t, LoadAvx2(in + i + 32), high)),
            _mm256_or_si256(ForeignAvx2(t, LoadAvx2(in + i + 64), high), ForeignAvx2(t, LoadAvx2(in + i + 96), high)));
        if (!_mm256_testz_si256(foreign, foreign)) break;
    }
    for (; i + 32 <= length; i += 32) {
        const __m256i foreign = ForeignAvx2(t, LoadAvx2(in + i), high);
        if (!_mm256_testz_si256(foreign, foreign)) break;
    }
    return i;
}

__attribute__((target("avx2,popcnt"))) size_t CountAvx2(const unsigned char* in, size_t length,
                                                        size_t& sextets) {
    const CAvx2Tables t = Avx2Tables();
    const __m256i padChar = _mm256_set1_epi8('=');
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        const __m256i text = LoadAvx2(in + i);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, padChar)) != 0) break;
        __m256i high;
        const __m256i foreign = ForeignAvx2(t, text, high);
        const unsigned valid = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(foreign, _mm256_setzero_si256())));
        sextets += static_cast<size_t>(__builtin_popcount(valid));
    }
    return i;
}

#undef TAVRIN_TWICE

constexpr CBase64Blocks kAvx2 = {"AVX2", 32, DecodeAvx2, CleanAvx2, CountAvx2};

#endif

struct CBlockSets {
    const CBase64Blocks* sets[3];
    size_t count = 0;

    CBlockSets() {
#ifdef TAVRIN_BASE64_X86
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) sets[count++] = &kAvx2;
        if (__builtin_cpu_supports("sse2")) sets[count++] = &kSse2;
#endif
        sets[count++] = &kByteWise;
    }
};

const CBlockSets& BlockSets() {
    static const CBlockSets sets;
    return sets;
}

}  // namespace

const CBase64Blocks* const* Base64BlockSets(size_t& count) {
    count = BlockSets().count;
    return BlockSets().sets;
}

const CBase64Blocks& Base64FastestBlocks() {
    static const CBase64Blocks& fastest = *BlockSets().sets[0];
    return fastest;
}

}  // namespace tavrin
