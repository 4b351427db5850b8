// Keys, initial vectors and AES-GCM over OpenSSL libcrypto.
//
// A ciphertext is the GCM output of the plain bytes (same length) followed
// by the 16-byte tag. The record's 16-byte initial vector is the GCM nonce;
// associated bytes, when given, are GCM's additional authenticated data.
#include <tavrinscript/Cipher.h>

#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

struct CCipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
struct CContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CCipherPtr = std::unique_ptr<EVP_CIPHER, CCipherFree>;
using CContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CContextFree>;

// The cipher for a key of length bytes (16, 24 or 32), fetched once per
// process; null when the provider offers none.
const EVP_CIPHER* CipherForKeyLength(size_t length) {
    static const CCipherPtr aes128(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr));
    static const CCipherPtr aes192(EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr));
    static const CCipherPtr aes256(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    switch (length) {
        case 16: return aes128.get();
        case 24: return aes192.get();
        case 32: return aes256.get();
        default: return nullptr;
    }
}

// A cipher context for one direction, reused for every record of a thread:
// setting up a context, and even expanding a key, costs more than sealing a
// 100-byte record. The context is set up afresh only when the cipher
// changes, re-keyed only when the key material changes, and given the
// record's vector on every call. (Each vector still costs a query of the
// cipher's vector length: OpenSSL 3.0 forgets the length at every
// initialisation, however little it sets.)
class CThreadContext {
public:
    explicit CThreadContext(int encrypt) : m_encrypt(encrypt) {}
    CThreadContext(const CThreadContext&) = delete;
    CThreadContext& operator=(const CThreadContext&) = delete;
    ~CThreadContext() { OPENSSL_cleanse(m_key, sizeof(m_key)); }

    // Keys the context for one operation; null on failure.
    EVP_CIPHER_CTX* Begin(const EVP_CIPHER* cipher, const CEncryptionKey& key,
                          const CInitialVector& vector) {
        if (!m_context) {
            m_context.reset(EVP_CIPHER_CTX_new());
            if (!m_context) return nullptr;
        }
        EVP_CIPHER_CTX* context = m_context.get();
        if (cipher != m_cipher) {
            Forget();
            if (EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, m_encrypt) != 1 ||
                EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN,
                                    static_cast<int>(CInitialVector::kSize), nullptr) != 1)
                return nullptr;
            m_cipher = cipher;
        }
        const bool sameKey = m_keyLength == key.GetLength() &&
                             std::memcmp(m_key, key.GetMaterial(), m_keyLength) == 0;
        if (EVP_CipherInit_ex(context, nullptr, nullptr, sameKey ? nullptr : key.GetMaterial(),
                              vector.GetBytes(), m_encrypt) != 1) {
            Forget();
            return nullptr;
        }
        if (!sameKey) {
            std::memcpy(m_key, key.GetMaterial(), key.GetLength());
            m_keyLength = key.GetLength();
        }
        return context;
    }

private:
    // Makes the next Begin set the context up from scratch.
    void Forget() {
        m_cipher = nullptr;
        OPENSSL_cleanse(m_key, sizeof(m_key));
        m_keyLength = 0;
    }

    const int m_encrypt;  // 1 seals, 0 opens
    CContextPtr m_context;
    const EVP_CIPHER* m_cipher = nullptr;
    unsigned char m_key[32] = {};  // the material the context holds
    size_t m_keyLength = 0;
};

thread_local CThreadContext t_sealer(1);
thread_local CThreadContext t_opener(0);

// Feeds the associated bytes to the tag (GCM's additional data: no output).
bool UpdateAssociated(EVP_CIPHER_CTX* context, const unsigned char* associated, uint32_t length) {
    if (length == 0) return true;
    if (associated == nullptr || length > static_cast<uint32_t>(INT32_MAX)) return false;
    int written = 0;
    return EVP_CipherUpdate(context, nullptr, &written, associated, static_cast<int>(length)) == 1;
}

// EVP updates take int lengths: feeds length bytes in pieces that fit.
bool Update(EVP_CIPHER_CTX* context, const unsigned char* input, uint32_t length,
            unsigned char* output) {
    constexpr uint32_t kPiece = 1u << 30;
    while (length != 0) {
        const uint32_t piece = length < kPiece ? length : kPiece;
        int written = 0;
        if (EVP_CipherUpdate(context, output, &written, input, static_cast<int>(piece)) != 1 ||
            written != static_cast<int>(piece))
            return false;
        input += piece;
        output += piece;
        length -= piece;
    }
    return true;
}

// The tag of a sealing context after its final step, and the tag that an
// opening context checks at its final step. These go straight through the
// parameter interface: the control call builds the same parameter, and its
// extra work is a noticeable part of sealing or opening a 100-byte record.
bool GetTag(EVP_CIPHER_CTX* context, unsigned char* tag) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, tavrin::kCipherTagSize),
        OSSL_PARAM_construct_end(),
    };
    return EVP_CIPHER_CTX_get_params(context, params) == 1 && params[0].return_size == tavrin::kCipherTagSize;
}
bool SetTag(EVP_CIPHER_CTX* context, unsigned char* tag) {
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, tavrin::kCipherTagSize),
        OSSL_PARAM_construct_end(),
    };
    return EVP_CIPHER_CTX_set_params(context, params) == 1;
}

// Initial vectors for a thread, drawn from the CSPRNG a batch at a time: one
// generator call per record costs more than sealing the record. A forked
// child discards the rest of the batch it inherits, which the parent goes on
// using; each batch it then draws is fresh, as the generator reseeds itself
// after a fork.
class CVectorBatch {
public:
    // Copies the next vector to vector; false when the generator fails.
    bool Take(unsigned char* vector) {
        if (m_next == kCount) {
            if (RAND_bytes(m_bytes, static_cast<int>(sizeof(m_bytes))) != 1) return false;
            m_next = 0;
        }
        std::memcpy(vector, m_bytes + m_next * CInitialVector::kSize, CInitialVector::kSize);
        ++m_next;
        return true;
    }
    void Discard() { m_next = kCount; }

private:
    static constexpr size_t kCount = 256;
    unsigned char m_bytes[kCount * CInitialVector::kSize] = {};
    size_t m_next = kCount;
};

thread_local CVectorBatch t_vectors;

// After a fork only the forking thread lives on in the child, so its batch
// is the only one the child can draw from.
void DiscardVectorsInChild() { t_vectors.Discard(); }

// Whether children discard their batch; batches are drawn only then.
bool ChildrenDiscardVectors() {
    static const bool registered = pthread_atfork(nullptr, nullptr, DiscardVectorsInChild) == 0;
    return registered;
}

}  // namespace

CEncryptionKey::CEncryptionKey(const void* material, size_t length) {
    if (length != 16 && length != 24 && length != 32)
        throw std::invalid_argument("key material must be 16, 24 or 32 bytes");
    if (material == nullptr) throw std::invalid_argument("key material is null");
    std::memcpy(m_material, material, length);
    m_length = length;
}

CEncryptionKey::CEncryptionKey(const CEncryptionKey& other) : m_length(other.m_length) {
    std::memcpy(m_material, other.m_material, other.m_length);
}

CEncryptionKey::CEncryptionKey(CEncryptionKey&& other) noexcept : m_length(other.m_length) {
    std::memcpy(m_material, other.m_material, other.m_length);
    other.Wipe();
}

CEncryptionKey& CEncryptionKey::operator=(const CEncryptionKey& other) {
    if (this != &other) {
        Wipe();
        std::memcpy(m_material, other.m_material, other.m_length);
        m_length = other.m_length;
    }
    return *this;
}

CEncryptionKey& CEncryptionKey::operator=(CEncryptionKey&& other) noexcept {
    if (this != &other) {
        Wipe();
        std::memcpy(m_material, other.m_material, other.m_length);
        m_length = other.m_length;
        other.Wipe();
    }
    return *this;
}

CEncryptionKey::~CEncryptionKey() { Wipe(); }

void CEncryptionKey::Wipe() {
    OPENSSL_cleanse(m_material, sizeof(m_material));
    m_length = 0;
}

int CInitialVector::Generate() {
    if (!ChildrenDiscardVectors()) return RAND_bytes(m_bytes, static_cast<int>(kSize)) == 1 ? 1 : 0;
    return t_vectors.Take(m_bytes) ? 1 : 0;
}

void CInitialVector::Copy(const void* bytes) { std::memcpy(m_bytes, bytes, kSize); }

int KeyEncrypt(const unsigned char* input, uint32_t inLength, const CEncryptionKey& key,
               const CInitialVector& vector, unsigned char* output, uint32_t& outLength) {
    return KeyEncrypt(input, inLength, key, vector, output, outLength, nullptr, 0);
}

int KeyEncrypt(const unsigned char* input, uint32_t inLength, const CEncryptionKey& key,
               const CInitialVector& vector, unsigned char* output, uint32_t& outLength,
               const unsigned char* associated, uint32_t associatedLength) {
    if (inLength > UINT32_MAX - tavrin::kCipherTagSize) {
        outLength = 0;
        return 0;
    }
    if (input == nullptr && output == nullptr) {
        outLength = inLength + tavrin::kCipherTagSize;
        return 1;
    }
    outLength = 0;
    const EVP_CIPHER* cipher = CipherForKeyLength(key.GetLength());
    if (cipher == nullptr || output == nullptr || (input == nullptr && inLength != 0)) return 0;
    EVP_CIPHER_CTX* context = t_sealer.Begin(cipher, key, vector);
    if (context == nullptr || !UpdateAssociated(context, associated, associatedLength) ||
        !Update(context, input, inLength, output))
        return 0;
    int finalLength = 0;
    if (EVP_CipherFinal_ex(context, output + inLength, &finalLength) != 1 || finalLength != 0 ||
        !GetTag(context, output + inLength))
        return 0;
    outLength = inLength + tavrin::kCipherTagSize;
    return 1;
}

int KeyDecrypt(const unsigned char* input, uint32_t inLength, const CEncryptionKey& key,
               const CInitialVector& vector, unsigned char* output, uint32_t& outLength) {
    return KeyDecrypt(input, inLength, key, vector, output, outLength, nullptr, 0);
}

int KeyDecrypt(const unsigned char* input, uint32_t inLength, const CEncryptionKey& key,
               const CInitialVector& vector, unsigned char* output, uint32_t& outLength,
               const unsigned char* associated, uint32_t associatedLength) {
    outLength = 0;
    const EVP_CIPHER* cipher = CipherForKeyLength(key.GetLength());
    if (cipher == nullptr || input == nullptr || output == nullptr || inLength < tavrin::kCipherTagSize)
        return 0;
    const uint32_t plainLength = inLength - tavrin::kCipherTagSize;
    // The tag is copied because OpenSSL takes it through a non-const pointer.
    unsigned char tag[tavrin::kCipherTagSize];
    std::memcpy(tag, input + plainLength, tavrin::kCipherTagSize);
    EVP_CIPHER_CTX* context = t_opener.Begin(cipher, key, vector);
    int finalLength = 0;
    const bool authentic =
        context != nullptr && UpdateAssociated(context, associated, associatedLength) &&
        Update(context, input, plainLength, output) &&
        SetTag(context, tag) &&
        EVP_CipherFinal_ex(context, output + plainLength, &finalLength) == 1 && finalLength == 0;
    if (!authentic) {
        // Never hand out bytes that failed authentication.
        OPENSSL_cleanse(output, plainLength);
        return 0;
    }
    outLength = plainLength;
    return 1;
}
