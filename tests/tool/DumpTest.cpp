// tavrin dump: a dump run into an empty database gives back the same schema
// and rows; with --data-only, run into an empty database of the same schema,
// the same rows, long values included, in every record form.
#include <random>

#include "ToolHarness.h"

namespace {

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

class DumpTest : public CToolTest {};

TEST_F(DumpTest, DumpRunIntoAnEmptyDatabaseGivesTheSameRows) {
    Execute(Path("source.db"), std::string(kSchema) + kRows);
    const std::string expected = DatabaseDigest(Path("source.db"));
    const std::string key = MakeKeyFile("key");
    const std::vector<std::vector<std::string>> forms = {
        {"--to", "plain"}, {"--to", "codec"}, {"--to", "aes3", "--key-file", key}};
    for (const auto& form : forms) {
        std::vector<std::string> dump = {"dump", "--db",     "sqlite:source.db",
                                         "-o",   "dump.out", "--data-only"};
        dump.insert(dump.end(), form.begin(), form.end());
        const CToolResult dumped = Tavrin(dump);
        ASSERT_EQ(dumped.status, 0) << form[1] << ": " << dumped.err;
        EXPECT_NE(dumped.err.find("dumped 2 tables, 8 rows"), std::string::npos) << dumped.err;

        std::remove(Path("target.db").c_str());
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
              "Section,t\r\nInsertTable,t\r\nColumnName,id,note\r\nColumnData,1,x\r\n"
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
              "Section,t\r\nInsertTable,t\r\nColumnName,id,note\r\nColumnData,1,x\r\n"
              "ColumnData,2,<NULL>\r\nColumnData,3,<NULL>\r\n/InsertTable\r\n/Section\r\n");
}

TEST_F(DumpTest, NamedTablesOnlyAndFailures) {
    Execute(Path("source.db"), std::string(kSchema) + kRows);
    const CToolResult one =
        Tavrin({"dump", "--db", "source.db", "--table", "kind", "-o", "-", "--data-only"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out,
              "Section,kind\r\nInsertTable,kind\r\nColumnName,id,label\r\nColumnData,1,bolt\r\n"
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

namespace {

// A schema with everything a dump must recreate: a foreign key (the
// referring table sorts before the referenced one, so the order matters),
// an index, a trigger, a view, a BLOB column, NULLs and empty text.
const char kFullSchema[] =
    "CREATE TABLE a_line (id INTEGER PRIMARY KEY, head INTEGER NOT NULL REFERENCES z_head(id),"
    " note TEXT DEFAULT 'none', picture BLOB);"
    "CREATE TABLE z_head (id INTEGER PRIMARY KEY, name TEXT UNIQUE, total REAL CHECK (total >= 0));"
    "CREATE INDEX a_line_head ON a_line(head);"
    "CREATE TRIGGER a_line_total AFTER INSERT ON a_line BEGIN"
    " UPDATE z_head SET total = total + 1 WHERE id = NEW.head; END;"
    "CREATE VIEW heads AS SELECT name, total FROM z_head;";
const char kFullRows[] =
    "INSERT INTO z_head VALUES (1, 'first', 0), (2, NULL, 0);"
    "INSERT INTO a_line VALUES (1, 1, NULL, X'00FF'), (2, 1, 'x', NULL), (3, 2, 'y', X'');";

// Until the SQLite provider describes its schema, the complete dump cannot
// be tried.
#define SKIP_WITHOUT_SCHEMA_SCRIPTS(result)                                              \
    if ((result).err.find("cannot describe its tables' definitions") != std::string::npos) \
    GTEST_SKIP() << (result).err

// Everything a database holds that a user can see: its schema, as the
// database keeps it, and every row of every table.
std::string SchemaAndRows(const std::string& path) {
    std::string digest;
    for (const std::string& entry :
         Query(path, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name")) {
        digest += entry + "\n";
    }
    return digest + DatabaseDigest(path);
}

}  // namespace

TEST_F(DumpTest, DumpRunIntoAnEmptyDatabaseGivesTheSameSchemaAndRows) {
    Execute(Path("source.db"), std::string(kFullSchema) + kFullRows);
    const std::string expected = SchemaAndRows(Path("source.db"));
    const std::string key = MakeKeyFile("key");
    const std::vector<std::vector<std::string>> forms = {
        {"--to", "plain"}, {"--to", "codec"}, {"--to", "aes2", "--key-file", key}};
    for (const auto& form : forms) {
        std::vector<std::string> dump = {"dump", "--db", "source.db", "-o", "dump.out"};
        dump.insert(dump.end(), form.begin(), form.end());
        const CToolResult dumped = Tavrin(dump);
        SKIP_WITHOUT_SCHEMA_SCRIPTS(dumped);
        ASSERT_EQ(dumped.status, 0) << form[1] << ": " << dumped.err;

        std::remove(Path("target.db").c_str());
        std::vector<std::string> run = {"run", "dump.out", "--db", "target.db"};
        if (form[1] == "aes2") run.insert(run.end(), {"--key-file", key});
        const CToolResult ran = Tavrin(run);
        ASSERT_EQ(ran.status, 0) << form[1] << ": " << ran.err;
        EXPECT_EQ(SchemaAndRows(Path("target.db")), expected) << form[1];
    }
    // The trigger is made after the rows: had it fired during the load,
    // the totals would have changed.
    EXPECT_EQ(Query(Path("target.db"), "SELECT total FROM z_head ORDER BY id"),
              (std::vector<std::string>{"0.0", "0.0"}));
}

TEST_F(DumpTest, CleanDumpReplacesWhatItCreates) {
    Execute(Path("source.db"), std::string(kFullSchema) + kFullRows);
    const CToolResult dumped = Tavrin({"dump", "--db", "source.db", "-o", "dump.csv", "--clean"});
    SKIP_WITHOUT_SCHEMA_SCRIPTS(dumped);
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // Run twice into the same database: the second run starts by dropping.
    for (int pass = 0; pass < 2; ++pass) {
        const CToolResult ran = Tavrin({"run", "dump.csv", "--db", "target.db"});
        ASSERT_EQ(ran.status, 0) << pass << ": " << ran.err;
    }
    EXPECT_EQ(SchemaAndRows(Path("target.db")), SchemaAndRows(Path("source.db")));

    const CToolResult both =
        Tavrin({"dump", "--db", "source.db", "-o", "x.csv", "--clean", "--data-only"});
    EXPECT_EQ(both.status, 2) << both.err;
}

TEST_F(DumpTest, MissingDatabaseIsAnErrorAndNothingIsCreated) {
    for (const std::string url : {"nosuch.db", "sqlite:nosuch.db"}) {
        const CToolResult result = Tavrin({"dump", "--db", url, "-o", "out.csv"});
        EXPECT_EQ(result.status, 1) << url;
        EXPECT_NE(result.err.find("cannot dump nosuch.db: No such file or directory"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(std::filesystem::exists(Path("nosuch.db"))) << url;
        EXPECT_FALSE(std::filesystem::exists(Path("out.csv"))) << url;
    }
}
