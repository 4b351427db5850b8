// tavrin dump: a dump run into an empty database gives back the same schema
// and rows; with --data-only, run into an empty database of the same schema,
// the same rows, long values included, in every record form.
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "ToolHarness.h"

namespace {

// part refers to kind, so the order in which a dump fills the tables matters where foreign keys
// are enforced. The two BLOB columns let one row hold an empty value next to a short one, and
// another two long values side by side.
const char kSchema[] =
    "CREATE TABLE kind (id INTEGER PRIMARY KEY, label TEXT);"
    "CREATE TABLE part (id INTEGER PRIMARY KEY, name TEXT, weight REAL, count INTEGER,"
    " kind INTEGER REFERENCES kind(id), photo BLOB, sheet BLOB);";

// Rows that probe the value rules: NULL, the text "<NULL>" and its start,
// quotes and commas, a trailing CR, an empty long value and a large one.
const char kRows[] =
    "INSERT INTO kind VALUES (1, 'bolt'), (2, NULL), (3, '<NULL>'), (4, '<NU'), (5, ' spaced ');"
    "INSERT INTO part VALUES (1, 'a,\"b\"', 1.5, 10, 1, NULL, NULL);"
    "INSERT INTO part VALUES (2, 'cr' || char(13), 0.25, NULL, 2, X'', X'00FF00');"
    "INSERT INTO part VALUES (3, 'big', -3, 7, 3, randomblob(150000), zeroblob(70000));";

}  // namespace

// The tests of this fixture use SQLite files alone and need no server; those that must hold for
// both databases are in DumpRoundTripTest.
class DumpTest : public CToolTest {};

TEST_F(DumpTest, DumpRunIntoAnEmptyDatabaseGivesTheSameRows) {
    Execute(Path("source.db"), std::string(kSchema) + kRows);
    // The source is filled once and its digest taken once, because randomblob gives other bytes
    // each time the statements run. Filling it anew for each form would make the digests differ.
    const std::string expected = DatabaseDigest(Path("source.db"));
    const std::string key = MakeKeyFile("key");
    const std::vector<std::vector<std::string>> forms = {
        {"--to", "plain"}, {"--to", "codec"}, {"--to", "aes3", "--key-file", key}};
    for (const auto& form : forms) {
        // The "sqlite:" prefix and the bare path used elsewhere name the same file.
        std::vector<std::string> dump = {"dump", "--db",     "sqlite:source.db",
                                         "-o",   "dump.out", "--data-only"};
        dump.insert(dump.end(), form.begin(), form.end());
        const CToolResult dumped = Tavrin(dump);
        ASSERT_EQ(dumped.status, 0) << form[1] << ": " << dumped.err;
        // Five rows of kind and three of part.
        EXPECT_NE(dumped.err.find("dumped 2 tables, 8 rows"), std::string::npos) << dumped.err;

        std::remove(Path("target.db").c_str());
        // A dump made with --data-only creates no tables, so the target gets the schema first. The
        // file is removed before that because CREATE TABLE fails on a table left by the previous
        // form.
        Execute(Path("target.db"), kSchema);
        std::vector<std::string> run = {"run", "dump.out", "--db", "target.db"};
        if (form[1] == "aes3") run.insert(run.end(), {"--key-file", key, "--type", "aes3"});
        const CToolResult ran = Tavrin(run);
        ASSERT_EQ(ran.status, 0) << form[1] << ": " << ran.err;
        EXPECT_EQ(DatabaseDigest(Path("target.db")), expected) << form[1];
    }
}

TEST_F(DumpTest, EmptyTextStaysEmptyUnlessAskedToStoreNull) {
    Execute(Path("source.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT);"
                               "INSERT INTO t VALUES (1, 'x'), (2, ''), (3, NULL);");
    const CToolResult kept = Tavrin({"dump", "--db", "source.db", "-o", "out.csv", "--data-only"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(ReadFile(Path("out.csv")),
              "Section,t\r\nProperty,part,data\r\nInsertTable,t\r\nColumnName,id,note\r\nColumnData,1,x\r\n"
              "ColumnData,2,\"\"\r\nColumnData,3,<NULL>\r\n/InsertTable\r\n/Section\r\n");
    Execute(Path("target.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT);");
    ASSERT_EQ(Tavrin({"run", "out.csv", "--db", "target.db"}).status, 0);
    EXPECT_EQ(Query(Path("target.db"), "SELECT id, quote(note) FROM t ORDER BY id"),
              (std::vector<std::string>{"1|'x'", "2|''", "3|NULL"}));

    const CToolResult asNull =
        Tavrin({"dump", "--db", "source.db", "-o", "out.csv", "--empty-as-null", "--data-only"});
    ASSERT_EQ(asNull.status, 0) << asNull.err;
    EXPECT_NE(asNull.err.find("1 empty text value(s) written as NULL"), std::string::npos);
    EXPECT_EQ(ReadFile(Path("out.csv")),
              "Section,t\r\nProperty,part,data\r\nInsertTable,t\r\nColumnName,id,note\r\nColumnData,1,x\r\n"
              "ColumnData,2,<NULL>\r\nColumnData,3,<NULL>\r\n/InsertTable\r\n/Section\r\n");
}

TEST_F(DumpTest, NamedTablesOnlyAndFailures) {
    Execute(Path("source.db"), std::string(kSchema) + kRows);
    const CToolResult one =
        Tavrin({"dump", "--db", "source.db", "--table", "kind", "-o", "-", "--data-only"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out,
              "Section,kind\r\nProperty,part,data\r\nInsertTable,kind\r\nColumnName,id,label\r\nColumnData,1,bolt\r\n"
              "ColumnData,2,<NULL>\r\nColumnData,3,\"<NULL>\"\r\nColumnData,4,\"<NU\"\r\n"
              "ColumnData,5, spaced \r\n/InsertTable\r\n/Section\r\n");

    const CToolResult missing = Tavrin({"dump", "--db", "source.db", "--table", "nope", "-o", "x"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no table named nope"), std::string::npos) << missing.err;

    const CToolResult itself = Tavrin({"dump", "--db", "sqlite:source.db", "-o", "./source.db"});
    EXPECT_EQ(itself.status, 2);
    EXPECT_NE(itself.err.find("./source.db is the database being dumped"), std::string::npos);
    EXPECT_EQ(Query(Path("source.db"), "SELECT count(*) FROM kind"), std::vector<std::string>{"5"});

    const CToolResult full = Tavrin({"dump", "--db", "source.db", "-o", "/dev/full", "--data-only"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

// A write that fails while the rows are read ahead of it, half-way through
// a table, stops the reading and fails the dump in the writer's words.
TEST_F(DumpTest, AWriteThatFailsHalfWayThroughATableFailsTheDump) {
    Execute(Path("big.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); "
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                            "INSERT INTO t SELECT i, 'value ' || i FROM n");
    const CToolResult full = Tavrin({"dump", "--db", "big.db", "-o", "/dev/full", "--data-only", "-q"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

namespace {

// A schema with everything a dump must recreate: a foreign key (the
// referring table sorts before the referenced one, so the order matters),
// an index, a trigger, a view, a BLOB column, NULLs and empty text; in the
// dialect of each database.
const char kSqliteSchema[] =
    "CREATE TABLE a_line (id INTEGER PRIMARY KEY, head INTEGER NOT NULL REFERENCES z_head(id),"
    " note TEXT DEFAULT 'none', picture BLOB);"
    "CREATE TABLE z_head (id INTEGER PRIMARY KEY, name TEXT UNIQUE, total REAL CHECK (total >= 0));"
    "CREATE INDEX a_line_head ON a_line(head);"
    "CREATE TRIGGER a_line_total AFTER INSERT ON a_line BEGIN"
    " UPDATE z_head SET total = total + 1 WHERE id = NEW.head; END;"
    "CREATE VIEW heads AS SELECT name, total FROM z_head;";
const char kSqliteRows[] =
    "INSERT INTO z_head VALUES (1, 'first', 0), (2, NULL, 0);"
    "INSERT INTO a_line VALUES (1, 1, NULL, X'00FF'), (2, 1, '', NULL), (3, 2, 'y', X'');";
// A trigger calls a function: a SQLite dump has no such thing, a PostgreSQL
// dump holds it (before the trigger).
const char kPgFunction[] =
    "CREATE FUNCTION add_line() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN"
    " UPDATE z_head SET total = total + 1 WHERE id = NEW.head; RETURN NEW; END$$;";
// z_head comes first here because PostgreSQL requires the referenced table to exist, whereas
// SQLite accepts the reference before its table is made.
const char kPgSchema[] =
    "CREATE TABLE z_head (id INTEGER PRIMARY KEY, name TEXT UNIQUE,"
    " total DOUBLE PRECISION CHECK (total >= 0));"
    "CREATE TABLE a_line (id INTEGER PRIMARY KEY, head INTEGER NOT NULL REFERENCES z_head(id),"
    " note TEXT DEFAULT 'none', picture BYTEA);"
    "CREATE INDEX a_line_head ON a_line(head);"
    "CREATE TRIGGER a_line_total AFTER INSERT ON a_line FOR EACH ROW EXECUTE FUNCTION add_line();"
    "CREATE VIEW heads AS SELECT name, total FROM z_head;";
// The doubled backslash leaves \\x00ff in the SQL, the hex spelling of a two-byte BYTEA. The empty
// string gives a BYTEA of no bytes, which is not NULL.
const char kPgRows[] =
    "INSERT INTO z_head VALUES (1, 'first', 0), (2, NULL, 0);"
    "INSERT INTO a_line VALUES (1, 1, NULL, '\\x00ff'), (2, 1, '', NULL), (3, 2, 'y', '');";

// Everything an SQLite database holds that a user can see: its schema, as
// the database keeps it, and every row of every table.
std::string SqliteSchemaAndRows(const std::string& path) {
    std::string digest;
    // sqlite_schema keeps the text of each CREATE statement, so a change of spacing or a lost
    // comment shows up as a difference. Sorting by type and name hides the order of creation,
    // which a dump has to change to put z_head before a_line.
    for (const std::string& entry :
         Query(path, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name")) {
        digest += entry + "\n";
    }
    return digest + DatabaseDigest(path);
}

// Rows of sql on the PostgreSQL database at url, values joined by "|".
std::vector<std::string> PgQuery(const std::string& url, const std::string& sql) {
    // Each call opens and closes its own connection, so nothing carries over from one call to the
    // next and no session is left open on a database that is to be dropped.
    PGconn* connection = PQconnectdb(url.c_str());
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one. After a failed connection or statement the code goes on, and the
    // result has no rows.
    EXPECT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
    // PQexec takes several statements in one string. It runs them as one transaction, unless they
    // contain transaction commands, and returns the result of the last. If one of them fails, the
    // earlier ones are undone too.
    PGresult* result = PQexec(connection, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        << sql << ": " << PQresultErrorMessage(result);
    std::vector<std::string> rows;
    for (int row = 0; row < PQntuples(result); ++row) {
        std::string text;
        for (int column = 0; column < PQnfields(result); ++column) {
            // PQgetvalue gives an empty string for NULL, so PQgetisnull has to be asked first to
            // keep the two apart.
            text += (column ? "|" : "") +
                    std::string(PQgetisnull(result, row, column) ? "NULL"
                                                                  : PQgetvalue(result, row, column));
        }
        rows.push_back(text);
    }
    // The pointers from PQgetvalue belong to the result and end with it; by now their text has
    // been copied into rows.
    PQclear(result);
    PQfinish(connection);
    return rows;
}

// The same for a PostgreSQL database's public schema, from its catalogue.
std::string PgSchemaAndRows(const std::string& url) {
    // Each query sorts by name, because two equal schemas may list their objects in different
    // order after being created differently. The pg_get_ functions write definitions out from the
    // catalogue, and tgisinternal leaves out the triggers that PostgreSQL makes by itself to
    // enforce foreign keys.
    const char* const queries[] = {
        "SELECT table_name, column_name, data_type, column_default, is_nullable"
        " FROM information_schema.columns WHERE table_schema = 'public'"
        " ORDER BY table_name, ordinal_position",
        "SELECT conrelid::regclass::text, conname, pg_get_constraintdef(oid) FROM pg_constraint"
        " WHERE connamespace = 'public'::regnamespace ORDER BY 1, 2",
        "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1",
        "SELECT tgname, pg_get_triggerdef(oid) FROM pg_trigger WHERE NOT tgisinternal ORDER BY 1",
        "SELECT viewname, definition FROM pg_views WHERE schemaname = 'public' ORDER BY 1",
    };
    std::string digest;
    for (const char* sql : queries) {
        for (const std::string& row : PgQuery(url, sql)) digest += row + "\n";
    }
    for (const std::string& table :
         PgQuery(url, "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1")) {
        // The heading keeps tables apart: without it a row that moved to a neighbouring table
        // could give the same digest.
        digest += "table " + table + "\n";
        // Casting the whole row to text makes one query fit tables with any columns. Sorting by
        // that text is needed because PostgreSQL promises no row order without it.
        for (const std::string& row :
             PgQuery(url, "SELECT r::text FROM \"" + table + "\" r ORDER BY 1")) {
            digest += row + "\n";
        }
    }
    return digest;
}

}  // namespace

// The complete dump on each provider, the database given by URL: SQLite
// files, and new databases on the PostgreSQL test server when
// TAVRIN_TEST_POSTGRESQL names one.
class DumpRoundTripTest : public CToolTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        if (IsPostgresql()) {
            const char* server = std::getenv("TAVRIN_TEST_POSTGRESQL");
            // A variable set to nothing counts as not set.
            if (!server || !*server) {
                // GTEST_SKIP returns from SetUp at once, so the base SetUp is not reached and the
                // test body does not run. TearDown is still called, with m_created empty.
                GTEST_SKIP() << "no PostgreSQL test server: TAVRIN_TEST_POSTGRESQL is not set";
            }
            m_server = server;
        }
        CToolTest::SetUp();
    }
    void TearDown() override {
        // The databases are dropped through the server's own URL, since a connection cannot drop
        // the database it is connected to. FORCE ends sessions that are still open there, and IF
        // EXISTS covers a database whose creation failed.
        for (const std::string& name : m_created) {
            PgQuery(m_server, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        }
        CToolTest::TearDown();
    }
    bool IsPostgresql() const { return GetParam() == "postgresql"; }

    // The URL of a new, empty database.
    std::string Create(const std::string& name) {
        if (!IsPostgresql()) {
            std::remove(Path(name + ".db").c_str());
            Execute(Path(name + ".db"), "");
            return Path(name + ".db");
        }
        static int counter = 0;
        const std::string database =
            "dump_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" + name;
        PgQuery(m_server, "CREATE DATABASE " + database);
        m_created.push_back(database);
        // The URL's path names the database; its query, if any, stays.
        const size_t query = std::min(m_server.find('?'), m_server.size());
        const size_t slash = m_server.rfind('/', query);
        return m_server.substr(0, slash + 1) + database + m_server.substr(query);
    }
    void Run(const std::string& url, const std::string& sql) {
        if (IsPostgresql()) {
            PgQuery(url, sql);
        } else {
            Execute(url, sql);
        }
    }
    std::string SchemaAndRows(const std::string& url) {
        return IsPostgresql() ? PgSchemaAndRows(url) : SqliteSchemaAndRows(url);
    }
    // A new database with the schema and its rows.
    std::string CreateSource() {
        const std::string url = Create("source");
        if (IsPostgresql()) {
            Run(url, std::string(kPgFunction) + kPgSchema + kPgRows);
        } else {
            Run(url, std::string(kSqliteSchema) + kSqliteRows);
        }
        return url;
    }
    // A new database for a dump to restore into.
    std::string CreateTarget(const std::string& name) { return Create(name); }

private:
    // Stays empty in the SQLite runs.
    std::string m_server;
    // Filled by Create for PostgreSQL alone; SQLite databases are plain files in the test's
    // directory.
    std::vector<std::string> m_created;
};

TEST_P(DumpRoundTripTest, DumpRunIntoAnEmptyDatabaseGivesTheSameSchemaAndRows) {
    const std::string source = CreateSource();
    const std::string expected = SchemaAndRows(source);
    const std::string key = MakeKeyFile("key");
    const std::vector<std::vector<std::string>> forms = {
        {"--to", "plain"}, {"--to", "codec"}, {"--to", "aes2", "--key-file", key}};
    for (const auto& form : forms) {
        std::vector<std::string> dump = {"dump", "--db", source, "-o", "dump.out"};
        dump.insert(dump.end(), form.begin(), form.end());
        const CToolResult dumped = Tavrin(dump);
        ASSERT_EQ(dumped.status, 0) << form[1] << ": " << dumped.err;
        // Two heads and three lines; the view is not counted as a table.
        EXPECT_NE(dumped.err.find("dumped 2 tables, 5 rows"), std::string::npos) << dumped.err;

        // The dump creates the tables itself, so each form needs a database of its own. The form
        // is part of the name, as in target_plain.
        const std::string target = CreateTarget("target_" + form[1]);
        std::vector<std::string> run = {"run", "dump.out", "--db", target};
        if (form[1] == "aes2") run.insert(run.end(), {"--key-file", key});
        const CToolResult ran = Tavrin(run);
        ASSERT_EQ(ran.status, 0) << form[1] << ": " << ran.err;
        // The totals in z_head must still be 2 and 1. They would come out higher if the dump made
        // the trigger before loading the rows of a_line.
        EXPECT_EQ(SchemaAndRows(target), expected) << form[1];
    }
}

TEST_P(DumpRoundTripTest, CleanDumpReplacesWhatItCreates) {
    const std::string source = CreateSource();
    const CToolResult dumped = Tavrin({"dump", "--db", source, "-o", "dump.csv", "--clean"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // Run twice into the same database: the second run starts by dropping.
    const std::string target = CreateTarget("target");
    // In the first pass there is nothing to drop, so the drops must put up with absent objects. In
    // the second they must remove tables tied together by a foreign key and a view.
    for (int pass = 0; pass < 2; ++pass) {
        const CToolResult ran = Tavrin({"run", "dump.csv", "--db", target});
        ASSERT_EQ(ran.status, 0) << pass << ": " << ran.err;
    }
    // Rows left from the first pass would show here as a difference or would already have failed
    // on their primary keys.
    EXPECT_EQ(SchemaAndRows(target), SchemaAndRows(source));
}

TEST_P(DumpRoundTripTest, DataOnlyDumpsFillTablesInForeignKeyOrder) {
    const std::string source = CreateSource();
    const CToolResult dumped = Tavrin({"dump", "--db", source, "-o", "rows.csv", "--data-only"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    const std::string rows = ReadFile(Path("rows.csv"));
    EXPECT_EQ(rows.find("Command,"), std::string::npos);
    // PostgreSQL's names are schema-qualified.
    const std::string prefix = IsPostgresql() ? "public." : "";
    EXPECT_LT(rows.find("Section," + prefix + "z_head"), rows.find("Section," + prefix + "a_line"));
    // Into a copy of the schema that enforces its foreign keys.
    const std::string target = CreateTarget("target");
    const CToolResult schema =
        Tavrin({"dump", "--db", source, "-o", "schema.codec", "--to", "codec"});
    ASSERT_EQ(schema.status, 0) << schema.err;
    // The schema alone: every table emptied after a full run, and the
    // trigger, which would fire for the rows loaded, dropped.
    ASSERT_EQ(Tavrin({"run", "schema.codec", "--db", target}).status, 0);
    Run(target, IsPostgresql() ? "DROP TRIGGER a_line_total ON a_line; TRUNCATE a_line, z_head"
                               : "DROP TRIGGER a_line_total; DELETE FROM a_line; DELETE FROM z_head");
    const CToolResult ran = Tavrin({"run", "rows.csv", "--db", target});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(Tavrin({"dump", "--db", target, "-o", "-", "--data-only"}).out, rows);
}

TEST_P(DumpRoundTripTest, PlainDumpsCarryStatementsLineBreaksOnlyOutsideQuotes) {
    // Line breaks between words (and a comment that one ends) become
    // spaces; one inside a quoted text is data, which the codec form keeps.
    const std::string source = Create("source");
    Run(source, "CREATE TABLE t (id INTEGER PRIMARY KEY, -- the key\n"
                "  note TEXT /* free\r\n text */ CHECK (note <> 'a\nb'));"
                "CREATE VIEW v AS SELECT id,\n note FROM t;");
    const CToolResult plain = Tavrin({"dump", "--db", source, "-o", "plain.csv", "--to", "plain"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("holds a line break inside quoted text, which a plain script cannot "
                             "carry; use --to codec"),
              std::string::npos)
        << plain.err;
    EXPECT_FALSE(std::filesystem::exists(Path("plain.csv")));

    // Without --to, the dump is written in the form that carries it.
    const CToolResult codec = Tavrin({"dump", "--db", source, "-o", "dump.codec"});
    ASSERT_EQ(codec.status, 0) << codec.err;
    EXPECT_NE(codec.err.find("(codec form)"), std::string::npos) << codec.err;
    const std::string target = CreateTarget("target");
    ASSERT_EQ(Tavrin({"run", "dump.codec", "--db", target}).status, 0);
    EXPECT_EQ(SchemaAndRows(target), SchemaAndRows(source));

    // Without the quoted line break the plain dump works, and means the same.
    const std::string other = Create("other");
    Run(other, "CREATE TABLE t (id INTEGER PRIMARY KEY, -- the key\n note TEXT);"
               "CREATE VIEW v AS SELECT id,\n note FROM t;");
    const CToolResult spaced = Tavrin({"dump", "--db", other, "-o", "plain.csv"});
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_EQ(ReadFile(Path("plain.csv")).find('\n'), ReadFile(Path("plain.csv")).find("\r\n") + 1);
    const std::string copy = CreateTarget("copy");
    const CToolResult ran = Tavrin({"run", "plain.csv", "--db", copy});
    ASSERT_EQ(ran.status, 0) << ran.err;
    Run(copy, "INSERT INTO t VALUES (1, 'x')");
    if (!IsPostgresql()) {
        EXPECT_EQ(Query(copy, "SELECT sql FROM sqlite_schema ORDER BY name"),
                  (std::vector<std::string>{"CREATE TABLE t (id INTEGER PRIMARY KEY,   note TEXT)",
                                            "CREATE VIEW v AS SELECT id,  note FROM t"}));
        EXPECT_EQ(Query(copy, "SELECT * FROM v"), std::vector<std::string>{"1|x"});
    }
}

TEST_P(DumpRoundTripTest, NamedTablesAloneWithWhatBelongsToThem) {
    const std::string source = CreateSource();
    // PostgreSQL names may be schema-qualified.
    const std::string table = IsPostgresql() ? "public.z_head" : "z_head";
    const CToolResult dumped = Tavrin({"dump", "--db", source, "--table", table, "-o", "one.csv"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // The noun follows the count: \"1 table\" here, \"2 tables\" elsewhere.
    EXPECT_NE(dumped.err.find("dumped 1 table, 2 rows"), std::string::npos) << dumped.err;
    const std::string target = CreateTarget("target");
    const CToolResult ran = Tavrin({"run", "one.csv", "--db", target});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Compares through a second dump, so the same lambda serves both databases. The bare name is
    // enough here, though the dump above uses the qualified one for PostgreSQL.
    const auto rows = [this](const std::string& url) {
        return Tavrin({"dump", "--db", url, "--table", "z_head", "--data-only", "-o", "-"}).out;
    };
    EXPECT_EQ(rows(target), rows(source));
    // Two failed dumps would both print nothing and compare equal, so one known row is looked for
    // as well.
    EXPECT_NE(rows(target).find("ColumnData,1,first,"), std::string::npos);
    // The other table and its trigger stayed behind.
    const CToolResult all = Tavrin({"dump", "--db", target, "-o", "-"});
    // Searching for a_line also catches the index a_line_head and the trigger a_line_total, whose
    // names begin with it.
    EXPECT_EQ(all.out.find("a_line"), std::string::npos) << all.out;
}

// The parameter also ends the test's name, so it may hold only characters that are allowed there.
// IsPostgresql compares it with \"postgresql\"; any other value would take the SQLite branches.
INSTANTIATE_TEST_SUITE_P(Providers, DumpRoundTripTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_F(DumpTest, CleanAndDataOnlyExcludeEachOther) {
    // The database exists, so the refusal can only be about the two options and not about a
    // missing file.
    Execute(Path("source.db"), kSqliteSchema);
    const CToolResult both =
        Tavrin({"dump", "--db", "source.db", "-o", "x.csv", "--clean", "--data-only"});
    EXPECT_EQ(both.status, 2) << both.err;
    EXPECT_NE(both.err.find("--clean drops what the dump creates"), std::string::npos);
}

TEST_F(DumpTest, MissingDatabaseIsAnErrorAndNothingIsCreated) {
    // Both spellings must give the same message, with the path and without the prefix.
    for (const std::string url : {"nosuch.db", "sqlite:nosuch.db"}) {
        const CToolResult result = Tavrin({"dump", "--db", url, "-o", "out.csv"});
        EXPECT_EQ(result.status, 1) << url;
        EXPECT_NE(result.err.find("cannot dump nosuch.db: No such file or directory"),
                  std::string::npos)
            << result.err;
        // Opening an SQLite database for writing commonly creates the file, so a mistyped name
        // could otherwise end in a successful dump of nothing.
        EXPECT_FALSE(std::filesystem::exists(Path("nosuch.db"))) << url;
        EXPECT_FALSE(std::filesystem::exists(Path("out.csv"))) << url;
    }
}

// A dump stopped by a signal says so and where: before its first table (here
// waiting for another connection's lock), the file is not written; inside a
// table (here writing to a pipe nobody reads), the pipe holds its start.
TEST_F(DumpTest, AStopSignalSaysWhereTheDumpStopped) {
    const std::string db = Path("source.db");
    Execute(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000)"
                " INSERT INTO t SELECT x, printf('%060d', x) FROM c;");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    pid_t child = Start({"dump", "--db", db, "-o", "out.csv"});
    WaitUntilAsleep(child);
    ::kill(child, SIGINT);
    CToolResult stopped = Finish(child);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(stopped.status, 128 + SIGINT);
    EXPECT_EQ(stopped.err, "tavrin: the dump was interrupted before its first table; out.csv is not written\n");
    EXPECT_FALSE(std::filesystem::exists(Path("out.csv")));

    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDWR);  // open, never read
    ASSERT_GE(reader, 0);
    child = Start({"dump", "--db", db, "-o", "pipe"});
    WaitUntilAsleep(child);
    ::kill(child, SIGTERM);
    stopped = Finish(child);
    ::close(reader);
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    const std::string start = "tavrin: the dump was interrupted in table t (rows written: ";
    const std::string end = "); pipe holds only its start\n";
    ASSERT_EQ(stopped.err.substr(0, start.size()), start) << stopped.err;
    ASSERT_GT(stopped.err.size(), start.size() + end.size()) << stopped.err;
    EXPECT_EQ(stopped.err.substr(stopped.err.size() - end.size()), end) << stopped.err;
    const long rows = std::stol(stopped.err.substr(start.size()));
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 20000);
}

namespace {

// The bytes a process has written so far (0 once it is gone).
uint64_t BytesWritten(pid_t process) {
    std::ifstream io("/proc/" + std::to_string(process) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return 0;
}

}  // namespace

// A dump killed outright in the middle of writing leaves no file behind:
// neither a part of the output nor a file of its own.
TEST_F(DumpTest, ADumpKilledLeavesNoFile) {
    const std::string db = Path("source.db");
    Execute(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 400000)"
                " INSERT INTO t SELECT x, printf('%060d', x) FROM c;");
    const std::string dir = Path("out");
    std::filesystem::create_directory(dir);
    const pid_t child = Start({"dump", "--db", db, "-o", "out/dump.csv"});
    // Some MiB into the file, not yet at its end.
    for (int wait = 0; wait < 10000 && BytesWritten(child) < (4u << 20); ++wait) usleep(1000);
    ::kill(child, SIGKILL);
    const CToolResult killed = Finish(child);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
    // (A dump that ended before the kill left its whole output.)
    if (killed.status == 0) {
        EXPECT_EQ(left, std::vector<std::string>{"dump.csv"});
    } else {
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

TEST_F(DumpTest, ValuesWithLineBreaksAndNulBytesRoundTripInEveryForm) {
    // A plain line cannot carry these values: their BLOB blocks do, as text.
    Execute(Path("v.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, any);"
                          "INSERT INTO t VALUES (1, 'fine', 1), "
                          "(2, 'two' || char(10) || 'lines', 'two' || char(13) || char(10) || 'x'),"
                          "(3, 'ends' || char(13), 'a' || char(0) || 'b'),"
                          "(4, 'x' || char(13) || char(10) || 'y' || char(0) || char(13), NULL);");
    for (const char* form : {"", "plain", "codec"}) {
        std::vector<std::string> arguments = {"dump", "--db", "v.db", "-o", "v.tvr"};
        if (*form) arguments.insert(arguments.end(), {"--to", form});
        const CToolResult dumped = Tavrin(arguments);
        ASSERT_EQ(dumped.status, 0) << form << ": " << dumped.err;
        EXPECT_NE(dumped.err.find(*form == 'c' ? "(codec form)" : "(plain form)"), std::string::npos)
            << dumped.err;
        std::remove(Path("copy.db").c_str());
        const CToolResult ran = Tavrin({"run", "v.tvr", "--db", "copy.db"});
        ASSERT_EQ(ran.status, 0) << form << ": " << ran.err;
        EXPECT_EQ(DatabaseDigest(Path("copy.db")), DatabaseDigest(Path("v.db"))) << form;
        const char* bytes = "SELECT typeof(note) || typeof(any) || hex(note) || '|' || hex(any) "
                            "FROM t ORDER BY id";
        EXPECT_EQ(Query(Path("copy.db"), bytes), Query(Path("v.db"), bytes)) << form;
        // cat shows every form, line breaks quoted as RFC 4180 quotes them.
        const CToolResult shown = Tavrin({"cat", "v.tvr"});
        ASSERT_EQ(shown.status, 0) << form << ": " << shown.err;
        if (*form == 'c') {
            EXPECT_NE(shown.out.find("ColumnData,2,\"two\nlines\",\"two\r\nx\"\r\n"), std::string::npos)
                << shown.out;
        }
        const CToolResult json = Tavrin({"cat", "--json", "v.tvr"});
        ASSERT_EQ(json.status, 0) << form << ": " << json.err;
        EXPECT_NE(json.out.find(*form == 'c' ? "\"a\\u0000b\"" : "[\"BLOB\",\"any\",\"text\"]"),
                  std::string::npos)
            << json.out;
    }
}

// A table without rowid takes its long values bound whole (it has no blob
// handle), so the tool's own dump of one loads back.
TEST_F(DumpTest, ATableWithoutRowidWithLongValuesLoadsBack) {
    Execute(Path("source.db"),
            "CREATE TABLE w (name TEXT PRIMARY KEY, data BLOB, note TEXT) WITHOUT ROWID;"
            "INSERT INTO w VALUES ('big', randomblob(200000), 'x'), ('empty', X'', NULL),"
            " ('long text', NULL, printf('%.*c', 100000, 'a'));");
    const CToolResult dumped = Tavrin({"dump", "--db", "source.db", "-o", "dump.out"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    const CToolResult ran = Tavrin({"run", "dump.out", "--db", "target.db"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(SqliteSchemaAndRows(Path("target.db")), SqliteSchemaAndRows(Path("source.db")));
}

namespace {

// The sqlite3 shell's .dump of the file at path, its lines sorted (a
// reload may store rows in another order).
std::string SortedShellDump(const std::string& path) {
    std::string out;
    FILE* pipe = ::popen(("sqlite3 '" + path + "' .dump").c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return out;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    std::vector<std::string> lines;
    for (size_t start = 0; start < out.size();) {
        const size_t end = std::min(out.find('\n', start), out.size());
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    return joined;
}

}  // namespace

TEST_F(DumpTest, ACompleteSqliteDumpGivesTheSameFile) {
    // Long text, a row wider than a line, line breaks, a column without a
    // declared type holding every type, values whose text another type
    // would take (in columns of each affinity), and an AUTOINCREMENT
    // counter that stands above the largest key.
    Execute(Path("a.db"),
            "CREATE TABLE note (id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL);"
            "CREATE TABLE wide (a TEXT, b TEXT, c TEXT, d BLOB, e);"
            "CREATE TABLE anything (id INTEGER PRIMARY KEY, v, t TEXT, r REAL, n INTEGER);"
            "CREATE INDEX note_body ON note(body); CREATE VIEW v AS SELECT id FROM note;"
            "INSERT INTO note (body) VALUES (printf('%.100000c', 'x')), ('two' || char(10) || 'lines'),"
            " ('crlf' || char(13) || char(10) || 'x'), ('');"
            "INSERT INTO note (body) VALUES ('gone'); DELETE FROM note WHERE body = 'gone';"
            "INSERT INTO wide VALUES (printf('%.20000c', 'a'), printf('%.20000c', 'b'),"
            " printf('%.20000c', 'c'), randomblob(20000), 12);"
            "INSERT INTO anything VALUES (1, 1, '1', 1.0, 1), (2, 2.5, 2.5, '2.5', '3'),"
            " (3, 'text', X'00FF', 'NaN', 'x'), (4, X'0001', NULL, 1e308, 9223372036854775807),"
            " (5, NULL, 'a' || char(0) || 'b', -0.0, -9223372036854775808), (6, '', '', 0.1, 1.5),"
            " (7, '12', '0012', '1e3', '12.0');");
    const CToolResult dumped = Tavrin({"dump", "--db", "a.db", "-o", "a.tvr"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    const CToolResult ran = Tavrin({"run", "a.tvr", "--db", "b.db"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(SortedShellDump(Path("b.db")), SortedShellDump(Path("a.db")));
    for (const char* types : {"SELECT typeof(v), typeof(t), typeof(r), typeof(n) FROM anything ORDER BY id",
                              "SELECT typeof(a), typeof(d), typeof(e) FROM wide",
                              "SELECT typeof(body), length(body) FROM note ORDER BY id"}) {
        EXPECT_EQ(Query(Path("b.db"), types), Query(Path("a.db"), types)) << types;
    }
    // The counter goes on where it stood.
    Execute(Path("a.db"), "INSERT INTO note (body) VALUES ('next')");
    Execute(Path("b.db"), "INSERT INTO note (body) VALUES ('next')");
    EXPECT_EQ(Query(Path("b.db"), "SELECT max(id) FROM note"), std::vector<std::string>{"6"});
}
