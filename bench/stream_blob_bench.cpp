// A 1 GiB long value through the operator and the BLOB stream: the script is
// written with the BLOB helper from a generated stream, then the operator
// runs it against a rowset double that pulls the value in 64 KiB requests
// and checks it by SHA-256. Reports throughput of the operator pass and the
// process's peak resident set (goal: under 32 MiB; the value is never held
// in memory). The comparison with the sqlite3 shell's readfile() on a real
// database is operator_blob_compare_bench.
//
// The script is written to $TAVRIN_BENCH_DIR (default: the temp directory)
// and removed afterwards; it takes about 1.4 GiB of disk.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinOperator.h>
#include <tavrinscript/TavrinWriter.h>
#include "operator_bench_db.h"

namespace {

constexpr uint64_t kValueSize = uint64_t{1} << 30;  // bytes
constexpr tavrin::ULONG kRequestSize = 64 * 1024;            // bytes per Read

typedef std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> CDigest;

CDigest NewDigest() {
    CDigest digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    return digest;
}

std::string HashOf(CDigest& digest) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), hash, &length);
    return std::string(reinterpret_cast<char*>(hash), length);
}

double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Generates the value (xorshift bytes) and hashes what it hands out.
class CGeneratorStream final : public ISequentialStream {
public:
    tavrin::HRESULT QueryInterface(const tavrin::IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    tavrin::ULONG AddRef() override { return 1; }
    tavrin::ULONG Release() override { return 1; }
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        unsigned char* out = static_cast<unsigned char*>(buffer);
        for (tavrin::ULONG index = 0; index < count; ++index) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            out[index] = static_cast<unsigned char>(m_state >> 24);
        }
        EVP_DigestUpdate(m_digest.get(), buffer, count);
        if (read) *read = count;
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return S_OK; }
    std::string Hash() { return HashOf(m_digest); }

private:
    uint64_t m_state = 0x9E3779B97F4A7C15u;
    CDigest m_digest = NewDigest();
};

// Pulls each long value at CommitRow, as a database layer would.
class CHashingRowset : public CBenchRowset {
public:
    int SetLongColumn(const char*, ISequentialStream* stream, uint32_t size, int) override {
        if (!stream) return 1;
        if (m_stream) m_stream->Release();
        m_stream = stream;
        m_size = size;
        return 1;
    }
    int CommitRow() override {
        if (!m_stream) return 1;
        std::vector<unsigned char> buffer(kRequestSize);
        CDigest digest = NewDigest();
        uint64_t total = 0;
        for (;;) {
            tavrin::ULONG read = 0;
            if (m_stream->Read(buffer.data(), kRequestSize, &read) != S_OK) return 0;
            if (read == 0) break;
            EVP_DigestUpdate(digest.get(), buffer.data(), read);
            total += read;
        }
        m_stream->Release();
        m_stream = nullptr;
        hash = HashOf(digest);
        bytes = total;
        return total == m_size;
    }

    std::string hash;
    uint64_t bytes = 0;

private:
    ~CHashingRowset() override {
        if (m_stream) m_stream->Release();
    }
    ISequentialStream* m_stream = nullptr;
    uint64_t m_size = 0;
};


int WriteColumns(CTavrinWriter1& writer, std::initializer_list<const char*> columns,
                 const int* plainLine = nullptr) {
    CTavrinColumnList list;
    for (const char* column : columns) {
        TavrinColumnAdd(list, 0, column, static_cast<uint32_t>(std::strlen(column)));
    }
    const int result = writer.WriteCSV(list, plainLine);
    TavrinColumnRemoveAll(list);
    return result;
}

// Writes the script; returns the value's hash, or empty on failure.
std::string WriteScript(const std::string& path, TAVRIN_ENCRYPTION_TYPE type) {
    CTavrinWriter1* writer = new CTavrinWriter1();
    writer->SetFileName(path.c_str());
    bool ok = writer->Open(type == TAVRIN_ENCRYPTION_CODEC ? TAVRIN_ENCRYPTION_CODEC : type,
                           BenchKeyFor(type)) == 1;
    const int plain = 0;
    if (ok && type == TAVRIN_ENCRYPTION_CODEC) ok = WriteColumns(*writer, {"Encode"}, &plain);
    ok = ok && WriteColumns(*writer, {"Section", "s"}) && WriteColumns(*writer, {"InsertTable", "t"}) &&
         WriteColumns(*writer, {"ColumnDataBlock", "1", "n", "", ""});
    CGeneratorStream generator;
    ok = ok && TavrinWriteBLOB(*writer, "data", &generator, kValueSize);
    ok = ok && WriteColumns(*writer, {"/ColumnDataBlock"}) && WriteColumns(*writer, {"/InsertTable"}) &&
         WriteColumns(*writer, {"/Section"});
    ok = writer->Close() && ok;
    writer->Release();
    return ok ? generator.Hash() : std::string();
}

void BM_BlobThroughOperator(benchmark::State& state) {
    const auto type = static_cast<TAVRIN_ENCRYPTION_TYPE>(state.range(0));
    const char* dir = std::getenv("TAVRIN_BENCH_DIR");
    const std::filesystem::path path =
        std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().string()) /
        ("stream_blob_bench_" + std::to_string(getpid()) + ".script");
    const std::string expected = WriteScript(path.string(), type);
    if (expected.empty()) {
        state.SkipWithError("writing the script failed");
        return;
    }
    const double fileMiB = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    bool matched = true;
    for (auto _ : state) {
        CHashingRowset* rowset = new CHashingRowset();
        std::string message;
        const bool ok = RunBenchScript(path.string(), type, rowset, message);
        if (!ok) state.SkipWithError(message.c_str());
        matched = matched && ok && rowset->hash == expected && rowset->bytes == kValueSize;
        rowset->Release();
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValueSize));
    state.counters["script_MiB"] = fileMiB;
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    state.counters["hash_ok"] = matched ? 1 : 0;
}

}  // namespace

// Arguments: the record form (0 plain, 1 codec, 2 cipher).
BENCHMARK(BM_BlobThroughOperator)
    ->ArgName("form")
    ->Arg(TAVRIN_ENCRYPTION_NONE)
    ->Arg(TAVRIN_ENCRYPTION_CODEC)
    ->Arg(TAVRIN_ENCRYPTION_AES_2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
