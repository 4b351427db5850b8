// How a fuzz input is laid out for the reader target, shared by the target
// and the seed maker:
//   byte 0: bits 0-1 the encryption type, bit 2 a key is given, bit 3
//           decode version "1" (else "0")
//   byte 1: seed of the operation sequence
//   rest:   the script file's bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Cipher.h"

namespace FuzzInput {

inline constexpr size_t kHeaderSize = 2;

inline unsigned char Settings(int type, bool key, bool versionOne) {
    return static_cast<unsigned char>((type & 3) | (key ? 4 : 0) | (versionOne ? 8 : 0));
}

inline CEncryptionKey Key() {
    static const unsigned char material[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    return CEncryptionKey(material, sizeof material);
}

}  // namespace FuzzInput
