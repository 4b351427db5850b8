// tavrin run against a database named by its URL: all-or-nothing runs, a
// failed load resumed after its last stored line, and an interrupted one.
// Each test runs on SQLite, and on PostgreSQL when TAVRIN_TEST_POSTGRESQL
// names a server database on which it may create databases of its own.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ToolHarness.h"

namespace {

std::string Lines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

const std::string kSchema = Lines({"Command,\"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)\""});

// Rows 1 to 3 in section a, 4 and 5 in section b.
const std::string kLoad = Lines({
    "Section,a",               // 1
    "InsertTable,t",           // 2
    "ColumnName,id,v",         // 3
    "ColumnData,1,one",        // 4
    "ColumnData,2,two",        // 5
    "ColumnData,3,three",      // 6
    "/InsertTable",            // 7
    "/Section",                // 8
    "Section,b",               // 9
    "InsertTable,t",           // 10
    "ColumnName,id,v",         // 11
    "ColumnData,4,four",       // 12
    "ColumnData,5,five",       // 13
    "/InsertTable",            // 14
    "/Section",                // 15
});

}  // namespace

class RunControlTest : public CToolTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        CToolTest::SetUp();
        if (IsServer() && !std::getenv("TAVRIN_TEST_POSTGRESQL")) {
            GTEST_SKIP() << "TAVRIN_TEST_POSTGRESQL is not set: no PostgreSQL server to run on";
        }
    }

    bool IsServer() const { return std::string(GetParam()) == "postgresql"; }

    // A new, empty database of the provider under test.
    std::string FreshDatabase() {
        const std::string name = "tavrin_tool_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(++s_databases);
        if (!IsServer()) return "sqlite:" + Path(name + ".db");
        const std::string base = std::getenv("TAVRIN_TEST_POSTGRESQL");
        WriteFile("create.csv", Lines({"Command,CREATE DATABASE " + name}));
        const CToolResult created = Tavrin({"run", "create.csv", "--db", base});
        EXPECT_EQ(created.status, 0) << created.err;
        // The same server and options, the new database's name as the path.
        const size_t query = base.find('?');
        const size_t slash = base.find('/', base.find("//") + 2);
        const std::string url =
            base.substr(0, slash) + "/" + name + (query == std::string::npos ? "" : base.substr(query));
        // The example's BLOB columns, as PostgreSQL can have them.
        WriteFile("domain.csv", Lines({"Command,CREATE DOMAIN blob AS bytea"}));
        const CToolResult domain = Tavrin({"run", "domain.csv", "--db", url});
        EXPECT_EQ(domain.status, 0) << domain.err;
        return url;
    }

    // Runs script text on url; the run's result.
    CToolResult RunScript(const std::string& url, const std::string& text,
                          const std::vector<std::string>& options = {}) {
        WriteFile("script.csv", text);
        std::vector<std::string> args = {"run", "script.csv", "--db", url};
        args.insert(args.end(), options.begin(), options.end());
        return Tavrin(args);
    }

    // Every row of every table of url.
    std::string Digest(const std::string& url) {
        if (!IsServer()) return DatabaseDigest(url.substr(7));
        const CToolResult dump = Tavrin({"dump", "--db", url, "-o", "-"});
        EXPECT_EQ(dump.status, 0) << dump.err;
        return dump.out;
    }

    // The database one clean run of kLoad gives.
    std::string CleanLoad() {
        const std::string url = FreshDatabase();
        EXPECT_EQ(RunScript(url, kSchema).status, 0);
        const CToolResult run = RunScript(url, kLoad);
        EXPECT_EQ(run.status, 0) << run.err;
        return Digest(url);
    }

private:
    static inline int s_databases = 0;  // across the tests of one process
};

INSTANTIATE_TEST_SUITE_P(Providers, RunControlTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// Every database takes the longest --busy-timeout (2^31 - 1 ms, over 24
// days); one more is out of range on each alike, not "unsupported".
TEST_P(RunControlTest, BusyTimeoutHasOneRangeOnEveryDatabase) {
    const std::string url = FreshDatabase();
    const CToolResult longest = RunScript(url, Lines({"Command,SELECT 1"}), {"--busy-timeout", "2147483647"});
    EXPECT_EQ(longest.status, 0) << longest.err;
    const CToolResult over = RunScript(url, Lines({"Command,SELECT 1"}), {"--busy-timeout", "2147483648"});
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err, "tavrin: --busy-timeout 2147483648 is out of range: give 0 to 2147483647 milliseconds\n");
}

// A load that fails on a constraint says how to go on; once the database is
// mended, going on gives what one clean run gives.
TEST_P(RunControlTest, FailedLoadResumesToTheSameDatabase) {
    const std::string expected = CleanLoad();
    const std::string url = FreshDatabase();
    ASSERT_EQ(RunScript(url, kSchema + Lines({"Command,\"INSERT INTO t VALUES (4, 'in the way')\""})).status, 0);

    const CToolResult failed = RunScript(url, kLoad);
    ASSERT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("script.csv line 12"), std::string::npos) << failed.err;
    const std::string resume = "run: tavrin run script.csv --db " + url + " --resume-after 11\n";
    ASSERT_NE(failed.err.find("lines 1 to 11 are stored"), std::string::npos) << failed.err;
    ASSERT_NE(failed.err.find(resume), std::string::npos) << failed.err;

    ASSERT_EQ(RunScript(url, Lines({"Command,DELETE FROM t WHERE id = 4"})).status, 0);
    const CToolResult resumed = RunScript(url, kLoad, {"--resume-after", "11"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(Digest(url), expected);
}

// A database may hear of a refused row only when the rows before a command
// are stored: the run fails at that row's own line, counts only the rows
// before it as stored, and a resumed run gives the database of a clean one.
TEST_P(RunControlTest, ARowRefusedBeforeACommandFailsAtItsOwnLine) {
    const std::string load = Lines({
        "Section,a",                                  // 1
        "InsertTable,t",                              // 2
        "ColumnName,id,v",                            // 3
        "ColumnData,3,three",                         // 4
        "ColumnData,4,four",                          // 5, at byte 63
        "ColumnData,5,five",                          // 6
        "Command,\"INSERT INTO t VALUES (9, 'nine')\"",  // 7
        "ColumnData,6,six",                           // 8
        "/InsertTable",                               // 9
        "/Section",                                   // 10
    });
    const std::string clean = FreshDatabase();
    ASSERT_EQ(RunScript(clean, kSchema).status, 0);
    ASSERT_EQ(RunScript(clean, load).status, 0);

    const std::string url = FreshDatabase();
    ASSERT_EQ(RunScript(url, kSchema + Lines({"Command,\"INSERT INTO t VALUES (4, 'in the way')\""})).status, 0);
    const CToolResult failed = RunScript(url, load);
    ASSERT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("script.csv line 5 (byte 63): Executing ColumnData failed."),
              std::string::npos)
        << failed.err;
    ASSERT_NE(failed.err.find("lines 1 to 4 are stored"), std::string::npos) << failed.err;

    ASSERT_EQ(RunScript(url, Lines({"Command,DELETE FROM t WHERE id = 4"})).status, 0);
    const CToolResult resumed = RunScript(url, load, {"--resume-after", "4"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(Digest(url), Digest(clean));
}

// In one transaction a failure, a script's own transaction command or a
// script refused by the reading pass beside the load leave the database as
// it was.
TEST_P(RunControlTest, SingleTransactionIsAllOrNothing) {
    struct {
        const char* what;
        std::string script;
        std::vector<std::string> options;
        int status;
        std::string err;
    } const cases[] = {
        {"a constraint", kLoad, {}, 1, "script.csv line 12"},
        {"the script's own commit",
         Lines({"Command,\"INSERT INTO t VALUES (7, 'seven')\"", "Command,COMMIT"}), {}, 1,
         "script.csv line 2"},
        {"cut short", kLoad.substr(0, kLoad.find("/InsertTable\r\n/Section\r\nSection,b")), {}, 1,
         "the script ends inside the table block \"t\" of line 2"},
        {"an unknown section", Lines({"Command,\"INSERT INTO t VALUES (7, 'seven')\""}), {"--only", "c"},
         2, "no section is named \"c\""},
    };
    for (const auto& c : cases) {
        const std::string url = FreshDatabase();
        ASSERT_EQ(RunScript(url, kSchema + Lines({"Command,\"INSERT INTO t VALUES (4, 'in the way')\""})).status, 0);
        const std::string before = Digest(url);
        std::vector<std::string> options = {"--single-transaction"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const CToolResult run = RunScript(url, c.script, options);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find("the database is as it was before the run"), std::string::npos)
            << c.what << ": " << run.err;
        EXPECT_EQ(Digest(url), before) << c.what;
    }
    const std::string url = FreshDatabase();
    ASSERT_EQ(RunScript(url, kSchema).status, 0);
    const CToolResult whole = RunScript(url, kLoad, {"--single-transaction", "--json"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("\"ok\":true,\"sections\":[{\"name\":\"a\",\"tables\":1,\"rows\":3,"),
              std::string::npos)
        << whole.out;
    EXPECT_EQ(Digest(url), CleanLoad());
}

class RunFileTest : public CToolTest {};

// The script on the standard input: checked, listed and run like a file,
// BLOB values included (on SQLite: the example's schema is SQLite's).
TEST_F(RunFileTest, ScriptFromStandardInput) {
    WriteFile("shop.csv", ReadFile(ExamplePath("shop.csv")));
    const CToolResult check = TavrinWithInput({"check", "-"}, Path("shop.csv"));
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "ok: 41 lines, 2 sections, 3 tables, 10 rows, 1 BLOB value (108 B)\n");
    const CToolResult list = TavrinWithInput({"list", "-"}, Path("shop.csv"));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.substr(0, 27), "stdin: plain, 41 lines, 1.2");

    const std::string fromFile = Path("file.db");
    ASSERT_EQ(Tavrin({"run", "shop.csv", "--db", fromFile, "--set", "operator=o"}).status, 0);
    const std::string piped = Path("piped.db");
    const CToolResult run = TavrinWithInput(
        {"run", "-", "--db", piped, "--set", "operator=o"}, Path("shop.csv"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DatabaseDigest(piped), DatabaseDigest(fromFile));

    WriteFile("bad.csv", "Section,s\r\nColumnData,1\r\n");
    const CToolResult bad = TavrinWithInput({"check", "-"}, Path("bad.csv"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "tavrin: stdin line 2 (byte 11): \"ColumnData\" is not allowed in a section outside a "
              "table block\n");
}


// SIGTERM while rows wait for another connection's lock: the run stops at
// the next clean point, keeps what it stored, says how to go on, and going
// on completes the load. Section b's "Command" line stores section a's rows
// (they wait for the lock there) before it runs.
TEST_F(RunFileTest, StopsAtACleanPointAndGoesOn) {
    const std::string db = Path("t.db");
    WriteFile("schema.csv", kSchema);
    ASSERT_EQ(Tavrin({"run", "schema.csv", "--db", db}).status, 0);
    std::string load = kLoad;
    load.insert(load.find("Section,b\r\n") + 11, "Command,SELECT 1\r\n");
    WriteFile("load.csv", load);

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The database's default wait for the lock (5 s) is ample.
    const pid_t child = Start({"run", "load.csv", "--db", db});
    // Waiting for the lock, the run sleeps in the database's busy handler.
    WaitUntilAsleep(child);
    ::kill(child, SIGTERM);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    const CToolResult stopped = Finish(child);
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
    EXPECT_NE(stopped.err.find("interrupted"), std::string::npos) << stopped.err;
    const std::string marker = "--resume-after ";
    const size_t at = stopped.err.find(marker);
    ASSERT_NE(at, std::string::npos) << stopped.err;
    const std::string line = stopped.err.substr(at + marker.size(), stopped.err.find('\n', at) - at - marker.size());

    const CToolResult resumed = Tavrin({"run", "load.csv", "--db", db, "--resume-after", line});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(Query(db, "SELECT id, v FROM t ORDER BY id"),
              (std::vector<std::string>{"1|one", "2|two", "3|three", "4|four", "5|five"}));
}

// A stop signal before the run starts (here while the script is still being
// read from the standard input) ends the tool at once with a word: nothing
// was changed, and the database file is not even made.
TEST_F(RunFileTest, AStopBeforeTheRunStartsSaysNothingWasChanged) {
    const std::string fifo = Path("input");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, and never written: the copy of the input waits.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    const pid_t child = Start({"run", "-", "--db", Path("t.db")}, fifo);
    WaitUntilAsleep(child);
    ::kill(child, SIGINT);
    const CToolResult stopped = Finish(child);
    ::close(writer);
    EXPECT_EQ(stopped.status, 128 + SIGINT);
    EXPECT_EQ(stopped.err, "tavrin: the run was interrupted before it started: nothing was changed\n");
    EXPECT_FALSE(std::filesystem::exists(Path("t.db")));
}

// --busy-timeout sets how long a statement waits for another connection's
// lock: a short wait fails on a lock that is held throughout.
TEST_F(RunFileTest, BusyTimeoutGivesUpOnAHeldLock) {
    const std::string db = Path("t.db");
    WriteFile("schema.csv", kSchema);
    ASSERT_EQ(Tavrin({"run", "schema.csv", "--db", db}).status, 0);
    WriteFile("load.csv", kLoad);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    // A write lock: the run may open and read the file, and waits to write.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const CToolResult run = Tavrin({"run", "load.csv", "--db", db, "--busy-timeout", "50"});
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("database is locked"), std::string::npos) << run.err;
    EXPECT_EQ(Tavrin({"run", "load.csv", "--db", db, "--busy-timeout", "-1"}).status, 2);
}

// SIGTERM during a run in one transaction: nothing is kept, and the run
// says so without claiming that stored rows are kept.
TEST_F(RunFileTest, InterruptedSingleTransactionKeepsNothing) {
    const std::string db = Path("t.db");
    WriteFile("schema.csv", kSchema);
    ASSERT_EQ(Tavrin({"run", "schema.csv", "--db", db}).status, 0);
    // The first write of the run (which makes the journal) begins a
    // statement that goes on writing for a while: the signal lands in it,
    // and the run stops before the next line.
    WriteFile("load.csv",
              Lines({"Section,a",
                     "Command,\"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                     "300000) INSERT INTO t SELECT 100 + x, 'n' FROM c\"",
                     "InsertTable,t", "ColumnName,id,v", "ColumnData,1,one", "/InsertTable", "/Section"}));
    const pid_t child = Start({"run", "load.csv", "--db", db, "--single-transaction"});
    for (int tries = 0; tries < 500 && !std::filesystem::exists(db + "-journal"); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child, SIGTERM);
    const CToolResult stopped = Finish(child);
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
    EXPECT_NE(stopped.err.find("load.csv line 2 (byte 11): the run was interrupted\n"), std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find("the database is as it was before the run"), std::string::npos)
        << stopped.err;
    EXPECT_EQ(stopped.err.find("kept"), std::string::npos) << stopped.err;
    EXPECT_EQ(Query(db, "SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

// A transaction that the script's own "Command" lines begin and never end
// stores nothing: the run fails and says from which line on nothing is
// stored, as --json does. (SQLite begins one with a SAVEPOINT too;
// PostgreSQL knows START TRANSACTION.)
TEST_P(RunControlTest, AScriptTransactionLeftOpenFailsTheRun) {
    const std::vector<std::string> begins =
        IsServer() ? std::vector<std::string>{"BEGIN", "START TRANSACTION"}
                   : std::vector<std::string>{"BEGIN", "SAVEPOINT a"};
    for (const std::string& begin : begins) {
        const std::string url = FreshDatabase();
        ASSERT_EQ(RunScript(url, kSchema).status, 0);
        const std::string empty = Digest(url);
        const std::string script = Lines({"Command,\"DELETE FROM t WHERE id = 9\"",  // 1
                                          "Command," + begin}) +                   // 2
                                   kLoad;                                          // 3-17
        for (const bool json : {false, true}) {
            const CToolResult run = RunScript(url, script, json ? std::vector<std::string>{"--json"}
                                                                : std::vector<std::string>{});
            EXPECT_EQ(run.status, 1) << begin << ": " << run.err;
            EXPECT_NE(run.err.find("script.csv line 17"), std::string::npos) << begin << ": " << run.err;
            EXPECT_NE(run.err.find("line 2 is still open"), std::string::npos) << begin << ": " << run.err;
            EXPECT_NE(run.err.find("lines 1 to 1 are stored"), std::string::npos) << begin << ": " << run.err;
            EXPECT_NE(run.err.find("--resume-after 1\n"), std::string::npos) << begin << ": " << run.err;
            if (json) {
                EXPECT_EQ(run.out.find("{\"ok\":false"), 0u) << begin << ": " << run.out;
                EXPECT_NE(run.out.find("\"lastStoredLine\":1,"), std::string::npos) << run.out;
            }
            EXPECT_EQ(Digest(url), empty) << begin;
        }
    }
}

// A run that fails inside a transaction of the script's own stores nothing
// from its BEGIN on: the lines said to be stored and the line to go on
// after are those before the BEGIN, and going on from there gives the
// database of a clean run.
TEST_P(RunControlTest, AFailureInsideAScriptTransactionResumesBeforeItsBegin) {
    const std::string load = Lines({
        "Section,a",           // 1
        "InsertTable,t",       // 2
        "ColumnName,id,v",     // 3
        "ColumnData,1,one",    // 4
        "Command,BEGIN",       // 5
        "ColumnData,2,two",    // 6
        "ColumnData,3,three",  // 7
        "ColumnData,4,four",   // 8: refused
        "ColumnData,5,five",   // 9
        "Command,COMMIT",      // 10
        "/InsertTable",        // 11
        "/Section",            // 12
    });
    const std::string clean = FreshDatabase();
    ASSERT_EQ(RunScript(clean, kSchema).status, 0);
    ASSERT_EQ(RunScript(clean, load).status, 0);

    const std::string url = FreshDatabase();
    ASSERT_EQ(RunScript(url, kSchema + Lines({"Command,\"INSERT INTO t VALUES (4, 'in the way')\""})).status, 0);
    const CToolResult failed = RunScript(url, load);
    ASSERT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("script.csv line 8"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("lines 1 to 4 are stored"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("--resume-after 4\n"), std::string::npos) << failed.err;

    ASSERT_EQ(RunScript(url, Lines({"Command,DELETE FROM t WHERE id = 4"})).status, 0);
    const CToolResult resumed = RunScript(url, load, {"--resume-after", "4"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(Digest(url), Digest(clean));
}

// A script that the reading pass refuses near its end changes nothing,
// though the load runs beside that reading: neither the rows before the
// fault nor the script's own "Command" lines are stored, on one connection
// or on several, and the run says so without a line to go on after.
TEST_P(RunControlTest, AScriptRefusedNearItsEndChangesNothing) {
    const auto rows = [](const std::string& section, int first, int last) {
        std::string text = Lines({"Section," + section, "InsertTable,t", "ColumnName,id,v"});
        for (int id = first; id <= last; ++id) text += "ColumnData," + std::to_string(id) + ",v\r\n";
        return text + Lines({"/InsertTable", "/Section"});
    };
    const std::string body = Lines({"Command,\"INSERT INTO t VALUES (1000000, 'first')\""}) +
                             rows("a", 1, 300000) + rows("b", 300001, 600000) +
                             Lines({"Command,\"INSERT INTO t VALUES (1000001, 'between')\""});
    struct {
        const char* what;
        std::string script;
        int status;
        std::string err;
    } const cases[] = {
        {"an unknown keyword", body + Lines({"Sektion,c"}) + rows("d", 600001, 600010), 1,
         "unknown keyword \"Sektion\""},
        {"cut short in a row", body + Lines({"Section,c", "InsertTable,t", "ColumnDataBlock,600001,"}), 1,
         "the script ends inside"},
        {"a value not given",
         body + Lines({"Section,c", "InsertTable,t", "ColumnName,id", "SetColumn,v,who", "ColumnData,600001",
                       "/InsertTable", "/Section"}),
         2, "\"SetColumn\" lines take values that are not given: who"},
    };
    const std::string url = FreshDatabase();
    ASSERT_EQ(RunScript(url, kSchema + Lines({"Command,\"INSERT INTO t VALUES (0, 'before')\""})).status, 0);
    const std::string before = Digest(url);
    for (const auto& c : cases) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, std::vector<std::string>{"--jobs", "3"}}) {
            const std::string what = std::string(c.what) + (options.empty() ? "" : " --jobs 3");
            const CToolResult run = RunScript(url, c.script, options);
            EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
            EXPECT_NE(run.err.find(c.err), std::string::npos) << what << ": " << run.err;
            EXPECT_NE(run.err.find("nothing was stored: the database is as it was before the run\n"),
                      std::string::npos)
                << what << ": " << run.err;
            EXPECT_EQ(run.err.find("--resume-after"), std::string::npos) << what << ": " << run.err;
            EXPECT_EQ(Digest(url), before) << what;
        }
    }
}
