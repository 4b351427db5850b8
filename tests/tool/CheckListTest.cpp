// tavrin check and tavrin list on good, broken and cut scripts.
#include "ToolHarness.h"

namespace {

// A small script, one line per entry, joined with CR LF.
std::string Script(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// The cases name lines by these numbers, and their byte positions add up the lengths, so a changed
// line moves the positions expected after it. It counts as 2 rows, one from ColumnData and one
// from ColumnDataBlock, and QUJD decodes to the 3 bytes of the summary.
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
    // Works on a copy, so kGood stays whole for the other cases. The number must be from 1 to 12,
    // as nothing checks it.
    std::vector<std::string> lines = kGood;
    lines[number - 1] = text;
    return lines;
}

// Cuts only between lines, so each remaining line is complete and the fault is a block left open.
// The count must not exceed 12.
std::vector<std::string> FirstLines(size_t count) {
    return std::vector<std::string>(kGood.begin(), kGood.begin() + count);
}

}  // namespace

class CheckTest : public CToolTest {};

TEST_F(CheckTest, ReportsTheFirstFaultWithItsLine) {
    // Positions follow from the replaced text. "Comment,no block" with CR LF takes 18 bytes from
    // byte 102, which puts the BLOBData line at 120. ColumnName and ColumnData both have 10
    // letters, so the second column list catches a check that compares keywords by length alone.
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
        // An empty string is found in any text, so the search above proves nothing for a good
        // script and its stderr is compared in full. For stdout an empty expectation leaves the
        // output unchecked.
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
    // The codec file with an empty record, which the reader gives no reason for.
    WriteFile("empty.codec", codec + std::string(2, '\0'));

    struct {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"check", "s.aes", "--key-file", key}, ""},
        {{"check", "s.aes", "--key-file", other},
         "s.aes: the key does not open this file (wrong key, or the file is damaged)"},
        {{"check", "cut.codec"},
         "cut.codec record 13 (byte 171): the record cannot be read: The record is cut short by the end of the "
         "file: the file is incomplete. [ECS011]"},
        {{"check", "empty.codec"}, "empty.codec record 14 (byte 181): the record cannot be read (cut short or empty)"},
    };
    for (const auto& c : cases) {
        const CToolResult check = Tavrin(c.args);
        EXPECT_EQ(check.status, c.err.empty() ? 0 : 1) << c.args[1] << ": " << check.err;
        EXPECT_NE(check.err.find(c.err), std::string::npos) << c.args[1] << ": " << check.err;
    }
}

// An encrypted script whose records are not the ones its writer wrote, in
// their order, is refused at the first record out of place; a script cut at
// a record boundary, or inside a record, is refused as cut.
TEST_F(CheckTest, EncryptedRecordsOutOfPlaceAreRefused) {
    WriteFile("s.csv", Script(kGood));
    WriteFile("drop.csv", Script(With(4, "Command,DROP TABLE t")));
    const std::string key = MakeKeyFile("key");
    ASSERT_EQ(Tavrin({"convert", "s.csv", "s.aes", "--to", "aes2", "--key-file", key}).status, 0);
    ASSERT_EQ(Tavrin({"convert", "drop.csv", "drop.aes", "--to", "aes2", "--key-file", key}).status, 0);
    const std::string good = ReadFile(Path("s.aes"));
    const std::string drop = ReadFile(Path("drop.aes"));
    const auto records = [](const std::string& bytes) {
        std::vector<std::string> out;
        for (size_t at = 0; at + 2 <= bytes.size();) {
            const size_t size = 2 + (static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
            out.push_back(bytes.substr(at, size));
            at += size;
        }
        return out;
    };
    const std::vector<std::string> r = records(good);
    const std::vector<std::string> d = records(drop);
    ASSERT_EQ(r.size(), kGood.size() + 1);  // and the end record
    const auto join = [](std::initializer_list<std::string> parts) {
        std::string all;
        for (const std::string& part : parts) all += part;
        return all;
    };
    std::string tail;  // the records after the fourth
    for (size_t i = 4; i < r.size(); ++i) tail += r[i];
    const std::string outOfPlace =
        "the record cannot be read: The record does not decrypt in its place: it is damaged, or records were "
        "removed, repeated, reordered or copied in from another file. [ECS020]";
    struct {
        const char* what;
        std::string bytes;
        std::string err;
    } const cases[] = {
        {"a record of another file with the same key", join({r[0], r[1], r[2], d[3], tail}),
         "x.aes record 4 (byte " + std::to_string(r[0].size() + r[1].size() + r[2].size()) + "): " + outOfPlace},
        {"a record removed", join({r[0], r[1], r[2], tail}),
         "x.aes record 4 (byte " + std::to_string(r[0].size() + r[1].size() + r[2].size()) + "): " + outOfPlace},
        {"two records swapped", join({r[0], r[2], r[1], r[3], tail}),
         "x.aes record 2 (byte " + std::to_string(r[0].size()) + "): " + outOfPlace},
        {"a record repeated", join({r[0], r[1], r[1], r[2], r[3], tail}),
         "x.aes record 3 (byte " + std::to_string(r[0].size() + r[1].size()) + "): " + outOfPlace},
        {"cut at a record boundary", good.substr(0, good.size() - r.back().size()),
         "x.aes record 13 (byte " + std::to_string(good.size() - r.back().size()) +
             "): the record cannot be read: The encrypted file ends without its end record: records are missing "
             "from its end. [ECS011]"},
        {"its last 10 bytes cut", good.substr(0, good.size() - 10),
         "x.aes record 13 (byte " + std::to_string(good.size() - r.back().size()) +
             "): the record cannot be read: The record is cut short by the end of the file: the file is "
             "incomplete. [ECS011]"},
        {"a record after its end", good + r[3],
         "x.aes record 13 (byte " + std::to_string(good.size() - r.back().size()) +
             "): the record cannot be read: Data follows the end record of the encrypted file: records were "
             "added after its end. [ECS022]"},
    };
    for (const auto& c : cases) {
        WriteFile("x.aes", c.bytes);
        const CToolResult check = Tavrin({"check", "x.aes", "--key-file", key});
        EXPECT_EQ(check.status, 1) << c.what;
        EXPECT_EQ(check.err, "tavrin: " + c.err + "\n") << c.what;
    }
    // The spliced "Command" never runs.
    WriteFile("x.aes", join({r[0], r[1], r[2], d[3], tail}));
    Execute(Path("x.db"), "CREATE TABLE t(a, b)");
    const CToolResult run = Tavrin({"run", "x.aes", "--key-file", key, "--db", Path("x.db")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(outOfPlace), std::string::npos) << run.err;
    EXPECT_EQ(Query(Path("x.db"), "SELECT count(*) FROM t"), std::vector<std::string>{"0"});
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
