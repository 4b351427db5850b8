// Base64 (RFC 4648 standard alphabet, padded, no line breaks) and trimming.
#include <tavrinscript/TextServices.h>

#include <cstdint>
#include <cstring>

#include "Base64Blocks.h"

std::string Base64Encode(const void* data, int length) {
    if (data == nullptr || length <= 0) return std::string();
    const auto* in = static_cast<const unsigned char*>(data);
    const size_t size = static_cast<size_t>(length);
    std::string out((size + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = tavrin::kBase64Alphabet[(group >> 18) & 0x3F];
        *o++ = tavrin::kBase64Alphabet[(group >> 12) & 0x3F];
        *o++ = tavrin::kBase64Alphabet[(group >> 6) & 0x3F];
        *o++ = tavrin::kBase64Alphabet[group & 0x3F];
    }
    const size_t rest = size - i;
    if (rest != 0) {
        uint32_t group = uint32_t{in[i]} << 16;
        if (rest == 2) group |= uint32_t{in[i + 1]} << 8;
        o[0] = tavrin::kBase64Alphabet[(group >> 18) & 0x3F];
        o[1] = tavrin::kBase64Alphabet[(group >> 12) & 0x3F];
        if (rest == 2) o[2] = tavrin::kBase64Alphabet[(group >> 6) & 0x3F];
    }
    return out;
}

std::string Base64Decode(const std::string& text) {
    std::string out(tavrin::Base64DecodedSize(text.data(), text.size()), '\0');
    tavrin::Base64DecodeInto(text.data(), text.size(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

size_t tavrin::Base64DecodedSize(const char* text, size_t length) {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t sextets = 0;
    size_t i = tavrin::Base64FastestBlocks().count(in, length, sextets);
    for (; i < length && in[i] != '='; ++i) sextets += tavrin::kBase64Sextets[in[i]] != tavrin::kNotBase64;
    // A final group of 2 or 3 sextets carries 1 or 2 whole bytes; a lone
    // sextet carries none.
    const size_t rest = sextets % 4;
    return sextets / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

size_t tavrin::Base64DecodeInto(const char* text, size_t length, unsigned char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    // Leading blocks of alphabet characters go the fast way; the rest, from
    // the first block with anything else in it, byte by byte.
    size_t i = tavrin::Base64FastestBlocks().decode(in, length, out);
    unsigned char* o = out + i / 4 * 3;
    uint32_t group = 0;
    int sextets = 0;
    for (; i < length; ++i) {
        const unsigned char byte = in[i];
        if (byte == '=') break;
        const unsigned char value = tavrin::kBase64Sextets[byte];
        if (value == tavrin::kNotBase64) continue;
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

int tavrin::Base64IsWellFormed(const char* text, size_t length) {
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t sextets = tavrin::Base64FastestBlocks().clean(in, length);
    while (sextets < length && tavrin::kBase64Sextets[in[sextets]] != tavrin::kNotBase64) ++sextets;
    const size_t padding = length - sextets;
    if (sextets % 4 == 1 || padding > 2) return 0;
    for (size_t i = sextets; i < length; ++i) {
        if (in[i] != '=') return 0;
    }
    return padding == 0 || length % 4 == 0;
}

std::string TrimString(const char* text, TRIM_MODE mode) {
    if (text == nullptr) return std::string();
    return std::string(text, tavrin::TrimmedLength(text, std::strlen(text), mode));
}

size_t tavrin::TrimmedLength(const char* text, size_t length, TRIM_MODE mode) {
    const bool lineEnd = mode == TRIM_MODE_LINE_END || mode == TRIM_MODE_BOTH;
    if (lineEnd && length != 0 && text[length - 1] == '\r') --length;
    return length;
}
