// The PostgreSQL provider's own cases, against the test server: values too
// big for a field, schema-qualified names, a lost connection, the single
// transaction, the schema script, client encodings, the streaming cursor and
// values stored through the staging table. The provider suite checks the
// interface's contract on this provider too.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "DbTestSupport.h"
#include "postgresql/PgCommon.h"
#include "postgresql/PgCursor.h"
#include "postgresql/PgDoubleText.h"
#include "postgresql/PgRowset.h"
#include "PgTestSupport.h"
#include "DbMessages.h"

namespace {

// Gives each test a new schema and a session whose search path is that schema, so unqualified
// table names in the tests cannot meet those of another run. m_source is kept so that a test can
// open further connections to the same schema.
class PgProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp returns from it and keeps the test body from running, so nothing tries
        // to connect with an empty URI.
        if (PgTestServer().empty()) GTEST_SKIP() << kPgNoServer;
        m_source = PgFreshSchema(&m_schema);
        m_connection = Connect("postgresql", m_source);
        ASSERT_TRUE(m_connection.session);
    }
    CDbSession1* Session() { return m_connection.session.Get(); }
    void Exec(const std::string& sql) {
        // The assertion returns from this helper only. The calling test runs on after a failed
        // statement, with the failure recorded.
        ASSERT_EQ(Execute(Session(), sql), 1) << sql << ": " << Session()->GetLastError();
    }
    // The command is a local of this helper, so the returned rowset has to work after the helper
    // has given up its own reference to the command.
    CTavrinRef<CDbRowset1> Rowset(const std::string& table) {
        CDbCommand1* raw = nullptr;
        EXPECT_EQ(Session()->CreateCommand(&raw), 1);
        CTavrinRef<CDbCommand1> command(raw);
        CDbRowset1* rowset = nullptr;
        EXPECT_EQ(command->OpenRowset(&rowset, table.c_str(), 0, 0), 1) << Session()->GetLastError();
        return CTavrinRef<CDbRowset1>(rowset);
    }

    std::string m_source;
    std::string m_schema;
    CConnection m_connection;
};

}  // namespace

TEST_F(PgProviderTest, SchemaQualifiedAndQuotedNamesReachTheirTables) {
    Exec("CREATE SCHEMA " + m_schema + "_other; CREATE TABLE " + m_schema +
         "_other.\"Mixed Case\"(id INTEGER PRIMARY KEY, \"Value\" TEXT)");
    // The name is passed without quotes although the table has a space and capitals, so the
    // provider has to separate schema from table and quote the parts itself.
    const std::string name = m_schema + "_other.Mixed Case";
    {
        CTavrinRef<CDbRowset1> rowset = Rowset(name);
        std::string column;
        ASSERT_EQ(rowset->GetColumnNameAt(1, column), 1);
        EXPECT_EQ(column, "Value");
        rowset->PrepareNewRow();
        rowset->SetColumnValue("id", "1", 0);
        rowset->SetColumnValue("value", "it's \"quoted\"", 0);  // a column found ignoring case
        ASSERT_EQ(rowset->CommitRow(), 1);
        ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    }
    EXPECT_EQ(ReadTable(Session(), name), (std::vector<CRow>{CRow{"1", "it's \"quoted\""}}));
    // Only the search path's tables are listed; a missing one fails in the
    // server's words.
    std::vector<std::string> names;
    ASSERT_EQ(Session()->GetTableNames(names), 1);
    EXPECT_TRUE(names.empty());
    CDbCommand1* raw = nullptr;
    ASSERT_EQ(Session()->CreateCommand(&raw), 1);
    CTavrinRef<CDbCommand1> command(raw);
    CDbRowset1* missing = nullptr;
    // The whole text must be treated as one table name. The error quotes it complete, semicolon
    // included, which shows that the second half did not run as a statement.
    EXPECT_EQ(command->OpenRowset(&missing, "nope; DROP TABLE x", 0, 0), 0);
    EXPECT_EQ(Session()->GetLastError(),
              "relation \"nope; DROP TABLE x\" does not exist (SQLSTATE 42P01)");
}

// A name that is a table of the search path as it stands is that table,
// dots and double quotes included; one that is not is read as SQL writes a
// name (split at its first dot, or quoted parts as written). The schema
// script names each table as it was found, so that it drops and makes the
// same tables again and no other.
TEST_F(PgProviderTest, ANameThatIsATableAsItStandsIsThatTable) {
    const std::string other = m_schema + "_dot";
    Exec("CREATE SCHEMA " + other + "; CREATE TABLE " + other + ".t(v TEXT); CREATE TABLE \"" +
         other + ".t\"(v TEXT); CREATE TABLE \"Dot.Name\"(v TEXT); CREATE TABLE \"a\"\" b\"(v TEXT)");
    const struct {
        std::string name;    // as a script writes it
        std::string quoted;  // the table it names, quoted throughout
    } cases[] = {
        {"Dot.Name", "\"" + m_schema + "\".\"Dot.Name\""},
        {m_schema + ".Dot.Name", "\"" + m_schema + "\".\"Dot.Name\""},
        {other + ".t", "\"" + m_schema + "\".\"" + other + ".t\""},
        {"\"" + other + "\".t", "\"" + other + "\".\"t\""},
        {"a\" b", "\"" + m_schema + "\".\"a\"\" b\""},
    };
    for (const auto& c : cases) {
        CTavrinRef<CDbRowset1> rowset = Rowset(c.name);
        ASSERT_TRUE(rowset) << c.name;
        rowset->PrepareNewRow();
        rowset->SetColumnValue("v", c.name.c_str(), 0);
        ASSERT_EQ(rowset->CommitRow(), 1);
        ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    }
    for (const auto& c : cases) {
        const std::vector<CRow> rows = ReadTable(Session(), c.quoted);
        EXPECT_NE(std::find(rows.begin(), rows.end(), CRow{c.name}), rows.end()) << c.name;
        EXPECT_EQ(ReadTable(Session(), c.name), rows) << c.name;
    }
    std::vector<std::string> names;
    ASSERT_EQ(Session()->GetTableNames(names), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"Dot.Name", "a\" b", other + ".t"}));
    CDbSchemaScript script;
    ASSERT_EQ(Session()->GetSchemaScript(names, script), 1) << Session()->GetLastError();
    for (const std::vector<std::string>* part : {&script.drop, &script.create, &script.finish}) {
        for (const std::string& sql : *part) Exec(sql);
    }
    for (const std::string& name : names) EXPECT_TRUE(ReadTable(Session(), name).empty()) << name;
    EXPECT_EQ(ReadTable(Session(), other + ".t").size(), 0u);
    EXPECT_EQ(ReadTable(Session(), "\"" + other + "\".t"), (std::vector<CRow>{CRow{"\"" + other + "\".t"}}));
}

TEST_F(PgProviderTest, ALostConnectionFailsTheLoadAtTheNextCommitPoint) {
    // The table me records the server process of this very session, so that another connection can
    // end exactly that one.
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE me AS SELECT pg_backend_pid()::text AS pid");
    const std::vector<CRow> me = ReadTable(Session(), "me");
    ASSERT_EQ(me.size(), 1u);
    CTavrinRef<CDbRowset1> rowset = Rowset("t");
    int stored = 1;
    // A row may be accepted locally after the connection is gone, so the loop offers many more
    // rows and stops at the first refusal. If none is refused, Finish has to report the loss.
    for (int i = 1; i <= 50000 && stored; ++i) {
        if (i == 100) {
            // The termination comes from a second connection, since the first one is in the middle
            // of its load.
            CConnection other = Connect("postgresql", m_source);
            ASSERT_EQ(Execute(other.session.Get(), "SELECT pg_terminate_backend(" + *me[0][0] + ")"), 1);
        }
        rowset->PrepareNewRow();
        const std::string id = std::to_string(i);
        rowset->SetColumnValue("id", id.c_str(), 0);
        rowset->SetColumnValue("v", "some text to fill the pipe", 0);
        stored = rowset->CommitRow();
    }
    if (stored) stored = rowset->Finish();
    EXPECT_EQ(stored, 0);
    EXPECT_FALSE(Session()->GetLastError().empty());
    uint64_t tag = 0;
    // It is checked that a row is named, not which one: the row at which the loss shows is not
    // fixed.
    EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
}

TEST_F(PgProviderTest, TheSingleTransactionIsAllOrNothing) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "released");
        CConnection connection = Connect("postgresql", m_source);
        CDbSession1* session = connection.session.Get();
        ASSERT_EQ(session->BeginSingleTransaction(), 1) << session->GetLastError();
        ASSERT_EQ(session->SetLockTimeout(2000), 1) << session->GetLastError();
        {
            CDbCommand1* raw = nullptr;
            ASSERT_EQ(session->CreateCommand(&raw), 1);
            CTavrinRef<CDbCommand1> command(raw);
            for (const char* sql : {"COMMIT", "select 1; /* ; */ begin", "END",
                                    "PREPARE TRANSACTION 'x'"}) {
                EXPECT_EQ(command->Execute(sql, 0), 0) << sql;
                EXPECT_EQ(session->GetLastError().rfind(DbMessage::kDbTransactionInSingle, 0), 0u);
            }
            ASSERT_EQ(command->Execute("CREATE TABLE u(a INTEGER); SELECT 'COMMIT'", 0), 1)
                << session->GetLastError();
            ASSERT_EQ(command->Execute("CREATE FUNCTION one() RETURNS int LANGUAGE sql "
                                       "BEGIN ATOMIC SELECT CASE WHEN true THEN 1 END; END",
                                       0),
                      1)
                << session->GetLastError();
            CDbRowset1* rowset = nullptr;
            ASSERT_EQ(command->OpenRowset(&rowset, "t", 0, 0), 1);
            CTavrinRef<CDbRowset1> rows(rowset);
            for (int i = 1; i <= 12000; ++i) {  // more than one batch
                rows->PrepareNewRow();
                rows->SetColumnValue("id", std::to_string(i).c_str(), 0);
                ASSERT_EQ(rows->CommitRow(), 1);
            }
            ASSERT_EQ(rows->Finish(), 1);
        }
        if (commit) {
            ASSERT_EQ(session->CommitSingleTransaction(), 1) << session->GetLastError();
        }
        connection = CConnection();
        std::vector<std::string> names;
        ASSERT_EQ(Session()->GetTableNames(names), 1);
        EXPECT_EQ(names.size(), commit ? 2u : 1u);
        EXPECT_EQ(ReadTable(Session(), "t").size(), commit ? 12000u : 0u);
    }
}

// The child table refers to parent, and the view needs both. Tables must therefore be created
// parent first, and dropping must run the other way round, with the view ahead of the tables.
TEST_F(PgProviderTest, TheSchemaScriptRecreatesTablesInForeignKeyOrder) {
    Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL);"
         "CREATE TABLE child(id INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
         "parent INTEGER REFERENCES parent(id) ON DELETE CASCADE, "
         "n NUMERIC(5,2) DEFAULT 1.5 NOT NULL CHECK (n > 0), code TEXT UNIQUE, data BYTEA);"
         "CREATE INDEX child_n ON child(n DESC);"
         "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$;"
         "CREATE TRIGGER child_touch BEFORE INSERT ON child FOR EACH ROW EXECUTE FUNCTION touch();"
         "CREATE VIEW named AS SELECT c.id, p.name FROM child c JOIN parent p ON p.id = c.parent");
    CDbSchemaScript script;
    ASSERT_EQ(Session()->GetSchemaScript({}, script), 1) << Session()->GetLastError();
    // By name, child would come before parent, so this order can only be right if the foreign key
    // was followed.
    EXPECT_EQ(script.tables, (std::vector<std::string>{"parent", "child"}));
    EXPECT_EQ(script.drop, (std::vector<std::string>{"DROP VIEW IF EXISTS \"named\"",
                                                     "DROP TABLE IF EXISTS \"child\"",
                                                     "DROP TABLE IF EXISTS \"parent\""}));
    ASSERT_EQ(script.create.size(), 2u);
    // The foreign key is absent here and comes in the finish part, once both tables exist.
    // Conditions appear in the server's own wording: n > 0 has become (n > (0)::numeric).
    EXPECT_EQ(script.create[1],
              "CREATE TABLE \"child\" (\"id\" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
              "\"parent\" integer, \"n\" numeric(5,2) DEFAULT 1.5 NOT NULL, \"code\" text, "
              "\"data\" bytea, CONSTRAINT \"child_pkey\" PRIMARY KEY (id), "
              "CONSTRAINT \"child_code_key\" UNIQUE (code), CONSTRAINT \"child_n_check\" CHECK "
              "((n > (0)::numeric)))");
    // The index, the foreign key, the trigger and then the view, all without a schema name, which
    // is what lets the statements run in another schema.
    EXPECT_EQ(script.finish,
              (std::vector<std::string>{
                  "CREATE INDEX child_n ON \"child\" USING btree (n DESC)",
                  "ALTER TABLE \"child\" ADD CONSTRAINT \"child_parent_fkey\" FOREIGN KEY (parent) "
                  "REFERENCES parent(id) ON DELETE CASCADE",
                  "CREATE TRIGGER child_touch BEFORE INSERT ON \"child\" FOR EACH ROW EXECUTE FUNCTION "
                  "touch()",
                  "CREATE VIEW \"named\" AS  SELECT c.id,\n    p.name\n   FROM (child c\n     JOIN parent p "
                  "ON ((p.id = c.parent)))"}));

    // Run twice into another schema (the second time dropping first), and
    // that schema's script is the same.
    std::string schema;
    CConnection target = Connect("postgresql", PgFreshSchema(&schema));
    // The script holds the trigger but not the function it calls, so the function must exist in
    // the target schema before the finish part runs.
    ASSERT_EQ(Execute(target.session.Get(),
                      "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS "
                      "$$BEGIN RETURN NEW; END$$"),
              1);
    for (int pass = 0; pass < 2; ++pass) {
        // The order is drop, create, finish. In the first pass the drops meet an empty schema and
        // succeed because of IF EXISTS; in the second they must clear all that the first pass
        // made, or the creates would fail.
        std::vector<std::string> statements = script.drop;
        statements.insert(statements.end(), script.create.begin(), script.create.end());
        statements.insert(statements.end(), script.finish.begin(), script.finish.end());
        for (const std::string& statement : statements)
            ASSERT_EQ(Execute(target.session.Get(), statement), 1)
                << statement << ": " << target.session->GetLastError();
    }
    CDbSchemaScript again;
    ASSERT_EQ(target.session->GetSchemaScript({}, again), 1);
    EXPECT_EQ(again.tables, script.tables);
    EXPECT_EQ(again.create, script.create);
    EXPECT_EQ(again.finish, script.finish);
}

TEST(PgTransactionWordTest, FindsTransactionStatementsOutsideQuotesAndComments) {
    const struct {
        const char* sql;
        const char* word;
    } cases[] = {
        {"begin", "BEGIN"},
        {"  -- c\n/* nested /* x */ ; */ Commit work", "COMMIT"},
        {"SELECT 1; rollback", "ROLLBACK"},
        {"ROLLBACK TO SAVEPOINT a; SAVEPOINT b; RELEASE b; rollback  to a", ""},
        {"ROLLBACK PREPARED 'x'", "ROLLBACK"},
        {"start transaction", "START"},
        {"PREPARE TRANSACTION 'x'", "PREPARE TRANSACTION"},
        {"PREPARE q AS SELECT 1", ""},
        {"SELECT 'a; commit'", ""},
        {"SELECT E'\\'; commit'", ""},
        {"SELECT \"x; end\"", ""},
        {"DO $$BEGIN PERFORM 1; END$$", ""},
        {"DO $f$ ; commit $f$; SELECT $1", ""},
        {"CREATE TABLE begin_x(a INT); SELECT 2", ""},
        // A function body of statements ends no transaction, nor does the
        // END of a CASE in it.
        {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END", ""},
        {"create procedure p() language sql begin atomic select case when true then 1 end; "
         "select 2; end; commit",
         "COMMIT"},
        {"CREATE FUNCTION g() RETURNS void LANGUAGE sql BEGIN ATOMIC END; END", "END"},
        {"CREATE TABLE t(a INT); BEGIN", "BEGIN"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PgTransactionWord(c.sql), c.word) << c.sql;
}

TEST_F(PgProviderTest, TextArrivesExactlyInTheClientEncoding) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    // Backslash N and backslash dot are COPY's text marks for NULL and for the end of the data; as
    // part of a value they must arrive as plain characters.
    const struct {
        const char* encoding;
        std::string value;
    } cases[] = {
        // Second bytes that are a backslash (0x835C, 0x955C), before letters
        // that would make an escape of them.
        {"SJIS", "\x83\x5Cn\x95\x5Ct\\\x8E\xA6\x83\x5C"},
        {"SJIS", "a\\b\tc\nd\re\\N\\."},
        {"UTF8", "\xE3\x82\xBD\\x\t\xC3\xA9"},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string source = m_source;
        // The 20 characters replaced are the length of client_encoding=SJIS, the setting
        // PgFreshSchema puts at the end of its connection string.
        source.replace(source.find("client_encoding=SJIS"), 20, std::string("client_encoding=") + c.encoding);
        CConnection connection = Connect("postgresql", source);
        ASSERT_TRUE(connection.session);
        const std::string key = std::to_string(++id);
        {
            CDbCommand1* raw = nullptr;
            ASSERT_EQ(connection.session->CreateCommand(&raw), 1);
            CTavrinRef<CDbCommand1> command(raw);
            CDbRowset1* opened = nullptr;
            ASSERT_EQ(command->OpenRowset(&opened, "t", 0, 0), 1);
            CTavrinRef<CDbRowset1> rowset(opened);
            rowset->PrepareNewRow();
            rowset->SetColumnValue("id", key.c_str(), 0);
            rowset->SetColumnValue("v", c.value.c_str(), 0);
            ASSERT_EQ(rowset->CommitRow(), 1);
            ASSERT_EQ(rowset->Finish(), 1) << connection.session->GetLastError();
        }
        // Read on the connection that wrote the row, so the bytes pass through the same client
        // encoding both ways and must come back unchanged. The cases share the table, each adding
        // the next id, which makes the new row the last.
        const std::vector<CRow> rows = ReadTable(connection.session.Get(), "t");
        ASSERT_EQ(rows.size(), static_cast<size_t>(id));
        EXPECT_EQ(rows.back(), (CRow{key, c.value}));
    }
}

// The user and password values carry spaces, quotes and further settings that would change the
// connection if they were pasted into one string. Kept as parameters, the user tavrin
// dbname=postgres comes back in the error as one role name.
TEST(PgConnectTest, UserAndPasswordAreParametersOfTheirOwnAndNeverShown) {
    if (PgTestServer().empty()) GTEST_SKIP() << kPgNoServer;
    const struct {
        const char* user;
        const char* password;
        const char* message;  // empty: connects
    } cases[] = {
        {"", "", ""},
        {"tavrin", "s3cret dbname=other", ""},  // trust: the password is not asked for
        {"tavrin dbname=postgres", "s3cret",
         "role \"tavrin dbname=postgres\" does not exist"},
        {"nobody_here", "s3cret' user='tavrin", "role \"nobody_here\" does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        CDbDataSource1* raw = nullptr;
        ASSERT_EQ(DbCreateInstance(DB_KIND_DATA_SOURCE, &raw), 1);
        CTavrinRef<CDbDataSource1> dataSource(raw);
        const int connected =
            dataSource->Connect("postgresql", PgTestServer().c_str(), c.user, c.password);
        const std::string message = dataSource->GetErrorRecord().message;
        // Checked before the outcome is looked at, so it holds for connections that succeed as
        // well as for those refused.
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        if (*c.message == '\0') {
            EXPECT_EQ(connected, 1) << message;
            continue;
        }
        EXPECT_EQ(connected, 0);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST_F(PgProviderTest, CursorValuesReadBackAsTheSameValues) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, r DOUBLE PRECISION, f REAL, n NUMERIC, b BOOLEAN)");
    // C++ halves the backslashes first and the E string reads the rest, so the four before back
    // end as one. The vertical tab comes from chr(11), as E strings have no escape for it. The
    // second row's text is a plain backslash and N, not NULL.
    Exec("INSERT INTO t VALUES "
         "(1, E'tab\\there\\nline\\\\back\\rcr\\b\\f' || chr(11), 3, 0.1, 12.50, true), "
         "(2, '\\N', 'Infinity', '-Infinity', NULL, false), "
         "(3, '', 1e300, 1.5e-7, -0.001, NULL), "
         "(4, NULL, '-0', 16777216, 1e20, true)");
    // Floating point values come back in their shortest exact form, always marked as such: 3 as
    // 3.0, minus zero with its sign, 16777216 as 1.6777216e+07. NUMERIC keeps its scale, so 12.50
    // does not become 12.5, and booleans read as t and f.
    EXPECT_EQ(ReadTable(Session(), "t"),
              (std::vector<CRow>{
                  CRow{"1", "tab\there\nline\\back\rcr\b\f\v", "3.0", "0.1", "12.50", "t"},
                  CRow{"2", "\\N", "Infinity", "-Infinity", CValue(), "f"},
                  CRow{"3", "", "1e+300", "1.5e-07", "-0.001", CValue()},
                  CRow{"4", CValue(), "-0.0", "1.6777216e+07", "100000000000000000000", "t"}}));
}

// A double's text as the server writes it, without a server: the fewest
// digits strictly inside the value's rounding interval (the first case's
// shortest digits, 5.16035614762319e+16, lie on its edge), plain from 1e-4
// to below 1e15.
TEST(PgDoubleTextTest, WritesDoublesAsTheServerDoes) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{-5.16035614762319e+16, "-5.1603561476231904e+16"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {1e15, "1e+15"},
                 {1e14, "100000000000000"},
                 {123456789012345.6, "123456789012345.6"},
                 {1e-4, "0.0001"},
                 {9.999e-5, "9.999e-05"},
                 {1e-5, "1e-05"},
                 {5e-324, "5e-324"},
                 {1.7976931348623157e308, "1.7976931348623157e+308"},
                 {1e300, "1e+300"},
                 {12.5, "12.5"},
                 {-0.0, "-0"},
                 {0.0, "0"},
                 {std::numeric_limits<double>::infinity(), "Infinity"},
                 {-std::numeric_limits<double>::infinity(), "-Infinity"},
                 {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
    for (const auto& test : cases) {
        char text[kPgDoubleTextSize];
        EXPECT_EQ(std::string(text, PgDoubleText(test.value, text)), test.text);
    }
}

// Tables whose columns all have a binary form stream in it, and the text
// the cursor makes of the values must be the server's own.
TEST_F(PgProviderTest, BinaryRowsReadAsTheServersText) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, s SMALLINT, b BIGINT, flag BOOLEAN, v TEXT, "
         "c VARCHAR(10), p CHAR(3), r DOUBLE PRECISION)");
    Exec("INSERT INTO t VALUES "
         "(-2147483648, -32768, -9223372036854775808, true, E'tab\\there\\nline\\\\back\\rcr', "
         "'\\N', 'a', 1e15), "
         "(0, 32767, 9223372036854775807, false, '', '', '', 1e14), "
         "(2147483647, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
         "(5, 0, 0, true, ' x ', 'x,\"y', 'abc', '-0')");
    EXPECT_EQ(ReadTable(Session(), "t"),
              (std::vector<CRow>{
                  CRow{"-2147483648", "-32768", "-9223372036854775808", "t", "tab\there\nline\\back\rcr",
                       "\\N", "a  ", "1e+15"},
                  CRow{"0", "32767", "9223372036854775807", "f", "", "", "   ", "100000000000000.0"},
                  CRow{"5", "0", "0", "t", " x ", "x,\"y", "abc", "-0.0"},
                  CRow{"2147483647", CValue(), CValue(), CValue(), CValue(), CValue(), CValue(), CValue()}}));

    // Doubles of every kind (random bit patterns, the edges of the plain
    // form, subnormals, infinities), each against the server's text of it:
    // its shortest form, or the digits extra_float_digits = 0 asks for.
    Exec("CREATE TABLE d(id INTEGER PRIMARY KEY, r DOUBLE PRECISION)");
    std::vector<double> doubles = {0.1 + 0.2, 1e-4, 9.999e-5, 1e-5, 123456789012345.6, 999999999999999.9,
                                   1e16, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                                   -1.5, 1e300, 3.0, 0.000123, -std::numeric_limits<double>::infinity()};
    for (int power = -1074; power <= 1023; power += 3) {
        const double two = std::ldexp(1.0, power);
        doubles.insert(doubles.end(), {two, std::nextafter(two, 0.0), std::nextafter(two, 2 * two)});
    }
    std::mt19937_64 bits(20270104);
    while (doubles.size() < 6000) {
        const double value = std::bit_cast<double>(bits());
        if (!std::isnan(value)) doubles.push_back(value);
    }
    // Short decimals, whose shortest text may fall on a midpoint.
    for (int i = 0; i < 3000; ++i) {
        doubles.push_back(static_cast<double>(bits() % 100000) * std::pow(10.0, static_cast<int>(bits() % 60) - 30));
    }
    for (int i = 0; i < 1000; ++i) doubles.push_back(i / 100.0);
    std::string insert = "INSERT INTO d VALUES (0, 'NaN')";
    for (size_t i = 0; i < doubles.size(); ++i) {
        char text[40];
        *std::to_chars(text, text + sizeof text - 1, doubles[i]).ptr = '\0';
        insert += ", (" + std::to_string(i + 1) + ", '" + text + "')";
    }
    Exec(insert);
    for (const char* digits : {"1", "0"}) {
        SCOPED_TRACE(std::string("extra_float_digits ") + digits);
        Exec(std::string("SET extra_float_digits = ") + digits);
        Exec("DROP TABLE IF EXISTS e; CREATE TABLE e AS SELECT id, r::text AS r FROM d");
        std::vector<CRow> expected = ReadTable(Session(), "e");
        std::sort(expected.begin(), expected.end(),
                  [](const CRow& a, const CRow& b) { return std::stoi(*a[0]) < std::stoi(*b[0]); });
        for (CRow& row : expected) {
            std::string& text = *row[1];
            if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
        }
        ASSERT_EQ(expected.size(), doubles.size() + 1);
        const std::vector<CRow> read = ReadTable(Session(), "d");
        ASSERT_EQ(read.size(), expected.size());
        for (size_t i = 0; i < read.size(); ++i) ASSERT_EQ(read[i], expected[i]) << "row " << i;
    }
}

TEST_F(PgProviderTest, AnotherStatementEndsAStreamingCursorClearly) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY); INSERT INTO t SELECT generate_series(1, 50000)");
    CDbCursor1* raw = nullptr;
    ASSERT_EQ(Session()->OpenCursor("t", &raw), 1);
    CTavrinRef<CDbCursor1> cursor(raw);
    int hasRow = 0;
    ASSERT_EQ(cursor->Next(hasRow), 1);
    ASSERT_EQ(hasRow, 1);
    Exec("INSERT INTO t VALUES (0)");
    EXPECT_EQ(cursor->Next(hasRow), 0);
    EXPECT_EQ(Session()->GetLastError(), DbMessage::kDbCursorAbandoned);
    cursor.Reset();
    EXPECT_EQ(ReadTable(Session(), "t").size(), 50001u);
}

TEST_F(PgProviderTest, StreamedLongValuesInsertAndUpdateByKeyOrFailWithoutARow) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n NUMERIC(6,2), data BYTEA)");
    const std::string first = TestBytes(300000, 1);
    const std::string second = TestBytes(200001, 2);
    struct Case {
        const char* what;
        bool insert;
        const char* id;
        const std::string* bytes;
        size_t failAfter;      // SIZE_MAX: the stream delivers everything
        const char* error;     // empty: stored
    } const cases[] = {
        {"insert", true, "1", &first, SIZE_MAX, ""},
        {"update by key", false, "1", &second, SIZE_MAX, ""},
        {"update of no row", false, "9", &first, SIZE_MAX, DbMessage::kDbNoRowMatched},
        {"stream fails half-way", true, "2", &first, 150000, DbMessage::kDbStreamFailed},
        {"duplicate key", true, "1", &first, SIZE_MAX, "(SQLSTATE 23505)"},
    };
    CTavrinRef<CDbRowset1> rowset = Rowset("t");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCountingStream stream(*c.bytes);
        if (c.failAfter != SIZE_MAX) stream.FailAfter(c.failAfter, tavrin::E_FAIL);
        if (c.insert) rowset->PrepareNewRow();
        rowset->SetColumnValue("id", c.id, 0);
        rowset->SetColumnValue("n", "12.345", 0);
        ASSERT_EQ(rowset->SetLongColumn("data", &stream, static_cast<uint32_t>(c.bytes->size()), 0), 1);
        const int stored = rowset->CommitRow();
        EXPECT_EQ(stream.References(), 0u);
        EXPECT_EQ(stream.releases, 1);
        if (*c.error == '\0') {
            EXPECT_EQ(stored, 1) << Session()->GetLastError();
            // Large requests: 64 KiB at least, or the rest of the value.
            uint64_t rest = c.bytes->size();
            for (const tavrin::ULONG request : stream.requests) {
                EXPECT_GE(request, std::min<uint64_t>(65536u, rest));
                rest -= std::min<uint64_t>(request, rest);
            }
        } else {
            EXPECT_EQ(stored, 0);
            EXPECT_NE(Session()->GetLastError().find(c.error), std::string::npos)
                << Session()->GetLastError();
        }
    }
    ASSERT_EQ(rowset->Finish(), 1);
    EXPECT_EQ(ReadTable(Session(), "t"), (std::vector<CRow>{CRow{"1", "12.35", second}}));
}

// Rows of two tables taking turns in one batch, each switch ending one COPY
// and starting the next: a row refused late in the COPY after a switch (a
// view takes no rows) leaves the rows before it stored and names itself.
TEST_F(PgProviderTest, RowsOfTablesTakingTurnsShareTheBatch) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY); CREATE TABLE u(id INTEGER PRIMARY KEY);"
         "CREATE VIEW v AS SELECT id FROM t");
    Rowset("v");  // described now: its COPY starts as u's ends
    uint64_t tag = 1;
    const auto store = [&](const char* table, const char* id) {
        CTavrinRef<CDbRowset1> rowset = Rowset(table);
        rowset->SetRowTag(tag++);
        rowset->PrepareNewRow();
        rowset->SetColumnValue("id", id, 0);
        EXPECT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
        EXPECT_EQ(rowset->LeaveRowsPending(), 1);
    };
    for (const char* id : {"1", "2", "3"}) {
        store("t", id);
        store("u", id);
    }
    store("v", "4");
    CTavrinRef<CDbRowset1> rowset = Rowset("t");
    EXPECT_EQ(rowset->Finish(), 0);
    EXPECT_NE(Session()->GetLastError().find("(SQLSTATE 42809)"), std::string::npos)
        << Session()->GetLastError();
    uint64_t failed = 0;
    ASSERT_EQ(rowset->GetFailedRowTag(failed), 1);
    EXPECT_EQ(failed, 7u);
    EXPECT_EQ(ReadTable(Session(), "t"), (std::vector<CRow>{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(ReadTable(Session(), "u"), (std::vector<CRow>{{"1"}, {"2"}, {"3"}}));
}

TEST_F(PgProviderTest, AFailureInTheSingleTransactionStoresNothingAndSaysSo) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    ASSERT_EQ(Session()->BeginSingleTransaction(), 1);
    {
        CTavrinRef<CDbRowset1> rowset = Rowset("t");
        uint64_t tag = 10;
        for (const int id : {1, 2, 1, 3}) {  // the second 1 is refused at the batch's end
            rowset->SetRowTag(tag++);
            rowset->PrepareNewRow();
            rowset->SetColumnValue("id", std::to_string(id).c_str(), 0);
            ASSERT_EQ(rowset->CommitRow(), 1);
        }
        EXPECT_EQ(rowset->Finish(), 0);
        ASSERT_EQ(rowset->GetFailedRowTag(tag), 1);
        EXPECT_EQ(tag, 12u);
    }
    // A statement of the script's that fails aborts the transaction: its
    // commit stores nothing and says why.
    EXPECT_EQ(Execute(Session(), "SELECT 1/0"), 0);
    EXPECT_EQ(Session()->CommitSingleTransaction(), 0);
    EXPECT_EQ(Session()->GetLastError(), DbMessage::kDbCommitRolledBack);
    EXPECT_TRUE(ReadTable(Session(), "t").empty());
    // The session goes on.
    EXPECT_EQ(Session()->BeginSingleTransaction(), 1) << Session()->GetLastError();
    EXPECT_EQ(Session()->CommitSingleTransaction(), 1) << Session()->GetLastError();
}

TEST_F(PgProviderTest, ACompressedLongValueReadsBackInPieces) {
    const size_t size = 24 * 1024 * 1024;  // past the size from which it is copied first
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BYTEA); INSERT INTO t SELECT 1, "
         "decode(repeat('0123456789abcdef', " + std::to_string(size / 8) + "), 'hex')");
    std::string expected;
    for (size_t i = 0; i < size / 8; ++i) expected += "\x01\x23\x45\x67\x89\xab\xcd\xef";
    // Twice on one session, then on a session that may only read (as on a
    // standby): a dump writes nothing.
    std::string readOnly = m_source;
    readOnly.replace(readOnly.find("options=") + 8, 0, "-cdefault_transaction_read_only%3Don%20");
    CConnection reader = Connect("postgresql", readOnly);
    ASSERT_TRUE(reader.session);
    for (CDbSession1* session : {Session(), Session(), reader.session.Get()}) {
        const std::vector<CRow> rows = ReadTable(session, "t", 100000);
        ASSERT_EQ(rows.size(), 1u) << session->GetLastError();
        EXPECT_EQ(Sha256(rows[0][1].value_or("NULL")), Sha256(expected));
    }
    EXPECT_EQ(Execute(reader.session.Get(), "CREATE TEMP TABLE w(a INT)"), 0);
}

// Compressed long values at and just past the size from which a cursor
// hands them out read back byte for byte, the last short piece included,
// as does one stored uncompressed; the pieces the test reads in do not
// divide the sizes either.
TEST_F(PgProviderTest, CompressedValuesAtAndPastTheWholeReadLimitReadBackExactly) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BYTEA)");
    const uint64_t limit = CPgCursor::kWholeBytes;
    const uint64_t sizes[] = {limit, limit + 1, limit + 1024 * 1024 + 3};
    // Digits that tell every position apart and still compress.
    const auto digits = [](uint64_t size) {
        std::string bytes;
        char number[16];
        for (uint64_t i = 1; bytes.size() < size; ++i) {
            std::snprintf(number, sizeof number, "%08llu", static_cast<unsigned long long>(i));
            bytes += number;
        }
        bytes.resize(size);
        return bytes;
    };
    std::vector<CRow> expected;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const std::string size = std::to_string(sizes[i]);
        Exec("INSERT INTO t SELECT " + std::to_string(i) +
             ", substring(convert_to(string_agg(lpad(n::text, 8, '0'), '' ORDER BY n), 'UTF8') "
             "FROM 1 FOR " + size + ") FROM generate_series(1, " + size + " / 8 + 1) n");
        expected.push_back(CRow{std::to_string(i), Sha256(digits(sizes[i]))});
    }
    Exec("CREATE TABLE plain(id INTEGER PRIMARY KEY, data BYTEA); "
         "ALTER TABLE plain ALTER data SET STORAGE EXTERNAL; "
         "INSERT INTO plain SELECT id, data || ''::bytea FROM t");
    Exec("CREATE VIEW compressed AS SELECT (SELECT count(pg_column_compression(data)) FROM t) AS t, "
         "(SELECT count(pg_column_compression(data)) FROM plain) AS plain");
    ASSERT_EQ(ReadTable(Session(), "compressed"), (std::vector<CRow>{CRow{"3", "0"}}));
    for (const char* table : {"t", "plain"}) {
        SCOPED_TRACE(table);
        std::vector<CRow> rows = ReadTable(Session(), table, 100000);
        for (CRow& row : rows) row[1] = Sha256(row[1].value_or("NULL"));
        EXPECT_EQ(rows, expected);
    }
}

// A row whose long value is one byte past the inline limit goes through
// another path than one at the limit; both store every column exactly as
// sent, char(n) and bit(n) included, and an update finds its row by a
// char(n) key, padded or not.
TEST_F(PgProviderTest, RowsAtAndPastTheInlineLimitStoreTheSameValues) {
    Exec("CREATE TABLE t(k CHAR(5) PRIMARY KEY, b BIT(4), v VARCHAR(3), data BYTEA)");
    const uint32_t limit = CPgRowset::kInlineLongBytes;
    const struct {
        const char* key;
        uint32_t size;
    } cases[] = {{"ABCDE", limit}, {"AB", limit + 1}, {"XY", limit}, {"XYZ12", limit + 1}};
    CTavrinRef<CDbRowset1> rowset = Rowset("t");
    std::vector<CRow> expected;
    uint32_t seed = 1;
    const auto store = [&](bool insert, const char* key, const char* bits, uint32_t size) {
        const std::string bytes = TestBytes(size, seed++);
        CCountingStream stream(bytes);
        if (insert) rowset->PrepareNewRow();
        rowset->SetColumnValue("k", key, 0);
        rowset->SetColumnValue("b", bits, 0);
        rowset->SetColumnValue("v", "abc", 0);
        EXPECT_EQ(rowset->SetLongColumn("data", &stream, size, 0), 1);
        EXPECT_EQ(rowset->CommitRow(), 1) << key << " " << size << ": " << Session()->GetLastError();
        return bytes;
    };
    for (const auto& c : cases) store(true, c.key, "1010", c.size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = store(false, c.key, "0110", c.size);
        std::string key = c.key;
        key.resize(5, ' ');
        expected.push_back(CRow{key, "0110", "abc", Sha256(bytes)});
    }
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    std::sort(expected.begin(), expected.end());
    // The long values compared by their digests, which fail readably.
    const auto stored = [&] {
        std::vector<CRow> rows = ReadTable(Session(), "t");
        for (CRow& row : rows) row[3] = Sha256(row[3].value_or("NULL"));
        return rows;
    };
    EXPECT_EQ(stored(), expected);
    // A value too long for its column is refused on both paths alike.
    for (const uint32_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        CCountingStream stream(TestBytes(size, 9));
        rowset->PrepareNewRow();
        rowset->SetColumnValue("k", "Q", 0);
        rowset->SetColumnValue("v", "abcd", 0);
        ASSERT_EQ(rowset->SetLongColumn("data", &stream, size, 0), 1);
        int stored = rowset->CommitRow();
        if (stored) stored = rowset->Finish();
        EXPECT_EQ(stored, 0);
        EXPECT_NE(Session()->GetLastError().find("(SQLSTATE 22001)"), std::string::npos)
            << Session()->GetLastError();
    }
    EXPECT_EQ(stored(), expected);
}

// The values beside a streamed long value reach the table in binary: a
// domain, an enum, an array, json and a timestamp with a precision store as
// their text does beside a value at the inline limit, and a value that the
// type refuses is refused alike.
TEST_F(PgProviderTest, ValuesBesideAStreamedValueStoreAsTheirText) {
    Exec("CREATE DOMAIN positive AS integer CHECK (VALUE > 0);"
         "CREATE TYPE mood AS ENUM ('calm', 'busy');"
         "CREATE TABLE t(id INTEGER PRIMARY KEY, p positive, m mood, a integer[], j jsonb,"
         " ts timestamp(0), data BYTEA)");
    const uint32_t limit = CPgRowset::kInlineLongBytes;
    CTavrinRef<CDbRowset1> rowset = Rowset("t");
    const auto store = [&](const char* id, const char* positive, uint32_t size) {
        const std::string bytes = TestBytes(size, 3);
        CCountingStream stream(bytes);
        rowset->PrepareNewRow();
        rowset->SetColumnValue("id", id, 0);
        rowset->SetColumnValue("p", positive, 0);
        rowset->SetColumnValue("m", "busy", 0);
        rowset->SetColumnValue("a", "{1,NULL,3}", 0);
        rowset->SetColumnValue("j", "{\"b\": 1, \"a\": [true]}", 0);
        rowset->SetColumnValue("ts", "2024-02-29 10:11:12.6", 0);
        EXPECT_EQ(rowset->SetLongColumn("data", &stream, size, 0), 1);
        return rowset->CommitRow() && rowset->Finish();
    };
    ASSERT_TRUE(store("1", "7", limit)) << Session()->GetLastError();
    ASSERT_TRUE(store("2", "7", limit + 1)) << Session()->GetLastError();
    for (const uint32_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(store("3", "0", size));
        EXPECT_NE(Session()->GetLastError().find("(SQLSTATE 23514)"), std::string::npos)
            << Session()->GetLastError();
    }
    std::vector<CRow> rows = ReadTable(Session(), "t");
    ASSERT_EQ(rows.size(), 2u);
    const CRow expected = {"7", "busy", "{1,NULL,3}", "{\"a\": [true], \"b\": 1}", "2024-02-29 10:11:13"};
    for (CRow& row : rows) {
        EXPECT_EQ(CRow(row.begin() + 1, row.end() - 1), expected);
        EXPECT_EQ(row.back()->size(), std::stoul(*row.front()) == 1 ? limit : limit + 1);
    }
}

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (const int b : bytes) out += static_cast<char>(b);
    return out;
}

}  // namespace

// A value goes in binary form only where its text is the plain one: the
// field holds its length and the value the server's text input would give;
// any other text is left to the server (false, the row untouched).
TEST(PgCopyBinaryFieldTest, PlainValuesConvertAndEveryOtherTextIsLeftToTheServer) {
    const std::string kLeft = "left to the server";
    const struct {
        EPgCopyForm form;
        std::string value;
        std::string field;  // kLeft: the conversion declines
    } cases[] = {
        {EPgCopyForm::kInt4, "7", Bytes({0, 0, 0, 4, 0, 0, 0, 7})},
        {EPgCopyForm::kInt4, "-2147483648", Bytes({0, 0, 0, 4, 0x80, 0, 0, 0})},
        {EPgCopyForm::kInt4, "0042", Bytes({0, 0, 0, 4, 0, 0, 0, 42})},
        {EPgCopyForm::kInt4, "2147483648", kLeft},
        {EPgCopyForm::kInt4, " 7", kLeft},
        {EPgCopyForm::kInt4, "7 ", kLeft},
        {EPgCopyForm::kInt4, "+7", kLeft},
        {EPgCopyForm::kInt4, "", kLeft},
        {EPgCopyForm::kInt4, "-", kLeft},
        {EPgCopyForm::kInt4, "1.0", kLeft},
        {EPgCopyForm::kInt4, "0x10", kLeft},
        {EPgCopyForm::kInt2, "-32768", Bytes({0, 0, 0, 2, 0x80, 0})},
        {EPgCopyForm::kInt2, "32768", kLeft},
        {EPgCopyForm::kInt8, "-1", Bytes({0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {EPgCopyForm::kInt8, "9223372036854775808", kLeft},
        {EPgCopyForm::kFloat8, "1.5", Bytes({0, 0, 0, 8, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0})},
        {EPgCopyForm::kFloat8, "-0", Bytes({0, 0, 0, 8, 0x80, 0, 0, 0, 0, 0, 0, 0})},
        {EPgCopyForm::kFloat8, "0.000e5", Bytes({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
        {EPgCopyForm::kFloat8, ".5", Bytes({0, 0, 0, 8, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0})},
        {EPgCopyForm::kFloat8, "2.", Bytes({0, 0, 0, 8, 0x40, 0, 0, 0, 0, 0, 0, 0})},
        // 0.1 rounds to nearest, as the server's input rounds it.
        {EPgCopyForm::kFloat8, "0.1", Bytes({0, 0, 0, 8, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A})},
        {EPgCopyForm::kFloat8, "1e400", kLeft},     // refused by the server
        {EPgCopyForm::kFloat8, "1e-400", kLeft},    // refused by the server
        {EPgCopyForm::kFloat8, "4.9e-324", kLeft},  // kept by the server, below the normal range
        {EPgCopyForm::kFloat8, "NaN", kLeft},
        {EPgCopyForm::kFloat8, "-Infinity", kLeft},
        {EPgCopyForm::kFloat8, "inf", kLeft},
        {EPgCopyForm::kFloat8, "0x1p3", kLeft},
        {EPgCopyForm::kFloat8, " 1.5", kLeft},
        {EPgCopyForm::kFloat8, "1.5 ", kLeft},
        {EPgCopyForm::kFloat8, "+1.5", kLeft},
        {EPgCopyForm::kFloat8, "1e", kLeft},
        {EPgCopyForm::kFloat8, ".", kLeft},
        {EPgCopyForm::kFloat8, "1.2.3", kLeft},
        {EPgCopyForm::kFloat4, "1.5", Bytes({0, 0, 0, 4, 0x3F, 0xC0, 0, 0})},
        {EPgCopyForm::kFloat4, "1e39", kLeft},
        {EPgCopyForm::kFloat4, "1e-40", kLeft},  // below float's normal range, not double's
        {EPgCopyForm::kText, "a\\b\tc", Bytes({0, 0, 0, 5, 'a', '\\', 'b', '\t', 'c'})},
        {EPgCopyForm::kText, "", Bytes({0, 0, 0, 0})},
        {EPgCopyForm::kText, std::string("a\0b", 3), kLeft},
        {EPgCopyForm::kBytea, std::string("a\0b", 3), Bytes({0, 0, 0, 3, 'a', 0, 'b'})},
        {EPgCopyForm::kParsed, "2024-01-01", kLeft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string row = "row";
        const bool converted = PgAppendCopyBinaryField(row, c.form, c.value);
        EXPECT_EQ(converted, c.field != kLeft);
        EXPECT_EQ(row, converted ? "row" + c.field : "row");
    }
    // A value past the largest field (its length word would read as NULL
    // at 4 GiB - 1) is left to the server, which refuses it; the mapping is
    // never touched.
    const size_t big = kPgMaxFieldBytes + 1;
    void* mapped = mmap(nullptr, big, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    for (const EPgCopyForm form : {EPgCopyForm::kText, EPgCopyForm::kBytea}) {
        std::string row = "row";
        EXPECT_FALSE(PgAppendCopyBinaryField(row, form, std::string_view(static_cast<char*>(mapped), big)));
        EXPECT_EQ(row, "row");
    }
    munmap(mapped, big);
}

// Rows of a table whose columns all have a binary form store exactly what
// the server makes of their text, whichever form each row goes in: plain
// numbers, numbers only the server reads, text with a character whose
// second byte is a backslash in the client encoding (SJIS), padded and
// bounded strings, bytes with a NUL, NULLs; a row that must go as text
// part way through keeps its place among the others.
TEST_F(PgProviderTest, RowsInEitherCopyFormStoreWhatTheServerMakesOfTheirText) {
    const std::string columns =
        "(id INTEGER PRIMARY KEY, s SMALLINT, b BIGINT, f REAL, d DOUBLE PRECISION, t TEXT,"
        " v VARCHAR(4), c CHAR(3), x BYTEA)";
    Exec("CREATE TABLE t" + columns + "; CREATE TABLE expected" + columns);
    const char* const kNull = nullptr;
    const std::string sjis = "\x83\x5c\\";  // a katakana letter, then a backslash
    const struct {
        const char* s;
        const char* b;
        const char* f;
        const char* d;
        std::string t;
        const char* v;
        const char* c;
        std::string x;
    } rows[] = {
        {"1", "-9223372036854775808", "0.1", "0.1", "plain", "abcd", "ab", std::string("\0\xff", 2)},
        {"-32768", "0", "3.4028235e38", "1.7976931348623157e308", sjis, "", "abc", ""},
        {kNull, kNull, kNull, kNull, "tab\there", kNull, kNull, std::string("\\x00", 4)},
        {" 7", "+8", "1e-40", "4.9e-324", "new\nline\r", "ab  ", "a", "z"},  // the server reads these
        {"2", "3", "-0", "-2.5e-3", sjis + "\\N", "x", "", "\\"},
    };
    CTavrinRef<CDbRowset1> rowset = Rowset("t");
    int id = 0;
    for (const auto& row : rows) {
        ++id;
        SCOPED_TRACE(id);
        rowset->PrepareNewRow();
        rowset->SetColumnValue("id", std::to_string(id).c_str(), 0);
        rowset->SetColumnValue("s", row.s, 0);
        rowset->SetColumnValue("b", row.b, 0);
        rowset->SetColumnValue("f", row.f, 0);
        rowset->SetColumnValue("d", row.d, 0);
        rowset->SetColumnBytes("t", row.t.data(), static_cast<uint32_t>(row.t.size()), 0);
        rowset->SetColumnValue("v", row.v, 0);
        rowset->SetColumnValue("c", row.c, 0);
        rowset->SetColumnBytes("x", row.x.data(), static_cast<uint32_t>(row.x.size()), 0);
        ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
        const auto literal = [](const char* value) {
            return value ? PgQuoteLiteral(value) : std::string("NULL");
        };
        std::string hex = "\\x";
        for (const char byte : row.x) {
            static const char kHex[] = "0123456789abcdef";
            hex += kHex[static_cast<unsigned char>(byte) >> 4];
            hex += kHex[byte & 15];
        }
        Exec("INSERT INTO expected VALUES (" + std::to_string(id) + ", " + literal(row.s) + ", " +
             literal(row.b) + ", " + literal(row.f) + ", " + literal(row.d) + ", " +
             PgQuoteLiteral(row.t) + ", " + literal(row.v) + ", " + literal(row.c) + ", " +
             PgQuoteLiteral(hex) + "::bytea)");
    }
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    const std::vector<CRow> stored = ReadTable(Session(), "t");
    EXPECT_EQ(stored.size(), std::size(rows));
    EXPECT_EQ(stored, ReadTable(Session(), "expected"));
}

// A row that the server refuses among rows in binary form is found and
// named as among rows in text form: the rows before it are stored, none
// after it, and the error is the server's, whether the row itself went in
// binary form (a key stored twice, a string too long, a character the
// client encoding does not end) or as text (a number out of range, a NUL).
TEST_F(PgProviderTest, ARefusedRowAmongBinaryRowsIsNamedAndEndsTheLoad) {
    const struct {
        const char* id;
        std::string v;
        const char* n;
        const char* state;
    } cases[] = {
        {"1", "ok", "5", "(SQLSTATE 23505)"},
        {"5", "long", "5", "(SQLSTATE 22001)"},
        {"5", "\x83", "5", "(SQLSTATE 22021)"},
        {"5", "ok", "40000", "(SQLSTATE 22003)"},
        {"5", std::string("a\0b", 3), "5", "(SQLSTATE 22021)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Exec("DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER PRIMARY KEY, v VARCHAR(3), n SMALLINT)");
        CTavrinRef<CDbRowset1> rowset = Rowset("t");
        int stored = 1;
        for (uint64_t tag = 1; tag <= 8 && stored; ++tag) {
            rowset->SetRowTag(tag);
            rowset->PrepareNewRow();
            const bool bad = tag == 5;
            rowset->SetColumnValue("id", bad ? c.id : std::to_string(tag).c_str(), 0);
            const std::string v = bad ? c.v : "ok";
            rowset->SetColumnBytes("v", v.data(), static_cast<uint32_t>(v.size()), 0);
            rowset->SetColumnValue("n", bad ? c.n : "5", 0);
            stored = rowset->CommitRow();
        }
        if (stored) stored = rowset->Finish();
        EXPECT_EQ(stored, 0);
        EXPECT_NE(Session()->GetLastError().find(c.state), std::string::npos)
            << Session()->GetLastError();
        uint64_t failed = 0;
        ASSERT_EQ(rowset->GetFailedRowTag(failed), 1);
        EXPECT_EQ(failed, 5u);
        EXPECT_EQ(ReadTable(Session(), "t"),
                  (std::vector<CRow>{{"1", "ok", "5"}, {"2", "ok", "5"}, {"3", "ok", "5"}, {"4", "ok", "5"}}));
    }
}

// Whatever display settings the server or the connection's options carry,
// values are read and written in one form that every server reads back
// the same.
TEST_F(PgProviderTest, DatesIntervalsAndMoneyReadTheSameWhateverTheServerSettings) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, d DATE, i INTERVAL, m MONEY, ts TIMESTAMP)");
    std::string odd = m_source;
    odd.replace(odd.find("options=") + 8, 0,
                "-cDateStyle%3DSQL,DMY%20-cIntervalStyle%3Dsql_standard%20");
    CConnection connection = Connect("postgresql", odd);
    ASSERT_TRUE(connection.session);
    {
        CDbCommand1* raw = nullptr;
        ASSERT_EQ(connection.session->CreateCommand(&raw), 1);
        CTavrinRef<CDbCommand1> command(raw);
        CDbRowset1* opened = nullptr;
        ASSERT_EQ(command->OpenRowset(&opened, "t", 0, 0), 1);
        CTavrinRef<CDbRowset1> rowset(opened);
        rowset->PrepareNewRow();
        for (const auto& [column, value] :
             std::vector<std::pair<const char*, const char*>>{{"id", "1"},
                                                              {"d", "2024-01-02"},
                                                              {"i", "-1 days -02:03:04"},
                                                              {"m", "1234.5"},
                                                              {"ts", "2024-03-25 10:11:12"}})
            rowset->SetColumnValue(column, value, 0);
        ASSERT_EQ(rowset->CommitRow(), 1);
        ASSERT_EQ(rowset->Finish(), 1) << connection.session->GetLastError();
    }
    const std::vector<CRow> expected{
        CRow{"1", "2024-01-02", "-1 days -02:03:04", "$1,234.50", "2024-03-25 10:11:12"}};
    EXPECT_EQ(ReadTable(connection.session.Get(), "t"), expected);
    EXPECT_EQ(ReadTable(Session(), "t"), expected);
}

namespace {

// Holds every commit on the server until the backend is ended: commits
// wait for a standby that does not exist. Undone when it goes, which
// releases any other commit that waited meanwhile. admin's session keeps
// the hold's lock.
class CCommitsHeld {
public:
    explicit CCommitsHeld(CDbSession1* admin) : m_admin(admin) {
        EXPECT_EQ(Execute(m_admin, kPgTakeCommitHoldLock), 1) << m_admin->GetLastError();
        EXPECT_EQ(Execute(m_admin, "ALTER SYSTEM SET synchronous_standby_names = 'tavrin_absent'"), 1)
            << m_admin->GetLastError();
        EXPECT_EQ(Execute(m_admin, "SELECT pg_reload_conf()"), 1);
    }
    ~CCommitsHeld() {
        Execute(m_admin, "ALTER SYSTEM RESET synchronous_standby_names");
        Execute(m_admin, "SELECT pg_reload_conf()");
    }
    CCommitsHeld(const CCommitsHeld&) = delete;
    CCommitsHeld& operator=(const CCommitsHeld&) = delete;

private:
    CDbSession1* m_admin;
};

}  // namespace

// The connection goes while the server commits a batch (it committed, and
// waits for a standby): the outcome is learnt from the server, not guessed.
// When it cannot be learnt (no new connection is let in), it is unknown and
// the error says how to ask.
TEST_F(PgProviderTest, ACommitWhoseAnswerIsLostIsLearntFromTheServer) {
    Exec("CREATE TABLE t(id INTEGER)");  // no key: rows stored twice would show
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "no new connection" : "asked");
        Exec("TRUNCATE t");
        const std::string role = m_schema + "_victim";
        Exec("CREATE ROLE " + role + " LOGIN; GRANT USAGE ON SCHEMA " + m_schema + " TO " + role +
             "; GRANT SELECT, INSERT ON t TO " + role);
        const std::string source = m_source + "&user=" + role;
        CConnection victim = Connect("postgresql", source);
        ASSERT_TRUE(victim.session);
        // The victim's own connection stays; a new one is refused.
        if (refused) Exec("ALTER ROLE " + role + " NOLOGIN");
        {
            CConnection admin = Connect("postgresql", m_source);
            CCommitsHeld held(admin.session.Get());
            // The victim's backend takes the setting before its next statement
            // once the reload has reached it.
            bool takenUp = false;
            for (int wait = 0; wait < 500 && !takenUp; ++wait) {
                takenUp = Execute(victim.session.Get(),
                                  "DO $$BEGIN IF current_setting('synchronous_standby_names') <> "
                                  "'tavrin_absent' THEN RAISE 'not yet'; END IF; END$$") == 1;
                if (!takenUp) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(takenUp);
            std::thread ender([&] {
                CConnection killer = Connect("postgresql", m_source);
                for (int wait = 0; wait < 200; ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                    const std::string ended =
                        "DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE usename = '" +
                        role + "' AND wait_event = 'SyncRep') THEN RAISE 'not yet'; END IF; END$$";
                    if (Execute(killer.session.Get(), ended) != 1) continue;
                    Execute(killer.session.Get(),
                            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" +
                                role + "'");
                    return;
                }
            });
            CDbCommand1* raw = nullptr;
            ASSERT_EQ(victim.session->CreateCommand(&raw), 1);
            CTavrinRef<CDbCommand1> command(raw);
            CDbRowset1* opened = nullptr;
            ASSERT_EQ(command->OpenRowset(&opened, "t", 0, 0), 1) << victim.session->GetLastError();
            CTavrinRef<CDbRowset1> rowset(opened);
            for (int i = 1; i <= 1000; ++i) {
                rowset->SetRowTag(10 + i);
                rowset->PrepareNewRow();
                rowset->SetColumnValue("id", std::to_string(i).c_str(), 0);
                ASSERT_EQ(rowset->CommitRow(), 1);
            }
            const int finished = rowset->Finish();
            ender.join();
            if (refused) {
                EXPECT_EQ(finished, 0);
                EXPECT_EQ(victim.session->IsCommitOutcomeUnknown(), 1);
                const std::string error = victim.session->GetLastError();
                EXPECT_NE(error.find(DbMessage::kDbCommitOutcomeUnknown), std::string::npos) << error;
                EXPECT_NE(error.find("SELECT pg_xact_status('"), std::string::npos) << error;
                uint64_t tag = 0;
                EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
                EXPECT_EQ(tag, 11u);
            } else {
                EXPECT_EQ(finished, 1) << victim.session->GetLastError();
                EXPECT_EQ(victim.session->IsCommitOutcomeUnknown(), 0);
            }
        }
        // The server did commit; nothing more is written.
        EXPECT_EQ(ReadTable(Session(), "t").size(), 1000u);
        victim = CConnection();
        Exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
    }
}
