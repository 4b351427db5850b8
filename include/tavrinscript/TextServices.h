// Base64 and line trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <tavrinscript/TavrinExport.h>

// RFC 4648 standard alphabet with padding, on one line. Null data or a
// length of 0 or less gives the empty text.
TAVRIN_API std::string Base64Encode(const void* data, int length);
// Decodes text; bytes outside the alphabet are skipped and decoding stops at
// the first '='. Never fails: a text that is not Base64 gives what could be
// decoded. The result's length counts any NUL bytes.
TAVRIN_API std::string Base64Decode(const std::string& text);

namespace tavrin {

// What Base64Decode makes of length bytes of text, without decoding: the
// number of bytes it yields, exactly, junk included.
TAVRIN_API size_t Base64DecodedSize(const char* text, size_t length);
// Decodes as Base64Decode does into out, which has room for
// Base64DecodedSize(text, length) bytes; returns the number written.
TAVRIN_API size_t Base64DecodeInto(const char* text, size_t length, unsigned char* out);
// 1 when every byte of text decodes: alphabet characters whose count leaves
// no lone sextet, then either nothing or the one or two '=' that pad the
// last group to four; the empty text counts. 0 for anything else (bytes
// outside the alphabet, "<NULL>", a '=' inside, a group cut to one sextet).
TAVRIN_API int Base64IsWellFormed(const char* text, size_t length);

}  // namespace tavrin

enum TRIM_MODE {
    TRIM_MODE_NONE = 0,
    TRIM_MODE_BOTH = 1,       // reserved; treated like TRIM_MODE_LINE_END
    TRIM_MODE_LINE_END = 2,   // removes the one CR that ended a text line
};

// Mode 2 removes one final CR and nothing else: values at the ends of a line
// keep their blanks, so a round trip through a text line loses nothing.
TAVRIN_API std::string TrimString(const char* text, TRIM_MODE mode);
namespace tavrin {
// The same rule for length counted bytes (NULs included): how many of them
// the trimmed text keeps.
TAVRIN_API size_t TrimmedLength(const char* text, size_t length, TRIM_MODE mode);
}  // namespace tavrin

namespace tavrin {

// A word of a run's last bytes (length at least one) made of the run's own
// bytes alone, some twice: its last eight where it has them, else its first
// and last four, or its first, middle and last byte (the first filling the
// rest). A test of whether any byte of the run is one of a few reads it
// after the run's whole words.
inline uint64_t LastWord(const char* bytes, size_t length) {
    uint64_t word;
    if (length >= 8) {
        std::memcpy(&word, bytes + length - 8, 8);
        return word;
    }
    if (length >= 4) {
        uint32_t first;
        uint32_t last;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&last, bytes + length - 4, 4);
        return first | static_cast<uint64_t>(last) << 32;
    }
    const auto byte = [](char c) { return static_cast<uint64_t>(static_cast<unsigned char>(c)); };
    return 0x0101010101000000ull * byte(bytes[0]) | byte(bytes[0]) | byte(bytes[length / 2]) << 8 |
           byte(bytes[length - 1]) << 16;
}

// Whether length bytes hold the byte a or the byte b. Most values are a few
// bytes long, where a call to memchr per byte sought costs more than the
// bytes: they are read once, eight at a time.
inline bool HoldsEitherByte(const char* bytes, size_t length, char a, char b) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t as = kOnes * static_cast<unsigned char>(a);
    const uint64_t bs = kOnes * static_cast<unsigned char>(b);
    // A byte of x is 0 where the word's byte is a (of y: b), which sets the
    // high bit of some byte of the result; none is set otherwise.
    const auto holds = [&](uint64_t word) {
        const uint64_t x = word ^ as;
        const uint64_t y = word ^ bs;
        return ((((x - kOnes) & ~x) | ((y - kOnes) & ~y)) & kHighs) != 0;
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (holds(word)) return true;
    }
    return i < length && holds(LastWord(bytes, length));
}

}  // namespace tavrin
