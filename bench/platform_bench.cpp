// Throughput of the platform services at the sizes scripts use: cipher
// records of about 100 bytes (millions per script), and the codec and Base64
// over 1 MiB of BLOB data.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include <tavrinscript/Cipher.h>
#include <tavrinscript/Codec.h>
#include <tavrinscript/TextServices.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Fills the key with consecutive bytes from seed on, so seed 0 gives 0 to 31 and seed 1 gives 1 to
// 32: repeatable keys that differ from each other.
CEncryptionKey MakeKey(unsigned char seed) {
    unsigned char material[32];
    for (int i = 0; i < 32; ++i) material[i] = static_cast<unsigned char>(seed + i);
    return CEncryptionKey(material, sizeof(material));
}

// Called before the timed loops, so generating the vector is not part of any figure. Each
// benchmark then uses its one vector for all its records.
CInitialVector MakeVector() {
    CInitialVector vector;
    vector.Generate();
    return vector;
}

// One vector per record written.
void BM_GenerateVector(benchmark::State& state) {
    CInitialVector vector;
    for (auto _ : state) {
        if (!vector.Generate()) state.SkipWithError("the generator failed");
        benchmark::DoNotOptimize(vector.GetBytes());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GenerateVector);

void BM_KeyEncrypt(benchmark::State& state) {
    const CEncryptionKey key = MakeKey(0);
    const CInitialVector vector = MakeVector();
    const Bytes plain(static_cast<size_t>(state.range(0)), 'x');
    Bytes sealed(plain.size() + tavrin::kCipherTagSize);
    uint32_t length = 0;
    for (auto _ : state) {
        if (!KeyEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), key, vector, sealed.data(), length))
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeyEncrypt)->Arg(100)->Arg(4096);

void BM_KeyDecrypt(benchmark::State& state) {
    const CEncryptionKey key = MakeKey(0);
    const CInitialVector vector = MakeVector();
    const Bytes plain(static_cast<size_t>(state.range(0)), 'x');
    Bytes sealed(plain.size() + tavrin::kCipherTagSize);
    Bytes opened(sealed.size() + 17);
    uint32_t length = 0;
    KeyEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), key, vector, sealed.data(), length);
    for (auto _ : state) {
        if (!KeyDecrypt(sealed.data(), static_cast<uint32_t>(sealed.size()), key, vector, opened.data(), length))
            state.SkipWithError("decryption refused");
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeyDecrypt)->Arg(100)->Arg(4096);

// Two keys in turn: every record pays for a key expansion.
void BM_KeyEncryptAlternatingKeys(benchmark::State& state) {
    const CEncryptionKey keys[] = {MakeKey(0), MakeKey(1)};
    const CInitialVector vector = MakeVector();
    const Bytes plain(100, 'x');
    Bytes sealed(plain.size() + tavrin::kCipherTagSize);
    uint32_t length = 0;
    size_t turn = 0;
    for (auto _ : state) {
        KeyEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), keys[turn ^= 1], vector, sealed.data(),
                   length);
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyEncryptAlternatingKeys);

// The same sealing with the cipher fetched and a context made per record:
// the cost that the per-thread context avoids.
void BM_EncryptWithFreshContext(benchmark::State& state) {
    struct CCipherFree {
        void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
    };
    struct CContextFree {
        void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    };
    const CEncryptionKey key = MakeKey(0);
    const CInitialVector vector = MakeVector();
    const Bytes plain(100, 'x');
    Bytes sealed(plain.size() + tavrin::kCipherTagSize);
    for (auto _ : state) {
        std::unique_ptr<EVP_CIPHER, CCipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
        std::unique_ptr<EVP_CIPHER_CTX, CContextFree> context(EVP_CIPHER_CTX_new());
        int written = 0;
        EVP_EncryptInit_ex(context.get(), cipher.get(), nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.GetMaterial(), vector.GetBytes());
        EVP_EncryptUpdate(context.get(), sealed.data(), &written, plain.data(), 100);
        EVP_EncryptFinal_ex(context.get(), sealed.data() + 100, &written);
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + 100);
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncryptWithFreshContext);

void BM_CodecEncodeBuffer(benchmark::State& state) {
    Bytes bytes(1 << 20, 'a');
    for (auto _ : state) {
        // The buffer is not refilled between passes, so from the second pass on the input is
        // whatever the previous one left there. The length stays at 1 MiB, which keeps the byte
        // count right.
        CCodec().EncodeBuffer(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CodecEncodeBuffer);

void BM_CodecDecodeBuffer(benchmark::State& state) {
    // The input is plain filler that was never encoded; the benchmark looks at speed and does not
    // check the result.
    Bytes bytes(1 << 20, 'a');
    for (auto _ : state) {
        CCodec().DecodeBuffer(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CodecDecodeBuffer);

void BM_Base64Encode(benchmark::State& state) {
    const std::string data(1 << 20, 'a');
    // The returned text is created and destroyed in each pass, so its memory handling is part of
    // the figure.
    for (auto _ : state) benchmark::DoNotOptimize(Base64Encode(data.data(), static_cast<int>(data.size())));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state) {
    const std::string data(1 << 20, 'a');
    const std::string text = Base64Encode(data.data(), static_cast<int>(data.size()));
    for (auto _ : state) benchmark::DoNotOptimize(Base64Decode(text));
    // Counts the decoded bytes, as BM_Base64Encode does, and not the longer text: 1048576 bytes
    // become 1398104 characters when there are no line breaks.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Base64Decode);

}  // namespace

// Supplies main, which runs the benchmarks registered above and accepts the library's flags, such
// as --benchmark_filter to pick some of them.
BENCHMARK_MAIN();
