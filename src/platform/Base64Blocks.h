// The block-wise inner loops of the Base64 services, one set per instruction
// set. Each loop looks at whole blocks of text from the start and stops at
// the first block it cannot take whole; the byte-wise code in TextServices
// does the rest, so every set gives the same results on any text.
#pragma once

#include <array>
#include <cstddef>

namespace tavrin {

// The standard alphabet of RFC 4648, and each byte's sextet (kNotBase64 for
// the bytes outside the alphabet).
inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr unsigned char kNotBase64 = 0xFF;

constexpr std::array<unsigned char, 256> MakeBase64Sextets() {
    std::array<unsigned char, 256> table{};
    for (auto& entry : table) entry = kNotBase64;
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return table;
}

inline constexpr std::array<unsigned char, 256> kBase64Sextets = MakeBase64Sextets();

struct CBase64Blocks {
    const char* name;
    // Characters per block: the loops below take whole blocks only.
    size_t blockSize;
    // Decodes the leading blocks made of alphabet characters only into out
    // (3 bytes for every 4 characters); returns how many characters it took.
    size_t (*decode)(const unsigned char* text, size_t length, unsigned char* out);
    // How many characters the leading blocks made of alphabet characters
    // only hold (what decode would take).
    size_t (*clean)(const unsigned char* text, size_t length);
    // Adds to sextets the alphabet characters of the leading blocks that
    // hold no '='; returns how many characters those blocks hold.
    size_t (*count)(const unsigned char* text, size_t length, size_t& sextets);
};

// The sets this processor runs, fastest first; the last one is byte-wise
// (block size 4, no vector instructions) and always there.
const CBase64Blocks* const* Base64BlockSets(size_t& count);
// The first of Base64BlockSets: what the services use.
const CBase64Blocks& Base64FastestBlocks();

}  // namespace tavrin
