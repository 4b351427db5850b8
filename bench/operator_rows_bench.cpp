// Rows through the operator: a script of 1 000 000 rows (quoted values with
// commas and doubled quotes, NULLs, and every 1000th row a 1000-byte long
// value in a BLOB block) run against a database double that does nothing,
// so the figure is the library's own cost per row: reading, splitting,
// command analysis and execution. Reports rows/s, script MB/s and the
// process's peak resident set, for each record form.
//
// The script is written to $TAVRIN_BENCH_DIR (default: the temp directory)
// and removed afterwards.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinOperator.h>
#include <tavrinscript/TavrinWriter.h>
#include "operator_bench_db.h"

namespace {

constexpr uint64_t kRows = 1000000;
constexpr uint64_t kBlobEvery = 1000;     // every this many rows has a long value
constexpr size_t kBlobSize = 1000;        // bytes


int WriteColumns(CTavrinWriter1& writer, const std::vector<std::string>& columns,
                 const int* plainLine = nullptr) {
    CTavrinColumnList list;
    for (const std::string& column : columns) {
        const bool isNull = column == "<NULL>";
        TavrinColumnAdd(list, isNull, column.data(), static_cast<uint32_t>(column.size()));
    }
    const int result = writer.WriteCSV(list, plainLine);
    TavrinColumnRemoveAll(list);
    return result;
}

bool WriteScript(const std::string& path, TAVRIN_ENCRYPTION_TYPE type) {
    CTavrinWriter1* writer = new CTavrinWriter1();
    writer->SetFileName(path.c_str());
    bool ok = writer->Open(type, BenchKeyFor(type)) == 1;
    const int plain = 0;
    if (ok && type == TAVRIN_ENCRYPTION_CODEC) ok = WriteColumns(*writer, {"Encode"}, &plain);
    ok = ok && WriteColumns(*writer, {"Section", "s"}) && WriteColumns(*writer, {"InsertTable", "t"});
    const std::string blob(kBlobSize, 'b');
    for (uint64_t row = 0; ok && row < kRows; ++row) {
        const std::string id = std::to_string(row);
        if (row % kBlobEvery == 0) {
            ok = WriteColumns(*writer, {"ColumnDataBlock", id, "blob row", "<NULL>", ""}) &&
                 TavrinWriteBLOB(*writer, "data", blob.data(), blob.size()) &&
                 WriteColumns(*writer, {"/ColumnDataBlock"});
        } else {
            ok = WriteColumns(*writer, {"ColumnData", id, "name, with \"quotes\" " + id,
                                        "<NULL>", "a plain note of some length"});
        }
    }
    ok = ok && WriteColumns(*writer, {"/InsertTable"}) && WriteColumns(*writer, {"/Section"});
    ok = writer->Close() && ok;
    writer->Release();
    return ok;
}

void BM_RowsThroughOperator(benchmark::State& state) {
    const auto type = static_cast<TAVRIN_ENCRYPTION_TYPE>(state.range(0));
    const char* dir = std::getenv("TAVRIN_BENCH_DIR");
    const std::filesystem::path path =
        std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().string()) /
        ("operator_rows_bench_" + std::to_string(getpid()) + ".script");
    if (!WriteScript(path.string(), type)) {
        state.SkipWithError("writing the script failed");
        return;
    }
    const uint64_t fileBytes = std::filesystem::file_size(path);
    for (auto _ : state) {
        CBenchRowset* rowset = new CBenchRowset();
        std::string message;
        const bool ok = RunBenchScript(path.string(), type, rowset, message);
        if (!ok || rowset->rowsCommitted != kRows) state.SkipWithError("the run failed");
        rowset->Release();
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileBytes));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["script_MiB"] = static_cast<double>(fileBytes) / (1 << 20);
}

}  // namespace

// Argument: the record form (0 plain, 1 codec, 2 cipher).
BENCHMARK(BM_RowsThroughOperator)
    ->ArgName("form")
    ->Arg(TAVRIN_ENCRYPTION_NONE)
    ->Arg(TAVRIN_ENCRYPTION_CODEC)
    ->Arg(TAVRIN_ENCRYPTION_AES_2)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
