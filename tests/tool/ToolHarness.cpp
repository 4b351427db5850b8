#include "ToolHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

struct CDatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct CStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The open mode has no create flag, so a missing file fails the test instead of becoming an empty
// database. SQLite usually hands back a handle even when opening fails, and it must still be
// closed, so it is owned before the result is checked.
std::unique_ptr<sqlite3, CDatabaseCloser> OpenDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, CDatabaseCloser> owned(db);
    EXPECT_EQ(result, SQLITE_OK) << path;
    return owned;
}

// Two digits per byte, high half first: 0xAF gives index 10, then 15, so "AF". Reading the bytes
// as unsigned keeps the shift from yielding a negative index. An empty BLOB comes as a null
// pointer with size 0, which the loop never touches.
std::string Hex(const void* data, int size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

void CToolTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-tool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
}

void CToolTest::TearDown() { std::filesystem::remove_all(m_dir); }

// Starts tool with argv; stdinPath (or stdinDescriptor, when not negative)
// gives its input, stdoutPath and stderrPath (or stderrDescriptor, when not
// negative) receive its output. Returns the child, or -1.
static pid_t StartChild(const std::string& tool, std::vector<std::string> argStrings,
                        const std::vector<std::string>& environment, const std::string& directory,
                        const std::string& stdinPath, const std::string& stdoutPath,
                        const std::string& stderrPath, int stderrDescriptor,
                        int stdinDescriptor = -1) {
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The given entries replace those of the same name.
    std::vector<std::string> envStrings = environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const std::string& given : environment) {
            if (text.substr(0, text.find('=') + 1) == given.substr(0, given.find('=') + 1)) replaced = true;
        }
        if (!replaced) envStrings.emplace_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    if (stdinDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinDescriptor, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                         stdinPath.empty() ? "/dev/null" : stdinPath.c_str(),
                                         O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderrDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderrDescriptor, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << tool;
        return -1;
    }
    return child;
}

// Waits for child; its exit status, or 128 + the signal that ended it.
static int WaitChild(pid_t child) {
    // A failed start passes through as -1, which no exit status can equal. Handing -1 to waitpid
    // would instead wait for whichever child ends next.
    if (child < 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit status 2 stays 2, while a child ended by signal 9 gives 128 + 9 = 137, as a shell
    // reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static int Spawn(const std::string& tool, std::vector<std::string> argStrings,
                 const std::vector<std::string>& environment, const std::string& directory,
                 const std::string& stdinPath, const std::string& stdoutPath,
                 const std::string& stderrPath, int stderrDescriptor) {
    return WaitChild(StartChild(tool, std::move(argStrings), environment, directory, stdinPath,
                                stdoutPath, stderrPath, stderrDescriptor));
}

CToolResult CToolTest::Tavrin(const std::vector<std::string>& args, const std::string& stdoutPath,
                              const std::vector<std::string>& environment) {
    const std::string outPath = stdoutPath.empty() ? Path(".stdout") : stdoutPath;
    std::vector<std::string> argStrings = {TAVRIN_TOOL_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    CToolResult result;
    result.status = Spawn(TAVRIN_TOOL_PATH, argStrings, environment, m_dir.string(), "", outPath,
                          Path(".stderr"), -1);
    // Output sent to the caller's path stays there and result.out is left empty; reading back a
    // device such as /dev/full would never reach an end.
    if (stdoutPath.empty()) result.out = ReadFile(outPath);
    result.err = ReadFile(Path(".stderr"));
    return result;
}

CToolResult CToolTest::TavrinWithInput(const std::vector<std::string>& args,
                                       const std::string& stdinPath,
                                       const std::vector<std::string>& environment) {
    CToolResult result;
    result.status = WaitChild(Start(args, stdinPath, environment));
    result.out = ReadFile(Path(".stdout"));
    result.err = ReadFile(Path(".stderr"));
    return result;
}

pid_t CToolTest::Start(const std::vector<std::string>& args, const std::string& stdinPath,
                       const std::vector<std::string>& environment) {
    std::vector<std::string> argStrings = {TAVRIN_TOOL_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    return StartChild(TAVRIN_TOOL_PATH, argStrings, environment, m_dir.string(), stdinPath,
                      Path(".stdout"), Path(".stderr"), -1);
}

CToolResult CToolTest::Finish(pid_t child) {
    CToolResult result;
    result.status = WaitChild(child);
    result.out = ReadFile(Path(".stdout"));
    result.err = ReadFile(Path(".stderr"));
    return result;
}

void CToolTest::WaitUntilAsleep(pid_t child) {
    const auto asleep = [child] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return state == "S";
    };
    for (int tries = 0; tries < 300; ++tries) {
        if (asleep()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (asleep()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CToolTest::HasTerminals() {
    const int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (probe < 0) return false;
    ::close(probe);
    return true;
}

std::string CToolTest::TavrinOnTerminal(const std::vector<std::string>& args,
                                        const std::vector<std::string>& environment,
                                        unsigned short columns) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    if (master < 0) return "";
    ::grantpt(master);
    ::unlockpt(master);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (columns != 0) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = columns;
        ::ioctl(terminal, TIOCSWINSZ, &size);
    }
    std::vector<std::string> argStrings = {TAVRIN_TOOL_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    const int status = Spawn(TAVRIN_TOOL_PATH, argStrings, environment, m_dir.string(), "",
                             Path(".stdout"), "", terminal);
    EXPECT_EQ(status, 0);
    // The terminal keeps what the child wrote; the open end keeps it readable.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    std::string received;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(master, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(got));
    ::close(terminal);
    ::close(master);
    return received;
}

CToolResult CToolTest::TavrinTyping(const std::vector<std::string>& args,
                                    const std::string& awaited, const std::string& typed,
                                    const std::vector<std::string>& environment) {
    CToolResult result;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    if (master < 0) return result;
    ::grantpt(master);
    ::unlockpt(master);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    std::vector<std::string> argStrings = {TAVRIN_TOOL_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    const pid_t child = StartChild(TAVRIN_TOOL_PATH, argStrings, environment, m_dir.string(), "",
                                   Path(".stdout"), "", terminal, terminal);
    bool typedYet = false;
    int status = 0;
    bool ended = child < 0;
    char buffer[4096];
    // Reads what the terminal shows until the child has ended and nothing
    // is left, for at most 30 s.
    for (int round = 0; round < 3000; ++round) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 10) > 0) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) result.err.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (ended) break;
        if (!typedYet && result.err.find(awaited) != std::string::npos) {
            typedYet = true;
            EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        }
        ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "tavrin did not end; the terminal showed: " << result.err;
    }
    ::close(terminal);
    ::close(master);
    result.status = child < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(Path(".stdout"));
    return result;
}

void CToolTest::WriteFile(const std::string& name, const std::string& bytes, int mode) const {
    const std::string path = Path(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // chmod runs. Setting the mode last also allows read-only files and does not depend on the
    // umask.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// path is used as given, not looked up in the test directory. A file that cannot be opened reads
// as an empty string, just like an empty file.
std::string CToolTest::ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string CToolTest::ExamplePath(const std::string& name) {
    return std::string(TAVRIN_EXAMPLES_DIR) + "/" + name;
}

std::string CToolTest::MakeKeyFile(const std::string& name) const {
    std::random_device random;
    std::string key;
    for (int i = 0; i < 32; ++i) key += static_cast<char>(random() & 0xFF);
    WriteFile(name, key, 0600);
    return Path(name);
}

std::vector<std::string> Query(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    auto db = OpenDatabase(path);
    if (!db) return rows;
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db.get()) << " in " << sql;
        return rows;
    }
    // Declared after db, so it is finalized first; sqlite3_close refuses to close a connection
    // that still has open statements.
    std::unique_ptr<sqlite3_stmt, CStatementFinalizer> statement(prepared);
    while (sqlite3_step(prepared) == SQLITE_ROW) {
        // A row (1, NULL, X'0AFF') comes back as "1|NULL|0AFF". The text 'NULL' and a real NULL
        // look alike here; DatabaseDigest tells them apart by selecting quote() of each column.
        std::string row;
        for (int i = 0; i < sqlite3_column_count(prepared); ++i) {
            if (i) row += "|";
            switch (sqlite3_column_type(prepared, i)) {
                case SQLITE_NULL:
                    row += "NULL";
                    break;
                case SQLITE_BLOB:
                    row += Hex(sqlite3_column_blob(prepared, i), sqlite3_column_bytes(prepared, i));
                    break;
                default:
                    row += reinterpret_cast<const char*>(sqlite3_column_text(prepared, i));
            }
        }
        rows.push_back(row);
    }
    return rows;
}

void Execute(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Unlike Query, this open creates the file when it is missing, so a test can build a database
    // from nothing.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::unique_ptr<sqlite3, CDatabaseCloser> owned(db);
    char* message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
}

std::string DatabaseDigest(const std::string& path) {
    std::string digest;
    for (const std::string& table :
         Query(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        digest += "table " + table + "\n";
        // quote() gives each value with its storage class: 1, '1', X'01', NULL.
        std::string columns;
        for (const std::string& column :
             Query(path, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) {
            columns += (columns.empty() ? "quote(\"" : " || ',' || quote(\"") + column + "\")";
        }
        // A table without rowid is in the order of its primary key.
        const bool rowid = Query(path, "SELECT wr FROM pragma_table_list('" + table + "')") ==
                           std::vector<std::string>{"0"};
        const std::string order = rowid ? " ORDER BY rowid" : "";
        for (const std::string& row :
             Query(path, "SELECT " + columns + " FROM \"" + table + "\"" + order)) {
            digest += row + "\n";
        }
    }
    return digest;
}

std::string UniquePgName(const std::string& stem) {
    static std::mt19937_64 random{std::random_device{}()};
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(random() % 1000000000);
}

std::string WithSearchPath(const std::string& server, const std::string& schema) {
    return server + (server.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}
