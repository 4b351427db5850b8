// A complete PostgreSQL dump run into an empty database gives the same
// database: pg_dump's own account of both schemas is the same, and so are
// every table's rows and every sequence's position. Against the test server:
// pgbench's tables after some transactions, schemas with quoted names and
// one object of each kind; and the dump is one picture of the database.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "ToolHarness.h"

namespace {

// One object of each kind that a dump must carry, in schemas of their own.
const char kObjects[] = R"SQL(
CREATE SCHEMA "Sales Dept";
CREATE SCHEMA inv;
CREATE TYPE inv.mood AS ENUM ('sad', 'ok', 'happy');
CREATE DOMAIN inv.posint AS integer CHECK (VALUE > 0);
CREATE FUNCTION inv.touch() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.changed := now();
  RETURN NEW;
END
$$;
CREATE TABLE inv.note (id serial PRIMARY KEY, body text COLLATE "C", m inv.mood,
  changed timestamptz) WITH (fillfactor = 70);
CREATE TRIGGER note_touch BEFORE UPDATE ON inv.note FOR EACH ROW EXECUTE FUNCTION inv.touch();
COMMENT ON TABLE inv.note IS 'notes
with a line break';
CREATE TABLE inv.ident (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, qty inv.posint,
  twice int GENERATED ALWAYS AS (qty * 2) STORED);
CREATE TABLE inv.parent (id int, label text);
CREATE TABLE inv.child (extra text) INHERITS (inv.parent);
CREATE TABLE inv.parted (id int, at date, v text) PARTITION BY RANGE (at);
CREATE TABLE inv.parted_2020 PARTITION OF inv.parted FOR VALUES FROM ('2020-01-01') TO ('2021-01-01');
CREATE TABLE inv.parted_2021 PARTITION OF inv.parted FOR VALUES FROM ('2021-01-01') TO ('2022-01-01');
CREATE TABLE "Sales Dept"."Order.Lines" ("Id" int PRIMARY KEY, "Note" text,
  note_id int REFERENCES inv.note(id));
CREATE SEQUENCE "Sales Dept"."Free ""Counter""" START 100;
CREATE MATERIALIZED VIEW inv.note_count AS SELECT count(*) AS n FROM inv.note;
CREATE INDEX note_body ON inv.note (body);
CREATE VIEW "Sales Dept".lines AS SELECT "Id", "Note" FROM "Sales Dept"."Order.Lines";
INSERT INTO inv.note (body, m) SELECT 'note ' || g || E'\nsecond line', 'ok' FROM generate_series(1, 50) g;
DELETE FROM inv.note WHERE id > 45;
INSERT INTO inv.ident (qty) VALUES (1), (2), (3);
INSERT INTO inv.parent VALUES (1, 'p');
INSERT INTO inv.child VALUES (2, 'c', 'x');
INSERT INTO inv.parted VALUES (1, '2020-05-01', 'a'), (2, '2021-05-01', 'b');
INSERT INTO "Sales Dept"."Order.Lines" VALUES (1, 'one', 1), (2, E'two\r\nlines', 2);
SELECT nextval('"Sales Dept"."Free ""Counter"""'), nextval('"Sales Dept"."Free ""Counter"""');
REFRESH MATERIALIZED VIEW inv.note_count;
)SQL";

// Values of every kind that COPY's text escapes, the plain form quotes or a
// BLOB block carries, in columns of types whose text the dump adjusts or
// keeps: the rows' lines are the ones this script shows, and every value
// comes back the same (values too long for a line too).
const char kAwkwardTables[] = R"SQL(
CREATE TABLE tricky (id int PRIMARY KEY, t text, v varchar(20), n numeric, r real, d double precision,
  ts timestamp, j json, a text[], b bool, last text);
CREATE TABLE long_values (id int PRIMARY KEY, t text, ts timestamptz);
)SQL";
const char kAwkwardRows[] = R"SQL(
INSERT INTO tricky VALUES
 (1, E'tab\there', 'back\slash', 1.50, 1, 2, '2020-01-02 03:04:05.678', '{"k": "v, w"}', '{1,2,3}', true, 'x'),
 (2, E'line\nbreak', E'cr\r', -0.000, -3.5, 1e300, 'infinity', '[1, "a\"b"]', '{}', false, E'ends in cr\r'),
 (3, 'say "hi", ok', 'a,b', 'NaN', 'Infinity', '-Infinity', '-infinity', 'null', '{NULL,"a b",","}', NULL, ''),
 (4, '', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (5, '<NULL>', '<NULL', 12345678901234567890.123, 'NaN', -0.0, '1999-12-31 23:59:59', '""', '{"\\"}', true, '<NULL>'),
 (6, 'é ü 日本 😀', '\N', 0, 3.4028235e38, 5e-324, '2000-01-01', '{}', '{"\""}', false, E'\r\n'),
 (7, '"', ',', 3, 3, 3, NULL, NULL, NULL, NULL, E'\t'),
 (8, E'\\ and \b\f', E'\t\\t', 4, 4, 4, NULL, NULL, NULL, NULL, E'a\rb');
INSERT INTO long_values VALUES (1, repeat('long ', 5000), '1999-12-31 23:59:59+05'),
 (2, repeat('x"', 20000), NULL), (3, repeat('日本', 12000) || E'\n', 'infinity'), (4, repeat('\', 9000), now());
)SQL";
const char kAwkwardScript[] =
    "Section,tricky\r\n"
    "Property,part,data\r\n"
    "InsertTable,tricky\r\n"
    "ColumnName,id,t,v,n,r,d,ts,j,a,b,last\r\n"
    "ColumnData,1,tab\there,back\\slash,1.50,1.0,2.0,2020-01-02 03:04:05.678,\"{\"\"k\"\": \"\"v, w\"\"}\",\"{1,2,3}\",t,x\r\n"
    "ColumnDataBlock,2,\"\",cr\r,0.000,-3.5,1e+300,infinity,\"[1, \"\"a\\\"\"b\"\"]\",{},f,\"\"\r\n"
    "BLOB,t\r\n"
    "BLOBData,bGluZQpicmVhaw==\r\n"
    "/BLOB\r\n"
    "BLOB,last\r\n"
    "BLOBData,ZW5kcyBpbiBjcg0=\r\n"
    "/BLOB\r\n"
    "/ColumnDataBlock\r\n"
    "ColumnData,3,\"say \"\"hi\"\", ok\",\"a,b\",NaN,Infinity,-Infinity,-infinity,null,\"{NULL,\"\"a b\"\",\"\",\"\"}\",<NULL>,\"\"\r\n"
    "ColumnData,4,\"\",<NULL>,<NULL>,<NULL>,<NULL>,<NULL>,<NULL>,<NULL>,<NULL>,<NULL>\r\n"
    "ColumnData,5,\"<NULL>\",\"<NULL\",12345678901234567890.123,NaN,0.0,1999-12-31 23:59:59,\"\"\"\"\"\",\"{\"\"\\\\\"\"}\",t,\"<NULL>\"\r\n"
    "ColumnDataBlock,6,é ü 日本 😀,\\N,0,3.4028235e+38,5e-324,2000-01-01 00:00:00,{},\"{\"\"\\\"\"\"\"}\",f,\"\"\r\n"
    "BLOB,last\r\n"
    "BLOBData,DQo=\r\n"
    "/BLOB\r\n"
    "/ColumnDataBlock\r\n"
    "ColumnData,7,\"\"\"\",\",\",3,3.0,3.0,<NULL>,<NULL>,<NULL>,<NULL>,\t\r\n"
    "ColumnData,8,\\ and \b\f,\t\\t,4,4.0,4.0,<NULL>,<NULL>,<NULL>,<NULL>,a\rb\r\n"
    "/InsertTable\r\n"
    "/Section\r\n";

// What a shell command prints on its standard output; status := its exit status.
std::string Output(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    status = ::pclose(pipe);
    return out;
}

std::string Quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// pg_dump's output without the lines that differ from run to run (its
// \restrict key), its lines sorted when sorted is true (rows come in the
// order a table holds them, which a reload may change).
std::string PgDumpOf(const std::string& url, const std::string& options, bool sorted) {
    int status = 0;
    const std::string out = Output("pg_dump " + options + " " + Quoted(url), status);
    EXPECT_EQ(status, 0) << "pg_dump " << options;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("\\restrict", 0) == 0 || line.rfind("\\unrestrict", 0) == 0) continue;
        lines.push_back(line);
    }
    if (sorted) std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    return joined;
}

class PgDumpTest : public CToolTest {
protected:
    void SetUp() override {
        const char* server = std::getenv("TAVRIN_TEST_POSTGRESQL");
        if (!server || !*server)
            GTEST_SKIP() << "no PostgreSQL test server: TAVRIN_TEST_POSTGRESQL is not set";
        m_server = server;
        CToolTest::SetUp();
    }
    void TearDown() override {
        for (const std::string& name : m_created) Exec(m_server, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        CToolTest::TearDown();
    }

    // The URL of a new, empty database.
    std::string Create(const std::string& name) {
        const std::string database = UniquePgName("pgdump") + "_" + name;
        Exec(m_server, "CREATE DATABASE " + database);
        m_created.push_back(database);
        const size_t query = std::min(m_server.find('?'), m_server.size());
        const size_t slash = m_server.rfind('/', query);
        return m_server.substr(0, slash + 1) + database + m_server.substr(query);
    }
    static void Exec(const std::string& url, const std::string& sql) {
        PGconn* connection = PQconnectdb(url.c_str());
        ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
        PGresult* result = PQexec(connection, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQresultErrorMessage(result);
        PQclear(result);
        PQfinish(connection);
    }
    // The database's schema as pg_dump describes it, its rows and its
    // sequences' positions.
    static std::string Schema(const std::string& url) {
        return PgDumpOf(url, "--schema-only --no-owner --no-privileges", false);
    }
    static std::string Rows(const std::string& url) { return PgDumpOf(url, "--data-only", true); }

    std::string m_server;
    std::vector<std::string> m_created;
};

}  // namespace

TEST_F(PgDumpTest, ACompleteDumpGivesTheSameDatabase) {
    const std::string source = Create("source");
    Exec(source, kObjects);
    int status = 0;
    Output("pgbench -q -i -s 1 " + Quoted(source) + " 2>&1", status);
    ASSERT_EQ(status, 0) << "pgbench -i";
    Output("pgbench -n -t 100 -c 2 " + Quoted(source) + " 2>&1", status);
    ASSERT_EQ(status, 0) << "pgbench";

    const CToolResult dumped = Tavrin({"dump", "--db", source, "-o", "full.tvr"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // The function's body and the comment hold line breaks in quotes.
    EXPECT_NE(dumped.err.find("(codec form)"), std::string::npos) << dumped.err;
    const std::string copy = Create("copy");
    const CToolResult ran = Tavrin({"run", "full.tvr", "--db", copy});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(Schema(copy), Schema(source));
    const std::string rows = Rows(source);
    EXPECT_EQ(Rows(copy), rows);
    // The rows a parent's children hold are theirs alone, and the
    // partitions hold the partitioned table's.
    EXPECT_NE(rows.find("COPY inv.parent (id, label) FROM stdin;"), std::string::npos);
    EXPECT_NE(rows.find("SELECT pg_catalog.setval('inv.note_id_seq', 50, true);"), std::string::npos);
    EXPECT_NE(rows.find("SELECT pg_catalog.setval('\"Sales Dept\".\"Free \"\"Counter\"\"\"', 101, true);"),
              std::string::npos)
        << rows;

    // A materialized view holds its rows again.
    Exec(copy, "SELECT n FROM inv.note_count");

    // The next insert after the restore takes the next key, as it would
    // have in the source.
    Exec(copy, "INSERT INTO inv.note (body) VALUES ('after'); INSERT INTO inv.ident (qty) VALUES (9)");
    Exec(source, "INSERT INTO inv.note (body) VALUES ('after'); INSERT INTO inv.ident (qty) VALUES (9)");
    EXPECT_EQ(Rows(copy), Rows(source));

    // The parts of the dump, one after another, give the same again.
    const std::string parts = Create("parts");
    for (const char* part : {"pre-data", "data", "post-data"}) {
        const CToolResult one = Tavrin({"run", "full.tvr", "--db", parts, "--section", part});
        ASSERT_EQ(one.status, 0) << part << ": " << one.err;
    }
    EXPECT_EQ(Schema(parts), Schema(source));
    EXPECT_EQ(Rows(parts), rows);
}

TEST_F(PgDumpTest, PartsOfACompleteDumpRestoreIntoADatabaseThatHasTheRest) {
    const std::string source = Create("source");
    Exec(source, kObjects);
    ASSERT_EQ(Tavrin({"dump", "--db", source, "-o", "full.tvr", "-q"}).status, 0);
    const std::string copy = Create("copy");
    ASSERT_EQ(Tavrin({"run", "full.tvr", "--db", copy, "--schema-only"}).status, 0);
    EXPECT_EQ(Schema(copy).find("COPY"), std::string::npos);
    // Into the tables that exist: the rows alone, then one table again.
    ASSERT_EQ(Tavrin({"run", "full.tvr", "--db", copy, "--data-only"}).status, 0);
    EXPECT_EQ(Rows(copy), Rows(source));
    Exec(copy, "TRUNCATE inv.note CASCADE");
    const CToolResult one = Tavrin({"run", "full.tvr", "--db", copy, "--table", "inv.note",
                                    "--table", "\"Order.Lines\""});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("section \"inv.ident\": 1 table, 0 rows, 0 B BLOB data"), std::string::npos)
        << one.out;
    EXPECT_EQ(Rows(copy), Rows(source));

    // list shows each part's statements.
    const CToolResult listed = Tavrin({"list", "full.tvr", "--statements"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("  property part: pre-data\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  CREATE TYPE inv.mood AS ENUM ( 'sad', 'ok', 'happy' )"), std::string::npos)
        << listed.out;

    // What a run cannot choose is refused before the database is touched.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--table", "nosuch"}, "no section holds the rows of nosuch"},
        {{"--data-only", "--schema-only"}, "use one of them"},
        {{"--table", "inv.note", "--section", "pre-data"}, "use one of them"},
    };
    for (const auto& [options, message] : refused) {
        std::vector<std::string> args = {"run", "full.tvr", "--db", copy};
        args.insert(args.end(), options.begin(), options.end());
        const CToolResult result = Tavrin(args);
        EXPECT_EQ(result.status, 2) << options[0];
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
    // A script that does not mark its parts cannot be taken apart by them.
    WriteFile("old.csv", "Command,CREATE TABLE t (id int)\r\nSection,t\r\nInsertTable,t\r\n"
                         "ColumnName,id\r\nColumnData,1\r\n/InsertTable\r\n/Section\r\n");
    const CToolResult old = Tavrin({"run", "old.csv", "--db", copy, "--data-only"});
    EXPECT_EQ(old.status, 2);
    EXPECT_NE(old.err.find("does not mark the parts of a dump"), std::string::npos) << old.err;
}

TEST_F(PgDumpTest, WithoutAUsablePgDumpOnlyTheRowsAreDumped) {
    const std::string source = Create("source");
    Exec(source, "CREATE TABLE t (id serial PRIMARY KEY, v text); INSERT INTO t (v) VALUES ('a'), ('b')");
    const CToolResult missing =
        Tavrin({"dump", "--db", source, "-o", "x.tvr", "--pg-dump", Path("no-such-pg_dump")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("The definitions come from pg_dump, which cannot be run: "), std::string::npos)
        << missing.err;
    EXPECT_FALSE(std::filesystem::exists(Path("x.tvr")));

    // One older than the server is refused, whatever it would write.
    WriteFile("old_pg_dump", "#!/bin/sh\necho 'pg_dump (PostgreSQL) 9.6.24'\n", 0755);
    const CToolResult old = Tavrin({"dump", "--db", source, "-o", "x.tvr", "--pg-dump", Path("old_pg_dump")});
    EXPECT_EQ(old.status, 1);
    EXPECT_NE(old.err.find("older than the server"), std::string::npos) << old.err;
    EXPECT_NE(old.err.find("9.6.24"), std::string::npos) << old.err;

    // The rows alone need no pg_dump; the sequence's position comes with them.
    const CToolResult rows =
        Tavrin({"dump", "--db", source, "-o", "-", "--data-only", "--pg-dump", Path("no-such-pg_dump")});
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_NE(rows.out.find("Command,\"SELECT pg_catalog.setval('public.t_id_seq', 2, true)\"\r\n"),
              std::string::npos)
        << rows.out;
}

// The server ends a table's read half-way (its statement runs out of
// time) while the rows are read ahead of the script: the dump fails in the
// server's words and leaves no file.
TEST_F(PgDumpTest, AReadThatTheServerEndsHalfWayFailsTheDumpAndLeavesNoFile) {
    const std::string source = Create("source");
    Exec(source, "CREATE TABLE t (id integer PRIMARY KEY, v text); "
                 "INSERT INTO t SELECT i, 'value ' || i FROM generate_series(1, 500000) i");
    const std::string hurried =
        source + (source.find('?') == std::string::npos ? "?" : "&") + "options=-c%20statement_timeout%3D30";
    const CToolResult dump = Tavrin({"dump", "--db", hurried, "--data-only", "--table", "t", "-o", "x.tvr", "-q"});
    EXPECT_EQ(dump.status, 1);
    EXPECT_NE(dump.err.find("statement timeout"), std::string::npos) << dump.err;
    EXPECT_FALSE(std::filesystem::exists(Path("x.tvr")));
}

TEST_F(PgDumpTest, ATableNamedRestoresWithWhatBelongsToIt) {
    const std::string source = Create("source");
    Exec(source, "CREATE TABLE t (id serial PRIMARY KEY, v text); INSERT INTO t (v) VALUES ('a'), ('b');"
                 "CREATE TABLE other (id int)");
    const CToolResult dumped = Tavrin({"dump", "--db", source, "--table", "t", "-o", "t.tvr"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // pg_dump's definitions leave the search path empty: the rows go to the
    // table by its schema-qualified name.
    EXPECT_NE(ReadFile(Path("t.tvr")).find("InsertTable,public.t\r\n"), std::string::npos);
    const std::string copy = Create("copy");
    const CToolResult ran = Tavrin({"run", "t.tvr", "--db", copy});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Its rows, and its sequence where it stood: the next row takes the next key.
    Exec(copy, "INSERT INTO t (v) VALUES ('c')");
    const CToolResult rows = Tavrin({"dump", "--db", copy, "--table", "t", "--data-only", "-o", "-"});
    EXPECT_NE(rows.out.find("ColumnData,3,c\r\n"), std::string::npos) << rows.out;
    EXPECT_EQ(rows.out.find("other"), std::string::npos) << rows.out;
}

TEST_F(PgDumpTest, TextTooLargeToHoldIsReadInPiecesAndComesBackTheSame) {
    // Values over the size a cursor holds whole go in pieces (their column
    // with them): multi-byte characters across the pieces' ends, a line
    // break, and the column's small, empty and NULL values beside them.
    const std::string source = Create("source");
    Exec(source, "CREATE TABLE t (id int PRIMARY KEY, v text, w varchar, n int);"
                 "INSERT INTO t VALUES (1, repeat('é', 3000000) || E'\\n' || repeat('x', 7), 'w', 1),"
                 " (2, 'small', repeat('ab', 2500000), 2), (3, NULL, NULL, 3), (4, '', '', 4)");
    const CToolResult dumped = Tavrin({"dump", "--db", source, "-o", "t.tvr"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // Every value of both columns but the NULLs has a BLOB block.
    const CToolResult listed = Tavrin({"list", "t.tvr"});
    EXPECT_NE(listed.out.find("insert public.t (line 17): 4 rows, 6 BLOB values"), std::string::npos) << listed.out;
    const std::string copy = Create("copy");
    const CToolResult ran = Tavrin({"run", "t.tvr", "--db", copy});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(Rows(copy), Rows(source));
}

TEST_F(PgDumpTest, OwnersAndPrivilegesOnlyWhenAskedFor) {
    const std::string source = Create("source");
    Exec(source, "CREATE TABLE t (id int); GRANT SELECT ON t TO PUBLIC");
    const auto statements = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"dump", "--db", source, "-o", "t.tvr"};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(Tavrin(args).status, 0);
        return Tavrin({"list", "t.tvr", "--statements"}).out;
    };
    const std::string neither = statements({});
    EXPECT_EQ(neither.find("OWNER TO"), std::string::npos) << neither;
    EXPECT_EQ(neither.find("GRANT"), std::string::npos) << neither;
    const std::string both = statements({"--owners", "--privileges"});
    EXPECT_NE(both.find("ALTER TABLE public.t OWNER TO"), std::string::npos) << both;
    EXPECT_NE(both.find("GRANT SELECT ON TABLE public.t TO PUBLIC"), std::string::npos) << both;
}

TEST_F(PgDumpTest, LargeObjectsAreNeverLeftOutWithoutAWord) {
    const std::string source = Create("source");
    Exec(source, "CREATE TABLE t (id int); SELECT lo_from_bytea(0, 'x')");
    const CToolResult dumped = Tavrin({"dump", "--db", source, "-o", "x.tvr"});
    EXPECT_EQ(dumped.status, 1);
    EXPECT_NE(dumped.err.find("large objects, which a dump does not carry (pg_dump does): 1"), std::string::npos)
        << dumped.err;
    EXPECT_FALSE(std::filesystem::exists(Path("x.tvr")));
}

TEST_F(PgDumpTest, TheDumpIsOnePictureOfTheDatabase) {
    // A transaction holds the child table locked while the dump starts, so
    // that the dump waits for it after reading the parent; the transaction
    // then adds a parent and its child and commits. A dump that read each
    // table on its own would hold the child without its parent.
    const std::string source = Create("source");
    Exec(source, "CREATE TABLE parent (id int PRIMARY KEY, v text);"
                 "CREATE TABLE child (id int PRIMARY KEY, parent int REFERENCES parent(id));"
                 "INSERT INTO parent VALUES (1, 'a'), (2, 'b'), (3, 'c'); INSERT INTO child VALUES (1, 1), (2, 2)");
    PGconn* holder = PQconnectdb(source.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    const auto run = [&](const char* sql) {
        PGresult* result = PQexec(holder, sql);
        EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(result);
        PQclear(result);
    };
    run("BEGIN");
    run("LOCK TABLE child IN ACCESS EXCLUSIVE MODE");
    const pid_t child = Start({"dump", "--db", source, "-o", "dump.csv"});
    // Until the dump (or its pg_dump) waits for the lock.
    bool waiting = false;
    for (int i = 0; i < 200 && !waiting; ++i) {
        // A transaction sees the activity as it was when it first looked.
        PQclear(PQexec(holder, "SELECT pg_stat_clear_snapshot()"));
        PGresult* result = PQexec(holder, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                          "AND datname = current_database()");
        waiting = PQresultStatus(result) == PGRES_TUPLES_OK && std::string(PQgetvalue(result, 0, 0)) != "0";
        PQclear(result);
        if (!waiting) ::usleep(50000);
    }
    EXPECT_TRUE(waiting);
    run("INSERT INTO parent VALUES (4, 'new')");
    run("INSERT INTO child VALUES (4, 4)");
    run("COMMIT");
    PQfinish(holder);
    const CToolResult dump = Finish(child);
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.err.find("dumped 2 tables, 5 rows"), std::string::npos) << dump.err;
    const std::string copy = Create("copy");
    const CToolResult ran = Tavrin({"run", "dump.csv", "--db", copy});
    ASSERT_EQ(ran.status, 0) << ran.err;
}

TEST_F(PgDumpTest, AwkwardValuesAreWrittenAsTheyAlwaysWereAndComeBackTheSame) {
    const std::string source = Create("source");
    Exec(source, std::string(kAwkwardTables) + kAwkwardRows);
    const CToolResult dumped = Tavrin({"dump", "--db", source, "--data-only", "--table", "tricky",
                                       "--table", "long_values", "-o", "rows.tvr", "-q"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    const std::string script = ReadFile(Path("rows.tvr"));
    const size_t start = script.find("Section,tricky\r\n");
    ASSERT_NE(start, std::string::npos) << script.substr(0, 2000);
    const std::string end = "/Section\r\n";
    EXPECT_EQ(script.substr(start, script.find(end, start) + end.size() - start), kAwkwardScript);
    // The long values: one on its line, the others in BLOB blocks.
    EXPECT_NE(script.find("ColumnData,1,long long "), std::string::npos);
    EXPECT_NE(script.find("ColumnDataBlock,2,\"\","), std::string::npos);

    const std::string copy = Create("copy");
    Exec(copy, kAwkwardTables);
    const CToolResult ran = Tavrin({"run", "rows.tvr", "--db", copy});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(Rows(copy), Rows(source));
}
