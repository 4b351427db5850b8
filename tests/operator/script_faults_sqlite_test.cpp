// Scripts with faults that once lost data silently, run by the operator
// into a real SQLite file: each ends with its rows stored exactly, or with a
// clear failure at the line where the fault lies.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "OperatorTestSupport.h"
#include "TavrinMessages.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>
#include <tavrinscript/TextServices.h>

namespace {

typedef std::optional<std::string> CValue;  // nullopt: NULL

// note and data are optional so that a stored NULL and a stored empty string compare as different,
// which several of the cases below turn on.
struct CRow {
    int64_t id;
    CValue note;
    CValue data;
    bool operator==(const CRow&) const = default;
};

// Lets a failed comparison print rows in readable form. NULL and the text "NULL" look the same
// here, but the comparison itself still tells them apart.
std::ostream& operator<<(std::ostream& out, const CRow& row) {
    return out << "{" << row.id << ", " << row.note.value_or("NULL") << ", "
               << row.data.value_or("NULL") << "}";
}

// The column type decides about NULL, not the pointer, which is also null for a zero-length BLOB.
// The length comes from sqlite3_column_bytes, so bytes after a NUL are kept.
CValue Column(sqlite3_stmt* statement, int index) {
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::nullopt;
    const void* bytes = sqlite3_column_blob(statement, index);
    return std::string(static_cast<const char*>(bytes),
                       static_cast<size_t>(sqlite3_column_bytes(statement, index)));
}

std::vector<CRow> ReadRows(const std::string& path) {
    sqlite3* db = nullptr;
    std::vector<CRow> rows;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // A query that cannot be prepared gives no rows and no test failure, so a caller that expects
    // rows has to check that it got some.
    if (sqlite3_prepare_v2(db, "SELECT id, note, data FROM t ORDER BY id", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.push_back({sqlite3_column_int64(statement, 0), Column(statement, 1),
                            Column(statement, 2)});
        }
    }
    // When the prepare failed the statement is still null, which sqlite3_finalize accepts as
    // nothing to do.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Whether the reader tells a line that ended inside a quoted value.
bool ReaderTellsOpenQuotes(const CScratchDir& dir) {
    // Tries the reader on one line that opens a quote and ends without closing it. The answer
    // decides whether the case that depends on this ability can be run at all.
    CTavrinReader1* reader = new CTavrinReader1();
    reader->SetFileName(dir.Write("quote.txt", PlainScript({"ColumnData,\"open"})).c_str());
    CTavrinColumnList columns;
    uint32_t position = 0;
    // The calls are chained, so a reader that cannot open the file or read the line counts as one
    // that does not tell. Folding them into one value instead of returning early lets the clean-up
    // below run on every outcome.
    const bool told = reader->Open() && reader->ReadCSV(columns, position) &&
                      reader->EndedInsideQuote();
    TavrinColumnRemoveAll(columns);
    reader->Release();
    return told;
}

// The SQL is quoted because it holds commas, which would otherwise split it into several columns.
// The primary key on id is what makes a repeated id a refused row.
const char kCreate[] = "Command,\"CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, data BLOB)\"";

// A value of many pieces of many lengths (some padded), long enough that
// the reading measures it in several windows and on several threads, with
// line ends at every offset of those windows' cuts: its pieces from line
// 6 on, and its bytes.
struct CLongValue {
    std::vector<std::string> pieces;
    std::string bytes;
};

CLongValue LongValue() {
    CLongValue value;
    uint32_t state = 12345;
    while (value.bytes.size() < (12u << 20)) {
        state = state * 1103515245u + 12345u;
        std::string piece(1 + (state >> 8) % 40000, '\0');
        for (char& byte : piece) byte = static_cast<char>(state += 0x9E3779B9u, state >> 24);
        value.pieces.push_back("BLOBData," + Base64Encode(piece.data(), static_cast<int>(piece.size())));
        value.bytes += piece;
    }
    return value;
}

// The long value's block in a row, with the piece at index replaced when
// replacement is given.
std::vector<std::string> LongValueRow(const CLongValue& value, size_t index = 0, const char* replacement = nullptr) {
    std::vector<std::string> body = {"ColumnDataBlock,1,n,", "BLOB,data"};
    body.insert(body.end(), value.pieces.begin(), value.pieces.end());
    if (replacement != nullptr) body[2 + index] = replacement;
    body.insert(body.end(), {"/BLOB", "/ColumnDataBlock"});
    return body;
}

TEST(ScriptFaultsSqliteTest, EachScriptStoresItsRowsExactlyOrFailsAtItsLine) {
    CScratchDir dir;
    const bool quotesTold = ReaderTellsOpenQuotes(dir);
    const std::vector<std::string> head = {kCreate, "Section,s", "InsertTable,t"};  // lines 1-3
    const std::vector<std::string> tail = {"/InsertTable", "/Section"};
    const CLongValue longValue = LongValue();
    const size_t deep = longValue.pieces.size() - 20;  // a piece far into the value
    const struct {
        const char* name;
        std::vector<std::string> body;  // from line 4 on
        std::string message;            // empty: the run succeeds
        uint64_t line;                  // the failing line
        std::vector<CRow> rows;
        bool needsQuoteState = false;
    } cases[] = {
        {"a long column's value on a ColumnData line is stored",
         {"ColumnData,1,n,hello", "ColumnData,2,n,<NULL>", "ColumnData,3,n,\"\""},
         "",
         0,
         {{1, "n", "hello"}, {2, "n", std::nullopt}, {3, "n", ""}}},
        {"pieces make the value",
         {"ColumnDataBlock,1,n,", "BLOB,data", "BLOBData,SGVsbG8sIA==", "BLOBData,d29ybGQ=",
          "/BLOB", "/ColumnDataBlock"},
         "",
         0,
         {{1, "n", "Hello, world"}}},
        {"one empty piece is an empty value, no piece is NULL",
         {"ColumnDataBlock,1,n,", "BLOB,data", "BLOBData,", "/BLOB", "/ColumnDataBlock",
          "ColumnDataBlock,2,n,", "BLOB,data", "/BLOB", "/ColumnDataBlock"},
         "",
         0,
         {{1, "n", ""}, {2, "n", std::nullopt}}},
        {"a BLOB block closed by the row's end",
         {"ColumnDataBlock,1,n,", "BLOB,data", "BLOBData,QUI=", "/ColumnDataBlock"},
         TavrinMessage::kBlobBlockNotClosed,
         7,
         {}},
        {"a BLOB block followed by the next row",
         {"ColumnDataBlock,1,n,", "BLOB,data", "BLOBData,QUI=", "ColumnDataBlock,2,n,"},
         TavrinMessage::kBlobBlockNotClosed,
         7,
         {}},
        {"a BLOB block followed by another",
         {"ColumnDataBlock,1,n,", "BLOB,data", "BLOBData,QUI=", "BLOB,data", "BLOBData,QUI=",
          "/BLOB", "/ColumnDataBlock"},
         TavrinMessage::kBlobBlockNotClosed,
         7,
         {}},
        {"a BLOB block followed by the table's end",
         {"ColumnData,1,n,", "ColumnDataBlock,2,n,", "BLOB,data", "BLOBData,QUI="},
         TavrinMessage::kBlobBlockNotClosed,
         8,
         {{1, "n", std::nullopt}}},
        {"a row followed by the next row",
         {"ColumnDataBlock,1,n,", "ColumnData,2,n,"},
         TavrinMessage::kRowBlockNotClosed,
         5,
         {}},
        {"a BLOB block outside a row",
         {"ColumnData,1,n,", "BLOB,data", "/BLOB"},
         TavrinMessage::kBlobBlockOutsideRow,
         5,
         {{1, "n", std::nullopt}}},
        {"a row end without a row",
         {"ColumnData,1,n,", "/ColumnDataBlock"},
         TavrinMessage::kRowBlockNotOpen,
         5,
         {{1, "n", std::nullopt}}},
        {"a NULL piece",
         {"ColumnDataBlock,1,n,", "BLOB,data", "BLOBData,<NULL>", "/BLOB", "/ColumnDataBlock"},
         TavrinMessage::kBlobPieceNotData,
         6,
         {}},
        {"a piece that is not Base64",
         {"ColumnDataBlock,1,n,", "BLOB,data", "BLOBData,QUI=", "BLOBData,!!!!", "/BLOB",
          "/ColumnDataBlock"},
         TavrinMessage::kBlobPieceNotData,
         7,
         {}},
        {"a long value is stored byte for byte", LongValueRow(longValue), "", 0, {{1, "n", longValue.bytes}}},
        {"a piece far into a long value that is not Base64", LongValueRow(longValue, deep, "BLOBData,QUJD!UJD"),
         TavrinMessage::kBlobPieceNotData, 6 + deep, {}},
        {"a piece far into a long value padded short of its group", LongValueRow(longValue, deep, "BLOBData,QUJDQQ="),
         TavrinMessage::kBlobPieceNotData, 6 + deep, {}},
        {"a piece far into a long value with a lone sextet", LongValueRow(longValue, deep, "BLOBData,QUJDQ"),
         TavrinMessage::kBlobPieceNotData, 6 + deep, {}},
        {"a line ending inside a quoted value",
         {"ColumnData,1,n,", "ColumnData,2,\"Teapot, large,<NULL>"},
         TavrinMessage::kLineEndsInsideQuote,
         5,
         {{1, "n", std::nullopt}},
         true},
        {"a missing table",
         {"/InsertTable", "InsertTable,nosuch"},
         std::string(TavrinMessage::kTableCannotOpen) + "nosuch (no such table: nosuch)",
         5,
         {}},
    };
    int index = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.needsQuoteState && !quotesTold) {
            std::printf("skipped \"%s\": this reader does not tell open quotes\n", each.name);
            continue;
        }
        std::vector<std::string> lines = head;
        lines.insert(lines.end(), each.body.begin(), each.body.end());
        // A script that fails must fail before it ends: the tail is left
        // off where the fault is the end itself.
        lines.insert(lines.end(), tail.begin(), tail.end());
        const std::string database = dir.Path("db" + std::to_string(++index) + ".sqlite");
        CTavrinOperator1* op = new CTavrinOperator1();
        ASSERT_EQ(op->Initialize("sqlite", database.c_str(), "", ""), 1);
        op->SetFileName(dir.Write("script.txt", PlainScript(lines)).c_str());
        int ok = op->PrepareExecute(nullptr);
        while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
        EXPECT_EQ(ok, each.message.empty() ? 1 : 0) << op->GetErrorRecord().message;
        if (!each.message.empty()) {
            EXPECT_EQ(op->GetErrorRecord().message, each.message);
            EXPECT_EQ(op->GetFailedLineNumber(), each.line);
            EXPECT_EQ(op->GetLastLineNumber(), each.line);
        }
        op->Release();
        EXPECT_EQ(ReadRows(database), each.rows);
    }
}

TEST(ScriptFaultsSqliteTest, TheEndOfTheScriptInsideABlockFailsAtTheLastLine) {
    CScratchDir dir;
    // Both scripts stop without closing anything: the first ends in an open BLOB block after 6
    // lines, the second in an open row block after 5 lines, with a finished row 1 before it.
    const struct {
        std::vector<std::string> lines;
        const char* message;
    } cases[] = {
        {{kCreate, "Section,s", "InsertTable,t", "ColumnDataBlock,1,n,", "BLOB,data",
          "BLOBData,QUI="},
         TavrinMessage::kEndInsideBlobBlock},
        {{kCreate, "Section,s", "InsertTable,t", "ColumnData,1,n,", "ColumnDataBlock,2,n,"},
         TavrinMessage::kEndInsideRowBlock},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.message);
        const std::string database = dir.Path("db.sqlite");
        // Both rounds use the same file name, and a table left by the first would make the second
        // CREATE TABLE fail. In the first round there is nothing to remove, so the result is not
        // looked at.
        std::remove(database.c_str());
        CTavrinOperator1* op = new CTavrinOperator1();
        ASSERT_EQ(op->Initialize("sqlite", database.c_str(), "", ""), 1);
        op->SetFileName(dir.Write("script.txt", PlainScript(each.lines)).c_str());
        // PrepareExecute runs the command before the section and must succeed, so that the failure
        // can only come from the section with the open block.
        ASSERT_EQ(op->PrepareExecute(nullptr), 1);
        EXPECT_EQ(op->ExecuteSection(0), 0);
        EXPECT_EQ(op->GetErrorRecord().message, each.message);
        EXPECT_EQ(op->GetFailedLineNumber(), each.lines.size());
        op->Release();
        // The rows before the open block are kept; the block's row is not.
        const std::vector<CRow> rows = ReadRows(database);
        // The number of lines tells the cases apart: the script of 5 lines has row 1 complete
        // before the open block, the one of 6 lines has no complete row.
        EXPECT_EQ(rows.size(), each.lines.size() == 5 ? 1u : 0u);
    }
}

int64_t CountRows(const std::string& path, const char* table) {
    sqlite3* db = nullptr;
    // Stays -1 when the query cannot be prepared or gives no row, so a missing table is not
    // mistaken for an empty one, which counts 0.
    int64_t count = -1;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // The table name is joined into the SQL because SQLite can bind values but not names.
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

// SQLite stores plain insert rows in groups and hears of a refused row when
// its group is stored, a few rows later or at the block's end: the run fails
// all the same at the refused row's own line, with its keyword and position,
// and keeps the rows before it.
TEST(ScriptFaultsSqliteTest, ARowRefusedLateFailsAtItsOwnLine) {
    CScratchDir dir;
    // The cases vary how long after the refused row the refusal is heard: at a group stored in the
    // middle of the block, at "/InsertTable", or at the end of a script that leaves the table
    // block open. In the last one the message speaks of the script's end, yet the line is still
    // the refused row's.
    const struct {
        const char* name;
        int rows;
        int refused;  // this row repeats row 1's key
        bool tableEnd;
        std::string message;
    } cases[] = {
        {"in the middle of a group", 120, 30, true, ExecuteFailed("ColumnData")},
        {"far into a long block", 3000, 1234, true, ExecuteFailed("ColumnData")},
        {"heard at the table's end", 10, 4, true, ExecuteFailed("ColumnData")},
        {"heard at the script's end", 10, 4, false, TavrinMessage::kEndInsideTableFailed},
    };
    int index = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::vector<std::string> lines = {
            "Command,\"CREATE TABLE k (id INTEGER PRIMARY KEY, note TEXT)\"", "Section,s",
            "InsertTable,k"};
        const size_t head = lines.size();
        for (int row = 1; row <= each.rows; ++row) {
            // The refused row writes id 1 again, which clashes with row 1 on the primary key. The
            // other rows have their own number as id, so there is no second clash.
            lines.push_back("ColumnData," + std::to_string(row == each.refused ? 1 : row) + ",n");
        }
        if (each.tableEnd) {
            lines.push_back("/InsertTable");
            lines.push_back("/Section");
        }
        // For the case with row 30 refused this is 3 + 30 = 33, for row 1234 it is 1237.
        const uint64_t line = head + static_cast<uint64_t>(each.refused);
        const std::string database = dir.Path("late" + std::to_string(++index) + ".sqlite");
        CTavrinOperator1* op = new CTavrinOperator1();
        ASSERT_EQ(op->Initialize("sqlite", database.c_str(), "", ""), 1);
        op->SetFileName(dir.Write("script.txt", PlainScript(lines)).c_str());
        int ok = op->PrepareExecute(nullptr);
        while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(op->GetErrorRecord().message, each.message);
        EXPECT_EQ(op->GetFailedLineNumber(), line);
        EXPECT_EQ(op->GetFailedLinePosition(),
                  PlainScript(std::vector<std::string>(lines.begin(), lines.begin() + (line - 1)))
                      .size());
        EXPECT_LT(op->GetFailedLineNumber(), op->GetLastLineNumber());  // heard later
        // The last stored line is the row right before the refused one, although later rows had
        // been read by then. A resume after it starts at the refused row.
        EXPECT_EQ(op->GetLastStoredLine(), line - 1);
        op->Release();
        // With row 30 refused, 29 rows remain. The rows that follow it are not stored, even those
        // read before the refusal was heard.
        EXPECT_EQ(CountRows(database, "k"), each.refused - 1);
    }
}

// The refused row's line is found again in codec records too.
TEST(ScriptFaultsSqliteTest, ARowRefusedLateInCodecRecordsFailsAtItsOwnLine) {
    CScratchDir dir;
    const std::string path = dir.Path("codec.bin");
    CTavrinWriter1* writer = new CTavrinWriter1();
    writer->SetFileName(path.c_str());
    ASSERT_EQ(writer->Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
    const int plain = 0;
    ASSERT_EQ(WriteLine(*writer, {"Encode"}, &plain), 1);
    std::vector<std::vector<std::string>> lines = {
        {"Command", "CREATE TABLE k (id INTEGER PRIMARY KEY, note TEXT)"}, {"Section", "s"},
        {"InsertTable", "k"}};  // lines 2-4
    for (int row = 1; row <= 20; ++row) {
        lines.push_back({"ColumnData", std::to_string(row == 7 ? 1 : row), "n"});  // line 4 + row
    }
    lines.push_back({"/InsertTable"});
    lines.push_back({"/Section"});
    for (const std::vector<std::string>& line : lines) ASSERT_EQ(WriteLine(*writer, line), 1);
    // The file is closed before the reader and the operator open it by its path, and the result is
    // checked so that a script cut short is not taken for a good one.
    ASSERT_EQ(writer->Close(), 1);
    writer->Release();

    // Where line 11 starts, as a reader that follows the "Encode" line finds it.
    CTavrinReader1* reader = new CTavrinReader1();
    reader->SetFileName(path.c_str());
    ASSERT_EQ(reader->Open(), 1);
    CTavrinColumnList columns;
    uint32_t start = 0;
    for (int line = 1; line <= 11; ++line) {
        ASSERT_EQ(reader->ReadCSV(columns, start), 1);
        if (line == 1) {
            ASSERT_EQ(reader->SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
        }
    }
    TavrinColumnRemoveAll(columns);
    reader->Release();

    const std::string database = dir.Path("db.sqlite");
    CTavrinOperator1* op = new CTavrinOperator1();
    ASSERT_EQ(op->Initialize("sqlite", database.c_str(), "", ""), 1);
    op->SetFileName(path.c_str());
    int ok = op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(op->GetErrorRecord().message, ExecuteFailed("ColumnData"));
    EXPECT_EQ(op->GetFailedLineNumber(), 11u);
    // Compared with what a separate reader found, since the size of the plain text says nothing
    // about where a codec record starts.
    EXPECT_EQ(op->GetFailedLinePosition(), start);
    EXPECT_EQ(op->GetLastStoredLine(), 10u);
    op->Release();
    // Rows 1 to 6 are kept; row 7 repeated key 1 and ended the load.
    EXPECT_EQ(CountRows(database, "k"), 6);
}

TEST(ScriptFaultsSqliteTest, AScriptThatCannotBeOpenedSaysWhy) {
    CScratchDir dir;
    CTavrinOperator1* op = new CTavrinOperator1();
    ASSERT_EQ(op->Initialize("sqlite", dir.Path("db.sqlite").c_str(), "", ""), 1);
    // The path lies in the scratch directory and no file is written there, so opening it fails
    // with the system's "No such file or directory". The message must carry both the path and that
    // reason.
    const std::string missing = dir.Path("missing.txt");
    op->SetFileName(missing.c_str());
    EXPECT_EQ(op->PrepareExecute(nullptr), 0);
    EXPECT_EQ(op->GetErrorRecord().message, std::string(TavrinMessage::kScriptCannotOpen) +
                                                missing + " (No such file or directory)");
    // No line was read, so there is none to blame; script lines count from 1, which leaves 0 free
    // to say so.
    EXPECT_EQ(op->GetFailedLineNumber(), 0u);
    op->Release();
}

}  // namespace

namespace {

// Runs script into database (made when missing) from after resumeAfter.
struct CRunOutcome {
    // 1 when PrepareExecute and every section after it succeeded, 0 from the first failure on.
    int ok;
    // The line to hand to the next run as resumeAfter, so that it goes on behind what the database
    // already holds.
    uint64_t lastStored;
};

CRunOutcome RunInto(const std::string& database, const std::string& script, uint64_t resumeAfter) {
    // Every run gets a new operator, so a resumed load knows nothing of the failed one beyond the
    // line number passed in and what is in the database.
    CTavrinOperator1* op = new CTavrinOperator1();
    EXPECT_EQ(op->Initialize("sqlite", database.c_str(), "", ""), 1);
    op->SetFileName(script.c_str());
    // Set before PrepareExecute, which already begins to run the script. With 0 the script runs
    // from its first line.
    op->SetResumeAfterLine(resumeAfter);
    int ok = op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
    // Read before the release, after which the operator may no longer be used.
    const CRunOutcome outcome = {ok, op->GetLastStoredLine()};
    op->Release();
    return outcome;
}

// Changes a database outside the operator, and creates the file when it is missing. The SQL may
// hold several statements, which sqlite3_exec runs in turn.
void Exec(const std::string& database, const char* sql) {
    sqlite3* db = nullptr;
    // ASSERT_EQ leaves this function only: the calling test goes on, with the failure recorded.
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A load that fails in the middle on a constraint, is mended in the
// database and resumed after its last stored line, gives the database that
// one clean run gives.
TEST(ScriptFaultsSqliteTest, AFailedLoadResumedGivesTheDatabaseOfOneCleanRun) {
    CScratchDir dir;
    const std::string script = dir.Write(
        "load.txt",
        PlainScript({"Command,\"CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, note TEXT, "
                     "data BLOB)\"",
                     "Section,s", "InsertTable,t",                                  // 1-3
                                 "ColumnData,1,a,", "ColumnData,2,b,",              // 4-5
                                 "ColumnDataBlock,3,c,", "BLOB,data", "BLOBData,QUI=", "/BLOB",
                                 "/ColumnDataBlock",                                // 6-10
                                 "ColumnData,4,d,", "ColumnData,5,e,",              // 11-12
                                 "/InsertTable", "Command,UPDATE t SET note = note || '!'",
                                 "/Section"}));                                     // 13-15
    const std::string clean = dir.Path("clean.sqlite");
    ASSERT_EQ(RunInto(clean, script, 0).ok, 1);

    // Row 4 is already there: the load stops at it, rows 1 to 3 stored.
    const std::string resumed = dir.Path("resumed.sqlite");
    Exec(resumed, "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, data BLOB);"
                  "INSERT INTO t VALUES (4, 'in the way', NULL)");
    const CRunOutcome failed = RunInto(resumed, script, 0);
    EXPECT_EQ(failed.ok, 0);
    EXPECT_EQ(failed.lastStored, 10u);
    // The mending removes the row in the way and leaves rows 1 to 3 as the failed run stored them.
    Exec(resumed, "DELETE FROM t WHERE id = 4");
    const CRunOutcome finished = RunInto(resumed, script, failed.lastStored);
    EXPECT_EQ(finished.ok, 1);
    EXPECT_EQ(finished.lastStored, 15u);
    EXPECT_EQ(ReadRows(resumed), ReadRows(clean));
    // Guards the comparison above, which would also hold if both databases gave no rows.
    EXPECT_EQ(ReadRows(clean).size(), 5u);
}

}  // namespace

namespace {

// Values reach the database with their length: a NUL byte inside a codec
// value is stored, not where the value ends.
TEST(ScriptFaultsSqliteTest, EveryByteOfACodecValueIsStored) {
    CScratchDir dir;
    const std::string path = dir.Path("codec.bin");
    CTavrinWriter1* writer = new CTavrinWriter1();
    writer->SetFileName(path.c_str());
    ASSERT_EQ(writer->Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
    const int plain = 0;
    // The length is given because the constructor would otherwise stop at the NUL and make a value
    // of 2 characters instead of 5.
    const std::string value("ab\0cd", 5);
    ASSERT_EQ(WriteLine(*writer, {"Encode"}, &plain), 1);
    for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
             {"Command", "CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, data BLOB)"},
             {"Section", "s"},
             {"InsertTable", "t"},
             {"ColumnData", "1", value, value},
             {"/InsertTable"},
             {"/Section"}}) {
        ASSERT_EQ(WriteLine(*writer, line), 1);
    }
    ASSERT_EQ(writer->Close(), 1);
    writer->Release();
    const std::string database = dir.Path("db.sqlite");
    CTavrinOperator1* op = new CTavrinOperator1();
    ASSERT_EQ(op->Initialize("sqlite", database.c_str(), "", ""), 1);
    op->SetFileName(path.c_str());
    int ok = op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
    EXPECT_EQ(ok, 1) << op->GetErrorRecord().message;
    op->Release();
    // The same value went into a TEXT and a BLOB column, and both must come back with all 5 bytes.
    // A value cut at the NUL would read "ab".
    EXPECT_EQ(ReadRows(database), (std::vector<CRow>{{1, value, value}}));
}

}  // namespace
