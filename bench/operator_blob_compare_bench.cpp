// One large BLOB into SQLite: the operator running a script that holds it
// as "BLOBData" lines, against the sqlite3 shell's INSERT ... readfile() of
// the same bytes, in alternating pairs in the same run. Prints each round,
// the median times, their ratio (goal: at most 1.0) and each side's peak
// resident set (goal for ours: under 64 MiB), then checks that our database
// holds exactly the bytes.
//
// Environment: TAVRIN_BENCH_BLOB_BYTES (default 999999000),
// TAVRIN_BENCH_ROUNDS (default 3), TAVRIN_BENCH_DIR (default: the temp
// directory; about 3.5 times the value's size of disk while it runs).
// "operator_blob_compare_bench ours SCRIPT DB" runs only our side once, for
// profiling.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinOperator.h>
#include <tavrinscript/TavrinWriter.h>

namespace {

// Both sides run this same statement, ours as the script's "Command" line and the shell's at the
// head of its SQL text, so the two databases get the same table. The closing value check also
// relies on the names b and data.
const char kSchema[] = "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)";

// Only an unset variable gives fallback. Text that is set but has no leading digits reads as 0,
// because strtoull returns 0 when it finds no number.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Streams a file's bytes to the BLOB helper.
class CFileStream final : public ISequentialStream {
public:
    explicit CFileStream(const std::string& path) : m_in(path, std::ios::binary) {}
    tavrin::HRESULT QueryInterface(const tavrin::IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    tavrin::ULONG AddRef() override { return 1; }
    tavrin::ULONG Release() override { return 1; }
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        m_in.read(static_cast<char*>(buffer), count);
        if (read) *read = static_cast<tavrin::ULONG>(m_in.gcount());
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return S_OK; }

private:
    std::ifstream m_in;
};

// The strings live in the caller's initializer list until this function returns, so the data
// pointers stay valid through WriteCSV. The result is kept in a variable so that the list is
// emptied after a failed write too.
bool WriteLine(CTavrinWriter1& writer, std::initializer_list<std::string> columns) {
    CTavrinColumnList list;
    for (const std::string& column : columns) {
        TavrinColumnAdd(list, 0, column.data(), static_cast<uint32_t>(column.size()));
    }
    const int result = writer.WriteCSV(list);
    TavrinColumnRemoveAll(list);
    return result == 1;
}

bool WriteInputs(const std::string& raw, const std::string& script, uint64_t size) {
    {
        // The inner scope closes the file, and so flushes it, before CFileStream opens the same
        // path below.
        std::ofstream out(raw, std::ios::binary);
        std::vector<char> block(1 << 20);
        // The fixed start value makes every run write the same bytes. It must not be 0, since the
        // xor and shift steps below would then yield only zeros.
        uint64_t state = 0x9E3779B97F4A7C15u;
        for (uint64_t written = 0; written < size;) {
            // The last block may be short: with the default 999999000 bytes there are 953 full
            // blocks of 1048576 and a last one of 706072.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - written));
            for (size_t index = 0; index < n; ++index) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                block[index] = static_cast<char>(state >> 24);
            }
            out.write(block.data(), static_cast<std::streamsize>(n));
            written += n;
        }
        if (!out) return false;
    }
    CTavrinWriter1* writer = new CTavrinWriter1();
    writer->SetFileName(script.c_str());
    CFileStream stream(raw);
    // The lines nest as section, table and row, and are closed in reverse order. "1" is the value
    // for id, and the BLOB for data has to come before the row's closing line. The first failure
    // skips all the writes after it.
    bool ok = writer->Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()) == 1 &&
              WriteLine(*writer, {"Command", kSchema}) && WriteLine(*writer, {"Section", "blob"}) &&
              WriteLine(*writer, {"InsertTable", "b"}) &&
              WriteLine(*writer, {"ColumnDataBlock", "1"}) &&
              TavrinWriteBLOB(*writer, "data", &stream, size) == 1 &&
              WriteLine(*writer, {"/ColumnDataBlock"}) && WriteLine(*writer, {"/InsertTable"}) &&
              WriteLine(*writer, {"/Section"});
    // Close stands first in the condition so that it runs after a failed write too, and its own
    // failure also counts.
    ok = writer->Close() == 1 && ok;
    writer->Release();
    return ok;
}

// Removes SQLite's side files as well, because a journal or log left from an earlier round belongs
// to the old database. A file that does not exist is no error here.
void RemoveDatabase(const std::string& db) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((db + suffix).c_str());
}

// Returns a process exit status, 0 for success, since both InChild and main pass it on as one. A
// failed section ends the loop, and the message is read before Release gives up the operator.
int RunOurs(const std::string& script, const std::string& db) {
    CTavrinOperator1* op = new CTavrinOperator1();
    int ok = op->Initialize("sqlite", db.c_str(), "", "");
    op->SetFileName(script.c_str());
    ok = ok && op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
    if (!ok) std::fprintf(stderr, "ours failed: %s\n", op->GetErrorRecord().message.c_str());
    op->Release();
    return ok ? 0 : 1;
}

struct CMeasure {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

// Runs body in a child process: its wall time and its own peak resident set.
template <class Body>
CMeasure InChild(Body body) {
    // The clock starts before the fork, so process start counts for both sides, and for the shell
    // the loading of its program too.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    // _exit leaves out the exit handlers and the flushing of stdio, so output the parent still has
    // buffered is not printed a second time by the child.
    if (child == 0) _exit(body());
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would mix in the earlier
    // rounds.
    wait4(child, &status, 0, &usage);
    CMeasure measure;
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in KiB.
    measure.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measure;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; an even
// count gives the mean of the middle two, so 1, 2, 4, 10 gives 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "ours") return RunOurs(argv[2], argv[3]);
    const uint64_t size = EnvNumber("TAVRIN_BENCH_BLOB_BYTES", 999999000);
    // At least one round, because Median needs a value.
    const uint64_t rounds = std::max<uint64_t>(1, EnvNumber("TAVRIN_BENCH_ROUNDS", 3));
    const char* dirText = std::getenv("TAVRIN_BENCH_DIR");
    // The process id keeps runs that share a base directory apart, and lets the whole directory be
    // deleted at the end.
    const std::filesystem::path dir =
        std::filesystem::path(dirText ? dirText : std::filesystem::temp_directory_path().string()) /
        ("operator_blob_compare_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string raw = (dir / "blob.bin").string();
    const std::string script = (dir / "blob.script").string();
    const std::string ours = (dir / "ours.db");
    const std::string shell = (dir / "shell.db");
    if (!WriteInputs(raw, script, size)) {
        std::fprintf(stderr, "writing the inputs failed\n");
        return 1;
    }
    std::printf("value %llu bytes, script %.1f MiB, %llu rounds\n",
                static_cast<unsigned long long>(size),
                static_cast<double>(std::filesystem::file_size(script)) / (1 << 20),
                static_cast<unsigned long long>(rounds));
    // readfile() is a function of the sqlite3 shell, not of the SQLite library, so this text works
    // only there.
    const std::string sql = std::string(kSchema) + "; INSERT INTO b VALUES(1, readfile('" + raw + "'));";
    std::vector<double> oursTimes, shellTimes;
    double oursPeak = 0, shellPeak = 0;
    bool ok = true;
    for (uint64_t round = 0; round < rounds; ++round) {
        // Each round starts without databases, since CREATE TABLE fails where b already exists.
        RemoveDatabase(ours);
        RemoveDatabase(shell);
        const CMeasure a = InChild([&] { return RunOurs(script, ours); });
        const CMeasure b = InChild([&] {
            // execlp returns only if the shell could not be started; the 127 then marks the round
            // as failed.
            execlp("sqlite3", "sqlite3", shell.c_str(), sql.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        ok = ok && a.ok && b.ok;
        oursTimes.push_back(a.seconds);
        shellTimes.push_back(b.seconds);
        oursPeak = std::max(oursPeak, a.peakMiB);
        shellPeak = std::max(shellPeak, b.peakMiB);
        std::printf("round %llu: ours %.2f s (%.1f MiB), readfile %.2f s (%.1f MiB)%s\n",
                    static_cast<unsigned long long>(round + 1), a.seconds, a.peakMiB, b.seconds,
                    b.peakMiB, a.ok && b.ok ? "" : " FAILED");
    }
    // Below 1 means ours is faster: medians of 4 s and 5 s give 0.80.
    const double ratio = Median(oursTimes) / Median(shellTimes);
    std::printf("median: ours %.2f s, readfile %.2f s, ratio %.2f (goal <= 1.00)\n",
                Median(oursTimes), Median(shellTimes), ratio);
    std::printf("peak RSS: ours %.1f MiB (goal < 64), readfile %.1f MiB\n", oursPeak, shellPeak);
    // Our database holds exactly the file's bytes.
    const CMeasure check = InChild([&] {
        // The query prints 1 only if both the length and the bytes match. An error, an empty table
        // or a second row gives other output, which the test command rejects. It sees the last
        // round's database, as earlier ones were removed.
        const std::string query = "SELECT length(data) = " + std::to_string(size) +
                                  " AND data = readfile('" + raw + "') FROM b;";
        const std::string command = "test \"$(sqlite3 '" + ours + "' \"" + query + "\")\" = 1";
        // The result of system() is reduced to 0 or 1 because an exit status keeps only its low 8
        // bits: a command that exits with 1 makes system() return 256 on Linux, which would arrive
        // as 0.
        return std::system(command.c_str()) == 0 ? 0 : 1;
    });
    std::printf("value check: %s\n", check.ok ? "identical" : "DIFFERENT");
    std::filesystem::remove_all(dir);
    // Only failed rounds and a differing value make the exit status 1; the goals for time and
    // memory are just printed.
    return ok && check.ok ? 0 : 1;
}
