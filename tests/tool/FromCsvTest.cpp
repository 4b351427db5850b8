// tavrin from-csv: CSV files (RFC 4180) made into scripts that load them,
// and the clear refusals of files that cannot be loaded.
#include "ToolHarness.h"

namespace {

// Both strings name table t, so a case that compares whole output with them has to pass --table t.
// They end in CRLF because script lines do, whatever line ends the CSV had.
const char kStart[] = "Section,t\r\nInsertTable,t\r\n";
const char kEnd[] = "/InsertTable\r\n/Section\r\n";

}  // namespace

class FromCsvTest : public CToolTest {};

// An empty field turns into a bare <NULL>, so a CSV field whose text is <NULL> has to come out
// quoted, or the two could not be told apart. By default a quoted empty field counts as NULL too:
// the line ,"",x gives <NULL>,<NULL>,x, and --empty-as-empty makes both of them "" instead.
TEST_F(FromCsvTest, FilesBecomeScripts) {
    const struct {
        const char* name;
        std::string csv;
        std::vector<std::string> options;
        std::string rows;  // the script between its start and end lines
    } cases[] = {
        {"quotes, commas and both line ends",
         "id,name,note\r\n1,\"a,b\",\"say \"\"hi\"\"\"\n2,plain,<NULL>\r\n",
         {},
         "ColumnName,id,name,note\r\nColumnData,1,\"a,b\",\"say \"\"hi\"\"\"\r\n"
         "ColumnData,2,plain,\"<NULL>\"\r\n"},
        {"empty fields are NULL", "a,b,c\n,\"\",x\n", {},
         "ColumnName,a,b,c\r\nColumnData,<NULL>,<NULL>,x\r\n"},
        {"or empty text", "a,b,c\n,\"\",x\n", {"--empty-as-empty"},
         "ColumnName,a,b,c\r\nColumnData,\"\",\"\",x\r\n"},
        {"a last line without a line end, blank lines skipped", "a,b\n\n1,2\r\n\r\n3,\n\n4,5",
         {}, "ColumnName,a,b\r\nColumnData,1,2\r\nColumnData,3,<NULL>\r\nColumnData,4,5\r\n"},
        {"a byte order mark and spaces kept", "\xEF\xBB\xBFid, name \n1, x \n", {},
         "ColumnName,id, name \r\nColumnData,1, x \r\n"},
        {"a header alone", "id,name\r\n", {}, "ColumnName,id,name\r\n"},
    };
    for (const auto& test : cases) {
        WriteFile("in.csv", test.csv);
        // With -o - the script goes to the standard output, so the whole of it can be compared
        // without reading a file back.
        std::vector<std::string> args = {"from-csv", "in.csv", "--table", "t", "-o", "-"};
        args.insert(args.end(), test.options.begin(), test.options.end());
        const CToolResult result = Tavrin(args);
        ASSERT_EQ(result.status, 0) << test.name << ": " << result.err;
        // An exact match, so a stray line, a lone LF or a changed quote fails the case.
        EXPECT_EQ(result.out, kStart + test.rows + kEnd) << test.name;
    }
}

TEST_F(FromCsvTest, BadFilesAreRefusedSayingWhere) {
    const struct {
        const char* name;
        std::string csv;
        std::vector<std::string> options;
        std::string error;
    } cases[] = {
        {"empty file", "", {}, "in.csv is empty: a CSV file must start with a header row"},
        {"blank lines only", "\r\n\n", {}, "in.csv is empty"},
        {"empty name", "a,,c\n", {}, "in.csv line 1: column 2 of the header row has no name"},
        {"duplicate name", "id,Name,name\n", {},
         "in.csv line 1: the header row names \"name\" twice (columns 2 and 3)"},
        {"short row", "a,b\n1,2\n3\n", {},
         "in.csv line 3: the row has 1 field, but the header row names 2 columns"},
        {"long row", "a,b\n1,2,3\n", {},
         "in.csv line 2: the row has 3 fields, but the header row names 2 columns"},
        {"unterminated quote", "a,b\n1,2\n3,\"open\n\nmore\n", {},
         "in.csv line 3: the quoted field that starts on this line is never closed"},
        {"text after a closing quote", "a\n\"x\"y\n", {},
         "in.csv line 2: a quoted field must end at its closing quote"},
        {"NUL byte", std::string("a\n\0\n", 4), {"--to", "codec"},
         "in.csv line 2: a field holds a NUL byte"},
        {"missing file", "", {"--", "nosuch.csv"}, "cannot read nosuch.csv: No such file"},
    };
    for (const auto& test : cases) {
        WriteFile("in.csv", test.csv);
        WriteFile("out.csv", "old");
        std::vector<std::string> args = {"from-csv", "--table", "t", "-o", "out.csv"};
        if (test.options.empty() || test.options[0] != "--") args.push_back("in.csv");
        for (const std::string& option : test.options) {
            if (option != "--") args.push_back(option);
        }
        const CToolResult result = Tavrin(args);
        EXPECT_EQ(result.status, 1) << test.name;
        EXPECT_NE(result.err.find(test.error), std::string::npos) << test.name << ": " << result.err;
        EXPECT_EQ(ReadFile(Path("out.csv")), "old") << test.name;
    }
}

TEST_F(FromCsvTest, ScriptsLoadTheRowsInEveryForm) {
    // Line breaks inside quotes, which the codec and cipher forms carry on
    // the line and the plain form in a BLOB block; a row longer than a line
    // goes through blocks in every form.
    const std::string csv =
        "id,note,amount\r\n1,\"first\r\nsecond\",1.5\r\n2,,3\r\n3,\"a,\"\"b\"\"\",\r\n4," +
        std::string(40000, 'x') + ",\"" + std::string(30000, '"') + "\"\r\n";
    WriteFile("in.csv", csv);
    const std::string key = MakeKeyFile("key");
    const std::vector<std::vector<std::string>> forms = {{"--to", "plain"},
                                                         {"--to", "codec"},
                                                         {"--to", "aes3", "--key-file", key}};
    for (const auto& form : forms) {
        std::vector<std::string> args = {"from-csv", "in.csv", "--table", "t", "-o", "t.script",
                                         "--empty-as-empty"};
        args.insert(args.end(), form.begin(), form.end());
        const CToolResult made = Tavrin(args);
        ASSERT_EQ(made.status, 0) << form[1] << ": " << made.err;
        EXPECT_NE(made.err.find("wrote 4 rows for table t to t.script"), std::string::npos);

        std::remove(Path("t.db").c_str());
        Execute(Path("t.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, amount REAL)");
        std::vector<std::string> run = {"run", "t.script", "--db", "t.db"};
        if (form[1] == "aes3") run.insert(run.end(), {"--key-file", key, "--type", "aes3"});
        const CToolResult ran = Tavrin(run);
        ASSERT_EQ(ran.status, 0) << form[1] << ": " << ran.err;
        EXPECT_EQ(Query(Path("t.db"), "SELECT id, quote(note), quote(amount) FROM t WHERE id < 4 "
                                      "ORDER BY id"),
                  (std::vector<std::string>{"1|'first\r\nsecond'|1.5", "2|''|3.0",
                                            "3|'a,\"b\"'|''"}))
            << form[1];
        EXPECT_EQ(Query(Path("t.db"), "SELECT typeof(note), length(note), typeof(amount), "
                                      "amount = printf('%.15000c', '\"') FROM t WHERE id = 4"),
                  std::vector<std::string>{"text|40000|text|1"})
            << form[1];
    }
}

TEST_F(FromCsvTest, UnwritableOutputFails) {
    WriteFile("in.csv", "a\n1\n");
    // An empty table name is a mistake in the command line and gives status 2, while the failed
    // writes below give 1.
    const CToolResult unnamed = Tavrin({"from-csv", "in.csv", "--table", "", "-o", "x.csv"});
    EXPECT_EQ(unnamed.status, 2);
    EXPECT_NE(unnamed.err.find("--table needs the name"), std::string::npos) << unnamed.err;
    // On Linux /dev/full opens normally and fails each write with "No space left on device", so
    // the error arises while writing, not on opening.
    const CToolResult file = Tavrin({"from-csv", "in.csv", "--table", "t", "-o", "/dev/full"});
    EXPECT_EQ(file.status, 1);
    EXPECT_NE(file.err.find("No space left on device"), std::string::npos) << file.err;
    const CToolResult out =
        Tavrin({"from-csv", "in.csv", "--table", "t", "-o", "-"}, "/dev/full");
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.err.find("cannot write the standard output"), std::string::npos) << out.err;
}

// The bar of dump, convert and from-csv is the run's: drawn on a terminal
// only, erased at the end, and never with --quiet.
TEST_F(FromCsvTest, ProgressBarsOnATerminal) {
    if (!HasTerminals()) GTEST_SKIP() << "no pseudo-terminals on this machine";
    std::string csv = "id,v\n";
    for (int i = 1; i <= 5000; ++i) csv += std::to_string(i) + ",value\n";
    WriteFile("rows.csv", csv);
    // The order matters: the first case writes rows.script, which convert and run read, and run
    // fills a.db, which dump reads.
    const struct {
        std::vector<std::string> args;
        const char* shows;  // a piece of the bar
    } cases[] = {
        {{"from-csv", "rows.csv", "--table", "t", "-o", "rows.script"}, "\"t\" ["},
        {{"convert", "rows.script", "rows.codec", "--to", "codec"}, "\"t\" ["},
        {{"run", "rows.script", "--db", "a.db"}, "%  "},
        {{"dump", "--db", "a.db", "-o", "dump.csv", "--data-only"}, "\"t\" "},
    };
    // The script made from a CSV holds rows only, so the table must exist before run.
    Execute(Path("a.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    for (const auto& test : cases) {
        const std::string shown = TavrinOnTerminal(test.args);
        ASSERT_GE(shown.size(), 4u) << test.args[0];
        EXPECT_NE(shown.find(" rows/s  elapsed "), std::string::npos) << test.args[0] << shown;
        EXPECT_NE(shown.find(test.shows), std::string::npos) << test.args[0] << shown;
        // A carriage return followed by the terminal's code to erase to the end of the line.
        EXPECT_NE(shown.find("\r\x1b[K"), std::string::npos) << test.args[0] << shown;
        // Going further would also run the script a second time and bring ids 1 to 5000 again into
        // a.db, where id is the primary key.
        if (test.args[0] == "run") continue;  // its width has a test of its own
        // Cut to the terminal's width.
        const std::string narrow = TavrinOnTerminal(test.args, {"COLUMNS=30"});
        // Goes from one carriage return to the next and measures the bytes between each and the
        // following erase code. With the return at 0 and the code at 30 that is 30 - 0 - 1 = 29,
        // the most allowed on 30 columns. A return with no erase code after it is not measured.
        for (size_t at = narrow.find('\r'); at != std::string::npos; at = narrow.find('\r', at + 1)) {
            const size_t end = narrow.find("\x1b[K", at);
            if (end != std::string::npos) {
                EXPECT_LE(end - at - 1, 29u) << test.args[0] << narrow;
            }
        }
        std::vector<std::string> quiet = test.args;
        quiet.push_back("--quiet");
        // Only the summary line: no bar.
        EXPECT_EQ(TavrinOnTerminal(quiet).find("rows/s"), std::string::npos) << test.args[0];
    }
}
