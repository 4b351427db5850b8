// A stream that makes its bytes as it is read, hashing them, so that a long
// value of many MiB never exists whole in the test; and the peak memory of
// the test process, to show that a provider did not hold it whole either.
#pragma once

#include <openssl/evp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <tavrinscript/Unknown.h>

// Peak resident memory of this process so far, in bytes.
inline size_t PeakRss() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// A stream that makes TestBytes-like bytes as it is read, hashing them, so
// that the value never exists whole.
class CGeneratedStream final : public ISequentialStream {
public:
    explicit CGeneratedStream(uint64_t size) : m_size(size), m_hash(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(m_hash.get(), EVP_sha256(), nullptr);
    }
    tavrin::HRESULT QueryInterface(const tavrin::IID&, void**) override { return E_NOINTERFACE; }
    tavrin::ULONG AddRef() override { return ++m_references; }
    tavrin::ULONG Release() override { return --m_references; }
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        const tavrin::ULONG n = static_cast<tavrin::ULONG>(std::min<uint64_t>(count, m_size - m_offset));
        unsigned char* out = static_cast<unsigned char*>(buffer);
        for (tavrin::ULONG i = 0; i < n; ++i) {
            m_state = m_state * 1103515245u + 12345u;
            out[i] = static_cast<unsigned char>((m_state >> 16) ^ (m_offset + i));
        }
        EVP_DigestUpdate(m_hash.get(), out, n);
        m_offset += n;
        if (read) *read = n;
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return tavrin::E_FAIL; }
    // Adds bytes read elsewhere to the hash (for a stream made with size 0).
    void Hash(const void* bytes, size_t length) { EVP_DigestUpdate(m_hash.get(), bytes, length); }
    std::string Digest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_hash.get(), digest, &length);
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += kHex[digest[i] >> 4];
            hex += kHex[digest[i] & 15];
        }
        return hex;
    }

private:
    struct CFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    uint64_t m_size;
    uint64_t m_offset = 0;
    uint32_t m_state = 7;
    tavrin::ULONG m_references = 1;
    std::unique_ptr<EVP_MD_CTX, CFree> m_hash;
};

