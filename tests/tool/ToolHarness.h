// Running the tavrin binary in a fresh directory, and looking into the
// SQLite files it writes.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct CToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A test that owns a fresh temporary directory, removed afterwards.
class CToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs tavrin with args in the test directory. stdoutPath, when given,
    // receives the standard output instead of the result (a path such as
    // /dev/full). environment entries "NAME=value" are added, replacing
    // those of the same name.
    CToolResult Tavrin(const std::vector<std::string>& args, const std::string& stdoutPath = "",
                       const std::vector<std::string>& environment = {});
    // The same with the standard input read from stdinPath.
    CToolResult TavrinWithInput(const std::vector<std::string>& args, const std::string& stdinPath,
                                const std::vector<std::string>& environment = {});
    // Starts tavrin with args and returns at once; Finish waits for it.
    pid_t Start(const std::vector<std::string>& args, const std::string& stdinPath = "",
                const std::vector<std::string>& environment = {});
    CToolResult Finish(pid_t child);
    // Waits (up to a few seconds) until child sleeps: blocked on a lock, a
    // pipe or a read, seen asleep twice 50 ms apart.
    static void WaitUntilAsleep(pid_t child);

    // Whether this machine offers pseudo-terminals (a container may not).
    static bool HasTerminals();
    // Runs tavrin with its stderr on a pseudo-terminal (of columns columns
    // when not 0); returns what the terminal received.
    std::string TavrinOnTerminal(const std::vector<std::string>& args,
                                 const std::vector<std::string>& environment = {},
                                 unsigned short columns = 0);
    // Runs tavrin with its standard input and error on a pseudo-terminal;
    // once the terminal shows awaited, types typed there. The result's err
    // is all that the terminal showed.
    CToolResult TavrinTyping(const std::vector<std::string>& args, const std::string& awaited,
                             const std::string& typed,
                             const std::vector<std::string>& environment = {});

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    void WriteFile(const std::string& name, const std::string& bytes, int mode = 0644) const;
    std::string ReadFile(const std::string& path) const;
    // The shop example's files.
    static std::string ExamplePath(const std::string& name);
    // A fresh 32-byte random key file, mode 0600.
    std::string MakeKeyFile(const std::string& name) const;

private:
    std::filesystem::path m_dir;
};

// Rows of sql on the SQLite file at path, each as its values joined by "|"
// (NULL as "NULL", BLOBs as hex).
std::vector<std::string> Query(const std::string& path, const std::string& sql);
// Executes sql on the SQLite file at path; fails the test on an error.
void Execute(const std::string& path, const std::string& sql);
// A digest of every row of every table, long values included.
std::string DatabaseDigest(const std::string& path);

// A name for a schema or database of the test server that no other test
// process uses: stem, the process id and a random part (ids come round).
std::string UniquePgName(const std::string& stem);
// The server's URI with its search path set to schema alone.
std::string WithSearchPath(const std::string& server, const std::string& schema);
