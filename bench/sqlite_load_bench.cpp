// Loads one script into an SQLite database through the operator and prints
// the rows stored, the wall time and the process's peak resident set size.
//
//   sqlite_load_bench SCRIPT DATABASE
//
// The database is created when missing; the script makes its own tables or
// loads into existing ones. Exit status 0 when the whole script ran.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "TavrinFactory.h"
#include "TavrinOperator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCRIPT DATABASE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    CComponentBase* object = nullptr;
    if (!TavrinCreateInstance(CIDDBSCRIPT_OPERATOR, &object)) return 1;
    CTavrinOperator1* op = static_cast<CTavrinOperator1*>(object);
    int ok = op->Initialize("sqlite", argv[2], "", "");
    ok = ok && op->SetFileName(argv[1]) && op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
    const unsigned long long rows = op->GetRunCounters().rowsStored;
    if (!ok) std::fprintf(stderr, "load failed: %s\n", op->GetErrorRecord().message.c_str());
    op->Release();  // closes the database: the last commit and checkpoint count
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows=%llu seconds=%.3f peak_rss_kib=%ld\n", rows, seconds, usage.ru_maxrss);
    return ok ? 0 : 1;
}
