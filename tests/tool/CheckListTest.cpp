// tavrin check and tavrin list on good, broken and cut scripts.
#include "ToolHarness.h"

namespace {

// A small script, one line per entry, joined with CR LF.
std::string Script(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

const std::vector<std::string> kGood = {
    "Property,Owner,test",        // 1
    "Section,one",                // 2
    "InsertTable,t",              // 3
    "ColumnName,a,b",             // 4
    "ColumnData,1,x",             // 5
    "ColumnDataBlock,2,y",        // 6
    "BLOB,b",                     // 7
    "BLOBData,QUJD",              // 8
    "/BLOB",                      // 9
    "/ColumnDataBlock",           // 10
    "/InsertTable",               // 11
    "/Section",                   // 12
};

// kGood with line number (1-based) replaced by text.
std::vector<std::string> With(size_t number, const std::string& text) {
    std::vector<std::string> lines = kGood;
    lines[number - 1] = text;
    return lines;
}

std::vector<std::string> FirstLines(size_t count) {
    return std::vector<std::string>(kGood.begin(), kGood.begin() + count);
}

}  // namespace

class CheckTest : public CToolTest {};

TEST_F(CheckTest, ReportsTheFirstFaultWithItsLine) {
    struct {
        const char* what;
        std::vector<std::string> lines;
        int status;
        std::string err;  // expected part of stderr
        std::string out;  // expected part of stdout
    } const cases[] = {
        {"good", kGood, 0, "", "ok: 12 lines, 1 section, 1 table, 2 rows, 1 BLOB value (3 B)"},
        {"unknown keyword", With(5, "columndata,1,x"), 1,
         "s.csv line 5 (byte 65): unknown keyword \"columndata\"", ""},
        {"out of order", With(3, "ColumnData,1"), 1,
         "s.csv line 3 (byte 34): \"ColumnData\" is not allowed in a section outside a table block",
         ""},
        {"too many values", With(5, "ColumnData,1,x,z"), 1,
         "line 5 (byte 65): the row has 3 values, but the ColumnName line names 2 columns", ""},
        // A keyword that repeats keeps its rules only while its bytes repeat.
        {"a section inside a section", With(3, "Section,two"), 1,
         "s.csv line 3 (byte 34): \"Section\" is not allowed in a section outside a table block", ""},
        {"a column list of the rows' keyword length after a row",
         {"Section,one", "InsertTable,t", "ColumnName,a,b", "ColumnData,1,x", "ColumnName,a",
          "ColumnData,2,y", "/InsertTable", "/Section"},
         1, "line 6 (byte 74): the row has 2 values, but the ColumnName line names 1 columns", ""},
        {"no section name", With(2, "Section"), 1,
         "line 2 (byte 21): \"Section\" needs at least 1 argument(s)", ""},
        {"data outside a BLOB block", With(7, "Comment,no block"), 1,
         "line 8 (byte 120): \"BLOBData\" outside a BLOB block", ""},
        {"empty line", With(4, ""), 1, "line 4 (byte 49): a line without a keyword", ""},
        // A script that ends inside a block has lost its end: a run refuses it.
        {"cut in a BLOB block", FirstLines(8), 1,
         "tavrin: s.csv: the script ends inside the BLOB block of line 7", ""},
        {"cut in a row block", FirstLines(6), 1,
         "tavrin: s.csv: the script ends inside the row block of line 6", ""},
        {"cut in a table block", FirstLines(5), 1,
         "tavrin: s.csv: the script ends inside the table block \"t\" of line 3", ""},
        {"cut in a section", FirstLines(11), 1,
         "tavrin: s.csv: the script ends inside section \"one\" of line 2", ""},
    };
    for (const auto& c : cases) {
        WriteFile("s.csv", Script(c.lines));
        const CToolResult check = Tavrin({"check", "s.csv"});
        EXPECT_EQ(check.status, c.status) << c.what << ": " << check.err;
        EXPECT_NE(check.err.find(c.err), std::string::npos) << c.what << ": " << check.err;
        if (c.err.empty()) {
            EXPECT_EQ(check.err, "") << c.what;
        }
        EXPECT_NE(check.out.find(c.out), std::string::npos) << c.what << ": " << check.out;
    }
}

TEST_F(CheckTest, RecordThatDoesNotDecodeIsAnError) {
    WriteFile("s.csv", Script(kGood));
    const std::string key = MakeKeyFile("key");
    const std::string other = MakeKeyFile("other");
    ASSERT_EQ(Tavrin({"convert", "s.csv", "s.aes", "--to", "aes2", "--key-file", key}).status, 0);
    ASSERT_EQ(Tavrin({"convert", "s.csv", "s.codec", "--to", "codec"}).status, 0);
    // The codec file cut in the middle of its last record.
    const std::string codec = ReadFile(Path("s.codec"));
    WriteFile("cut.codec", codec.substr(0, codec.size() - 3));

    struct {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"check", "s.aes", "--key-file", key}, ""},
        {{"check", "s.aes", "--key-file", other},
         "s.aes: the key does not open this file (wrong key, or the file is damaged)"},
        {{"check", "cut.codec"}, "cut.codec record 13 (byte 171): the record cannot be read (cut short or empty)"},
    };
    for (const auto& c : cases) {
        const CToolResult check = Tavrin(c.args);
        EXPECT_EQ(check.status, c.err.empty() ? 0 : 1) << c.args[1] << ": " << check.err;
        EXPECT_NE(check.err.find(c.err), std::string::npos) << c.args[1] << ": " << check.err;
    }
}

class ListTest : public CToolTest {};

TEST_F(ListTest, TableOfContentsOfTheShopExample) {
    WriteFile("shop.csv", ReadFile(ExamplePath("shop.csv")));
    const CToolResult text = Tavrin({"list", "shop.csv"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "shop.csv: plain, 41 lines, 1.2 KiB\n"
              "file properties:\n"
              "  Author: Example Shop\n"
              "  Created: 2026-12-01\n"
              "comments:\n"
              "  line 1: Demo data of a small shop: two tables filled, then restocked\n"
              "  line 8: The catalogue and the opening stock\n"
              "header commands: 2\n"
              "section \"catalogue\" (line 6)\n"
              "  property Version: 2\n"
              "  insert item (line 9): 4 rows, 1 BLOB value (108 B)\n"
              "  insert stock (line 22): 4 rows\n"
              "section \"restock\" (line 32)\n"
              "  property Version: 1\n"
              "  update stock (line 34): 2 rows\n");

    ASSERT_EQ(Tavrin({"convert", "shop.csv", "shop.codec", "--to", "codec"}).status, 0);
    const CToolResult json = Tavrin({"list", "--json", "shop.codec"});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::string size = std::to_string(ReadFile(Path("shop.codec")).size());
    EXPECT_EQ(json.out,
              "{\"file\":\"shop.codec\",\"forms\":\"plain, then codec\",\"lines\":41,\"compressed\":false,\"bytes\":" +
                  size +
                  ",\"properties\":{\"Author\":\"Example Shop\",\"Created\":\"2026-12-01\"},"
                  "\"comments\":[{\"line\":2,\"text\":\"Demo data of a small shop: two tables "
                  "filled, then restocked\"},{\"line\":9,\"text\":\"The catalogue and the opening "
                  "stock\"}],\"commands\":2,\"sections\":[{\"name\":\"catalogue\",\"line\":7,"
                  "\"properties\":{\"Version\":\"2\"},\"commands\":0,\"tables\":[{\"name\":"
                  "\"item\",\"kind\":\"insert\",\"line\":10,\"rows\":4,\"blobs\":1,\"blobBytes\":"
                  "108},{\"name\":\"stock\",\"kind\":\"insert\",\"line\":22,\"rows\":4,\"blobs\":"
                  "0,\"blobBytes\":0}]},{\"name\":\"restock\",\"line\":32,\"properties\":{"
                  "\"Version\":\"1\"},\"commands\":0,\"tables\":[{\"name\":\"stock\",\"kind\":"
                  "\"update\",\"line\":34,\"rows\":2,\"blobs\":0,\"blobBytes\":0}]}],"
                  "\"warnings\":[]}\n");
}

TEST_F(ListTest, BrokenScriptListsNothingAndFails) {
    WriteFile("s.csv", Script(With(3, "ColumnData,1")));
    const CToolResult list = Tavrin({"list", "--json", "s.csv"});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.out, "");
    EXPECT_NE(list.err.find("s.csv line 3 (byte 34)"), std::string::npos) << list.err;
}
