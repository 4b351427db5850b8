// The tool's reading pass (check, and run before it touches the database)
// and the operator must agree on every script: the same damaged scripts go
// through the library's operator into a real SQLite file and through
// tavrin check, and both must fail at the same line, or both succeed.
#include <optional>
#include <regex>

#include <tavrinscript/TavrinScript.h>

#include "ToolHarness.h"

namespace {

constexpr char kTable[] = "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB)";

// The outcome of one script: 0 for success, else the line it fails at.
struct COutcome {
    uint64_t line = 0;
    std::string why;
};

// Writes lines (their columns split at commas, "<NULL>" a NULL column) in
// the codec form, "Encode" first, through the library's writer. An empty
// value is written quoted, as the tool's writers do.
void WriteCodecScript(const std::string& path, const std::vector<std::string>& lines) {
    CComponentBase* object = nullptr;
    ASSERT_EQ(TavrinCreateInstance(CIDDBSCRIPT_WRITER, &object), 1);
    CTavrinRef<CTavrinWriter1> writer(static_cast<CTavrinWriter1*>(object));
    writer->SetFileName(path.c_str());
    writer->SetEmptyAsQuoted(1);
    ASSERT_EQ(writer->Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
    const int plain = 0;
    CTavrinColumnList columns;
    TavrinColumnAdd(columns, 0, "Encode", 6);
    ASSERT_EQ(writer->WriteCSV(columns, &plain), 1);
    for (const std::string& line : lines) {
        TavrinColumnRemoveAll(columns);
        for (size_t start = 0;;) {
            const size_t comma = line.find(',', start);
            const std::string value = line.substr(start, comma == std::string::npos ? comma : comma - start);
            if (value == "<NULL>") {
                TavrinColumnAdd(columns, 1, nullptr, 0);
            } else {
                TavrinColumnAdd(columns, 0, value.data(), static_cast<uint32_t>(value.size()));
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        EXPECT_EQ(writer->WriteCSV(columns), 1) << line;
    }
    TavrinColumnRemoveAll(columns);
    ASSERT_EQ(writer->Close(), 1);
}

// The script through the operator, as a host runs it: every section, none
// skipped, into the SQLite file at database.
COutcome RunOperator(const std::string& script, const std::string& database) {
    CTavrinOperator1* op = new CTavrinOperator1();
    COutcome outcome;
    if (op->Initialize("sqlite", database.c_str(), "", "") != 1) {
        outcome.line = ~0ull;
        outcome.why = "cannot connect";
        op->Release();
        return outcome;
    }
    op->SetFileName(script.c_str());
    int ok = op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
    if (!ok) {
        outcome.line = op->GetFailedLineNumber();
        outcome.why = op->GetErrorRecord().message;
    }
    op->Release();
    return outcome;
}

}  // namespace

class GrammarAgreementTest : public CToolTest {
protected:
    // The script through tavrin check: the line its message names; for a
    // script that ends inside a block, its last line, where the operator
    // names such a fault.
    COutcome RunCheck(const std::string& script, uint64_t lineCount) {
        const CToolResult check = Tavrin({"check", script});
        COutcome outcome;
        if (check.status == 0) return outcome;
        outcome.why = check.err;
        std::smatch found;
        static const std::regex kLocation(" (line|record) ([0-9]+) \\(byte ");
        if (std::regex_search(check.err, found, kLocation)) {
            outcome.line = std::stoull(found[2]);
        } else if (check.err.find("the script ends inside") != std::string::npos) {
            outcome.line = lineCount;
        } else {
            outcome.line = ~0ull;  // a verdict this test cannot place
        }
        return outcome;
    }
};

TEST_F(GrammarAgreementTest, TheOperatorAndTheReadingPassFailAtTheSameLine) {
    const std::vector<std::string> kOpen = {"Section,s", "InsertTable,t", "ColumnName,id,v,b"};
    const std::vector<std::string> kClose = {"/InsertTable", "/Section"};
    struct {
        const char* what;
        std::vector<std::string> body;  // between kOpen and kClose, or the whole script
        bool whole;                     // body is the whole script
        uint64_t line;                  // the plain script's failing line, 0: it runs
        // The codec script's, counted without its "Encode" line; -1: as the plain one.
        int64_t codecLine;
        bool plainOnly;  // the lines mean nothing in the codec form (quotes, empty lines)
    } const cases[] = {
        {"a sound script", {"ColumnData,1,a", "ColumnDataBlock,2,b,", "BLOB,b", "BLOBData,QUJD",
                            "BLOBData,RUY=", "/BLOB", "/ColumnDataBlock"}, false, 0, -1, false},
        {"a BLOB block closed by the row's end", {"ColumnDataBlock,1,a,", "BLOB,b", "BLOBData,QUJD",
                                                  "/ColumnDataBlock"}, false, 7, -1, false},
        {"a BLOB block cut by the next row", {"ColumnDataBlock,1,a,", "BLOB,b", "ColumnDataBlock,2,b,",
                                              "/ColumnDataBlock"}, false, 6, -1, false},
        {"a BLOB block cut by a one-line row", {"ColumnDataBlock,1,a,", "BLOB,b", "ColumnData,2,b"},
         false, 6, -1, false},
        {"a BLOB block cut by the table's end", {"ColumnDataBlock,1,a,", "BLOB,b", "BLOBData,QUJD"},
         false, 7, -1, false},
        {"a BLOB block inside a BLOB block", {"ColumnDataBlock,1,a,", "BLOB,b", "BLOB,b", "/BLOB",
                                              "/ColumnDataBlock"}, false, 6, -1, false},
        {"the end inside a BLOB block", {"Section,s", "InsertTable,t", "ColumnDataBlock,1,a,", "BLOB,b",
                                         "BLOBData,QUJD"}, true, 5, -1, false},
        {"a row cut by the next row", {"ColumnDataBlock,1,a,", "ColumnData,2,b"}, false, 5, -1, false},
        {"a row inside a row", {"ColumnDataBlock,1,a,", "ColumnDataBlock,2,b,", "/ColumnDataBlock"},
         false, 5, -1, false},
        {"a row cut by the table's end", {"ColumnDataBlock,1,a,"}, false, 5, -1, false},
        {"the end inside a row", {"Section,s", "InsertTable,t", "ColumnDataBlock,1,a,"}, true, 3, -1,
         false},
        {"BLOBData in a row outside a BLOB block", {"ColumnDataBlock,1,a,", "BLOBData,QUJD",
                                                    "/ColumnDataBlock"}, false, 5, -1, false},
        {"BLOBData outside a row", {"BLOBData,QUJD"}, false, 4, -1, false},
        {"BLOBData after the block's /BLOB", {"ColumnDataBlock,1,a,", "BLOB,b", "/BLOB", "BLOBData,QUJD",
                                              "/ColumnDataBlock"}, false, 7, -1, false},
        {"/BLOB without BLOB", {"ColumnDataBlock,1,a,", "/BLOB", "/ColumnDataBlock"}, false, 5, -1,
         false},
        {"BLOB outside a row", {"ColumnData,1,a", "BLOB,b", "/BLOB"}, false, 5, -1, false},
        {"/ColumnDataBlock outside a row", {"ColumnData,1,a", "/ColumnDataBlock"}, false, 5, -1, false},
        {"a BLOB line without its column", {"ColumnDataBlock,1,a,", "BLOB", "/BLOB", "/ColumnDataBlock"},
         false, 5, -1, false},
        {"a section without a name", {"Section"}, true, 1, -1, false},
        {"a table without a name", {"Section,s", "InsertTable"}, true, 2, -1, false},
        {"a row longer than its ColumnName line", {"ColumnData,1,a,,x"}, false, 4, -1, false},
        {"a section inside a section", {"Section,s", "Section,t"}, true, 2, -1, false},
        {"a table inside a table", {"InsertTable,t"}, false, 4, -1, false},
        {"/Section inside a table block", {"/Section"}, false, 4, -1, false},
        {"a row in a section outside a table", {"Section,s", "ColumnData,1"}, true, 2, -1, false},
        {"Encode inside a section", {"Section,s", "Encode"}, true, 2, -1, false},
        {"Property inside a table block", {"Property,a,b"}, false, 4, -1, false},
        {"an unknown keyword", {"columndata,1,a"}, false, 4, -1, false},
        {"a NULL keyword", {"<NULL>,1,a"}, false, 4, -1, false},
        {"an empty line", {"ColumnData,1,a", ""}, false, 5, -1, true},
        {"a line ending inside a quote", {"ColumnData,1,\"open"}, false, 4, -1, true},
        // A NULL piece is no data in either form; Base64 text is data only
        // where pieces are Base64.
        {"a NULL piece", {"ColumnDataBlock,1,a,", "BLOB,b", "BLOBData,<NULL>", "/BLOB",
                          "/ColumnDataBlock"}, false, 6, -1, false},
        {"a piece that is not Base64", {"ColumnDataBlock,1,a,", "BLOB,b", "BLOBData,!!!!", "/BLOB",
                                        "/ColumnDataBlock"}, false, 6, 0, false},
        // A bare "BLOBData" is an empty piece; "BLOBData," an empty one in the
        // plain form (its Base64 text is empty) and a quoted empty one in the
        // codec form.
        {"a bare BLOBData line", {"ColumnDataBlock,1,a,", "BLOB,b", "BLOBData", "/BLOB",
                                  "/ColumnDataBlock"}, false, 0, -1, false},
        {"an empty piece", {"ColumnDataBlock,1,a,", "BLOB,b", "BLOBData,", "/BLOB", "/ColumnDataBlock"},
         false, 0, -1, false},
        {"lines that may stand inside a BLOB block", {"ColumnDataBlock,1,a,", "BLOB,b", "Comment,c",
                                                      "BLOBData,QUJD", "ColumnName,id,v,b", "SetColumn,v,k",
                                                      "ProgressStepIt", "EncodeMode,0", "/BLOB",
                                                      "/ColumnDataBlock"}, false, 0, -1, false},
        {"/UpdateTable closing an InsertTable block", {"Section,s", "InsertTable,t", "ColumnData,1",
                                                       "/UpdateTable", "/Section"}, true, 0, -1, false},
        {"two sections", {"Section,s", "InsertTable,t", "ColumnData,1", "/InsertTable", "/Section",
                          "Section,u", "InsertTable,t", "ColumnData,2", "/InsertTable", "/Section"},
         true, 0, -1, false},
    };
    for (const auto& c : cases) {
        for (const bool codec : {false, true}) {
            if (codec && c.plainOnly) continue;
            SCOPED_TRACE(std::string(c.what) + (codec ? " (codec form)" : " (plain form)"));
            std::vector<std::string> lines = c.whole ? std::vector<std::string>() : kOpen;
            lines.insert(lines.end(), c.body.begin(), c.body.end());
            if (!c.whole) lines.insert(lines.end(), kClose.begin(), kClose.end());
            const std::string script = Path(codec ? "s.codec" : "s.csv");
            if (codec) {
                WriteCodecScript(script, lines);
            } else {
                std::string bytes;
                for (const std::string& line : lines) bytes += line + "\r\n";
                WriteFile("s.csv", bytes);
            }
            std::remove(Path("t.db").c_str());
            Execute(Path("t.db"), kTable);
            // The codec script's "Encode" line comes first.
            const uint64_t shift = codec ? 1 : 0;
            const int64_t expected = codec && c.codecLine >= 0 ? c.codecLine : static_cast<int64_t>(c.line);
            const COutcome ran = RunOperator(script, Path("t.db"));
            const COutcome checked = RunCheck(script, lines.size() + shift);
            EXPECT_EQ(ran.line, expected == 0 ? 0 : expected + shift) << ran.why;
            EXPECT_EQ(checked.line, ran.line) << "check: " << checked.why << "\noperator: " << ran.why;
        }
    }
}

// The one place where they differ by design: the operator ends a script at
// the clean end of its file, also inside a table block or a section (their
// rows are stored); the tool, which reads whole scripts, takes that end as a
// file cut short and refuses it, before a run touches the database.
TEST_F(GrammarAgreementTest, OnlyTheToolRefusesAScriptThatEndsInsideATableOrSection) {
    const std::vector<std::vector<std::string>> scripts = {
        {"Section,s", "InsertTable,t", "ColumnData,1,a"},
        {"Section,s", "InsertTable,t", "ColumnData,1,a", "/InsertTable"},
    };
    for (const auto& lines : scripts) {
        std::string bytes;
        for (const std::string& line : lines) bytes += line + "\r\n";
        WriteFile("s.csv", bytes);
        std::remove(Path("t.db").c_str());
        Execute(Path("t.db"), kTable);
        const COutcome ran = RunOperator(Path("s.csv"), Path("t.db"));
        EXPECT_EQ(ran.line, 0u) << ran.why;
        EXPECT_EQ(Query(Path("t.db"), "SELECT id, v FROM t"), std::vector<std::string>{"1|a"});
        const CToolResult check = Tavrin({"check", "s.csv"});
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.err.find("the script ends inside"), std::string::npos) << check.err;
        std::remove(Path("t.db").c_str());
        Execute(Path("t.db"), kTable);
        const CToolResult run = Tavrin({"run", "s.csv", "--db", "t.db"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Query(Path("t.db"), "SELECT id, v FROM t"), std::vector<std::string>{});
    }
}

// convert follows the same grammar: what check and run refuse it does not
// copy, and it leaves no output behind. An AES script cut at a record
// boundary has lost its end record, which all three refuse alike.
TEST_F(GrammarAgreementTest, ConvertRefusesWhatCheckAndRunRefuse) {
    const std::string key = MakeKeyFile("key");
    const std::vector<std::string> kSound = {
        "Section,s", "InsertTable,t", "ColumnName,id,v,b", "ColumnData,1,a",
        "ColumnDataBlock,2,b,", "BLOB,b", "BLOBData,QUJD", "/BLOB", "/ColumnDataBlock",
        "/InsertTable", "/Section"};
    std::string sound;
    for (const std::string& line : kSound) sound += line + "\r\n";
    WriteFile("sound.csv", sound);
    ASSERT_EQ(Tavrin({"convert", "sound.csv", "sound.aes", "--to", "aes2", "--key-file", key}).status, 0);
    // Its records: a length field (2 bytes, little-endian) and the body.
    const std::string aes = ReadFile(Path("sound.aes"));
    std::vector<size_t> starts;
    for (size_t at = 0; at + 2 <= aes.size();
         at += 2 + (static_cast<unsigned char>(aes[at]) | static_cast<unsigned char>(aes[at + 1]) << 8)) {
        starts.push_back(at);
    }
    ASSERT_EQ(starts.size(), kSound.size() + 1);  // and the end record
    struct {
        const char* what;
        std::string name;
        std::string bytes;
        std::vector<std::string> keyOptions;
    } const cases[] = {
        {"cut after the BLOB block's data", "cut7.aes", aes.substr(0, starts[7]), {"--key-file", key}},
        {"cut after the row", "cut9.aes", aes.substr(0, starts[9]), {"--key-file", key}},
        {"cut before /Section", "cut10.aes", aes.substr(0, starts[10]), {"--key-file", key}},
        {"BLOBData outside a BLOB block", "stray.csv",
         "Section,s\r\nInsertTable,t\r\nColumnData,1,a\r\nBLOBData,QUJD\r\n/InsertTable\r\n/Section\r\n", {}},
        {"a NULL piece", "null.csv",
         "Section,s\r\nInsertTable,t\r\nColumnDataBlock,1,a,\r\nBLOB,b\r\nBLOBData,<NULL>\r\n/BLOB\r\n"
         "/ColumnDataBlock\r\n/InsertTable\r\n/Section\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(c.name, c.bytes);
        std::vector<std::string> check = {"check", c.name};
        check.insert(check.end(), c.keyOptions.begin(), c.keyOptions.end());
        const CToolResult checked = Tavrin(check);
        EXPECT_EQ(checked.status, 1);
        std::vector<std::string> convert = {"convert", c.name, "out.csv", "--to", "plain"};
        if (!c.keyOptions.empty()) convert.insert(convert.end(), {"--from", "aes2"});
        convert.insert(convert.end(), c.keyOptions.begin(), c.keyOptions.end());
        const CToolResult converted = Tavrin(convert);
        EXPECT_EQ(converted.status, 1);
        // The same verdict in the same words.
        EXPECT_EQ(converted.err, checked.err);
        EXPECT_FALSE(std::filesystem::exists(Path("out.csv")));
        std::remove(Path("t.db").c_str());
        Execute(Path("t.db"), kTable);
        std::vector<std::string> run = {"run", c.name, "--db", "t.db"};
        run.insert(run.end(), c.keyOptions.begin(), c.keyOptions.end());
        EXPECT_EQ(Tavrin(run).status, 1);
        EXPECT_EQ(Query(Path("t.db"), "SELECT count(*) FROM t"), std::vector<std::string>{"0"});
    }
}
