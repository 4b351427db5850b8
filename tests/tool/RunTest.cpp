// tavrin run: the shop example on SQLite, section selection, dry runs and
// how a failure is reported.
#include <fstream>
#include <sstream>

#include "ToolHarness.h"

namespace {

// Reads the whole file in binary mode and turns each byte into two uppercase hexadecimal digits,
// high half first, the same text that Query gives for a BLOB below. A file that cannot be opened
// gives an empty string and no failure of its own.
std::string HexOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string hex;
    static const char kDigits[] = "0123456789ABCDEF";
    // The unsigned type matters: where char is signed, a byte such as 0x89 would be negative and
    // index outside kDigits. Here 0x89 >> 4 is 8 and 0x89 & 15 is 9, which gives "89".
    for (unsigned char byte : bytes.str()) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

const char kItems[] = "SELECT id, name, price, image IS NULL FROM item ORDER BY id";
const char kStock[] = "SELECT item_id, quantity, updated_by FROM stock ORDER BY item_id";
// What a refused script says after why.
const std::string kNothing = "tavrin: nothing was stored: the database is as it was before the run\n";

}  // namespace

class RunTest : public CToolTest {};

// Follows one full run from its output to its data: silence on stderr, the summary of each section
// and of the whole, then the rows read back from the database file.
TEST_F(RunTest, ShopExampleStoresEveryRowWithItsImage) {
    const CToolResult run =
        Tavrin({"run", ExamplePath("shop.csv"), "--db", "sqlite:shop.db", "--set", "operator=alice"});
    // Fatal, because the queries below need the database that this run makes.
    ASSERT_EQ(run.status, 0) << run.err;
    // stderr is not a terminal: no progress bar, nothing at all.
    EXPECT_EQ(run.err, "");
    // The summaries must add up: 2 + 1 tables and 8 + 2 rows give the 3 tables and 10 rows of the
    // "done" line, and the 108 B all come from this section.
    EXPECT_NE(run.out.find("section \"catalogue\": 2 tables, 8 rows, 108 B BLOB data"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("section \"restock\": 1 table, 2 rows, 0 B BLOB data"), std::string::npos);
    EXPECT_NE(run.out.find("done: 2 sections, 3 tables, 10 rows, 108 B BLOB data, 41 lines"),
              std::string::npos);

    // The comma in "Teapot, large" and the quotes in "Saucer "blue"" show that CSV quoting is
    // undone before the values are stored. Only item 4 has an image.
    const std::vector<std::string> items = {"1|Tea cup|450|1", "2|Teapot, large|2800|1",
                                            "3|Saucer \"blue\"|300|1", "4|Shop sign|1200|0"};
    EXPECT_EQ(Query(Path("shop.db"), kItems), items);
    EXPECT_EQ(Query(Path("shop.db"), "SELECT image FROM item WHERE id = 4"),
              std::vector<std::string>{HexOfFile(ExamplePath("logo.png"))});
    // Items 1 and 2 have the quantities left by the restock section. Without that section they
    // stay at 12 and 3, as the next test shows, while items 3 and 4 keep 40 and 1 either way.
    const std::vector<std::string> stock = {"1|36|alice", "2|8|alice", "3|40|alice", "4|1|alice"};
    EXPECT_EQ(Query(Path("shop.db"), kStock), stock);
}

TEST_F(RunTest, SectionSelectionSkipsWhatItShould) {
    struct {
        std::vector<std::string> options;
        std::vector<std::string> stock;
    } const cases[] = {
        // The restock section skipped: the opening stock stands.
        {{"--skip", "restock", "--set", "operator=al"}, {"1|12|al", "2|3|al", "3|40|al", "4|1|al"}},
        {{"--only", "catalogue", "--set", "operator=al"}, {"1|12|al", "2|3|al", "3|40|al", "4|1|al"}},
        // Named by both, a section is skipped: --skip wins over --only.
        {{"--only", "catalogue", "--only", "restock", "--skip", "restock", "--set", "operator=al"},
         {"1|12|al", "2|3|al", "3|40|al", "4|1|al"}},
        {{"--only", "catalogue", "--skip", "catalogue"}, {}},
        // A replacement given as NULL.
        {{"--set-null", "operator"}, {"1|36|NULL", "2|8|NULL", "3|40|NULL", "4|1|NULL"}},
        {{"--set", "operator=bo"}, {"1|36|bo", "2|8|bo", "3|40|bo", "4|1|bo"}},
    };
    for (const auto& c : cases) {
        std::remove(Path("shop.db").c_str());
        std::vector<std::string> args = {"run", ExamplePath("shop.csv"), "--db", "shop.db"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CToolResult run = Tavrin(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Query(Path("shop.db"), kStock), c.stock) << c.options[0];
        EXPECT_EQ(run.err, "");
    }
}

// Options that do not fit the script are refused, and no database is left
// behind; a value the script never takes is only worth a warning.
TEST_F(RunTest, OptionsThatDoNotFitTheScriptAreRefused) {
    WriteFile("s.csv",
              "Command,\"CREATE TABLE t (a INTEGER, who TEXT)\"\r\n"
              "Section,one\r\nInsertTable,t\r\nColumnName,a\r\nSetColumn,who,user\r\n"
              "ColumnData,1\r\n/InsertTable\r\n/Section\r\n"
              "Section,two\r\nInsertTable,t\r\nColumnName,a\r\nSetColumn,who,checker\r\n"
              "ColumnData,2\r\n/InsertTable\r\n/Section\r\n");
    struct {
        std::vector<std::string> options;
        int status;
        std::string err;
    } const cases[] = {
        {{}, 2,
         "tavrin: s.csv: \"SetColumn\" lines take values that are not given: checker, user (give "
         "--set KEY=VALUE or --set-null KEY)\n"},
        {{"--set", "user=u"}, 2, "values that are not given: checker ("},
        {{"--set", "user=u", "--skip", "Two"}, 2,
         "tavrin: s.csv: no section is named \"Two\"; did you mean \"two\"?\n"},
        {{"--set", "user=u", "--only", "on_e"}, 2,
         "tavrin: s.csv: no section is named \"on_e\"; did you mean \"one\"?\n"},
        {{"--set", "user=u", "--skip", "three"}, 2,
         "tavrin: s.csv: no section is named \"three\" (sections: one, two)\n"},
        {{"--set", "user=u", "--only", "one", "--only", "three"}, 2, "no section is named \"three\""},
        {{"--set", "user=u", "--set-null", "checker", "--resume-after", "16"}, 2,
         "tavrin: --resume-after 16 lies past the end of the script (15 lines)\n"},
        // A key that only a skipped section takes need not be given.
        {{"--set", "user=u", "--skip", "two"}, 0, ""},
        {{"--set", "user=u", "--set-null", "checker", "--set", "typo=1"}, 0,
         "s.csv: warning: no \"SetColumn\" line of a section that runs takes the value typo\n"},
    };
    for (const auto& c : cases) {
        std::remove(Path("t.db").c_str());
        std::vector<std::string> args = {"run", "s.csv", "--db", "t.db"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CToolResult run = Tavrin(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        if (c.status != 0) {
            EXPECT_FALSE(std::ifstream(Path("t.db")).good()) << run.err;
        }
    }
}

// A line to resume after that lies inside a row is refused, as one past
// the end is, and the database is as it was.
TEST_F(RunTest, AResumeLineInsideARowIsRefused) {
    WriteFile("s.csv",
              "Command,\"CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)\"\r\n"  // 1
              "Section,s\r\nInsertTable,t\r\nColumnName,id,b\r\n"               // 2-4
              "ColumnDataBlock,1,\r\nBLOB,b\r\nBLOBData,QUJD\r\n/BLOB\r\n"        // 5-8
              "/ColumnDataBlock\r\nColumnData,2,\r\n/InsertTable\r\n/Section\r\n");  // 9-12
    struct {
        const char* line;
        int status;
        std::string err;
        std::vector<std::string> ids;
    } const cases[] = {
        {"5", 2, "tavrin: --resume-after 5 lies inside the row of line 5: give a line outside rows\n" + kNothing, {}},
        {"8", 2, "tavrin: --resume-after 8 lies inside the row of line 5: give a line outside rows\n" + kNothing, {}},
        {"9", 0, "", {"2"}},
    };
    for (const auto& c : cases) {
        std::remove(Path("t.db").c_str());
        Execute(Path("t.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)");
        const CToolResult run = Tavrin({"run", "s.csv", "--db", "t.db", "--resume-after", c.line});
        EXPECT_EQ(run.status, c.status) << c.line << ": " << run.err;
        EXPECT_EQ(run.err, c.err) << c.line;
        EXPECT_EQ(Query(Path("t.db"), "SELECT id FROM t"), c.ids) << c.line;
    }
}

// A dry run goes through the sections and prints the usual summaries, but with 0 rows. The
// database named by --db must not even be created.
TEST_F(RunTest, DryRunOpensNoDatabase) {
    const CToolResult run = Tavrin({"run", ExamplePath("shop.csv"), "--dry-run", "--db", "shop.db",
                                    "--set-null", "operator"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 SQL statement(s) of the file header were not run"), std::string::npos)
        << run.out;
    // The skipped table blocks are counted all the same.
    EXPECT_NE(run.out.find("section \"catalogue\": 2 tables, 0 rows"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("done: 2 sections, 3 tables, 0 rows"), std::string::npos) << run.out;
    EXPECT_FALSE(std::ifstream(Path("shop.db")).good());
}

// Loads the example, then a second script whose first row is new and whose second repeats the key
// of item 1. The failure must be reported in the language of the locale and leave the first row
// stored.
TEST_F(RunTest, FailureNamesLineOperatorMessageAndDatabaseText) {
    WriteFile("again.csv",
              "Section,again\r\n"
              "InsertTable,item\r\n"
              "ColumnData,5,Mug,300\r\n"
              "ColumnData,1,Tea cup,450\r\n"
              "/InsertTable\r\n"
              "/Section\r\n");
    // English unless the locale asks for Japanese; LC_ALL outranks
    // LC_MESSAGES, which outranks LANG.
    const char kJapanese[] =
        "ColumnData\xE3\x81\xAE\xE5\xAE\x9F\xE8\xA1\x8C\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95\x97"
        "\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82";
    // A variable set to nothing counts as unset, so the empty entries keep the locale of the
    // machine running the test from deciding the language.
    struct {
        std::vector<std::string> environment;
        std::string message;
    } const cases[] = {
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=C.UTF-8"}, "Executing ColumnData failed."},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"}, kJapanese},
        {{"LC_ALL=", "LC_MESSAGES=ja_JP.UTF-8", "LANG=C"}, kJapanese},
        {{"LC_ALL=en_US.UTF-8", "LC_MESSAGES=ja_JP.UTF-8", "LANG=ja_JP"}, "Executing ColumnData failed."},
    };
    for (const auto& c : cases) {
        std::remove(Path("shop.db").c_str());
        ASSERT_EQ(Tavrin({"run", ExamplePath("shop.csv"), "--db", "shop.db", "--set", "operator=o"}).status, 0);
        const CToolResult run = Tavrin({"run", "again.csv", "--db", "shop.db"}, "", c.environment);
        EXPECT_EQ(run.status, 1);
        // Then the last line whose rows are stored, and how to go on.
        EXPECT_EQ(run.err, "tavrin: again.csv line 4 (byte 55): " + c.message +
                               " (UNIQUE constraint failed: item.id)\n"
                               "tavrin: lines 1 to 3 are stored; to go on after them once the "
                               "cause is fixed, run: tavrin run again.csv --db shop.db "
                               "--resume-after 3\n");
    }
    // The row before the failing line stays stored.
    EXPECT_EQ(Query(Path("shop.db"), "SELECT id FROM item ORDER BY id"),
              (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// A section that the run would skip is still read whole: its own "Section"
// line without a name, or ending inside a quote, refuses the run, and no
// database is left behind, as when the section runs.
TEST_F(RunTest, ASkippedSectionWithABrokenSectionLineIsRefused) {
    const std::string rest =
        "InsertTable,t\r\nColumnName,a\r\nColumnData,1\r\n/InsertTable\r\n/Section\r\n"
        "Section,b\r\nInsertTable,t\r\nColumnName,a\r\nColumnData,2\r\n/InsertTable\r\n/Section\r\n";
    struct {
        std::string sectionLine;
        std::string err;
    } const cases[] = {
        {"Section", "tavrin: s.csv line 2 (byte 29): \"Section\" needs at least 1 argument(s)\n" + kNothing},
        {"Section,\"a",
         "tavrin: s.csv line 2 (byte 29): the line ends inside a quoted value (a quote is not closed)\n" + kNothing},
    };
    for (const auto& c : cases) {
        WriteFile("s.csv", "Command,\"CREATE TABLE t(a)\"\r\n" + c.sectionLine + "\r\n" + rest);
        for (const std::vector<std::string>& choice :
             {std::vector<std::string>{"--only", "b"}, std::vector<std::string>{"--skip", "b"}}) {
            std::vector<std::string> args = {"run", "s.csv", "--db", "t.db"};
            args.insert(args.end(), choice.begin(), choice.end());
            const CToolResult run = Tavrin(args);
            EXPECT_EQ(run.status, 1) << c.sectionLine;
            EXPECT_EQ(run.err, c.err);
            EXPECT_FALSE(std::ifstream(Path("t.db")).good()) << c.sectionLine;
        }
    }
}

// A run that was itself started with --resume-after (as N or =N) and fails
// prints a resume command that holds the new line alone, in place of the
// old option, which it does not repeat.
TEST_F(RunTest, TheResumeCommandOfAResumedRunReplacesItsResumeOption) {
    Execute(Path("t.db"), "CREATE TABLE t (a INTEGER PRIMARY KEY)");
    WriteFile("s.csv",
              "Section,s\r\nInsertTable,t\r\nColumnName,a\r\n"             // 1-3
              "ColumnData,1\r\nColumnData,2\r\nColumnData,3\r\n"            // 4-6
              "ColumnData,2\r\nColumnData,4\r\n/InsertTable\r\n/Section\r\n");  // 7 fails
    for (const std::vector<std::string>& resume :
         {std::vector<std::string>{"--resume-after", "3"}, std::vector<std::string>{"--resume-after=3"}}) {
        Execute(Path("t.db"), "DELETE FROM t");
        std::vector<std::string> args = {"run", "s.csv", "--db", "t.db"};
        args.insert(args.end(), resume.begin(), resume.end());
        args.insert(args.end(), {"--only", "s"});
        const CToolResult run = Tavrin(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("lines 1 to 6 are stored; to go on after them once the cause is fixed, run: "
                               "tavrin run s.csv --db t.db --only s --resume-after 6\n"),
                  std::string::npos)
            << resume[0] << ": " << run.err;
    }
}

// A broken script is refused: its "Command" line before the fault does not
// run, and the database file the run would have made is not left behind.
TEST_F(RunTest, ABrokenScriptLeavesNoDatabase) {
    WriteFile("broken.csv",
              "Command,CREATE TABLE t (a INTEGER)\r\n"
              "Section,s\r\n"
              "InsertTable,t\r\n"
              "ColumnData,1\r\n"
              "Sektion,x\r\n");
    const CToolResult run = Tavrin({"run", "broken.csv", "--db", "t.db"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tavrin: broken.csv line 5 (byte 76): unknown keyword \"Sektion\"\n" + kNothing);
    EXPECT_FALSE(std::ifstream(Path("t.db")).good());
}

// Takes the digest of a run of the plain script as the measure, then converts the script to each
// other form and expects a run of the result to give the same digest.
TEST_F(RunTest, ShopExampleInEveryFormStoresTheSameData) {
    ASSERT_EQ(Tavrin({"run", ExamplePath("shop.csv"), "--db", "plain.db", "--set", "operator=o"}).status, 0);
    const std::string expected = DatabaseDigest(Path("plain.db"));
    const std::string key = MakeKeyFile("key");
    // keyOptions are the options of the run, not of the conversion: aes3 is also named to the run
    // with --type, while aes2 is run with the key file alone.
    struct {
        const char* form;
        std::vector<std::string> keyOptions;
    } const cases[] = {
        {"codec", {}},
        {"aes2", {"--key-file", key}},
        {"aes3", {"--key-file", key, "--type", "aes3"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> convert = {"convert", ExamplePath("shop.csv"), "shop.form", "--to", c.form};
        // The conversion learns the form from --to, so it takes only the key file and not the
        // --type that keyOptions may hold.
        if (!c.keyOptions.empty()) convert.insert(convert.end(), {"--key-file", key});
        ASSERT_EQ(Tavrin(convert).status, 0) << c.form;
        std::remove(Path("form.db").c_str());
        std::vector<std::string> run = {"run", "shop.form", "--db", "form.db", "--set", "operator=o"};
        run.insert(run.end(), c.keyOptions.begin(), c.keyOptions.end());
        const CToolResult ran = Tavrin(run);
        ASSERT_EQ(ran.status, 0) << c.form << ": " << ran.err;
        EXPECT_EQ(DatabaseDigest(Path("form.db")), expected) << c.form;
    }
}

// Runs 20000 rows on a pseudo-terminal and reads the raw bytes drawn there, control characters
// included. Each run that stores rows has its own database, since the script creates table t.
TEST_F(RunTest, ProgressBarOnlyOnATerminal) {
    if (!HasTerminals()) GTEST_SKIP() << "no pseudo-terminals on this machine";
    std::string script =
        "Command,\"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)\"\r\n"
        "Section,s\r\nInsertTable,t\r\nColumnName,id,v\r\n";
    for (int i = 1; i <= 20000; ++i) script += "ColumnData," + std::to_string(i) + ",value\r\n";
    script += "/InsertTable\r\n/Section\r\n";
    WriteFile("rows.csv", script);

    const std::string shown = TavrinOnTerminal({"run", "rows.csv", "--db", "a.db"});
    // Guards the substr below: with fewer than 4 characters, size() - 4 would wrap round to a huge
    // position and substr would throw.
    ASSERT_GE(shown.size(), 4u);
    // The bar names the section it is in.
    EXPECT_NE(shown.find("\r\"s\" ["), std::string::npos) << shown;
    EXPECT_NE(shown.find(" rows/s  elapsed "), std::string::npos) << shown;
    EXPECT_NE(shown.find("ETA"), std::string::npos);
    // The bar is erased before the summaries, and at the end.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;

    // A dry run stores no row, yet the bar moves at the ends of table blocks
    // and sections.
    const std::string dry = TavrinOnTerminal({"run", "rows.csv", "--dry-run"});
    EXPECT_NE(dry.find("\r\"s\" ["), std::string::npos) << dry;

    // The bar fits the terminal (here one of 40 columns), leaving the last free.
    const std::string narrow = TavrinOnTerminal({"run", "rows.csv", "--db", "c.db"}, {"COLUMNS=40"});
    size_t draws = 0;
    // Each carriage return starts a drawing that lasts until the next erase sequence. With the
    // return at 10 and the erase at 49, the text is the 38 characters between them. A return
    // directly followed by an erase gives an empty string, which fits any width and is not counted
    // as a drawing.
    for (size_t at = narrow.find('\r'); at != std::string::npos; at = narrow.find('\r', at + 1)) {
        const std::string drawn = narrow.substr(at + 1, narrow.find("\x1b[K", at) - at - 1);
        EXPECT_LE(drawn.size(), 39u) << drawn;
        draws += !drawn.empty();
    }
    // Without a single drawing the loop above would have checked nothing and still passed.
    EXPECT_GT(draws, 0u) << narrow;

    // With --quiet even a terminal gets nothing, so the row count below is what shows that the run
    // did its work.
    EXPECT_EQ(TavrinOnTerminal({"run", "rows.csv", "--db", "b.db", "--quiet"}), "");
    EXPECT_EQ(Query(Path("b.db"), "SELECT count(*) FROM t"), std::vector<std::string>{"20000"});
}

// On a terminal of 80 columns (its window size, as a terminal emulator
// sets it) the bar fits and keeps the share done and the time left in
// sight, however long the section name.
TEST_F(RunTest, ProgressBarKeepsTheTimeLeftOnAnEightyColumnTerminal) {
    if (!HasTerminals()) GTEST_SKIP() << "no pseudo-terminals on this machine";
    std::string script =
        "Command,\"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)\"\r\n"
        "Section,a section with a rather long name\r\nInsertTable,t\r\nColumnName,id,v\r\n";
    for (int i = 1; i <= 200000; ++i) script += "ColumnData," + std::to_string(i) + ",value\r\n";
    script += "/InsertTable\r\n/Section\r\n";
    WriteFile("rows.csv", script);
    for (const unsigned short columns : {80, 60}) {
        const std::string shown = TavrinOnTerminal({"run", "rows.csv", "--db", "a" + std::to_string(columns) + ".db"},
                                                   {"COLUMNS="}, columns);
        size_t draws = 0;
        for (size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
            const std::string drawn = shown.substr(at + 1, shown.find("\x1b[K", at) - at - 1);
            if (drawn.empty()) continue;
            ++draws;
            EXPECT_LT(drawn.size(), columns) << drawn;
            EXPECT_NE(drawn.find("%  "), std::string::npos) << drawn;
            // The estimate ends the line whole: "?" at first, then a time.
            const size_t eta = drawn.rfind("  ETA ");
            ASSERT_NE(eta, std::string::npos) << drawn;
            const std::string left = drawn.substr(eta + 6);
            EXPECT_TRUE(left == "?" || (!left.empty() && (left.back() == 's' || left.back() == 'm'))) << drawn;
        }
        EXPECT_GT(draws, 0u) << shown;
    }
}

// Of --set and --set-null for one key, the last one given wins, whichever
// kind it is.
TEST_F(RunTest, TheLastReplacementOptionForAKeyWins) {
    WriteFile("s.csv",
              "Command,\"CREATE TABLE t (a INTEGER, who TEXT)\"\r\n"
              "Section,one\r\nInsertTable,t\r\nColumnName,a\r\nSetColumn,who,user\r\n"
              "ColumnData,1\r\n/InsertTable\r\n/Section\r\n");
    struct {
        std::vector<std::string> options;
        const char* who;
    } const cases[] = {
        {{"--set-null", "user", "--set", "user=v"}, "v"},
        {{"--set", "user=v", "--set-null", "user"}, "NULL"},
        {{"--set", "user=v", "--set-null", "user", "--set", "user=w"}, "w"},
        {{"--set=user=v", "--set", "user=x"}, "x"},
    };
    for (const auto& c : cases) {
        std::remove(Path("t.db").c_str());
        std::vector<std::string> args = {"run", "s.csv", "--db", "t.db"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CToolResult run = Tavrin(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Query(Path("t.db"), "SELECT who FROM t"), std::vector<std::string>{c.who})
            << c.options[0] << " " << c.options[1];
    }
}

// Every message escapes control bytes one way (ESC never reaches the
// terminal), names the database's text once, shows UTF-8 as it is, and
// keeps a server's line breaks as line breaks.
TEST_F(RunTest, MessagesEscapeControlBytesAndKeepTheServersLineBreaks) {
    struct {
        std::string table;
        std::string db;
        std::string err;
    } const cases[] = {
        {"t\x1b[31m", "t.db",
         "line 2 (byte 11): The table cannot be opened: t\\x1B[31m (no such table: t\\x1B[31m)\n"},
        {"tabl\xc3\xa9", "t.db", "The table cannot be opened: tabl\xc3\xa9 (no such table: tabl\xc3\xa9)\n"},
        {"t", "postgresql:///nodb?host=" + Path("nosuch"),
         "No such file or directory\n  Is the server running locally and accepting connections on "
         "that socket?\n"},
    };
    for (const auto& c : cases) {
        WriteFile("s.csv", "Section,s\r\nInsertTable,\"" + c.table +
                               "\"\r\nColumnData,1\r\n/InsertTable\r\n/Section\r\n");
        const CToolResult run = Tavrin({"run", "s.csv", "--db", c.db});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("\\x0A"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("\n\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("no such table"), run.err.rfind("no such table")) << run.err;
    }
}

// A run that fails before its first line that stores anything (a row, a
// "Command") says that nothing is stored, not that lines 1 to N are.
TEST_F(RunTest, ARunThatStoredNothingSaysSo) {
    Execute(Path("t.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY)");
    struct {
        std::string script;
        std::string err;
    } const cases[] = {
        {"Section,s\r\nProperty,a,b\r\nInsertTable,nosuch\r\nColumnData,1\r\n/InsertTable\r\n/Section\r\n",
         "tavrin: no line of the script is stored by this run\n"},
        {"Comment,c\r\nSection,s\r\nInsertTable,t\r\nColumnData,1\r\nColumnData,1\r\n/InsertTable\r\n/Section\r\n",
         "tavrin: lines 1 to 4 are stored;"},
        {"Command,\"DELETE FROM t\"\r\nSection,s\r\nInsertTable,nosuch\r\n/InsertTable\r\n/Section\r\n",
         "tavrin: lines 1 to 2 are stored;"},
    };
    for (const auto& c : cases) {
        WriteFile("s.csv", c.script);
        const CToolResult run = Tavrin({"run", "s.csv", "--db", "t.db"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        Execute(Path("t.db"), "DELETE FROM t");
        const CToolResult json = Tavrin({"run", "s.csv", "--db", "t.db", "--json"});
        const bool nothing = c.err.find("no line") != std::string::npos;
        EXPECT_EQ(json.out.find("\"resume\"") == std::string::npos, nothing) << json.out;
        Execute(Path("t.db"), "DELETE FROM t");
    }
}

// -q leaves out the progress bar and the summaries; --json still prints.
TEST_F(RunTest, QuietLeavesOutTheSummaries) {
    Execute(Path("t.db"), "CREATE TABLE t (id INTEGER PRIMARY KEY)");
    WriteFile("s.csv", "Section,s\r\nInsertTable,t\r\nColumnData,1\r\n/InsertTable\r\n/Section\r\n");
    WriteFile("in.csv", "id\n1\n");
    const std::vector<std::string> commands[] = {
        {"run", "s.csv", "--db", "t.db", "--resume-after", "5"},
        {"dump", "--db", "t.db", "-o", "out.csv"},
        {"from-csv", "in.csv", "--table", "t", "-o", "load.csv"},
    };
    for (std::vector<std::string> args : commands) {
        const CToolResult loud = Tavrin(args);
        EXPECT_EQ(loud.status, 0) << loud.err;
        EXPECT_FALSE(loud.out.empty() && loud.err.empty()) << args[0];
        args.push_back("-q");
        const CToolResult quiet = Tavrin(args);
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.out + quiet.err, "") << args[0];
    }
    const CToolResult json = Tavrin({"run", "s.csv", "--db", "t.db", "--resume-after", "5", "-q", "--json"});
    EXPECT_EQ(json.out.find("{\"ok\":true"), 0u) << json.out;
}

// A script's table names mean what they mean in SQLite's SQL: main.t
// reaches the table that a temporary t hides, aux.t the attached database's.
TEST_F(RunTest, SchemaQualifiedTableNamesReachTheirSchemas) {
    Execute(Path("aux.db"), "CREATE TABLE t (a INTEGER)");
    WriteFile("schemas.csv",
              "Command,CREATE TABLE t (a INTEGER)\r\n"
              "Command,CREATE TEMP TABLE t (a INTEGER)\r\n"
              "Command,ATTACH DATABASE '" + Path("aux.db") + "' AS aux\r\n"
              "Section,s\r\n"
              "InsertTable,main.t\r\nColumnName,a\r\nColumnData,1\r\n/InsertTable\r\n"
              "InsertTable,temp.t\r\nColumnName,a\r\nColumnData,2\r\n/InsertTable\r\n"
              "InsertTable,aux.t\r\nColumnName,a\r\nColumnData,3\r\n/InsertTable\r\n"
              "InsertTable,t\r\nColumnName,a\r\nColumnData,4\r\n/InsertTable\r\n"
              "/Section\r\n");
    const CToolResult run = Tavrin({"run", "schemas.csv", "--db", "main.db"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Query(Path("main.db"), "SELECT a FROM t"), std::vector<std::string>{"1"});
    EXPECT_EQ(Query(Path("aux.db"), "SELECT a FROM t"), std::vector<std::string>{"3"});
}
