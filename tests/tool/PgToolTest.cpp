// tavrin run and dump with a PostgreSQL URL, against the test server: a dump
// of SQLite run into PostgreSQL, dumped again and run into SQLite gives the
// same rows, long values included; a refused row stops the run at its own
// line with the server's words, the rows before it stored; and a dump whose
// server goes away says what the server said.
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "../db/PgTestSupport.h"
#include "ToolHarness.h"

namespace {

const char kSqliteSchema[] =
    "CREATE TABLE kind (id INTEGER PRIMARY KEY, label TEXT);"
    "CREATE TABLE part (id INTEGER PRIMARY KEY, name TEXT, weight REAL, count INTEGER,"
    " kind INTEGER REFERENCES kind(id), photo BLOB, sheet BLOB);";

const char kPgSchema[] =
    "CREATE TABLE kind (id INTEGER PRIMARY KEY, label TEXT);"
    "CREATE TABLE part (id INTEGER PRIMARY KEY, name TEXT, weight DOUBLE PRECISION,"
    " count INTEGER, kind INTEGER REFERENCES kind(id), photo BYTEA, sheet BYTEA);";

const char kRows[] =
    "INSERT INTO kind VALUES (1, 'bolt'), (2, NULL), (3, '<NULL>'), (4, '<NU'), (5, ' spaced ');"
    "INSERT INTO part VALUES (1, 'a,\"b\"', 1.5, 10, 1, NULL, NULL);"
    "INSERT INTO part VALUES (2, 'cr' || char(13) || char(9) || '\\', 0.25, NULL, 2, X'', X'00FF00');"
    "INSERT INTO part VALUES (3, 'big', -3, 7, 3, randomblob(150000), zeroblob(70000));";

class PgToolTest : public CToolTest {
protected:
    void SetUp() override {
        const char* server = std::getenv("TAVRIN_TEST_POSTGRESQL");
        if (!server || !*server)
            GTEST_SKIP() << "no PostgreSQL test server: TAVRIN_TEST_POSTGRESQL is not set";
        CToolTest::SetUp();
        const std::string schema = UniquePgName("tool");
        m_server = server;
        m_schema = schema;
        PgExec("CREATE SCHEMA " + schema);
        m_url = WithSearchPath(m_server, schema);
    }

    // Runs sql on the server's database, or in the test's schema.
    void PgExec(const std::string& sql, bool inSchema = false) {
        PGconn* connection = PQconnectdb((inSchema ? m_url : m_server).c_str());
        ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
        PGresult* result = PQexec(connection, sql.c_str());
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
        PQclear(result);
        PQfinish(connection);
    }

    std::string m_server;
    std::string m_schema;
    std::string m_url;
};

}  // namespace

TEST_F(PgToolTest, SqliteToPostgresqlAndBackGivesTheSameRows) {
    Execute(Path("source.db"), std::string(kSqliteSchema) + kRows);
    const std::string expected = DatabaseDigest(Path("source.db"));
    const CToolResult fromSqlite = Tavrin({"dump", "--db", "source.db", "-o", "one.csv", "--data-only"});
    ASSERT_EQ(fromSqlite.status, 0) << fromSqlite.err;

    PgExec(kPgSchema, true);
    const CToolResult intoPg = Tavrin({"run", "one.csv", "--db", m_url});
    ASSERT_EQ(intoPg.status, 0) << intoPg.err;
    // The tables named keep their names, which SQLite finds too (a whole
    // dump's names are schema-qualified).
    const CToolResult fromPg = Tavrin({"dump", "--db", m_url, "-o", "two.csv", "--to", "codec",
                                       "--data-only", "--table", "kind", "--table", "part"});
    ASSERT_EQ(fromPg.status, 0) << fromPg.err;
    EXPECT_NE(fromPg.err.find("dumped 2 tables, 8 rows"), std::string::npos) << fromPg.err;

    Execute(Path("target.db"), kSqliteSchema);
    const CToolResult intoSqlite = Tavrin({"run", "two.csv", "--db", "target.db"});
    ASSERT_EQ(intoSqlite.status, 0) << intoSqlite.err;
    EXPECT_EQ(DatabaseDigest(Path("target.db")), expected);

    // list and check read the same script.
    EXPECT_EQ(Tavrin({"check", "two.csv"}).status, 0);

    // A dump of the schema with --clean replaces it with itself, twice, and
    // the rows dump the same from there.
    PgExec("CREATE INDEX part_name ON part(name); CREATE VIEW heavy AS SELECT id FROM part WHERE weight > 1",
           true);
    const CToolResult full = Tavrin({"dump", "--db", m_url, "-o", "full.csv", "--clean", "--schema", m_schema});
    ASSERT_EQ(full.status, 0) << full.err;
    const CToolResult original = Tavrin({"dump", "--db", m_url, "-o", "-", "--data-only", "--schema", m_schema});
    ASSERT_EQ(original.status, 0) << original.err;
    EXPECT_NE(original.out.find("InsertTable," + m_schema + ".part\r\n"), std::string::npos);
    for (int pass = 0; pass < 2; ++pass) {
        const CToolResult rebuilt = Tavrin({"run", "full.csv", "--db", m_url});
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    }
    const CToolResult copy = Tavrin({"dump", "--db", m_url, "-o", "-", "--data-only", "--schema", m_schema});
    EXPECT_EQ(copy.out, original.out);
}

TEST_F(PgToolTest, ARefusedRowStopsTheRunAtItsOwnLine) {
    PgExec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT CHECK (v <> 'bad'))", true);
    std::string script = "Section,s\r\nInsertTable,t\r\n";
    for (int id = 1; id <= 20; ++id)
        script += "ColumnData," + std::to_string(id) + "," + (id == 12 ? "bad" : "ok") + "\r\n";
    script += "/InsertTable\r\n/Section\r\n";
    WriteFile("s.csv", script);
    const CToolResult ran = Tavrin({"run", "s.csv", "--db", m_url});
    EXPECT_EQ(ran.status, 1) << ran.err;
    // Row 12's own line, keyword and byte, although the server refused it later.
    EXPECT_NE(ran.err.find("s.csv line 14 (byte 215): Executing ColumnData failed."),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("SQLSTATE 23514"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("lines 1 to 13 are stored"), std::string::npos) << ran.err;
    PGconn* connection = PQconnectdb(m_url.c_str());
    PGresult* count = PQexec(connection, "SELECT count(*), max(id) FROM t");
    EXPECT_EQ(std::string(PQgetvalue(count, 0, 0)), "11");
    EXPECT_EQ(std::string(PQgetvalue(count, 0, 1)), "11");
    PQclear(count);
    PQfinish(connection);
}

// One-row blocks of one table go on in one batch, and so do blocks of two
// tables taking turns: a row refused in a later block still stops the run
// at its own line with the rows before it stored, none after, and going on
// from the line printed loads the rest once. The refusal is met before
// another block of its table, before a block of the other table (whose
// description is read then, or was read already), and before a "Command"
// line that adds a column, which the blocks after it set.
TEST_F(PgToolTest, SmallBlocksGoOnInOneBatchAndARefusedRowStopsAtItsLine) {
    const auto expected = [](int from, int to) {
        std::string rows;
        for (int id = from; id < to; ++id) {
            rows += (rows.empty() ? "" : " ") + std::to_string(id) + ":" +
                    (id % 5 == 0 ? "u" : id < 8 ? "-" : "w" + std::to_string(id));
        }
        return rows;
    };
    for (const int bad : {4, 6, 14, 18}) {
        SCOPED_TRACE(bad);
        PgExec("DROP TABLE IF EXISTS t, u;"
               "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT CHECK (v <> 'bad'));"
               "CREATE TABLE u (id INTEGER PRIMARY KEY)",
               true);
        std::string script = "Section,s\r\n";
        int line = 1;
        int badLine = 0;
        for (int id = 1; id <= 20; ++id) {
            if (id == 8) {
                script += "Command,ALTER TABLE t ADD COLUMN w TEXT\r\n";
                ++line;
            }
            if (id % 5 == 0) {
                script += "InsertTable,u\r\nColumnData," + std::to_string(id) + "\r\n/InsertTable\r\n";
                line += 3;
                continue;
            }
            const std::string v = id == bad ? "bad" : "ok";
            script += "InsertTable,t\r\n";
            script += id < 8 ? "ColumnData," + std::to_string(id) + "," + v
                             : "ColumnName,id,v,w\r\nColumnData," + std::to_string(id) + "," + v +
                                   ",w" + std::to_string(id);
            script += "\r\n/InsertTable\r\n";
            line += id < 8 ? 3 : 4;
            if (id == bad) badLine = line - 1;
        }
        script += "/Section\r\n";
        WriteFile("s.csv", script);
        const CToolResult ran = Tavrin({"run", "s.csv", "--db", m_url});
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_NE(ran.err.find("s.csv line " + std::to_string(badLine) + " "), std::string::npos)
            << ran.err;
        EXPECT_NE(ran.err.find("Executing ColumnData failed."), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find("SQLSTATE 23514"), std::string::npos) << ran.err;
        const std::string stored = "lines 1 to " + std::to_string(badLine - 1) + " are stored";
        EXPECT_NE(ran.err.find(stored), std::string::npos) << ran.err;
        const auto rows = [&] {
            PGconn* connection = PQconnectdb(m_url.c_str());
            PGresult* result = PQexec(
                connection,
                "SELECT coalesce(string_agg(id || ':' || coalesce(w, '-'), ' ' ORDER BY id), '') FROM "
                "(SELECT id, to_jsonb(t)->>'w' AS w FROM t UNION ALL SELECT id, 'u' FROM u) r");
            const std::string text = PQgetvalue(result, 0, 0);
            PQclear(result);
            PQfinish(connection);
            return text;
        };
        EXPECT_EQ(rows(), expected(1, bad));

        PgExec("ALTER TABLE t DROP CONSTRAINT t_v_check", true);
        const CToolResult resumed =
            Tavrin({"run", "s.csv", "--db", m_url, "--resume-after", std::to_string(badLine - 1)});
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(rows(), expected(1, 21));
    }
}

// The server gone while a dump streams long values: the dump fails in the
// server's words, naming the table, not as a stream that could not be read.
TEST_F(PgToolTest, AServerGoneDuringADumpIsReportedInItsWords) {
    PgExec("CREATE TABLE big (id integer, b bytea);"
           "INSERT INTO big SELECT g, decode(repeat(md5(g::text), 20000), 'hex')"
           " FROM generate_series(1, 20) g",
           true);
    // The dump writes into a pipe that is read only once its backend is
    // ended: it waits there in the middle of the table.
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The rows alone: the dump waits for no pg_dump, only for the pipe.
    const pid_t child = Start({"dump", "--db", m_url + "&application_name=" + m_schema, "-o", "pipe",
                               "--data-only", "--table", "big"});
    WaitUntilAsleep(child);
    PGconn* connection = PQconnectdb(m_server.c_str());
    PGresult* ended = PQexec(connection, ("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                          " WHERE application_name = '" + m_schema + "'").c_str());
    EXPECT_EQ(PQntuples(ended), 1) << PQresultErrorMessage(ended);
    PQclear(ended);
    PQfinish(connection);
    ::fcntl(reader, F_SETFL, 0);
    char buffer[1 << 16];
    while (::read(reader, buffer, sizeof buffer) > 0) {
    }
    ::close(reader);
    const CToolResult dump = Finish(child);
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.err.substr(0, 19), "tavrin: table big: ") << dump.err;
    EXPECT_EQ(dump.err.find("stream"), std::string::npos) << dump.err;
}

namespace {

// The first value of the first row sql gives on the server at uri.
std::string PgValue(const std::string& uri, const std::string& sql) {
    PGconn* connection = PQconnectdb(uri.c_str());
    PGresult* result = PQexec(connection, sql.c_str());
    std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                            ? PQgetvalue(result, 0, 0)
                            : PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
    return value;
}

}  // namespace

// The connection goes while the server commits (it has committed and waits
// for a standby that does not exist): the run reports what the server says
// and its resume line stores no row twice; when the outcome cannot be
// learnt, the run says so and gives no line that could be wrong.
TEST_F(PgToolTest, ACommitWhoseAnswerIsLostIsReportedAsTheServerSays) {
    PgExec("CREATE TABLE t (id INTEGER)", true);  // no key: a row stored twice would stay
    const std::string role = m_schema + "_victim";
    PgExec("CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA " + m_schema + " TO " + role +
           "; GRANT INSERT, SELECT ON " + m_schema + ".t TO " + role);
    std::string script = "Section,s\r\nInsertTable,t\r\n";
    for (int id = 1; id <= 150000; ++id) script += "ColumnData," + std::to_string(id) + "\r\n";
    script += "/InsertTable\r\n/Section\r\n";
    WriteFile("s.csv", script);
    const std::string url = m_url + "&user=" + role;
    for (const bool single : {false, true}) {
        SCOPED_TRACE(single ? "single transaction, no new connection" : "batches");
        PgExec("TRUNCATE t", true);
        // Kept until the hold is undone.
        PGconn* hold = PQconnectdb(m_server.c_str());
        PQclear(PQexec(hold, kPgTakeCommitHoldLock));
        PgExec("ALTER SYSTEM SET synchronous_standby_names = 'tavrin_absent'");
        PgValue(m_server, "SELECT pg_reload_conf()");
        std::vector<std::string> args = {"run", "s.csv", "--db", url};
        if (single) args.push_back("--single-transaction");
        const pid_t child = Start(args);
        bool ended = false;
        for (int wait = 0; wait < 600 && !ended; ++wait) {
            usleep(25000);
            const std::string waiting = PgValue(
                m_server, "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role +
                              "' AND wait_event = 'SyncRep'");
            if (waiting != "1") continue;
            // This session's own commit does not wait.
            if (single) PgExec("SET synchronous_commit = local; ALTER ROLE " + role + " NOLOGIN");
            PgValue(m_server, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" +
                                  role + "'");
            ended = true;
        }
        const CToolResult ran = Finish(child);
        PgExec("ALTER SYSTEM RESET synchronous_standby_names");
        PgValue(m_server, "SELECT pg_reload_conf()");
        PQfinish(hold);
        ASSERT_TRUE(ended) << ran.err;
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_EQ(ran.err.find("rolled back"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find("nothing was stored"), std::string::npos) << ran.err;
        if (!single) {
            // The first batch committed; the run goes on after it.
            EXPECT_NE(ran.err.find("lines 1 to 100002 are stored"), std::string::npos) << ran.err;
            EXPECT_NE(ran.err.find("--resume-after 100002"), std::string::npos) << ran.err;
            EXPECT_EQ(PgValue(m_url, "SELECT count(*) FROM t"), "100000");
            const CToolResult resumed = Tavrin({"run", "s.csv", "--db", url, "--resume-after", "100002"});
            EXPECT_EQ(resumed.status, 0) << resumed.err;
        } else {
            EXPECT_NE(ran.err.find("whether the run's transaction was committed is unknown"),
                      std::string::npos)
                << ran.err;
            EXPECT_NE(ran.err.find("SELECT pg_xact_status('"), std::string::npos) << ran.err;
            EXPECT_EQ(ran.err.find("--resume-after"), std::string::npos) << ran.err;
        }
        EXPECT_EQ(PgValue(m_url, "SELECT count(*) || ' ' || count(DISTINCT id) FROM t"), "150000 150000");
    }
    PgExec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// Ctrl-C cancels a "Command" line's statement that the server runs, and the
// run stops there, the rows before it stored and the line not run. A second
// Ctrl-C, while a row waits for a lock, ends the tool at once, and the
// server runs nothing on for it.
TEST_F(PgToolTest, CtrlCCancelsTheStatementTheServerRuns) {
    PgExec("CREATE TABLE t (id INTEGER PRIMARY KEY)", true);
    const std::string role = m_schema + "_stopped";
    PgExec("CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA " + m_schema + " TO " + role +
           "; GRANT INSERT, SELECT ON " + m_schema + ".t TO " + role);
    const std::string url = m_url + "&user=" + role;
    const std::string activity = "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role + "'";
    // Waits until the role's backend is in the state that condition says.
    const auto awaitServer = [&](const std::string& condition, const std::string& count) {
        for (int wait = 0; wait < 400; ++wait) {
            if (PgValue(m_server, activity + " AND " + condition) == count) return true;
            usleep(10000);
        }
        return false;
    };

    WriteFile("sleep.csv", "Section,s\r\nInsertTable,t\r\nColumnData,1\r\n/InsertTable\r\n"
                           "Command,SELECT pg_sleep(60)\r\nCommand,INSERT INTO t VALUES (2)\r\n"
                           "/Section\r\n");
    pid_t child = Start({"run", "sleep.csv", "--db", url});
    ASSERT_TRUE(awaitServer("query = 'SELECT pg_sleep(60)' AND state = 'active'", "1"));
    ::kill(child, SIGINT);
    const CToolResult stopped = Finish(child);
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
    EXPECT_NE(stopped.err.find("sleep.csv line 5 (byte 54): The run was interrupted"), std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find("lines 1 to 4 are stored"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("--resume-after 4"), std::string::npos) << stopped.err;
    EXPECT_EQ(PgValue(m_url, "SELECT string_agg(id::text, ',') FROM t"), "1");
    EXPECT_TRUE(awaitServer("true", "0"));

    // The row's COPY waits for the table's lock, which this connection holds.
    PGconn* holder = PQconnectdb(m_url.c_str());
    PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQresultErrorMessage(locked);
    PQclear(locked);
    WriteFile("row.csv", "Section,s\r\nInsertTable,t\r\nColumnData,3\r\n/InsertTable\r\n/Section\r\n");
    child = Start({"run", "row.csv", "--db", url, "--busy-timeout", "600000"});
    const bool waited = awaitServer("wait_event_type = 'Lock'", "1");
    ::kill(child, SIGINT);
    usleep(100000);
    ::kill(child, SIGINT);
    const CToolResult ended = Finish(child);
    EXPECT_TRUE(waited);
    EXPECT_EQ(ended.status, 128 + SIGINT) << ended.err;
    // Gone while the lock is still held: the server was told to stop.
    EXPECT_TRUE(awaitServer("true", "0"));
    PQfinish(holder);
    EXPECT_EQ(PgValue(m_url, "SELECT string_agg(id::text, ',') FROM t"), "1");
    PgExec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// A role that must give its password (the test server asks its members of
// tavrin_password_users for one). Without a terminal the run fails as the
// server says; on one the tool asks once, showing nothing of what is typed,
// as psql does; and libpq finds the password in the password file by the
// user that the URI's query names.
TEST_F(PgToolTest, APasswordTheServerAsksForIsAskedForOrFoundByLibpq) {
    PgExec("CREATE TABLE t (id INTEGER PRIMARY KEY)", true);
    const std::string role = m_schema + "_pw";
    const std::string secret = "Pw-" + std::to_string(getpid());
    PgExec("CREATE ROLE " + role + " LOGIN PASSWORD '" + secret +
           "' IN ROLE tavrin_password_users; GRANT USAGE ON SCHEMA " + m_schema + " TO " + role +
           "; GRANT INSERT, SELECT ON " + m_schema + ".t TO " + role);
    const auto script = [&](int id) {
        const std::string name = "s" + std::to_string(id) + ".csv";
        WriteFile(name, "Section,s\r\nInsertTable,t\r\nColumnData," + std::to_string(id) +
                            "\r\n/InsertTable\r\n/Section\r\n");
        return std::vector<std::string>{"run", name, "--db", m_url + "&user=" + role};
    };
    const std::vector<std::string> noFile = {"PGPASSFILE=" + Path("none")};

    const CToolResult refused = Tavrin(script(1), "", noFile);
    if (refused.status == 0) GTEST_SKIP() << "this server does not ask the role for a password";
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cannot connect to postgresql://"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("Password for"), std::string::npos) << refused.err;

    if (HasTerminals()) {
        const CToolResult typed = TavrinTyping(script(2), "Password for ", secret + "\n", noFile);
        EXPECT_EQ(typed.status, 0) << typed.err;
        EXPECT_NE(typed.err.find("Password for postgresql://"), std::string::npos) << typed.err;
        EXPECT_EQ(typed.err.find(secret), std::string::npos) << typed.err;
        const CToolResult wrong = TavrinTyping(script(3), "Password for ", "wrong\n", noFile);
        EXPECT_EQ(wrong.status, 1) << wrong.err;
        EXPECT_NE(wrong.err.find("password authentication failed"), std::string::npos) << wrong.err;
        EXPECT_EQ(wrong.err.find("Password for", wrong.err.find("Password for") + 1), std::string::npos)
            << wrong.err;
    }

    WriteFile("pgpass", "*:*:*:" + role + ":" + secret + "\n", 0600);
    const CToolResult found = Tavrin(script(4), "", {"PGPASSFILE=" + Path("pgpass")});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(PgValue(m_url, "SELECT string_agg(id::text, ',' ORDER BY id) FROM t"),
              HasTerminals() ? "2,4" : "4");
    PgExec("DROP OWNED BY " + role + "; DROP ROLE " + role);
}

// Tables whose names hold a dot or a double quote dump, and the dump
// makes the same tables with the same rows in another schema.
TEST_F(PgToolTest, NamesWithDotsAndQuotesDumpAndLoadBack) {
    PgExec("CREATE TABLE \"Dot.Name\" (id INTEGER PRIMARY KEY, v TEXT); "
           "CREATE TABLE \"a\"\" b\" (id INTEGER PRIMARY KEY REFERENCES \"Dot.Name\"(id)); "
           "INSERT INTO \"Dot.Name\" VALUES (1, 'one'), (2, 'two'); INSERT INTO \"a\"\" b\" VALUES (2)",
           true);
    // The schema's dump names its tables schema-qualified and quoted; it
    // builds the schema again once it is gone.
    const CToolResult full = Tavrin({"dump", "--db", m_url, "-o", "full.csv", "--schema", m_schema});
    ASSERT_EQ(full.status, 0) << full.err;
    PgExec("DROP SCHEMA " + m_schema + " CASCADE");
    const CToolResult rebuilt = Tavrin({"run", "full.csv", "--db", m_url});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(PgValue(m_url, "SELECT string_agg(id || v, ',' ORDER BY id) FROM \"Dot.Name\""), "1one,2two");
    EXPECT_EQ(PgValue(m_url, "SELECT string_agg(id::text, ',') FROM \"a\"\" b\""), "2");
}

namespace {

// A section that inserts rows first..last (id, "v<id>") into table.
std::string RowsSection(const std::string& name, const std::string& table, int first, int last,
                        int refused = 0) {
    std::string section = "Section," + name + "\r\nInsertTable," + table + "\r\nColumnName,id,v\r\n";
    for (int id = first; id <= last; ++id) {
        section += "ColumnData," + std::to_string(id == refused ? first : id) + ",v" +
                   std::to_string(id) + "\r\n";
    }
    return section + "/InsertTable\r\n/Section\r\n";
}

}  // namespace

// Sections go to four connections; rows whose table refers to another, rows
// of a table that an earlier section still loads, and a section's own SQL
// wait for what comes before them, so the database ends as one connection
// leaves it.
TEST_F(PgToolTest, AParallelLoadStoresWhatOneConnectionStores) {
    std::string script =
        "Command,\"CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT UNIQUE)\"\r\n"
        "Command,\"CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT REFERENCES a (v))\"\r\n"
        "Command,\"CREATE TABLE c (id INTEGER PRIMARY KEY, v TEXT)\"\r\n";
    script += RowsSection("sa", "a", 1, 3000);
    script += RowsSection("sb", "b", 1, 3000);  // v1..v3000 of a
    script += RowsSection("sc1", "c", 1, 3000);
    script += RowsSection("sc2", "c", 3001, 6000);
    script += "Section,counted\r\nCommand,\"INSERT INTO a SELECT 0, count(*)::text FROM c\"\r\n/Section\r\n";
    script += RowsSection("sd", "a", 3001, 3500);
    script += "Command,CREATE INDEX c_v ON c (v)\r\n";
    WriteFile("load.csv", script);

    const CToolResult ran = Tavrin({"run", "load.csv", "--db", m_url, "--jobs", "4"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("section \"sa\""), std::string::npos);
    EXPECT_LT(ran.out.find("section \"sc2\""), ran.out.find("section \"counted\""));
    EXPECT_LT(ran.out.find("section \"counted\""), ran.out.find("section \"sd\""));
    EXPECT_NE(ran.out.find("6 sections, 5 tables, 12500 rows"), std::string::npos) << ran.out;
    EXPECT_EQ(PgValue(m_url, "SELECT count(*) FROM a"), "3501");
    EXPECT_EQ(PgValue(m_url, "SELECT v FROM a WHERE id = 0"), "6000");
    EXPECT_EQ(PgValue(m_url, "SELECT count(*) FROM b"), "3000");
    EXPECT_EQ(PgValue(m_url, "SELECT count(*) || ' ' || max(id) FROM c"), "6000 6000");
    EXPECT_EQ(PgValue(m_url, "SELECT count(*) FROM pg_indexes WHERE indexname = 'c_v' AND schemaname = current_schema()"), "1");
}

// A row refused in the second of four sections: the first section and the
// rows before the refused one are stored, nothing after it, and the resume
// line goes on from there.
TEST_F(PgToolTest, ARefusedRowInAParallelLoadLeavesExactlyTheRowsBeforeIt) {
    PgExec("CREATE TABLE t1 (id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE t2 (LIKE t1 INCLUDING ALL);"
           "CREATE TABLE t3 (LIKE t1 INCLUDING ALL); CREATE TABLE t4 (LIKE t1 INCLUDING ALL)",
           true);
    const auto script = [](int refused) {
        return RowsSection("s1", "t1", 1, 1000) + RowsSection("s2", "t2", 1, 1000, refused) +
               RowsSection("s3", "t3", 1, 150000) + RowsSection("s4", "t4", 1, 150000);
    };
    WriteFile("load.csv", script(700));
    const CToolResult ran = Tavrin({"run", "load.csv", "--db", m_url, "-j", "3"});
    EXPECT_EQ(ran.status, 1) << ran.err;
    // Row 700 of s2: s1's 1005 lines, s2's 3 before its rows, and 700.
    EXPECT_NE(ran.err.find("load.csv line 1708 "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("SQLSTATE 23505"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("lines 1 to 1707 are stored"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("--resume-after 1707"), std::string::npos) << ran.err;
    EXPECT_EQ(PgValue(m_url, "SELECT count(*) FROM t1"), "1000");
    EXPECT_EQ(PgValue(m_url, "SELECT count(*) || ' ' || max(id) FROM t2"), "699 699");
    EXPECT_EQ(PgValue(m_url, "SELECT (SELECT count(*) FROM t3) + (SELECT count(*) FROM t4)"), "0");

    WriteFile("load.csv", script(0));
    const CToolResult resumed = Tavrin({"run", "load.csv", "--db", m_url, "-j", "3", "--resume-after", "1707"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(PgValue(m_url, "SELECT string_agg(n::text, ' ') FROM (SELECT count(*) n FROM t1 UNION ALL "
                             "SELECT count(*) FROM t2 UNION ALL SELECT count(DISTINCT id) FROM t3 "
                             "UNION ALL SELECT count(*) FROM t4) counts"),
              "1000 1000 150000 150000");
}

// When the one connection that is to go on after a failed part of a
// parallel load cannot be made, the run still says which lines are stored
// and how to go on.
TEST_F(PgToolTest, AParallelLoadThatCannotGoOnSaysWhatIsStored) {
    const std::string database = UniquePgName("goon");
    PgExec("CREATE DATABASE " + database);
    const size_t query = std::min(m_server.find('?'), m_server.size());
    const size_t slash = m_server.rfind('/', query);
    const std::string url = m_server.substr(0, slash + 1) + database + m_server.substr(query);
    struct CDrop {
        std::function<void()> drop;
        ~CDrop() { drop(); }
    } drop{[this, database] {
        PgExec("ALTER DATABASE " + database + " ALLOW_CONNECTIONS true");
        PgExec("DROP DATABASE " + database + " WITH (FORCE)");
    }};
    std::string script = "Command,\"CREATE TABLE t1 (id INTEGER PRIMARY KEY, v TEXT); "
                         "CREATE TABLE t3 (LIKE t1 INCLUDING ALL); CREATE TABLE t4 (LIKE t1 INCLUDING ALL)\"\r\n";
    script += RowsSection("s1", "t1", 1, 100);
    // Once the tables are in, no new connection reaches the database.
    script += "Section,closed\r\nCommand,\"UPDATE pg_database SET datallowconn = false WHERE datname = '" +
              database + "'\"\r\n/Section\r\n";
    script += RowsSection("s3", "t3", 1, 150000) + RowsSection("s4", "t4", 1, 150000, 100);
    WriteFile("load.csv", script);
    const CToolResult ran = Tavrin({"run", "load.csv", "--db", url, "-j", "3"});
    EXPECT_EQ(ran.status, 1) << ran.err;
    const std::string note = "the script goes on after line ";
    const size_t at = ran.err.find(note);
    ASSERT_NE(at, std::string::npos) << ran.err;
    const std::string line = std::to_string(std::stoull(ran.err.substr(at + note.size())));
    EXPECT_NE(ran.err.find("cannot connect"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("lines 1 to " + line + " are stored"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("--resume-after " + line), std::string::npos) << ran.err;
    PgExec("ALTER DATABASE " + database + " ALLOW_CONNECTIONS true");
    // The stored lines are what the database holds: t4's rows start after
    // the first line, t1's 105 lines, the closing section's 3 and t3's
    // 150 005, and their 3 lines before the rows.
    const uint64_t t4Rows = std::stoull(line) > 150117 ? std::stoull(line) - 150117 : 0;
    EXPECT_EQ(PgValue(url, "SELECT (SELECT count(*) FROM t1) || ' ' || (SELECT count(*) FROM t3) || ' ' || "
                           "(SELECT count(*) FROM t4)"),
              "100 150000 " + std::to_string(t4Rows));
}

// Killed at any moment, a parallel load leaves a beginning of the script:
// no section holds rows while an earlier one lacks some.
TEST_F(PgToolTest, AParallelLoadKilledLeavesABeginningOfTheScript) {
    std::string script;
    for (int t = 0; t < 4; ++t) {
        script += "Command,\"CREATE TABLE k" + std::to_string(t) + " (id INTEGER PRIMARY KEY, v TEXT)\"\r\n";
    }
    for (int t = 0; t < 4; ++t) script += RowsSection("s" + std::to_string(t), "k" + std::to_string(t), 1, 200000);
    WriteFile("load.csv", script);
    const pid_t child = Start({"run", "load.csv", "--db", m_url, "-j", "4"});
    usleep(400000);  // whatever it has done by then
    ::kill(child, SIGKILL);
    Finish(child);
    bool whole = true;
    for (int t = 0; t < 4; ++t) {
        const std::string table = "k" + std::to_string(t);
        // (Killed before the script's first lines made it, a table is not there.)
        const bool made = PgValue(m_url, "SELECT to_regclass('" + table + "') IS NOT NULL") == "t";
        const std::string stored =
            made ? PgValue(m_url, "SELECT count(*) || ' ' || coalesce(max(id), 0) FROM " + table) : "0 0";
        const std::string count = stored.substr(0, stored.find(' '));
        EXPECT_EQ(stored, count + " " + count) << table;  // rows 1 to count
        if (!whole) {
            EXPECT_EQ(count, "0") << table << " holds rows after a section that is not whole";
        }
        whole = whole && count == "200000";
    }
}

TEST_F(PgToolTest, JobsOptionsThatCannotHold) {
    WriteFile("one.csv", RowsSection("s", "t", 1, 3));
    const CToolResult single = Tavrin({"run", "one.csv", "--db", m_url, "-j", "2", "--single-transaction"});
    EXPECT_EQ(single.status, 2) << single.err;
    EXPECT_NE(single.err.find("--jobs cannot be combined with --single-transaction"), std::string::npos)
        << single.err;
    Execute(Path("one.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    const CToolResult sqlite = Tavrin({"run", "one.csv", "--db", "one.db", "-j", "2"});
    EXPECT_EQ(sqlite.status, 0) << sqlite.err;
    EXPECT_NE(sqlite.err.find("loads on one connection"), std::string::npos) << sqlite.err;
    EXPECT_EQ(Query(Path("one.db"), "SELECT count(*) FROM t"), std::vector<std::string>{"3"});
}

// A long section goes to the jobs in parts; an early row whose key a later
// part also inserts is stored and the later one refused, as on one
// connection, whichever part the server saw first.
TEST_F(PgToolTest, ALongSectionLoadsInPartsAsOneConnectionWould) {
    PgExec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", true);
    WriteFile("long.csv", RowsSection("long", "t", 1, 60000));
    const CToolResult whole = Tavrin({"run", "long.csv", "--db", m_url, "-j", "4"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("section \"long\": 1 table, 60000 rows"), std::string::npos) << whole.out;
    EXPECT_NE(whole.out.find("done: 1 section, 1 table, 60000 rows"), std::string::npos) << whole.out;
    EXPECT_EQ(PgValue(m_url, "SELECT count(*) || ' ' || sum(id) || ' ' || count(DISTINCT v) FROM t"),
              "60000 1800030000 60000");

    PgExec("TRUNCATE t", true);
    // Row 5000 takes key 55000, which row 55000 (line 55003) has too.
    std::string script = RowsSection("long", "t", 1, 60000);
    const std::string early = "ColumnData,5000,v5000\r\n";
    script.replace(script.find(early), early.size(), "ColumnData,55000,v5000\r\n");
    WriteFile("long.csv", script);
    const CToolResult refused = Tavrin({"run", "long.csv", "--db", m_url, "-j", "4", "--busy-timeout", "1000"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("long.csv line 55003 "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("SQLSTATE 23505"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("lines 1 to 55002 are stored"), std::string::npos) << refused.err;
    EXPECT_EQ(PgValue(m_url, "SELECT count(*) || ' ' || max(id) FROM t"), "54999 55000");
    EXPECT_EQ(PgValue(m_url, "SELECT v FROM t WHERE id = 55000"), "v5000");

    // Now the later part gets there first: the first part waits at row
    // 9000, and its row 9990 then waits for the key that the last part holds
    // uncommitted, until the lock wait ends. The rest runs on one connection,
    // which stores row 9990 and refuses row 50001 (line 50004).
    PgExec("TRUNCATE t; CREATE FUNCTION pause(id INTEGER) RETURNS BOOLEAN LANGUAGE sql AS "
           "'SELECT CASE WHEN id = 9000 THEN pg_sleep(1) IS NOT NULL ELSE true END';"
           "ALTER TABLE t ADD CHECK (pause(id))",
           true);
    script = RowsSection("long", "t", 1, 60000);
    const std::string row = "ColumnData,9990,v9990\r\n";
    script.replace(script.find(row), row.size(), "ColumnData,50001,v9990\r\n");
    WriteFile("long.csv", script);
    const CToolResult waited = Tavrin({"run", "long.csv", "--db", m_url, "-j", "8", "--busy-timeout", "1000"});
    EXPECT_EQ(waited.status, 1) << waited.err;
    EXPECT_NE(waited.err.find("long.csv line 50004 "), std::string::npos) << waited.err;
    EXPECT_NE(waited.err.find("lines 1 to 50003 are stored"), std::string::npos) << waited.err;
    EXPECT_EQ(PgValue(m_url, "SELECT count(*) || ' ' || max(id) FROM t"), "50000 50001");
    EXPECT_EQ(PgValue(m_url, "SELECT v FROM t WHERE id = 50001"), "v9990");
}

// Ctrl-C in the middle of a parallel load: it says which lines are stored,
// and the resume line it prints completes the database without a row twice.
TEST_F(PgToolTest, AParallelLoadInterruptedResumesToTheWholeDatabase) {
    std::string script;
    for (int t = 0; t < 4; ++t) {
        PgExec("CREATE TABLE i" + std::to_string(t) + " (id INTEGER, v TEXT)", true);  // no key
        script += RowsSection("s" + std::to_string(t), "i" + std::to_string(t), 1, 150000);
    }
    WriteFile("load.csv", script);
    const std::string url = m_url + "&application_name=" + m_schema;
    const pid_t child = Start({"run", "load.csv", "--db", url, "-j", "4"});
    // Once the jobs copy rows.
    for (int wait = 0; wait < 2000; ++wait) {
        if (PgValue(m_server, "SELECT count(*) >= 2 FROM pg_stat_activity WHERE application_name = '" +
                                  m_schema + "' AND query LIKE 'COPY%'") == "t") {
            break;
        }
        usleep(1000);
    }
    ::kill(child, SIGINT);
    const CToolResult stopped = Finish(child);
    std::vector<std::string> again = {"run", "load.csv", "--db", url, "-j", "4"};
    if (stopped.status == 0) GTEST_SKIP() << "the load ended before the signal";
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.err;
    const size_t resume = stopped.err.find("--resume-after ");
    if (resume != std::string::npos) {
        again.push_back("--resume-after");
        again.push_back(stopped.err.substr(resume + 15, stopped.err.find_first_not_of("0123456789", resume + 15) - resume - 15));
    } else {
        EXPECT_NE(stopped.err.find("no line of the script is stored"), std::string::npos) << stopped.err;
    }
    const CToolResult resumed = Tavrin(again);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(PgValue(m_url, "SELECT count(*) || ' ' || count(DISTINCT id) FROM i" + std::to_string(t)),
                  "150000 150000");
    }
}
