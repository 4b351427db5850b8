// tavrin dump: a dump run into an empty database of the same schema gives
// back the same rows, long values included, in every record form.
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
        std::vector<std::string> dump = {"dump", "--db", "sqlite:source.db", "-o", "dump.out"};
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

TEST_F(DumpTest, EmptyTextIsRefusedUnlessAskedToStoreNull) {
    Execute(Path("source.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT);"
                               "INSERT INTO t VALUES (1, 'x'), (2, '');");
    WriteFile("out.csv", "old");
    const CToolResult refused = Tavrin({"dump", "--db", "source.db", "-o", "out.csv"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("table t, row 2, column note: an empty text value"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFile(Path("out.csv")), "old");

    const CToolResult allowed =
        Tavrin({"dump", "--db", "source.db", "-o", "out.csv", "--empty-as-null"});
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_NE(allowed.err.find("1 empty text value(s) written as NULL"), std::string::npos);
    EXPECT_EQ(ReadFile(Path("out.csv")),
              "Section,t\r\nInsertTable,t\r\nColumnName,id,note\r\nColumnData,1,x\r\n"
              "ColumnData,2,<NULL>\r\n/InsertTable\r\n/Section\r\n");
}

TEST_F(DumpTest, NamedTablesOnlyAndFailures) {
    Execute(Path("source.db"), std::string(kSchema) + kRows);
    const CToolResult one =
        Tavrin({"dump", "--db", "source.db", "--table", "kind", "-o", "-"});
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

    const CToolResult full = Tavrin({"dump", "--db", "source.db", "-o", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}
