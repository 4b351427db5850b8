// dump --target: an SQLite file moved to PostgreSQL and back, and a
// PostgreSQL database moved to SQLite and back, against the real test
// server; each time the values compare equal by the target's own
// comparison, keys and constraints refuse what they should, and the next
// generated id is free. Then what cannot be translated, and the type map
// the help and the README show.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "ToolHarness.h"

namespace {

// The error sqlite3 gives for sql on the file at path, or "" when it runs.
std::string SqliteError(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* message = nullptr;
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string error = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    return error;
}

class TargetPgTest : public CToolTest {
protected:
    void SetUp() override {
        const char* server = std::getenv("TAVRIN_TEST_POSTGRESQL");
        if (!server || !*server)
            GTEST_SKIP() << "no PostgreSQL test server: TAVRIN_TEST_POSTGRESQL is not set";
        CToolTest::SetUp();
        const std::string stem = UniquePgName("target");
        m_server = server;
        for (const char* suffix : {"_a", "_b"}) {
            m_schemas.push_back(stem + suffix);
            PgRun("CREATE SCHEMA " + m_schemas.back());
            m_urls.push_back(WithSearchPath(m_server, m_schemas.back()));
        }
    }
    void TearDown() override {
        for (const std::string& schema : m_schemas) PgRun("DROP SCHEMA " + schema + " CASCADE");
        CToolTest::TearDown();
    }

    // Rows of sql (each as its values joined by "|", NULL as "NULL"), or the
    // server's error as the only row, prefixed "error: ".
    std::vector<std::string> Pg(const std::string& sql, size_t schema = 0) {
        PGconn* connection = PQconnectdb((schema < m_urls.size() ? m_urls[schema] : m_server).c_str());
        std::vector<std::string> rows;
        if (PQstatus(connection) != CONNECTION_OK) {
            rows.push_back(std::string("error: ") + PQerrorMessage(connection));
            PQfinish(connection);
            return rows;
        }
        PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
        PGresult* result = PQexec(connection, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            rows.push_back(std::string("error: ") + PQresultErrorMessage(result));
        } else {
            for (int r = 0; r < PQntuples(result); ++r) {
                std::string row;
                for (int c = 0; c < PQnfields(result); ++c) {
                    if (c) row += "|";
                    row += PQgetisnull(result, r, c) ? "NULL" : PQgetvalue(result, r, c);
                }
                rows.push_back(row);
            }
        }
        PQclear(result);
        PQfinish(connection);
        return rows;
    }
    // Runs sql outside the test's schemas; fails the test on an error.
    void PgRun(const std::string& sql) {
        const std::vector<std::string> rows = Pg(sql, m_urls.size());
        if (!rows.empty()) {
            EXPECT_EQ(rows[0].rfind("error: ", 0), std::string::npos) << rows[0];
        }
    }
    // The server's error for sql in schema, or "" when it runs.
    std::string PgError(const std::string& sql, size_t schema) {
        const std::vector<std::string> rows = Pg(sql, schema);
        return !rows.empty() && rows[0].rfind("error: ", 0) == 0 ? rows[0] : "";
    }
    // Each column of table but id as "name type", in table order.
    std::vector<std::string> PgTypes(const std::string& table, size_t schema) {
        return Pg("SELECT attname || ' ' || format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = '" +
                      m_schemas[schema] + "." + table + "'::regclass AND attnum > 0 AND NOT attisdropped "
                      "AND attname <> 'id' ORDER BY attnum",
                  schema);
    }
    // Dumps source for target into script and runs it into database.
    void Move(const std::string& source, const std::string& target, const std::string& script,
              const std::string& database) {
        const CToolResult dump = Tavrin({"dump", "--db", source, "--target", target, "-o", script, "-q"});
        ASSERT_EQ(dump.status, 0) << dump.err;
        const CToolResult run = Tavrin({"run", script, "--db", database, "-q"});
        ASSERT_EQ(run.status, 0) << run.err;
    }

    std::string m_server;
    std::vector<std::string> m_schemas;
    std::vector<std::string> m_urls;
};

// Columns of every affinity, declared and undeclared, AUTOINCREMENT with a
// deleted last row, UNIQUE, a foreign key with an action, defaults, a
// check, an expression index and a partial one, a view.
const char kSqliteApp[] =
    "CREATE TABLE author (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,"
    " email VARCHAR(40), active BOOLEAN NOT NULL DEFAULT 1, rating REAL CHECK (rating >= 0),"
    " score NUMERIC(8,2), born DATE, seen DATETIME DEFAULT CURRENT_TIMESTAMP, photo BLOB, extra,"
    " nick TEXT DEFAULT 'none');"
    "CREATE TABLE book (id INTEGER PRIMARY KEY, author_id INTEGER NOT NULL REFERENCES author(id)"
    " ON DELETE CASCADE, title TEXT NOT NULL, pages INT, price DECIMAL(10,2), UNIQUE (author_id, title));"
    "CREATE INDEX book_title ON book (lower(title));"
    "CREATE INDEX book_long ON book (pages) WHERE pages > 300;"
    "CREATE VIEW long_book AS SELECT title, pages FROM book WHERE pages > 300;"
    "INSERT INTO author (name, email, active, rating, score, born, seen, photo, extra) VALUES"
    " ('Ann', 'ann@example.org', 1, 4.5, 12.34, '2020-01-02', '2021-03-04 05:06:07', X'00FF0A0D', 42),"
    " ('Bob', NULL, 0, 1.0 / 3, 99.5, NULL, NULL, X'', -7),"
    " ('Gone', NULL, 1, NULL, NULL, NULL, NULL, NULL, NULL);"
    "UPDATE author SET nick = 'line' || char(10) || 'break' WHERE name = 'Bob';"
    "DELETE FROM author WHERE name = 'Gone';"
    "INSERT INTO book VALUES (1, 1, 'One', 120, 9.99), (2, 1, 'Two', 400, 19.5), (5, 2, 'Three', 350, NULL);";

}  // namespace

TEST_F(TargetPgTest, SqliteFileMovesToPostgresqlAndBack) {
    Execute(Path("app.db"), kSqliteApp);
    Move("app.db", "postgresql", "to_pg.csv", m_urls[0]);
    // The way back is dumped before the checks below change the rows.
    const CToolResult back = Tavrin({"dump", "--db", m_urls[0], "--target", "sqlite", "-o", "to_sqlite.csv", "-q"});
    ASSERT_EQ(back.status, 0) << back.err;

    EXPECT_EQ(PgTypes("author", 0),
              (std::vector<std::string>{"name text", "email character varying(40)", "active boolean",
                                        "rating double precision", "score numeric(8,2)", "born date",
                                        "seen timestamp without time zone", "photo bytea", "extra bigint",
                                        "nick text"}));
    EXPECT_EQ(Pg("SELECT id, name, email, active, rating, score, born, seen, encode(photo, 'hex'), extra,"
                 " nick FROM author ORDER BY id"),
              (std::vector<std::string>{"1|Ann|ann@example.org|t|4.5|12.34|2020-01-02|2021-03-04 05:06:07|00ff0a0d|42|none",
                                        "2|Bob|NULL|f|0.3333333333333333|99.50|NULL|NULL||-7|line\nbreak"}));
    EXPECT_EQ(Pg("SELECT * FROM long_book ORDER BY title"), (std::vector<std::string>{"Three|350", "Two|400"}));
    EXPECT_EQ(Pg("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'f' AND connamespace = current_schema()::regnamespace"),
              std::vector<std::string>{"FOREIGN KEY (author_id) REFERENCES author(id) ON DELETE CASCADE"});
    const std::vector<std::string> indexes =
        Pg("SELECT indexdef FROM pg_indexes WHERE schemaname = current_schema() AND indexname IN ('book_title', 'book_long') ORDER BY indexname");
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_NE(indexes[0].find("(pages) WHERE (pages > 300)"), std::string::npos) << indexes[0];
    EXPECT_NE(indexes[1].find("(lower(title))"), std::string::npos) << indexes[1];
    // The next ids come after the largest key ever handed out
    // (AUTOINCREMENT's 3) and after the largest one (a refused insert below
    // takes a value of the sequence, so they come first).
    EXPECT_EQ(Pg("INSERT INTO author (name) VALUES ('Cy') RETURNING id, active, nick"),
              std::vector<std::string>{"4|t|none"});
    EXPECT_EQ(Pg("INSERT INTO book (author_id, title) VALUES (4, 'New') RETURNING id"), std::vector<std::string>{"6"});

    // Keys and constraints in force.
    EXPECT_NE(PgError("INSERT INTO author (name) VALUES ('Ann')", 0).find("author_name_key"), std::string::npos);
    EXPECT_NE(PgError("INSERT INTO book (author_id, title) VALUES (99, 'x')", 0).find("foreign key"), std::string::npos);
    EXPECT_NE(PgError("INSERT INTO author (name, rating) VALUES ('Neg', -1)", 0).find("check constraint"),
              std::string::npos);
    // And back: every value equal by SQLite's comparison, the same keys.
    const CToolResult run = Tavrin({"run", "to_sqlite.csv", "--db", "back.db", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string differ =
        "SELECT count(*) FROM source.author a FULL JOIN main.author b ON a.id = b.id WHERE a.id IS NULL OR"
        " b.id IS NULL OR a.name IS NOT b.name OR a.email IS NOT b.email OR a.active IS NOT b.active OR"
        " a.rating IS NOT b.rating OR a.score IS NOT b.score OR a.born IS NOT b.born OR a.seen IS NOT b.seen OR"
        " a.photo IS NOT b.photo OR a.extra IS NOT b.extra OR a.nick IS NOT b.nick";
    EXPECT_EQ(Query(Path("back.db"), "SELECT count(*) FROM author"), std::vector<std::string>{"2"});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path("back.db").c_str(), &db), SQLITE_OK);
    const auto count = [&](const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        const int64_t n = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return n;
    };
    ASSERT_EQ(sqlite3_exec(db, ("ATTACH '" + Path("app.db") + "' AS source").c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(count(differ), 0);
    EXPECT_EQ(count("SELECT count(*) FROM source.book a FULL JOIN main.book b ON a.id = b.id WHERE a.id IS NULL OR"
                    " b.id IS NULL OR a.author_id IS NOT b.author_id OR a.title IS NOT b.title OR"
                    " a.pages IS NOT b.pages OR a.price IS NOT b.price"),
              0);
    sqlite3_close(db);
    EXPECT_EQ(Query(Path("back.db"), "SELECT title FROM long_book ORDER BY title"),
              (std::vector<std::string>{"Three", "Two"}));
    EXPECT_NE(SqliteError(Path("back.db"), "INSERT INTO author (name) VALUES ('Ann')").find("UNIQUE"), std::string::npos);
    EXPECT_NE(SqliteError(Path("back.db"), "PRAGMA foreign_keys = ON; INSERT INTO book (author_id, title) VALUES (99, 'x')")
                  .find("FOREIGN KEY"),
              std::string::npos);
    EXPECT_NE(SqliteError(Path("back.db"), "INSERT INTO author (name, rating) VALUES ('Neg', -1)").find("CHECK"),
              std::string::npos);
    EXPECT_EQ(Query(Path("back.db"), "INSERT INTO author (name) VALUES ('Cy') RETURNING id, active, nick"),
              std::vector<std::string>{"4|1|none"});
}

TEST_F(TargetPgTest, PostgresqlDatabaseMovesToSqliteAndBack) {
    ASSERT_EQ(PgError("CREATE TABLE customer (id serial PRIMARY KEY, code bigint NOT NULL UNIQUE,"
                      " balance numeric(12,4) NOT NULL DEFAULT 0 CHECK (balance >= 0), vip boolean NOT NULL"
                      " DEFAULT false, created timestamptz, avatar bytea, prefs jsonb, token uuid, tags text[],"
                      " ratio double precision);"
                      "CREATE TABLE orders (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
                      " customer_id integer NOT NULL REFERENCES customer(id) ON DELETE CASCADE, total numeric,"
                      " note varchar(20));"
                      "CREATE INDEX orders_note ON orders (lower(note)) WHERE note IS NOT NULL;"
                      "CREATE TABLE \"Odd Names\" (\"Key\" serial PRIMARY KEY, \"We\"\"ird\" int);"
                      "CREATE INDEX odd ON \"Odd Names\" (\"We\"\"ird\" DESC, \"Key\");"
                      "INSERT INTO customer (code, balance, vip, created, avatar, prefs, token, tags, ratio) VALUES"
                      " (9007199254740993, 12.3456, true, '2024-05-06 07:08:09.123456+02', '\\x00ff0a0d',"
                      " '{\"a\": [1, 2.50, \"x\"], \"b\": null}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11',"
                      " '{a,\"b c\",\"d,e\",NULL}', 0.1),"
                      " (-5, 0, false, NULL, '', '[]', NULL, '{}', 'Infinity'), (3, 1, false, NULL, NULL, NULL,"
                      " NULL, NULL, NULL);"
                      "DELETE FROM customer WHERE code = 3;"
                      "INSERT INTO orders (customer_id, total, note) VALUES"
                      " (1, 123456789012345678901234567890.123456789, 'first'), (2, NULL, NULL),"
                      " (1, 1e-20, E'two\\nlines');",
                      0),
              "");
    Move(m_urls[0], "sqlite", "to_sqlite.csv", "middle.db");
    const CToolResult back = Tavrin({"dump", "--db", "middle.db", "--target", "postgresql", "-o", "to_pg.csv", "-q"});
    ASSERT_EQ(back.status, 0) << back.err;

    // In SQLite: integers beyond a double, numerics and the other types in
    // their exact text form, booleans as 1 and 0, bytes as a BLOB.
    EXPECT_EQ(Query(Path("middle.db"), "SELECT id, code, balance, vip, hex(avatar), prefs, token, tags, typeof(code),"
                                       " typeof(balance), typeof(vip), typeof(avatar), ratio > 1e308 FROM customer"
                                       " ORDER BY id"),
              (std::vector<std::string>{
                  "1|9007199254740993|12.3456|1|00FF0A0D|{\"a\": [1, 2.50, \"x\"], \"b\": null}|"
                  "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11|{a,\"b c\",\"d,e\",NULL}|integer|text|integer|blob|0",
                  "2|-5|0.0000|0||[]|NULL|{}|integer|text|integer|blob|1"}));
    EXPECT_EQ(Query(Path("middle.db"), "SELECT total, note FROM orders ORDER BY id"),
              (std::vector<std::string>{"123456789012345678901234567890.123456789|first", "NULL|NULL",
                                        "0.00000000000000000001|two\nlines"}));
    EXPECT_EQ(Query(Path("middle.db"), "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL"
                                       " ORDER BY name"),
              (std::vector<std::string>{"odd", "orders_note"}));
    EXPECT_EQ(Query(Path("middle.db"), "SELECT name, \"desc\" FROM pragma_index_xinfo('odd') WHERE key"),
              (std::vector<std::string>{"We\"ird|1", "Key|0"}));
    EXPECT_EQ(Query(Path("middle.db"), "INSERT INTO customer (code) VALUES (7) RETURNING id, balance, vip"),
              std::vector<std::string>{"4|0|0"});
    EXPECT_NE(SqliteError(Path("middle.db"), "INSERT INTO customer (code) VALUES (-5)").find("UNIQUE"), std::string::npos);
    EXPECT_NE(SqliteError(Path("middle.db"), "INSERT INTO customer (code, balance) VALUES (8, -1)").find("CHECK"),
              std::string::npos);
    EXPECT_NE(SqliteError(Path("middle.db"), "PRAGMA foreign_keys = ON; INSERT INTO orders (customer_id) VALUES (99)")
                  .find("FOREIGN KEY"),
              std::string::npos);

    // And back: the same types but the keys', every value equal by
    // PostgreSQL's comparison.
    const CToolResult run = Tavrin({"run", "to_pg.csv", "--db", m_urls[1], "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PgTypes("customer", 1), PgTypes("customer", 0));
    EXPECT_EQ(PgTypes("orders", 1), PgTypes("orders", 0));
    const std::string a = m_schemas[0], b = m_schemas[1];
    EXPECT_EQ(Pg("SELECT count(*) FROM " + a + ".customer x FULL JOIN " + b + ".customer y ON x.id = y.id"
                 " WHERE x.id IS NULL OR y.id IS NULL OR (x.code, x.balance, x.vip, x.created, x.avatar, x.prefs,"
                 " x.token, x.tags, x.ratio) IS DISTINCT FROM (y.code, y.balance, y.vip, y.created, y.avatar,"
                 " y.prefs, y.token, y.tags, y.ratio)"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(Pg("SELECT count(*) FROM " + a + ".orders x FULL JOIN " + b + ".orders y ON x.id = y.id"
                 " WHERE x.id IS NULL OR y.id IS NULL OR (x.customer_id, x.total, x.note) IS DISTINCT FROM"
                 " (y.customer_id, y.total, y.note)"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(Pg("SELECT id, vip, balance FROM customer ORDER BY id", 1),
              (std::vector<std::string>{"1|t|12.3456", "2|f|0.0000"}));
    EXPECT_EQ(Pg("INSERT INTO customer (code) VALUES (11) RETURNING id, balance, vip", 1),
              std::vector<std::string>{"4|0.0000|f"});
    EXPECT_EQ(Pg("INSERT INTO orders (customer_id) VALUES (4) RETURNING id", 1), std::vector<std::string>{"4"});
    EXPECT_NE(PgError("INSERT INTO customer (code) VALUES (-5)", 1).find("customer_code_key"), std::string::npos);
    EXPECT_NE(PgError("INSERT INTO orders (customer_id) VALUES (99)", 1).find("foreign key"), std::string::npos);
    EXPECT_NE(PgError("INSERT INTO customer (code, balance) VALUES (12, -1)", 1).find("check constraint"),
              std::string::npos);
}

// What PostgreSQL cannot take fails the dump, each object named with the
// flag that leaves it out; with the flag each is listed, and the script
// says so too.
TEST_F(CToolTest, UntranslatableObjectsFailTheDumpUnlessLeftOut) {
    Execute(Path("app.db"),
            "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, twice INTEGER GENERATED ALWAYS AS (id * 2));"
            "CREATE TRIGGER t_name AFTER INSERT ON t BEGIN UPDATE t SET name = upper(name) WHERE id = new.id; END;"
            "CREATE VIEW starred AS SELECT name FROM t WHERE name GLOB '*x*';"
            "CREATE VIEW plain AS SELECT name FROM t WHERE id > 1;"
            "INSERT INTO t (id, name) VALUES (1, 'ax');");
    const CToolResult refused = Tavrin({"dump", "--db", "app.db", "--target", "postgresql", "-o", "out.csv"});
    EXPECT_EQ(refused.status, 1);
    for (const char* named : {"trigger t_name on t", "generated column t.twice", "view starred: GLOB",
                              "--skip-untranslatable"})
        EXPECT_NE(refused.err.find(named), std::string::npos) << named << " in " << refused.err;
    EXPECT_EQ(refused.err.find("plain"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.csv")));

    const CToolResult left = Tavrin({"dump", "--db", "app.db", "--target", "postgresql", "-o", "out.csv",
                                     "--skip-untranslatable"});
    ASSERT_EQ(left.status, 0) << left.err;
    const std::string script = ReadFile(Path("out.csv"));
    for (const char* named : {"trigger t_name on t", "generated column t.twice", "view starred"}) {
        EXPECT_NE(left.err.find(std::string("left out for PostgreSQL: ") + named), std::string::npos) << left.err;
        EXPECT_NE(script.find(std::string("Comment,left out: ") + named), std::string::npos) << script;
    }
    EXPECT_NE(script.find("CREATE VIEW \"\"plain\"\""), std::string::npos) << script;
    EXPECT_EQ(script.find("TRIGGER"), std::string::npos) << script;
}

// A column without a declared type (or of a type that names no affinity)
// becomes the narrowest PostgreSQL type that holds its values, and the dump
// says which; declared types whose values do not fit move by the values.
TEST_F(CToolTest, TypesChosenByTheValuesAreNamed) {
    struct {
        const char* declared;
        const char* values;
        const char* type;  // in the CREATE TABLE
        const char* note;  // in the warning, or "" when none
    } const cases[] = {
        {"", "(1), (-9000000000)", "bigint", "holds integers: it becomes bigint"},
        {"", "(1), (2.5)", "double precision", "holds reals and integers that a double holds exactly"},
        {"", "(9007199254740993), (0.5)", "numeric", "beyond a double's exact range: it becomes numeric"},
        {"", "('a'), (3)", "text", "holds texts beside numbers"},
        {"", "(X'00'), (NULL)", "bytea", "holds BLOBs only: it becomes bytea"},
        {"", "(X'00'), ('a')", "bytea", "its other values are stored as the bytes of their text"},
        {"WHATEVER", "(1.5)", "double precision", "(WHATEVER) holds reals"},
        {"INT", "(1), (3000000000)", "bigint", "holds integers beyond integer: it becomes bigint"},
        {"INT", "(1), (2)", "integer", ""},
        {"BOOLEAN", "(1), (0), (NULL)", "boolean", ""},
        {"BOOLEAN", "(1), (2)", "bigint", "holds values other than 1 and 0"},
        {"VARCHAR(3)", "('abcd')", "text", "holds a text longer than 3 bytes: it becomes text"},
        {"VARCHAR(3)", "('abc')", "varchar(3)", ""},
        {"DATE", "('2020-01-02'), ('2020-02-30x')", "text", "holds values that are not date texts"},
        {"DATETIME", "('2020-01-02 03:04:05'), ('2020-01-02')", "timestamp", ""},
        {"NUMERIC(5,2)", "(1.25), ('n/a')", "text", "holds texts beside numbers"},
    };
    for (const auto& c : cases) {
        const std::string db = Path("types.db");
        std::filesystem::remove(db);
        Execute(db, std::string("CREATE TABLE t (id INTEGER PRIMARY KEY, v ") + c.declared + ");"
                    "INSERT INTO t (v) VALUES " + c.values);
        const CToolResult dump = Tavrin({"dump", "--db", "types.db", "--target", "postgresql", "-o", "out.csv"});
        ASSERT_EQ(dump.status, 0) << c.declared << " " << c.values << ": " << dump.err;
        const std::string script = ReadFile(Path("out.csv"));
        EXPECT_NE(script.find(std::string("\"\"v\"\" ") + c.type + ","), std::string::npos)
            << c.declared << " " << c.values << ": " << script;
        if (*c.note) {
            EXPECT_NE(dump.err.find(c.note), std::string::npos) << c.declared << " " << c.values << ": " << dump.err;
            EXPECT_NE(script.find("type chosen by the values: column t.v"), std::string::npos)
                << c.declared << " " << c.values << ": " << script;
        } else {
            EXPECT_EQ(dump.err.find("warning"), std::string::npos) << c.declared << " " << c.values << ": " << dump.err;
        }
    }
}

// The README's type table is the one the help prints.
TEST_F(CToolTest, ReadmeShowsTheTypeMapOfTheHelp) {
    const CToolResult help = Tavrin({"dump", "--help"});
    ASSERT_EQ(help.status, 0);
    const size_t start = help.out.find("Types, SQLite to PostgreSQL");
    ASSERT_NE(start, std::string::npos) << help.out;
    const std::string table = help.out.substr(start);
    const std::string readme = ReadFile(std::string(TAVRIN_EXAMPLES_DIR) + "/../README.md");
    EXPECT_NE(readme.find(table.substr(0, table.find_last_not_of('\n') + 1)), std::string::npos)
        << "README.md should show the type table as tavrin dump --help prints it:\n" << table;
}

// A column without a declared type holding BLOBs beside other values
// becomes bytea, every value the bytes of its text; a backslash in a text
// stays a backslash (bytea's own text form would read it as an escape).
TEST_F(TargetPgTest, MixedColumnMovesAsBytes) {
    Execute(Path("mixed.db"), "CREATE TABLE m (id INTEGER PRIMARY KEY, v);"
                              "INSERT INTO m (v) VALUES (X'00FF'), ('a\\b'), ('\\x41'), (12), (NULL)");
    Move("mixed.db", "postgresql", "mixed.csv", m_urls[0]);
    EXPECT_EQ(Pg("SELECT encode(v, 'hex') FROM m ORDER BY id"),
              (std::vector<std::string>{"00ff", "615c62", "5c783431", "3132", "NULL"}));
}
