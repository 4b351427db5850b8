// Measures the SQLite provider: loading a script through the operator, and
// the provider alone (rows through the rowset, values through the cursor),
// printing the rows, the wall time and the process's peak resident set size.
//
//   sqlite_load_bench SCRIPT DATABASE
//       Runs SCRIPT into DATABASE (created when missing) through the
//       operator; the script makes its own tables or loads existing ones.
//   sqlite_load_bench --rowset ROWS DATABASE
//       Inserts ROWS rows of compare.py's row table t(id, name, n, r, note)
//       (which DATABASE must hold) through the rowset, as the operator calls
//       it (the row's values in one SetRowBytes), in batches: the
//       provider's share of a load, to set beside bench/sqlite_insert_loop.c.
//   sqlite_load_bench --cursor DATABASE TABLE
//       Reads every value of TABLE through the cursor, as a dump does.
//
// Exit status 0 when the whole job ran.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tavrinscript/DbAccess.h>
#include <tavrinscript/TavrinFactory.h>
#include <tavrinscript/TavrinOperator.h>

namespace {

struct CConnected {
    CDbDataSource1* dataSource = nullptr;
    CDbSession1* session = nullptr;
    ~CConnected() {
        if (session) session->Release();  // closes the database: the last commit counts
        if (dataSource) dataSource->Release();
    }
};

bool Connect(const char* path, CConnected& connected) {
    DbCreateInstance(DB_KIND_DATA_SOURCE, &connected.dataSource);
    if (connected.dataSource->Connect("sqlite", path, "", "") &&
        connected.dataSource->CreateSession(&connected.session))
        return true;
    std::fprintf(stderr, "cannot open %s: %s\n", path,
                 connected.dataSource->GetErrorRecord().message.c_str());
    return false;
}

int RunScript(const char* script, const char* database, unsigned long long& rows) {
    // The session is ours, so that the database's reason for a failure can
    // be printed after the operator's clean-up.
    CConnected connected;
    if (!Connect(database, connected)) return 0;
    CComponentBase* object = nullptr;
    if (!TavrinCreateInstance(CIDDBSCRIPT_OPERATOR, &object)) return 0;
    CTavrinOperator1* op = static_cast<CTavrinOperator1*>(object);
    int ok = op->Initialize(connected.session);
    ok = ok && op->SetFileName(script) && op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
    rows = op->GetRunCounters().rowsStored;
    if (!ok) std::fprintf(stderr, "load failed: %s\n", connected.session->GetLastError().c_str());
    op->Release();
    return ok;
}

int InsertRows(unsigned long long count, const char* database, unsigned long long& rows) {
    CConnected connected;
    if (!Connect(database, connected)) return 0;
    CDbCommand1* command = nullptr;
    connected.session->CreateCommand(&command);
    CDbRowset1* rowset = nullptr;
    const int opened = command->OpenRowset(&rowset, "t", 0, 0);
    command->Release();
    if (!opened) {
        std::fprintf(stderr, "cannot open t: %s\n", connected.session->GetLastError().c_str());
        return 0;
    }
    const char* names[] = {"id", "name", "n", "r", "note"};
    char text[5][64];
    CDbRowValue values[5];
    int ok = 1;
    for (unsigned long long i = 1; ok && i <= count; ++i) {
        // The values compare.py writes into its row script.
        const int lengths[5] = {
            std::snprintf(text[0], 64, "%llu", i),
            std::snprintf(text[1], 64, "name%llu", i % 1000),
            std::snprintf(text[2], 64, "%llu", i * 7),
            std::snprintf(text[3], 64, "%llu.%02llu", i % 9973, i % 100),
            std::snprintf(text[4], 64, "note %llu, with a comma", i)};
        for (int c = 0; c < 5; ++c) values[c] = {text[c], static_cast<uint32_t>(lengths[c]), 0};
        rowset->SetRowTag(i);
        uint32_t next = 0;
        ok = rowset->PrepareNewRow() && rowset->SetRowBytes(names, values, 5, 0, next) && next == 5 &&
             rowset->CommitRow();
        if (ok) rows = i;
    }
    ok = ok && rowset->Finish();
    if (!ok) std::fprintf(stderr, "insert failed: %s\n", connected.session->GetLastError().c_str());
    rowset->Release();
    return ok;
}

int ReadTable(const char* database, const char* table, unsigned long long& rows) {
    CConnected connected;
    if (!Connect(database, connected)) return 0;
    CDbCursor1* cursor = nullptr;
    if (!connected.session->OpenCursor(table, &cursor)) {
        std::fprintf(stderr, "cannot read %s: %s\n", table, connected.session->GetLastError().c_str());
        return 0;
    }
    uint32_t columns = 0;
    cursor->GetColumnCount(columns);
    std::string value;
    unsigned long long bytes = 0;
    int ok = 1;
    for (int hasRow = 1; ok && (ok = cursor->Next(hasRow)) && hasRow; ++rows) {
        for (uint32_t c = 0; ok && c < columns; ++c) {
            int isLong = 0, nullFlag = 0;
            ok = cursor->IsLongColumnAt(c, isLong);
            if (ok && !isLong) ok = cursor->GetValueAt(c, value, nullFlag);
            bytes += value.size();
        }
    }
    if (!ok) std::fprintf(stderr, "read failed: %s\n", connected.session->GetLastError().c_str());
    std::fprintf(stderr, "value bytes=%llu\n", bytes);
    cursor->Release();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool rowset = argc == 4 && std::strcmp(argv[1], "--rowset") == 0;
    const bool read = argc == 4 && std::strcmp(argv[1], "--cursor") == 0;
    if (argc != 3 && !rowset && !read) {
        std::fprintf(stderr,
                     "usage: %s SCRIPT DATABASE\n"
                     "       %s --rowset ROWS DATABASE\n"
                     "       %s --cursor DATABASE TABLE\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    unsigned long long rows = 0;
    const int ok = rowset ? InsertRows(std::strtoull(argv[2], nullptr, 10), argv[3], rows)
                   : read ? ReadTable(argv[2], argv[3], rows)
                          : RunScript(argv[1], argv[2], rows);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows=%llu seconds=%.3f peak_rss_kib=%ld\n", rows, seconds, usage.ru_maxrss);
    return ok ? 0 : 1;
}
