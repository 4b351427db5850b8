// tavrin dump --jobs against the test server: the script is the one a dump
// on one connection writes, byte for byte, in every record form and
// compressed; every job reads in the dump's one snapshot; a job that fails
// fails the dump in a dump's words and leaves no file. On SQLite --jobs is
// taken and the dump says it reads on one connection.
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "ToolHarness.h"

namespace {

class PgDumpJobsTest : public CToolTest {
protected:
    void SetUp() override {
        const char* server = std::getenv("TAVRIN_TEST_POSTGRESQL");
        if (!server || !*server)
            GTEST_SKIP() << "no PostgreSQL test server: TAVRIN_TEST_POSTGRESQL is not set";
        CToolTest::SetUp();
        m_schema = UniquePgName("jobs");
        m_server = server;
        // Every connection of the dump carries the schema's name, so that
        // the test finds them on the server.
        m_url = WithSearchPath(m_server, m_schema) + "&application_name=" + m_schema;
        PgExec("CREATE SCHEMA " + m_schema);
    }
    void TearDown() override {
        if (!m_schema.empty()) PgExec("DROP SCHEMA " + m_schema + " CASCADE");
        CToolTest::TearDown();
    }

    void PgExec(const std::string& sql) {
        PGconn* connection = PQconnectdb(WithSearchPath(m_server, m_schema).c_str());
        ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
        PGresult* result = PQexec(connection, sql.c_str());
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
        PQclear(result);
        PQfinish(connection);
    }
    // The first value of sql's first row.
    std::string PgValue(const std::string& sql) {
        PGconn* connection = PQconnectdb(m_server.c_str());
        PGresult* result = PQexec(connection, sql.c_str());
        std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                                ? PQgetvalue(result, 0, 0)
                                : PQresultErrorMessage(result);
        PQclear(result);
        PQfinish(connection);
        return value;
    }
    // Waits until one of the dump's connections waits for a lock.
    void WaitForLockWait() {
        const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" +
                                    m_schema + "' AND wait_event_type = 'Lock'";
        for (int i = 0; i < 500 && PgValue(waiting) != "1"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(PgValue(waiting), "1");
    }
    bool NoSpoolLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(Path("."))) {
            if (entry.path().filename().string().rfind(".tavrin-spool", 0) == 0) return false;
        }
        return true;
    }

    std::string m_server;
    std::string m_schema;
    std::string m_url;
};

}  // namespace

// Tables of every kind of value a dump carries differently: values with
// line breaks and NULs' stand-ins, empty text and NULL, long bytea values
// (BLOB blocks in pieces, one longer than what a job hands over at once), a
// text value too long for a line, a row wider than a line; more tables than
// jobs, so that jobs take several each.
TEST_F(PgDumpJobsTest, JobsWriteTheBytesOfADumpOnOneConnection) {
    PgExec("CREATE TABLE kind (id integer PRIMARY KEY, label text);"
           "INSERT INTO kind SELECT g, CASE g % 4 WHEN 0 THEN NULL WHEN 1 THEN '' "
           " ELSE 'k' || g || E'\\n,\"q\"\\r' END FROM generate_series(1, 3000) g;"
           "CREATE TABLE part (id integer PRIMARY KEY, kind integer REFERENCES kind(id), photo bytea);"
           "INSERT INTO part SELECT g, g % 3000 + 1, CASE WHEN g % 7 = 0 THEN NULL"
           " ELSE decode(repeat(md5(g::text), g * 40), 'hex') END FROM generate_series(1, 60) g;"
           // Longer than the part of a spool that a job hands over at once.
           "INSERT INTO part VALUES (61, 1, decode(repeat(md5('x'), 1100000), 'hex')), (62, 2, '\\x00');"
           "CREATE TABLE article (id serial PRIMARY KEY, body text, wide1 text, wide2 text);"
           "INSERT INTO article (body, wide1, wide2) SELECT repeat('word ', 9000 * g), repeat('a', 20000),"
           " repeat('b', 20000) FROM generate_series(1, 5) g;"
           "CREATE TABLE \"Odd \"\"name\"\"\" (v numeric, t timestamptz);"
           "INSERT INTO \"Odd \"\"name\"\"\" SELECT g / 7.0, '2020-01-01'::timestamptz + g * interval '1 h'"
           " FROM generate_series(1, 20000) g;"
           "CREATE TABLE empty_one (a int);"
           "CREATE TABLE tail (a int); INSERT INTO tail SELECT generate_series(1, 5000)");
    const std::string key = MakeKeyFile("key");
    const std::vector<std::vector<std::string>> forms = {
        {"--to", "plain"},
        {"--to", "codec"},
        {"--to", "plain", "--compress"},
        {"--to", "codec", "--empty-as-null", "--compress-level", "5"},
        {"--to", "aes3", "--key-file", key},
        {"--to", "aes2", "--key-file", key, "--compress"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form[1] + (form.size() > 2 ? " " + form.back() : ""));
        std::vector<std::string> one = {"dump", "--db", m_url, "--schema", m_schema, "-q", "-o", "one"};
        one.insert(one.end(), form.begin(), form.end());
        std::vector<std::string> jobs = one;
        jobs[7] = "jobs";
        jobs.insert(jobs.end(), {"--jobs", "4"});
        const CToolResult serial = Tavrin(one);
        ASSERT_EQ(serial.status, 0) << serial.err;
        const CToolResult parallel = Tavrin(jobs);
        ASSERT_EQ(parallel.status, 0) << parallel.err;
        // --empty-as-null's warning counts the same values (after the file's name).
        const auto afterName = [](const std::string& text) { return text.substr(std::min(text.find(':'), text.size())); };
        EXPECT_EQ(afterName(parallel.err), afterName(serial.err));
        const std::string oneBytes = ReadFile(Path("one"));
        const std::string jobsBytes = ReadFile(Path("jobs"));
        ASSERT_GT(oneBytes.size(), 50000u);
        if (form[1].rfind("aes", 0) != 0) {
            EXPECT_TRUE(oneBytes == jobsBytes);
            continue;
        }
        // Each cipher record has a fresh vector, so that no two files are
        // alike: the records' lengths and their text are.
        EXPECT_EQ(oneBytes.size(), jobsBytes.size());
        for (const char* name : {"one", "jobs"}) {
            const CToolResult text = Tavrin({"convert", name, std::string(name) + ".codec", "--from", form[1],
                                             "--key-file", key, "--to", "codec", "-q"});
            ASSERT_EQ(text.status, 0) << text.err;
        }
        EXPECT_TRUE(ReadFile(Path("one.codec")) == ReadFile(Path("jobs.codec")));
    }
    EXPECT_TRUE(NoSpoolLeft());
}

// Rows committed after the dump began, before its jobs connect (the dump
// waits to open its output, a pipe that nobody reads yet), are in no table
// that a job reads: every job reads in the snapshot of the dump's start.
TEST_F(PgDumpJobsTest, EveryJobReadsTheDumpsSnapshot) {
    PgExec("CREATE TABLE a (id integer); INSERT INTO a SELECT generate_series(1, 10);"
           "CREATE TABLE b (id integer); INSERT INTO b SELECT generate_series(1, 10);"
           "CREATE TABLE c (id integer); INSERT INTO c SELECT generate_series(1, 10)");
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The rows alone: no pg_dump to wait for.
    const pid_t child = Start({"dump", "--db", m_url, "--schema", m_schema, "--data-only", "-q",
                               "-o", "pipe", "--jobs", "3"});
    const std::string begun = "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" +
                              m_schema + "' AND state = 'idle in transaction'";
    // The dump's connection passes through that state between its first
    // statements too: it is waiting for the pipe once it stays there.
    int steady = 0;
    for (int i = 0; i < 1000 && steady < 3; ++i) {
        steady = PgValue(begun) == "1" ? steady + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(steady, 3);
    PgExec("INSERT INTO a VALUES (11); INSERT INTO b VALUES (11); INSERT INTO c VALUES (11)");
    const int reader = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    std::string script;
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) script.append(buffer, got);
    ::close(reader);
    const CToolResult dump = Finish(child);
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(script.find("ColumnData,11\r\n"), std::string::npos) << "a row added after the dump began";
    for (const char* table : {".a\r\n", ".b\r\n", ".c\r\n"}) {
        EXPECT_NE(script.find(std::string("InsertTable,") + m_schema + table), std::string::npos) << table;
    }
    EXPECT_NE(script.find("ColumnData,10\r\n"), std::string::npos);
}

// A table locked until the dump's jobs all run: as many connections read as
// --jobs asks.
TEST_F(PgDumpJobsTest, TheJobsReadOnAsManyConnections) {
    PgExec("CREATE TABLE late (id integer); CREATE TABLE other (id integer); CREATE TABLE third (id integer)");
    PGconn* holder = PQconnectdb(WithSearchPath(m_server, m_schema).c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE late IN ACCESS EXCLUSIVE MODE"));
    const pid_t child = Start({"dump", "--db", m_url, "--schema", m_schema, "--data-only", "-q",
                               "-o", "dump", "--jobs", "3"});
    WaitForLockWait();
    EXPECT_EQ(PgValue("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + m_schema + "'"),
              "3");
    PQclear(PQexec(holder, "COMMIT"));
    PQfinish(holder);
    const CToolResult dump = Finish(child);
    EXPECT_EQ(dump.status, 0) << dump.err;
}

// The connection of the job that reads a table ends: the dump fails in the
// words of a dump on one connection (the table, then the server's text),
// and neither the script nor a spool is left.
TEST_F(PgDumpJobsTest, AJobWhoseServerGoesFailsTheDumpAndLeavesNoFile) {
    PgExec("CREATE TABLE first (id integer); INSERT INTO first SELECT generate_series(1, 50000);"
           "CREATE TABLE gone (id integer); INSERT INTO gone SELECT generate_series(1, 10);"
           "CREATE TABLE last (id integer); INSERT INTO last SELECT generate_series(1, 50000)");
    PGconn* holder = PQconnectdb(WithSearchPath(m_server, m_schema).c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE gone IN ACCESS EXCLUSIVE MODE"));
    const pid_t child = Start({"dump", "--db", m_url, "--schema", m_schema, "--data-only", "-q",
                               "-o", "dump", "--jobs", "3"});
    WaitForLockWait();
    EXPECT_EQ(PgValue("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE"
                      " application_name = '" + m_schema + "' AND wait_event_type = 'Lock'"),
              "1");
    const CToolResult dump = Finish(child);
    PQfinish(holder);
    EXPECT_EQ(dump.status, 1);
    const std::string table = "tavrin: table " + m_schema + ".gone: ";
    EXPECT_EQ(dump.err.substr(0, table.size()), table) << dump.err;
    EXPECT_FALSE(std::filesystem::exists(Path("dump")));
    EXPECT_TRUE(NoSpoolLeft());
}

class SqliteDumpJobsTest : public CToolTest {};

TEST_F(SqliteDumpJobsTest, JobsAreTakenAndTheDumpReadsOnOneConnection) {
    Execute(Path("db.sqlite"), "CREATE TABLE a (x); INSERT INTO a VALUES (1), ('two');"
                               "CREATE TABLE b (y TEXT); INSERT INTO b VALUES ('three')");
    const CToolResult one = Tavrin({"dump", "--db", "db.sqlite", "-o", "one", "-q"});
    ASSERT_EQ(one.status, 0) << one.err;
    const CToolResult jobs = Tavrin({"dump", "--db", "db.sqlite", "-o", "jobs", "--jobs", "4"});
    ASSERT_EQ(jobs.status, 0) << jobs.err;
    EXPECT_NE(jobs.err.find("--jobs 4: this dump reads its tables on one connection"), std::string::npos)
        << jobs.err;
    EXPECT_EQ(ReadFile(Path("one")), ReadFile(Path("jobs")));
}
