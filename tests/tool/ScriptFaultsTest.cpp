// Scripts that once lost, altered or injected data while the run reported
// success, each run through the real tavrin command on SQLite: the sound
// outcome is either the data stored exactly, or exit status 1 with a
// message naming the line and nothing of that line stored.
#include <optional>

#include <tavrinscript/TavrinScript.h>

#include "ToolHarness.h"

namespace {

// One script line, with the keyword as its first value. An empty string is a value of its own and
// is not the same as NULL.
typedef std::vector<std::optional<std::string>> CLine;  // nullopt: NULL

// lines written through the library's writer in the codec form, which
// carries any byte.
void WriteCodecScript(const std::string& path, const std::vector<CLine>& lines) {
    CComponentBase* object = nullptr;
    // A fatal assertion returns only from this function, so after a failure here the calling test
    // still goes on to its run. Such assertions also require the function to return void.
    ASSERT_EQ(TavrinCreateInstance(CIDDBSCRIPT_WRITER, &object), 1);
    // The cast is not checked at run time: it relies on the class identifier above giving an
    // object of this type.
    CTavrinRef<CTavrinWriter1> writer(static_cast<CTavrinWriter1*>(object));
    writer->SetFileName(path.c_str());
    ASSERT_EQ(writer->Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
    CTavrinColumnList encode;
    TavrinColumnAdd(encode, 0, "Encode", 6);
    const int plain = 0;
    // The "Encode" line must come before the data lines. It is the only one written with the
    // second argument.
    ASSERT_EQ(writer->WriteCSV(encode, &plain), 1);
    TavrinColumnRemoveAll(encode);
    for (const CLine& line : lines) {
        CTavrinColumnList columns;
        for (const auto& value : line) {
            if (value) {
                // The length is passed along with the bytes, so a NUL inside a value does not end
                // it: "ab\0cd" goes out as 5 bytes.
                TavrinColumnAdd(columns, 0, value->data(), static_cast<uint32_t>(value->size()));
            } else {
                TavrinColumnAdd(columns, 1, nullptr, 0);
            }
        }
        // Not fatal, so that after a failed write the columns are still removed and the remaining
        // lines are still tried.
        EXPECT_EQ(writer->WriteCSV(columns), 1);
        TavrinColumnRemoveAll(columns);
    }
    ASSERT_EQ(writer->Close(), 1);
}

// Ends each line with CR LF and adds no quoting, so a value that needs quotes must be given with
// them. An empty element becomes an empty line, which one of the cases below relies on.
std::string Plain(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

}  // namespace

class ScriptFaultsTest : public CToolTest {};

TEST_F(ScriptFaultsTest, EachFaultEndsStoredExactlyOrNamesItsLine) {
    const std::string kTable = "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, note, b BLOB)";
    // note's bytes as text: the column has no declared type.
    const std::string kRows =
        "SELECT id, hex(v), typeof(v), CAST(note AS TEXT), hex(b), typeof(b) FROM t ORDER BY id";
    const std::string injected = "x\r\nCommand,DROP TABLE t";
    struct {
        const char* what;
        std::string plain;              // a plain script, or
        std::vector<CLine> codec;       // the lines of a codec script
        std::vector<std::string> options;
        int status;                     // of run
        std::string err;                // part of stderr ("" for none at all)
        std::vector<std::string> rows;  // of kRows afterwards
    } const cases[] = {
        {"a value holding a line break stores its bytes and runs no line",
         "",
         {{"Section", "s"}, {"InsertTable", "t"}, {"ColumnName", "id", "v"}, {"ColumnData", "1", injected},
          {"/InsertTable"}, {"/Section"}},
         {}, 0, "", {"1|" + std::string("780D0A436F6D6D616E642C44524F50205441424C452074") + "|text|NULL||null"}},
        {"an empty line fails at its line",
         Plain({"Section,s", "InsertTable,t", "ColumnData,1,a", "", "ColumnData,2,b", "/InsertTable", "/Section"}),
         {}, {}, 1, "s.csv line 4 (byte 42): a line without a keyword", {}},
        {"a NUL byte inside a value arrives",
         "",
         {{"Section", "s"}, {"InsertTable", "t"}, {"ColumnName", "id", "v"},
          {"ColumnData", "1", std::string("ab\0cd", 5)}, {"/InsertTable"}, {"/Section"}},
         {}, 0, "", {"1|6162006364|text|NULL||null"}},
        {"a column without a declared type keeps a ColumnData value",
         Plain({"Section,s", "InsertTable,t", "ColumnName,id,note", "ColumnData,1,hello", "/InsertTable", "/Section"}),
         {}, {}, 0, "", {"1||null|hello||null"}},
        {"a BLOB block closed by the row's end fails there",
         Plain({"Section,s", "InsertTable,t", "ColumnName,id,b", "ColumnDataBlock,1,", "BLOB,b", "BLOBData,QUJD",
                "/ColumnDataBlock", "/InsertTable", "/Section"}),
         {}, {}, 1, "s.csv line 7 (byte", {}},
        {"a BLOB block cut by the next row fails there",
         Plain({"Section,s", "InsertTable,t", "ColumnName,id,b", "ColumnDataBlock,1,", "BLOB,b", "BLOBData,QUJD",
                "ColumnDataBlock,2,", "/ColumnDataBlock", "/InsertTable", "/Section"}),
         {}, {}, 1, "s.csv line 7 (byte", {}},
        {"a NULL BLOB piece fails at its line",
         Plain({"Section,s", "InsertTable,t", "ColumnName,id,b", "ColumnDataBlock,1,", "BLOB,b", "BLOBData,<NULL>",
                "/BLOB", "/ColumnDataBlock", "/InsertTable", "/Section"}),
         {}, {}, 1, "s.csv line 6 (byte", {}},
        {"a BLOB piece that is not Base64 fails at its line",
         Plain({"Section,s", "InsertTable,t", "ColumnName,id,b", "ColumnDataBlock,1,", "BLOB,b", "BLOBData,!!!!",
                "/BLOB", "/ColumnDataBlock", "/InsertTable", "/Section"}),
         {}, {}, 1, "s.csv line 6 (byte", {}},
        {"an empty BLOB piece stores an empty value, no piece NULL",
         Plain({"Section,s", "InsertTable,t", "ColumnName,id,b", "ColumnDataBlock,1,", "BLOB,b", "BLOBData,",
                "/BLOB", "/ColumnDataBlock", "ColumnDataBlock,2,", "BLOB,b", "/BLOB", "/ColumnDataBlock",
                "/InsertTable", "/Section"}),
         {}, {}, 0, "", {"1||null|NULL||blob", "2||null|NULL||null"}},
        {"an unbalanced quote fails at its line",
         Plain({"Section,s", "InsertTable,t", "ColumnName,id,v,note", "ColumnData,1,\"Teapot, large,2800,<NULL>",
                "/InsertTable", "/Section"}),
         {}, {}, 1, "s.csv line 4 (byte", {}},
        {"a missing table is named",
         Plain({"Section,s", "InsertTable,nosuch", "ColumnData,1", "/InsertTable", "/Section"}),
         {}, {}, 1, "s.csv line 2 (byte 11): The table cannot be opened: nosuch (no such table: nosuch)\n", {}},
    };
    for (const auto& c : cases) {
        std::remove(Path("t.db").c_str());
        Execute(Path("t.db"), kTable);
        if (c.plain.empty()) {
            WriteCodecScript(Path("s.csv"), c.codec);
        } else {
            WriteFile("s.csv", c.plain);
        }
        std::vector<std::string> args = {"run", "s.csv", "--db", "t.db"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CToolResult run = Tavrin(args);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "") << c.what;
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << ": " << run.err;
        }
        EXPECT_EQ(Query(Path("t.db"), kRows), c.rows) << c.what;
    }
}

// --skip and --only choose whole sections: a section's header "Command"
// lines go with it, not with the section before.
TEST_F(ScriptFaultsTest, SectionChoiceCoversTheSectionsHeader) {
    // The first command stands outside both sections and must run whatever is chosen, since it
    // creates the table that the others write to. Each section then logs its own name, so the log
    // shows which of them ran.
    WriteFile("s.csv", Plain({
                           "Command,CREATE TABLE log (what TEXT)",
                           "Section,a",
                           "Command,INSERT INTO log VALUES ('a')",
                           "/Section",
                           "Section,b",
                           "Command,INSERT INTO log VALUES ('b')",
                           "/Section",
                       }));
    struct {
        std::vector<std::string> options;
        std::vector<std::string> logged;
    } const cases[] = {
        {{}, {"a", "b"}},
        {{"--skip", "b"}, {"a"}},
        {{"--only", "b"}, {"b"}},
        {{"--skip", "a"}, {"b"}},
    };
    for (const auto& c : cases) {
        std::remove(Path("t.db").c_str());
        std::vector<std::string> args = {"run", "s.csv", "--db", "t.db"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CToolResult run = Tavrin(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Ordering by rowid gives the rows in the order they were inserted, so the case without
        // options also shows that section a runs before section b. The label below checks for
        // empty options first, because that case has no options[0] to print.
        EXPECT_EQ(Query(Path("t.db"), "SELECT what FROM log ORDER BY rowid"), c.logged)
            << (c.options.empty() ? "all" : c.options[0] + " " + c.options[1]);
    }
}

// A run leaves the database file in its own journal mode, with no
// write-ahead log beside it.
TEST_F(ScriptFaultsTest, RunKeepsTheFilesJournalMode) {
    // The file is created here in SQLite's default journal mode, "delete", so the run meets a
    // database that already has a mode to keep.
    Execute(Path("t.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    WriteFile("s.csv", Plain({"Section,s", "InsertTable,t", "ColumnData,1,a", "/InsertTable", "/Section"}));
    ASSERT_EQ(Tavrin({"run", "s.csv", "--db", "t.db"}).status, 0);
    EXPECT_EQ(Query(Path("t.db"), "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    EXPECT_FALSE(std::filesystem::exists(Path("t.db-wal")));
}

// A value the plain form cannot carry on a line goes into a BLOB block on
// the way into that form, so it never becomes a line of its own.
TEST_F(ScriptFaultsTest, PlainFormCarriesAValueThatWouldBecomeALineInABlock) {
    WriteCodecScript(Path("s.codec"), {{"Section", "s"}, {"InsertTable", "t"}, {"ColumnName", "id", "v"},
                                       {"ColumnData", "1", "x\r\nCommand,DROP TABLE t"},
                                       {"/InsertTable"}, {"/Section"}});
    const CToolResult convert = Tavrin({"convert", "s.codec", "s.csv", "--to", "plain"});
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(ReadFile(Path("s.csv")).find("\nCommand"), std::string::npos);
    Execute(Path("t.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    const CToolResult ran = Tavrin({"run", "s.csv", "--db", "t.db"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(Query(Path("t.db"), "SELECT hex(v), typeof(v) FROM t"),
              std::vector<std::string>{"780D0A436F6D6D616E642C44524F50205441424C452074|text"});
}
