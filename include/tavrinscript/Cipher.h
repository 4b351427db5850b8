// Keys, initial vectors and the common-key cipher (AES-GCM over OpenSSL).
#pragma once

#include <cstddef>
#include <cstdint>

#include <tavrinscript/TavrinExport.h>

// Key material for the cipher: empty, or 16, 24 or 32 bytes (AES-128, -192,
// -256). The material is wiped when the key is destroyed or overwritten.
class TAVRIN_API CEncryptionKey {
public:
    CEncryptionKey() = default;
    // Throws std::invalid_argument unless length is 16, 24 or 32.
    CEncryptionKey(const void* material, size_t length);
    CEncryptionKey(const CEncryptionKey& other);
    CEncryptionKey(CEncryptionKey&& other) noexcept;
    CEncryptionKey& operator=(const CEncryptionKey& other);
    CEncryptionKey& operator=(CEncryptionKey&& other) noexcept;
    ~CEncryptionKey();

    bool HasKey() const { return m_length != 0; }
    const unsigned char* GetMaterial() const { return m_material; }
    size_t GetLength() const { return m_length; }

private:
    void Wipe();

    unsigned char m_material[32] = {};
    size_t m_length = 0;
};

// The 16-byte initial vector of one cipher record.
class TAVRIN_API CInitialVector {
public:
    static constexpr size_t kSize = 16;

    CInitialVector() = default;  // no bytes yet (all zero)
    // Fills the vector with fresh bytes from the CSPRNG, which each thread
    // draws in batches (a forked child discards the rest of the batch it
    // inherits, so it never repeats a vector of its parent); non-zero on
    // success.
    int Generate();
    // Takes the kSize bytes at bytes.
    void Copy(const void* bytes);
    const unsigned char* GetBytes() const { return m_bytes; }

private:
    unsigned char m_bytes[kSize] = {};
};

// Size of the authentication tag appended to every ciphertext.
namespace tavrin {
inline constexpr uint32_t kCipherTagSize = 16;
}  // namespace tavrin

// Encrypts inLength bytes of input into output: the ciphertext followed by
// the tag, inLength + tavrin::kCipherTagSize bytes in all. Called with input and
// output null it is a size query: outLength := inLength + kCipherTagSize.
// Returns non-zero on success; 0 when the key is empty, the cipher fails or
// inLength + kCipherTagSize does not fit in 32 bits (outLength is then 0,
// for the size query too).
TAVRIN_API int KeyEncrypt(const unsigned char* input, uint32_t inLength, const CEncryptionKey& key,
                          const CInitialVector& vector, unsigned char* output, uint32_t& outLength);
// The same, with the tag also covering the associatedLength bytes at
// associated, which are not encrypted and not written: decryption must be
// given the same bytes.
TAVRIN_API int KeyEncrypt(const unsigned char* input, uint32_t inLength, const CEncryptionKey& key,
                          const CInitialVector& vector, unsigned char* output, uint32_t& outLength,
                          const unsigned char* associated, uint32_t associatedLength);

// Decrypts and authenticates inLength bytes (ciphertext and tag) into output,
// which must have room for inLength bytes. outLength := the plain length.
// Returns 0 for a wrong key, damaged data, an empty key or input shorter
// than the tag; outLength is then 0 and no unauthenticated plain byte is
// left in output (the bytes it may have written are zeroed).
TAVRIN_API int KeyDecrypt(const unsigned char* input, uint32_t inLength, const CEncryptionKey& key,
                          const CInitialVector& vector, unsigned char* output, uint32_t& outLength);
// The same for a ciphertext whose tag covers associated bytes: it opens only
// with the very bytes that its encryption was given (0 for others).
TAVRIN_API int KeyDecrypt(const unsigned char* input, uint32_t inLength, const CEncryptionKey& key,
                          const CInitialVector& vector, unsigned char* output, uint32_t& outLength,
                          const unsigned char* associated, uint32_t associatedLength);
