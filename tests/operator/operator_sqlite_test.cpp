// The operator connected by itself to a real SQLite file: a script with a
// long value written by the BLOB helper, an insert and an update block,
// checked by reading the database back with SQLite itself.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "OperatorTestSupport.h"
#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinWriter.h>

namespace {

// dataIsNull is kept apart from data because SQLite hands back a null pointer and zero bytes both
// for NULL and for a zero-length BLOB: the string is empty either way, and the flag alone tells
// them apart.
struct CRow {
    int64_t id;
    std::string name;
    bool dataIsNull;
    std::string data;
    bool operator==(const CRow&) const = default;
};

std::vector<CRow> ReadRows(const std::string& path) {
    sqlite3* db = nullptr;
    std::vector<CRow> rows;
    // Opened without the create flag, so a run that made no database file fails here instead of
    // being read as a new, empty database.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, name, data FROM t ORDER BY id", -1, &statement,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The blob pointer is fetched before sqlite3_column_bytes is asked for its length, the
        // order SQLite advises. Pointer and length are then copied into a string, because the next
        // step or the finalize ends the pointer's life.
        const void* blob = sqlite3_column_blob(statement, 2);
        rows.push_back({sqlite3_column_int64(statement, 0),
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                        sqlite3_column_type(statement, 2) == SQLITE_NULL,
                        std::string(static_cast<const char*>(blob),
                                    static_cast<size_t>(sqlite3_column_bytes(statement, 2)))});
    }
    // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while a prepared statement
    // is left.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

class OperatorSqliteTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so m_operator is released while m_dir still exists.
    // The fixture makes this operator for both tests, also for the one that works with operators
    // of its own.
    void TearDown() override { m_operator->Release(); }

    // Writes one script and returns its path, which is the same for both types. Row 1 gets its
    // data from the BLOB helper, row 2 carries its data on its own line, and an update block then
    // renames row 2.
    std::string WriteScript(TAVRIN_ENCRYPTION_TYPE type, const std::string& value) {
        const std::string path = m_dir.Path("script.bin");
        CTavrinWriter1* writer = new CTavrinWriter1();
        writer->SetFileName(path.c_str());
        EXPECT_EQ(writer->Open(type, CEncryptionKey()), 1);
        const int plain = 0;
        // Only the codec script starts with an "Encode" line. It is written with the plain
        // override of 0, since a reader meets it before it has switched to codec; the lines after
        // it go without the override.
        if (type == TAVRIN_ENCRYPTION_CODEC) {
            EXPECT_EQ(WriteLine(*writer, {"Encode"}, &plain), 1);
        }
        for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
                 {"Command", "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB)"},
                 {"Section", "s"},
                 {"InsertTable", "t"},
                 {"ColumnDataBlock", "1", "one", ""}}) {
            EXPECT_EQ(WriteLine(*writer, line), 1);
        }
        // Stands between "ColumnDataBlock" and "/ColumnDataBlock", as the pieces belong to the row
        // that is open there. That row's own line left the data column empty.
        EXPECT_EQ(TavrinWriteBLOB(*writer, "data", value.data(), value.size()), 1);
        for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
                 {"/ColumnDataBlock"},
                 {"ColumnData", "2", "two", "stored: a long column"},
                 {"/InsertTable"},
                 {"UpdateTable", "t"},
                 {"ColumnName", "id", "name"},
                 {"ColumnData", "2", "renamed"},
                 {"/UpdateTable"},
                 {"/Section"}}) {
            EXPECT_EQ(WriteLine(*writer, line), 1);
        }
        writer->Close();
        writer->Release();
        return path;
    }

    CScratchDir m_dir;
    CTavrinOperator1* m_operator = new CTavrinOperator1();
};

TEST_F(OperatorSqliteTest, ScriptWithALongValueLandsInTheDatabase) {
    // The bytes run through the whole range and include NUL: index 0 gives 0, index 1 gives 7919
    // >> 3 = 989, cut to 221. A value treated as a C string anywhere on the way would already end
    // at its first byte.
    std::string value(100000, '\0');
    for (size_t index = 0; index < value.size(); ++index) {
        value[index] = static_cast<char>((index * 7919) >> 3);
    }
    for (TAVRIN_ENCRYPTION_TYPE type : {TAVRIN_ENCRYPTION_NONE, TAVRIN_ENCRYPTION_CODEC}) {
        SCOPED_TRACE(type);
        // One database for each type, because the script's plain CREATE TABLE would fail on a
        // table left by the round before.
        const std::string database = m_dir.Path("db" + std::to_string(type) + ".sqlite");
        CTavrinOperator1* op = new CTavrinOperator1();
        ASSERT_EQ(op->Initialize("sqlite", database.c_str(), "", ""), 1);
        op->SetFileName(WriteScript(type, value).c_str());
        ASSERT_EQ(op->PrepareExecute(nullptr), 1);
        while (!op->IsEOS()) ASSERT_EQ(op->ExecuteSection(0), 1);
        // Two inserted rows and one updated row: the update block counts as well.
        EXPECT_EQ(op->GetRunCounters().rowsStored, 3u);
        // The 100000 bytes of row 1 plus the 21 characters of "stored: a long column": a long
        // column's value counts whether it came in pieces or on a "ColumnData" line.
        EXPECT_EQ(op->GetRunCounters().blobBytes, value.size() + 21);
        // Released before the database is read back, so the rows are checked with the operator's
        // connection gone.
        op->Release();
        EXPECT_EQ(ReadRows(database),
                  (std::vector<CRow>{{1, "one", false, value}, {2, "renamed", false, "stored: a long column"}}));
    }
}

TEST_F(OperatorSqliteTest, AFailedRunLetsGoOfItsOwnConnection) {
    const std::string database = m_dir.Path("db.sqlite");
    ASSERT_EQ(m_operator->Initialize("sqlite", database.c_str(), "", ""), 1);
    // A second connection is refused while the first is held; this is what makes the later
    // Initialize proof that the failed run let go.
    EXPECT_EQ(m_operator->Initialize("sqlite", database.c_str(), "", ""), 0);
    EXPECT_EQ(m_operator->GetErrorRecord().message, TavrinMessage::kDataSourceExists);

    // The faulty command stands before any section, so it is PrepareExecute that runs it and
    // fails.
    m_operator->SetFileName(m_dir.Write("bad.txt", PlainScript({"Command,NOT SQL"})).c_str());
    EXPECT_EQ(m_operator->PrepareExecute(nullptr), 0);
    EXPECT_EQ(m_operator->GetErrorRecord().message, ExecuteFailed("Command"));
    // A marker that is not null and is not dereferenced. If GetSession left the pointer untouched,
    // the check for nullptr would fail.
    CDbSession1* session = reinterpret_cast<CDbSession1*>(1);
    m_operator->GetSession(&session);
    EXPECT_EQ(session, nullptr);
    // Connected again, the next run works.
    ASSERT_EQ(m_operator->Initialize("sqlite", database.c_str(), "", ""), 1);
    m_operator->SetFileName(
        m_dir.Write("good.txt", PlainScript({"Command,CREATE TABLE t (id INTEGER)"})).c_str());
    EXPECT_EQ(m_operator->PrepareExecute(nullptr), 1);
    // The script has no section, so PrepareExecute has already run it to its end.
    EXPECT_EQ(m_operator->IsEOS(), 1);
}

// With its own connection the operator is the only one who sees the
// session: the database's text of a refusal must reach its record.
TEST_F(OperatorSqliteTest, AFailureCarriesTheDatabasesTextInItsDetail) {
    const std::string database = m_dir.Path("db.sqlite");
    const std::vector<std::string> kTable = {"Command,\"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)\"",
                                             "Section,s", "InsertTable,t"};
    struct {
        const char* what;
        std::vector<std::string> lines;  // after kTable
        std::string message;
        const char* detail;  // what the detail starts with; null: none
        uint64_t line;
    } const cases[] = {
        {"a row refused when its batch is stored", {"ColumnData,1,a", "ColumnData,1,b", "/InsertTable", "/Section"},
         ExecuteFailed("ColumnData"), "UNIQUE constraint failed: t.id", 5},
        {"SQL the database refuses", {"/InsertTable", "/Section", "Command,NOT SQL"}, ExecuteFailed("Command"),
         "near \"NOT\": syntax error", 6},
        // The message names the database's text already: not twice.
        {"a table that is not there", {"/InsertTable", "/Section", "Section,u", "InsertTable,nosuch"},
         std::string(TavrinMessage::kTableCannotOpen) + "nosuch (no such table: nosuch)", nullptr, 7},
        // Faults of the script itself ask the database nothing.
        {"a row longer than the table", {"ColumnData,1,a,x"}, ExecuteFailed("ColumnData"), nullptr, 4},
        {"a row inside a row", {"ColumnDataBlock,1,a", "ColumnData,2,b"}, TavrinMessage::kRowBlockNotClosed,
         nullptr, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(database);
        ASSERT_EQ(m_operator->Initialize("sqlite", database.c_str(), "", ""), 1);
        std::vector<std::string> lines = kTable;
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        m_operator->SetFileName(m_dir.Write("s.txt", PlainScript(lines)).c_str());
        int ok = m_operator->PrepareExecute(nullptr);
        while (ok && !m_operator->IsEOS()) ok = m_operator->ExecuteSection(0);
        ASSERT_EQ(ok, 0);
        const tavrin::CErrorRecord& record = m_operator->GetErrorRecord();
        EXPECT_EQ(record.message, c.message);
        EXPECT_EQ(record.source, "TavrinOperator");
        EXPECT_EQ(m_operator->GetFailedLineNumber(), c.line);
        EXPECT_EQ(record.hasDetail, c.detail != nullptr) << record.detail;
        if (c.detail) {
            EXPECT_EQ(record.detail.substr(0, std::strlen(c.detail)), c.detail);
        }
    }
}

}  // namespace
