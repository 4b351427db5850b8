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

#include "DbAccess.h"
#include "TavrinFactory.h"
#include "TavrinOperator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCRIPT DATABASE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    // The session is ours, so that the database's reason for a failure can
    // be printed after the operator's clean-up.
    CDbDataSource1* dataSource = nullptr;
    CDbSession1* session = nullptr;
    DbCreateInstance(DB_KIND_DATA_SOURCE, &dataSource);
    if (!dataSource->Connect("sqlite", argv[2], "", "") || !dataSource->CreateSession(&session)) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[2],
                     dataSource->GetErrorRecord().message.c_str());
        return 1;
    }
    CComponentBase* object = nullptr;
    if (!TavrinCreateInstance(CIDDBSCRIPT_OPERATOR, &object)) return 1;
    CTavrinOperator1* op = static_cast<CTavrinOperator1*>(object);
    int ok = op->Initialize(session);
    ok = ok && op->SetFileName(argv[1]) && op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
    const unsigned long long rows = op->GetRunCounters().rowsStored;
    if (!ok) std::fprintf(stderr, "load failed: %s\n", session->GetLastError().c_str());
    op->Release();
    session->Release();  // closes the database: the last commit and checkpoint count
    dataSource->Release();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows=%llu seconds=%.3f peak_rss_kib=%ld\n", rows, seconds, usage.ru_maxrss);
    return ok ? 0 : 1;
}
