// How a fuzz input is laid out for the reader target, shared by the target
// and the seed maker:
//   byte 0: bits 0-1 the encryption type, bit 2 a key is given, bit 3
//           decode version "1" (else "0")
//   byte 1: seed of the operation sequence
//   rest:   the script file's bytes
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tavrinscript/Cipher.h>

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

// A file that lives in memory only and vanishes with the process, however
// the fuzzer ends it; the library opens it by its /proc name.
class CMemoryFile {
public:
    CMemoryFile() : m_descriptor(memfd_create("tavrin-fuzz", 0)) {
        if (m_descriptor < 0) std::abort();
        m_path = "/proc/self/fd/" + std::to_string(m_descriptor);
    }
    const char* Path() const { return m_path.c_str(); }
    // Replaces the file's bytes.
    void Fill(const void* data, size_t size) {
        if (ftruncate(m_descriptor, 0) != 0) std::abort();
        if (size != 0 && pwrite(m_descriptor, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    }
    uint64_t Size() const {
        struct stat status;
        if (fstat(m_descriptor, &status) != 0) std::abort();
        return static_cast<uint64_t>(status.st_size);
    }

private:
    int m_descriptor;
    std::string m_path;
};

}  // namespace FuzzInput
