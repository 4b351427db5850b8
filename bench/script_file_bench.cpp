// Read and write throughput of script files in every record form, over a
// generated script of about 110 MB: 1 000 000 "ColumnData" lines of 5 to 10
// values (quoted values with commas and doubled quotes, NULLs, empty values,
// code page 932 text) and a BLOB block of two full "BLOBData" lines after
// every 2000 lines (two lines in the plain form, more where a line holds
// less). Reports MB/s (10^6 bytes of script file per second),
// lines/s and the process's peak resident set after the run.
//
// Files go to $TAVRIN_BENCH_DIR (default: the temp directory) and are
// removed at exit. Extra modes serve bench/read_compare.py, which compares
// the reader with Python's csv module, its forms with each other and the
// cipher form with openssl speed:
//   script_file_bench --write-script=PATH                writes this benchmark's plain script
//   script_file_bench --read-script=PATH [--form=F]      reads a script through, prints lines and seconds
//   script_file_bench --convert=SOURCE --to=F --out=PATH rewrites a plain script in form F
// F is plain, codec_v0, codec_v1 or aes (aes2 with this benchmark's key).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ScriptFormat.h"
#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>

namespace {

constexpr int kLines = 1000000;   // ordinary lines
constexpr int kBlobEvery = 2000;  // a BLOB block after this many lines

struct CForm {
    const char* name;
    TAVRIN_ENCRYPTION_TYPE type;
    const char* version;
};

const CForm kForms[] = {
    {"plain", TAVRIN_ENCRYPTION_NONE, "0"},
    {"codec_v0", TAVRIN_ENCRYPTION_CODEC, "0"},
    {"codec_v1", TAVRIN_ENCRYPTION_CODEC, "1"},
    {"aes", TAVRIN_ENCRYPTION_AES_2, "0"},
};

CEncryptionKey KeyFor(TAVRIN_ENCRYPTION_TYPE type) {
    if (!TavrinFormat::IsCipherForm(type)) return CEncryptionKey();
    const std::string material(32, '\x6B');
    return CEncryptionKey(material.data(), material.size());
}

const char* const kPool[] = {
    "12345",
    "alpha",
    "Smith, John",
    "say \"hi\" now",
    "\x93\x8C\x8B\x9E\x93s\x8D`\x8B\xE6",
    "2026-12-22 15:30:00",
    "<NULL> is text",
    "3.14159",
    "a longer free text value, with a comma and \"quotes\" inside it",
    "",
};

struct CScriptSize {
    uint64_t bytes = 0;
    uint64_t lines = 0;
};

// Writes the benchmark script in form; the lines borrow the pool's bytes.
CScriptSize WriteScript(const std::string& path, const CForm& form) {
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    if (!writer.Open(form.type, KeyFor(form.type))) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    writer.SetEncodeVersion(form.version);
    const std::string blob(2 * TavrinFormat::MaxBlobPieceSize(TAVRIN_ENCRYPTION_NONE), '\xA5');
    CTavrinColumnList line;
    CScriptSize size;
    for (int i = 0; i < kLines; ++i) {
        line.SetSize(0);
        CTavrinColumnData keyword;
        keyword.data = const_cast<char*>("ColumnData");
        keyword.length = 10;
        line.Add(keyword);
        const int values = 5 + i % 6;
        for (int j = 0; j < values; ++j) {
            CTavrinColumnData value;
            if ((i + j) % 11 != 0) {
                const char* text = kPool[(i * 7 + j * 13) % (sizeof kPool / sizeof kPool[0])];
                value.data = const_cast<char*>(text);
                value.length = static_cast<uint32_t>(std::strlen(text));
            } else {
                value.nullFlag = 1;
            }
            line.Add(value);
        }
        if (!writer.WriteCSV(line)) std::exit(1);
        ++size.lines;
        if (i % kBlobEvery == kBlobEvery - 1) {
            if (!TavrinWriteBLOB(writer, "picture", blob.data(), blob.size())) std::exit(1);
            // "BLOB", the "BLOBData" lines of the form, "/BLOB"
            const size_t piece = TavrinFormat::MaxBlobPieceSize(form.type);
            size.lines += 2 + (blob.size() + piece - 1) / piece;
        }
    }
    writer.Close();
    size.bytes = std::filesystem::file_size(path);
    return size;
}

// Reads the script through; returns the number of lines.
uint64_t ReadScript(const std::string& path, const CForm& form) {
    CTavrinReader1 reader;
    reader.SetFileName(path.c_str());
    reader.SetEncryptionType(form.type, KeyFor(form.type));
    reader.SetDecodeVersion(form.version);
    if (!reader.Open()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    CTavrinColumnList columns;
    uint32_t start = 0;
    uint64_t lines = 0;
    while (reader.ReadCSV(columns, start)) ++lines;
    TavrinColumnRemoveAll(columns);
    return lines;
}

std::string BenchPath(const CForm& form) {
    const char* dir = std::getenv("TAVRIN_BENCH_DIR");
    const std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path().string();
    return (base / ("tavrin-script-bench-" + std::to_string(getpid()) + "-" + form.name + ".scr")).string();
}

// The script of each form, written once for the read benchmarks.
std::map<std::string, CScriptSize>& Written() {
    static std::map<std::string, CScriptSize> written;
    return written;
}

void RemoveScripts() {
    for (const auto& [path, size] : Written()) std::filesystem::remove(path);
}

double PeakResidentMiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void Report(benchmark::State& state, const CScriptSize& size) {
    using benchmark::Counter;
    state.counters["MB/s"] = Counter(static_cast<double>(size.bytes) / 1e6, Counter::kIsIterationInvariantRate);
    state.counters["lines/s"] = Counter(static_cast<double>(size.lines), Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = static_cast<double>(size.bytes) / 1e6;
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
}

void BM_Write(benchmark::State& state, const CForm& form) {
    const std::string path = BenchPath(form);
    CScriptSize size;
    for (auto _ : state) size = WriteScript(path, form);
    Written()[path] = size;
    Report(state, size);
}

void BM_Read(benchmark::State& state, const CForm& form) {
    const std::string path = BenchPath(form);
    if (!Written().count(path)) Written()[path] = WriteScript(path, form);
    const CScriptSize size = Written()[path];
    for (auto _ : state) {
        if (ReadScript(path, form) != size.lines) state.SkipWithError("line count differs");
    }
    Report(state, size);
}

const CForm* FindForm(const std::string& name) {
    for (const CForm& form : kForms) {
        if (name == form.name) return &form;
    }
    std::fprintf(stderr, "unknown form %s (plain, codec_v0, codec_v1, aes)\n", name.c_str());
    std::exit(2);
}

// Copies the plain script at source line by line into target in form.
uint64_t ConvertScript(const std::string& source, const std::string& target, const CForm& form) {
    CTavrinReader1 reader;
    reader.SetFileName(source.c_str());
    CTavrinWriter1 writer;
    writer.SetFileName(target.c_str());
    if (!reader.Open() || !writer.Open(form.type, KeyFor(form.type))) {
        std::fprintf(stderr, "cannot convert %s to %s\n", source.c_str(), target.c_str());
        std::exit(1);
    }
    writer.SetEncodeVersion(form.version);
    writer.SetEmptyAsQuoted(1);
    CTavrinColumnList columns;
    uint32_t start = 0;
    uint64_t lines = 0;
    while (reader.ReadCSV(columns, start)) {
        if (!writer.WriteCSV(columns)) {
            std::fprintf(stderr, "cannot write %s: %s\n", target.c_str(), writer.GetErrorRecord().message.c_str());
            std::exit(1);
        }
        ++lines;
    }
    TavrinColumnRemoveAll(columns);
    writer.Close();
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    std::string read, convert, out, formName = "plain";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--write-script=", 0) == 0) {
            const CScriptSize size = WriteScript(arg.substr(15), kForms[0]);
            std::printf("%llu bytes, %llu lines\n", static_cast<unsigned long long>(size.bytes),
                        static_cast<unsigned long long>(size.lines));
            return 0;
        }
        if (arg.rfind("--read-script=", 0) == 0) read = arg.substr(14);
        if (arg.rfind("--convert=", 0) == 0) convert = arg.substr(10);
        if (arg.rfind("--out=", 0) == 0) out = arg.substr(6);
        if (arg.rfind("--form=", 0) == 0 || arg.rfind("--to=", 0) == 0) formName = arg.substr(arg.find('=') + 1);
    }
    if (!convert.empty()) {
        std::printf("%llu lines\n", static_cast<unsigned long long>(ConvertScript(convert, out, *FindForm(formName))));
        return 0;
    }
    if (!read.empty()) {
        const CForm& form = *FindForm(formName);
        const auto start = std::chrono::steady_clock::now();
        const uint64_t lines = ReadScript(read, form);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%llu lines %.4f s\n", static_cast<unsigned long long>(lines), seconds);
        return 0;
    }
    Written();  // made before the exit handler is registered, so it outlives it
    std::atexit(RemoveScripts);
    for (const CForm& form : kForms) {
        benchmark::RegisterBenchmark((std::string("Write/") + form.name).c_str(), BM_Write, form)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
        benchmark::RegisterBenchmark((std::string("Read/") + form.name).c_str(), BM_Read, form)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
