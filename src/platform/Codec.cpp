// The byte codec. The forward table and the position key below are frozen:
// stored script files depend on them, and tests pin their output. Never edit
// either of them.
#include <tavrinscript/Codec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// A fixed permutation of the 256 byte values with no fixed point.
constexpr std::array<unsigned char, 256> kEncodeTable = {
    0xB7, 0xB6, 0xF2, 0x56, 0x80, 0x2F, 0x02, 0x6A, 0x72, 0x48, 0x11, 0x15, 0x4D, 0x05, 0xAA, 0xB0,
    0x59, 0x29, 0xF3, 0xFA, 0xFD, 0x19, 0xC0, 0xC4, 0x62, 0x17, 0x2A, 0x14, 0x3D, 0x6F, 0xBA, 0x1C,
    0xD7, 0xE1, 0x1F, 0x03, 0xE9, 0xD4, 0x3E, 0x8E, 0x42, 0x55, 0xDA, 0x79, 0x4A, 0x83, 0x8F, 0x9C,
    0xE3, 0xAC, 0x31, 0xB2, 0x7D, 0xDF, 0xA4, 0x6E, 0xB3, 0xAE, 0x6C, 0x36, 0x3A, 0xD0, 0x40, 0xE5,
    0x78, 0xC8, 0x34, 0x98, 0x7C, 0xCB, 0xF8, 0xB9, 0x93, 0xB1, 0xC9, 0x41, 0x20, 0x51, 0xDD, 0x96,
    0x86, 0x08, 0xCD, 0xEB, 0xCC, 0x94, 0x7B, 0xBB, 0x0C, 0x92, 0xFB, 0x8B, 0xD3, 0x53, 0xDE, 0xDC,
    0xC7, 0x7E, 0xE0, 0x5B, 0x49, 0xCE, 0x47, 0x65, 0x9D, 0x28, 0xF1, 0x5F, 0x4F, 0x2E, 0x43, 0x7F,
    0x8A, 0x32, 0x81, 0x3B, 0xD8, 0xF4, 0x85, 0x18, 0xE8, 0x37, 0x50, 0xE2, 0x77, 0x82, 0x52, 0x12,
    0x01, 0xDB, 0x5A, 0x3C, 0x68, 0x84, 0xD2, 0x8D, 0x3F, 0xCF, 0x26, 0xBD, 0xEE, 0x1E, 0x75, 0x58,
    0xE4, 0xC5, 0x06, 0x5D, 0x33, 0xB4, 0xBC, 0xA6, 0x13, 0xE7, 0xC3, 0xC1, 0x54, 0xCA, 0xB8, 0x57,
    0x91, 0xD1, 0x63, 0x97, 0xFC, 0xBE, 0x6D, 0x23, 0x9A, 0x76, 0x1D, 0xD6, 0x88, 0x10, 0x44, 0xA3,
    0xC2, 0x6B, 0x61, 0xEC, 0x70, 0x21, 0xEF, 0x73, 0xC6, 0x04, 0x38, 0xF7, 0x4C, 0x87, 0x66, 0x8C,
    0xAB, 0xB5, 0xF6, 0x25, 0x00, 0x22, 0x0D, 0x90, 0xA9, 0xA5, 0x9E, 0x0F, 0x5E, 0xA2, 0xAF, 0x95,
    0x1A, 0x9B, 0x24, 0x2D, 0x9F, 0x69, 0xD5, 0x39, 0xD9, 0x5C, 0x09, 0xFF, 0xBF, 0x0A, 0x45, 0x2C,
    0x4B, 0xF5, 0xED, 0x16, 0xF9, 0xFE, 0xA1, 0x71, 0xA7, 0x64, 0x1B, 0x46, 0x67, 0x89, 0xF0, 0xEA,
    0x30, 0x7A, 0xE6, 0x0B, 0x2B, 0x99, 0x27, 0xAD, 0x4E, 0x35, 0x07, 0xA8, 0x60, 0x0E, 0x74, 0xA0,
};

constexpr std::array<unsigned char, 256> MakeDecodeTable() {
    std::array<unsigned char, 256> inverse{};
    for (size_t i = 0; i < inverse.size(); ++i) inverse[kEncodeTable[i]] = static_cast<unsigned char>(i);
    return inverse;
}

constexpr std::array<unsigned char, 256> kDecodeTable = MakeDecodeTable();

constexpr bool IsBijection() {
    for (size_t i = 0; i < kEncodeTable.size(); ++i)
        if (kDecodeTable[kEncodeTable[i]] != i) return false;
    return true;
}
static_assert(IsBijection(), "the encode table must be a permutation");

// The string transform mixes each byte with a key that depends on its
// position: key(i) = (kKeyStart + i * kKeyStep) mod 256, then maps it through
// the table. Encoded byte i = kEncodeTable[byte ^ key(i)].
constexpr unsigned char kKeyStart = 0x3B;
constexpr unsigned char kKeyStep = 0x9D;

}  // namespace

unsigned char CCodec::EncodeByte(unsigned char byte) const { return kEncodeTable[byte]; }

unsigned char CCodec::DecodeByte(unsigned char byte) const { return kDecodeTable[byte]; }

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// 32 bytes at a time with AVX2, on processors that have it. A shuffle looks
// a byte up in 16 entries by its low four bits, or gives 0 when the byte's
// high bit is set. Adding 16 * k (with saturation) to a byte below 0x80
// leaves its high bit clear exactly while k <= 7 - h, h its high four bits,
// so the shuffles of steps k = 0 to 7 through rows D[k] give, XORed
// together, D[0] ^ ... ^ D[7 - h] at its low four bits: the table's row h
// when D[0] is row 7 and D[k] is row 7 - k XOR row 8 - k. The bytes from
// 0x80 on, lowered by 0x80, go the same way through rows made of the
// table's upper half; lowered, the other bytes have the high bit set and
// give 0 at every step. Returns how many bytes it mapped (a multiple of 32).
__attribute__((target("avx2"))) size_t MapBytesWide(const std::array<unsigned char, 256>& table,
                                                    const unsigned char* source, unsigned char* target,
                                                    size_t length) {
    if (length < 32) return 0;
    __m256i rows[16];
    for (int row = 0; row < 16; ++row) {
        rows[row] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + 16 * row)));
    }
    __m256i lower[8], upper[8];
    lower[0] = rows[7];
    upper[0] = rows[15];
    for (int k = 1; k < 8; ++k) {
        lower[k] = _mm256_xor_si256(rows[7 - k], rows[8 - k]);
        upper[k] = _mm256_xor_si256(rows[15 - k], rows[16 - k]);
    }
    const __m256i step = _mm256_set1_epi8(16);
    const __m256i half = _mm256_set1_epi8(static_cast<char>(0x80));
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        __m256i high = _mm256_xor_si256(low, half);
        __m256i mappedLow = _mm256_shuffle_epi8(lower[0], low);
        __m256i mappedHigh = _mm256_shuffle_epi8(upper[0], high);
        for (int k = 1; k < 8; ++k) {
            low = _mm256_adds_epu8(low, step);
            high = _mm256_adds_epu8(high, step);
            mappedLow = _mm256_xor_si256(mappedLow, _mm256_shuffle_epi8(lower[k], low));
            mappedHigh = _mm256_xor_si256(mappedHigh, _mm256_shuffle_epi8(upper[k], high));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), _mm256_xor_si256(mappedLow, mappedHigh));
    }
    return i;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// Maps length bytes of source through table into target (which may be
// source): in wide steps where the processor has them, then eight at a
// time, with one load and one store of a word for eight table loads.
void MapBytes(const std::array<unsigned char, 256>& table, const unsigned char* source, unsigned char* target,
              size_t length) {
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHaveAvx2) i = MapBytesWide(table, source, target, length);
#endif
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, source + i, sizeof word);
        const auto at = [&](int shift) { return static_cast<uint64_t>(table[(word >> shift) & 0xFF]) << shift; };
        const uint64_t mapped = at(0) | at(8) | at(16) | at(24) | at(32) | at(40) | at(48) | at(56);
        std::memcpy(target + i, &mapped, sizeof mapped);
    }
    for (; i < length; ++i) target[i] = table[source[i]];
}

}  // namespace

void CCodec::EncodeBytes(unsigned char* bytes, size_t length) const { MapBytes(kEncodeTable, bytes, bytes, length); }

void CCodec::DecodeBytes(unsigned char* bytes, size_t length) const { MapBytes(kDecodeTable, bytes, bytes, length); }

void CCodec::DecodeBytes(const unsigned char* source, unsigned char* target, size_t length) const {
    MapBytes(kDecodeTable, source, target, length);
}

void CCodec::EncodeBuffer(unsigned char* bytes, size_t length) const {
    unsigned char key = kKeyStart;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = kEncodeTable[static_cast<unsigned char>(bytes[i] ^ key)];
        key = static_cast<unsigned char>(key + kKeyStep);
    }
}

void CCodec::DecodeBuffer(unsigned char* bytes, size_t length) const {
    unsigned char key = kKeyStart;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(kDecodeTable[bytes[i]] ^ key);
        key = static_cast<unsigned char>(key + kKeyStep);
    }
}

void CCodec::EncodeString(std::string* text) const {
    EncodeBuffer(reinterpret_cast<unsigned char*>(text->data()), text->size());
}

void CCodec::DecodeString(std::string* text) const {
    DecodeBuffer(reinterpret_cast<unsigned char*>(text->data()), text->size());
}
