// The provider suite: real scripts run through the operator against a real
// database, checked by reading the database back through the interface.
// Every provider runs these tests unchanged, so the SQL here stays portable.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <optional>

#include "ProviderSuite.h"
#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinFactory.h>
#include "DbMessages.h"
#include <tavrinscript/TavrinOperator.h>
#include <tavrinscript/TavrinWriter.h>

// Runs before each test and takes the database from the provider's own setup, so the tests below
// never name a provider. A failed ASSERT here makes GoogleTest skip the test body, which is why
// the tests use the session without checking it.
void ProviderSuite::SetUp() {
    m_database = GetParam().freshDatabase(m_dir);
    m_connection = Connect(m_database.provider.c_str(), m_database.source);
    ASSERT_TRUE(m_connection.session);
}

// For statements that must succeed. The ASSERT leaves only this helper, so after a failure the
// test itself carries on; the SQL and the database's message are printed to explain what follows.
void ProviderSuite::Exec(const std::string& sql) {
    ASSERT_EQ(Execute(Session(), sql), 1) << sql << ": " << Session()->GetLastError();
}

CTavrinRef<CDbRowset1> ProviderSuite::OpenRowset(const char* table) {
    CDbCommand1* command = nullptr;
    EXPECT_EQ(Session()->CreateCommand(&command), 1);
    CTavrinRef<CDbCommand1> owner(command);
    CDbRowset1* rowset = nullptr;
    EXPECT_EQ(command->OpenRowset(&rowset, table, 0, 0), 1) << Session()->GetLastError();
    return CTavrinRef<CDbRowset1>(rowset);
}

int ProviderSuite::Insert(CDbRowset1* rowset,
                          const std::vector<std::pair<const char*, const char*>>& values) {
    rowset->PrepareNewRow();
    for (const auto& [column, value] : values)
        if (!rowset->SetColumnValue(column, value, value == nullptr)) return 0;
    return rowset->CommitRow();
}

int ProviderSuite::InsertNow(CDbRowset1* rowset,
                             const std::vector<std::pair<const char*, const char*>>& values) {
    return Insert(rowset, values) && rowset->Finish();
}

std::vector<CRow> ProviderSuite::ReadFromOutside(const std::string& table) {
    CConnection reader = Connect(m_database.provider.c_str(), m_database.source);
    if (!reader.session) return {};
    return ReadTable(reader.session.Get(), table);
}

namespace {

// Builds an expected row. A default CValue() is NULL and "" is the empty string, and the two
// compare as different, which several tests depend on.
CRow Row(std::initializer_list<CValue> values) { return CRow(values); }

// A script written through the writer, line by line.
class CScript {
public:
    // Opens the script file for writing at once. The checks are EXPECT because an ASSERT contains
    // a return statement that a constructor cannot have; the same holds for the helpers here that
    // return a value.
    CScript(const std::string& path, TAVRIN_ENCRYPTION_TYPE type) {
        CComponentBase* object = nullptr;
        EXPECT_EQ(TavrinCreateInstance(CIDDBSCRIPT_WRITER, &object), 1);
        m_writer.Reset(static_cast<CTavrinWriter1*>(object));
        m_writer->SetFileName(path.c_str());
        EXPECT_EQ(m_writer->Open(type, CEncryptionKey()), 1) << m_writer->GetErrorRecord().message;
    }
    // Tests write their script inside a block of its own, so that this destructor closes the file
    // before RunScript reads it.
    ~CScript() { Close(); }

    // nullopt columns are written as NULL. plain: a text line whatever the type.
    CScript& Line(const std::vector<CValue>& columns, bool plain = false) {
        // NULL is passed as flag 1 with no data, an empty string as flag 0 with length 0, so the
        // two stay distinct. The explicit length lets a column hold zero bytes, as the binary
        // BLOBData pieces need.
        CTavrinColumnList list;
        for (const CValue& column : columns)
            TavrinColumnAdd(list, column ? 0 : 1, column ? column->data() : nullptr,
                            column ? static_cast<uint32_t>(column->size()) : 0);
        // A pointer to 0 makes this one line plain text; a null pointer leaves the writer to use
        // the type the file was opened with.
        const int plainLine = 0;
        EXPECT_EQ(m_writer->WriteCSV(list, plain ? &plainLine : nullptr), 1)
            << m_writer->GetErrorRecord().message;
        // The list is emptied by hand after each write, and only after it, as the writer reads the
        // columns from it.
        TavrinColumnRemoveAll(list);
        return *this;
    }
    // Writes a complete block for one column in a single call, with its opening and closing lines,
    // unlike the tests that spell out BLOB, BLOBData and /BLOB themselves.
    CScript& Blob(const std::string& column, const std::string& bytes) {
        EXPECT_EQ(TavrinWriteBLOB(*m_writer, column.c_str(), bytes.data(), bytes.size()), 1)
            << m_writer->GetErrorRecord().message;
        return *this;
    }
    // An "EncodeMode" line; the lines after it use version.
    CScript& EncodeMode(const std::string& version) {
        // The order matters: the EncodeMode line itself still goes out under the old version, and
        // only then does the writer switch. A reader has to decode this line before it can know of
        // the new version.
        Line({"EncodeMode", version});
        m_writer->SetEncodeVersion(version);
        return *this;
    }
    // May be called more than once: the reset reference turns a later call, such as the
    // destructor's, into a no-op.
    void Close() {
        if (m_writer) m_writer->Close();
        m_writer.Reset();
    }

private:
    CTavrinRef<CTavrinWriter1> m_writer;
};

// Holds the operator's side of a failure only. The database's own message stays with the session,
// so the tests print both when a run fails.
struct CRunResult {
    int ok = 0;
    std::string operatorMessage;
};

// Runs the script at path on session, section by section; skip[i] non-zero
// skips section i. Stops at the first failure.
CRunResult RunScript(CDbSession1* session, const std::string& path,
                     const std::vector<int>& skip = {},
                     const std::vector<std::pair<std::string, CValue>>& replacements = {}) {
    // The operator works on the caller's session here, so a test can go on to read the tables, or
    // the last error, through the same connection.
    CComponentBase* object = nullptr;
    EXPECT_EQ(TavrinCreateInstance(CIDDBSCRIPT_OPERATOR, &object), 1);
    CTavrinRef<CTavrinOperator1> op(static_cast<CTavrinOperator1*>(object));
    op->Initialize(session);
    op->SetFileName(path.c_str());
    // A replacement without a value is registered as NULL, with flag 1, in the same way as a NULL
    // column of a script line.
    for (const auto& [key, value] : replacements)
        op->AddReplaceData(key.c_str(), value ? value->c_str() : nullptr, value ? 0 : 1);
    CRunResult result;
    // Must come before the first ExecuteSection. If it fails, the loop below does not run at all
    // and the failure is what the caller gets.
    result.ok = op->PrepareExecute(nullptr);
    // Sections beyond the end of skip are run, so an empty list runs the whole script. With {1, 0,
    // 1} the first and third calls skip and the second executes.
    for (size_t section = 0; result.ok && !op->IsEOS(); ++section)
        result.ok = op->ExecuteSection(section < skip.size() ? skip[section] : 0);
    // Copied into the result while the operator still exists; its reference is released on return.
    result.operatorMessage = op->GetErrorRecord().message;
    return result;
}

// The rows of a table of (id, text) pairs id = first.., text = prefix + id.
CRow NumberedRow(int id) { return Row({std::to_string(id), "row " + std::to_string(id), std::to_string(id * 7)}); }

}  // namespace

// Covers the spellings that are easy to confuse. A bare <NULL> and an empty unquoted field both
// load as NULL, while "<NULL>" in quotes is that text and "" is an empty string. Row 9 gives only
// its id, so the columns left out become NULL.
TEST_P(ProviderSuite, InsertsEveryKindOfValueAsTheScriptGivesIt) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, w TEXT)");
    // Hand-made plain lines, so that every spelling of a value is exact.
    const std::string script = m_dir.Path("values.csv");
    {
        // Binary mode keeps each \r\n exactly as written, whatever the platform's own line ending
        // is.
        std::ofstream out(script, std::ios::binary);
        out << "Section,values\r\n"
               "InsertTable,t\r\n"
               "ColumnData,1,<NULL>,x\r\n"
               "ColumnData,2,\"<NULL>\",x\r\n"
               "ColumnData,3,\"\",x\r\n"
               "ColumnData,4,,x\r\n"
               "ColumnData,5,\"a\"\"b\",x\r\n"
               "ColumnData,6,\"x,y\",x\r\n"
               "ColumnData,7,\x82\xA0\x83\x41\x8A\xBF,x\r\n"
               "ColumnData,8,  spaced  ,\"\"\"\"\r\n"
               "ColumnData,9\r\n"
               "/InsertTable\r\n"
               "/Section\r\n";
    }
    const CRunResult run = RunScript(Session(), script);
    ASSERT_EQ(run.ok, 1) << run.operatorMessage << " / " << Session()->GetLastError();
    EXPECT_EQ(ReadTable(Session(), "t"),
              (std::vector<CRow>{Row({"1", CValue(), "x"}), Row({"2", "<NULL>", "x"}),
                                 Row({"3", "", "x"}), Row({"4", CValue(), "x"}),
                                 Row({"5", "a\"b", "x"}), Row({"6", "x,y", "x"}),
                                 Row({"7", "\x82\xA0\x83\x41\x8A\xBF", "x"}),
                                 Row({"8", "  spaced  ", "\""}), Row({"9", CValue(), CValue()})}));
}

TEST_P(ProviderSuite, UpdatesFindRowsByKeyAndReplacementDataFillsSetColumns) {
    const std::string path = m_dir.Path("update.csv");
    {
        CScript script(path, TAVRIN_ENCRYPTION_NONE);
        script.Line({"Section", "create"})
            .Line({"Command", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, w TEXT, who TEXT)"})
            .Line({"InsertTable", "t"})
            .Line({"SetColumn", "who", "host"})
            .Line({"ColumnData", "1", "one", "a"})
            .Line({"ColumnData", "2", "two", "b"})
            .Line({"ColumnData", "3", "three", "c"})
            .Line({"/InsertTable"})
            .Line({"UpdateTable", "t"})
            .Line({"ColumnName", "w", "id"})
            .Line({"SetColumn", "v", "unregistered"})
            .Line({"ColumnData", "B", "2"})
            .Line({"ColumnData", CValue(), "3"})
            .Line({"/UpdateTable"})
            .Line({"/Section"});
    }
    const CRunResult run = RunScript(Session(), path, {}, {{"host", "tool"}});
    ASSERT_EQ(run.ok, 1) << run.operatorMessage << " / " << Session()->GetLastError();
    EXPECT_EQ(ReadTable(Session(), "t"),
              (std::vector<CRow>{Row({"1", "one", "a", "tool"}), Row({"2", "two", "B", "tool"}),
                                 Row({"3", "three", CValue(), "tool"})}));

    // An update that matches no row ends the run, and says why.
    const std::string missing = m_dir.Path("missing.csv");
    {
        CScript script(missing, TAVRIN_ENCRYPTION_NONE);
        script.Line({"Section", "s"}).Line({"UpdateTable", "t"}).Line({"ColumnData", "9", "x"});
    }
    EXPECT_EQ(RunScript(Session(), missing).ok, 0);
    EXPECT_EQ(Session()->GetLastError(), DbMessage::kDbNoRowMatched);
}

// A long column can arrive as one piece, as many, as an empty value or as NULL, and each form must
// stay distinguishable after loading.
TEST_P(ProviderSuite, LongColumnsComeFromOneAndManyPieceBlobBlocks) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
    const std::string small = TestBytes(40, 1);
    const std::string large = TestBytes(700001, 2);  // many BLOBData lines
    const std::string path = m_dir.Path("blob.csv");
    {
        CScript script(path, TAVRIN_ENCRYPTION_NONE);
        script.Line({"Section", "blobs"}).Line({"InsertTable", "t"});
        // The optional separates the last two cases: an empty string is a value of no bytes,
        // nullopt is no value at all.
        const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
            {"small", small}, {"large", large}, {"empty", std::string()}, {"null", std::nullopt}};
        int id = 0;
        for (const auto& [name, bytes] : rows) {
            // The third value stands in the place of the data column and must give way to the BLOB
            // block that follows, even when that block yields NULL.
            script.Line({"ColumnDataBlock", std::to_string(++id), name, "ignored"});
            if (!bytes) {
                // A block with no BLOBData line means NULL.
                script.Line({"BLOB", "data"}).Line({"/BLOB"});
            } else if (bytes->empty()) {
                // A single BLOBData line without a value is enough to make the column empty
                // instead of NULL.
                script.Line({"BLOB", "data"}).Line({"BLOBData"}).Line({"/BLOB"});
            } else {
                script.Blob("data", *bytes);
            }
            script.Line({"/ColumnDataBlock"});
        }
        // A long column's value on a ColumnData line is stored as its bytes.
        script.Line({"ColumnData", "5", "line", "stored"});
        script.Line({"/InsertTable"}).Line({"/Section"});
    }
    const CRunResult run = RunScript(Session(), path);
    ASSERT_EQ(run.ok, 1) << run.operatorMessage << " / " << Session()->GetLastError();
    const std::vector<CRow> rows = ReadTable(Session(), "t");
    ASSERT_EQ(rows.size(), 5u);
    // Comparing digests keeps a mismatch of 700001 bytes out of the test output. value_or turns an
    // unexpected NULL into an ordinary mismatch instead of reading an empty optional.
    EXPECT_EQ(Sha256(rows[0][2].value_or("NULL")), Sha256(small));
    EXPECT_EQ(Sha256(rows[1][2].value_or("NULL")), Sha256(large));
    EXPECT_EQ(rows[2][2], CValue(""));
    EXPECT_EQ(rows[3][2], CValue());
    EXPECT_EQ(rows[4], Row({"5", "line", CValue("stored")}));
}

// Checks that the encoding version can change between lines, even inside one value, without
// affecting what is loaded.
TEST_P(ProviderSuite, CodecScriptsWithEncodeModeChangesLoadTheSameValues) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, data BLOB)");
    // Pieces small enough for one codec record each.
    const std::string first = TestBytes(15000, 3);
    const std::string second = TestBytes(9000, 4);
    const std::string path = m_dir.Path("codec.csv");
    {
        CScript script(path, TAVRIN_ENCRYPTION_CODEC);
        // The Encode line is written plain in an otherwise encoded file, since it comes before
        // anything the reader could know to decode.
        script.Line({"Encode"}, true).Line({"Section", "codec"}).Line({"InsertTable", "t"});
        script.Line({"ColumnData", "1", "version 0, \"quoted\", \x82\xA0"});
        script.EncodeMode("1");
        script.Line({"ColumnDataBlock", "2", "version 1"});
        // One value whose pieces are written under two encode versions.
        script.Line({"BLOB", "data"}).Line({"BLOBData", first}).Line({"BLOBData", second});
        // The switch falls between two pieces of the same value, so the operator has to carry on
        // the value it is collecting while it changes the version.
        script.EncodeMode("0");
        script.Line({"BLOBData", first}).Line({"/BLOB"}).Line({"/ColumnDataBlock"});
        script.Line({"/InsertTable"}).Line({"/Section"});
    }
    const CRunResult run = RunScript(Session(), path);
    ASSERT_EQ(run.ok, 1) << run.operatorMessage << " / " << Session()->GetLastError();
    const std::vector<CRow> rows = ReadTable(Session(), "t");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], Row({"1", "version 0, \"quoted\", \x82\xA0", CValue()}));
    EXPECT_EQ(rows[1][1], "version 1");
    // The three pieces must be joined in the order written: 15000 + 9000 + 15000 = 39000 bytes,
    // the last piece under a different version from the first two.
    EXPECT_EQ(Sha256(rows[1][2].value_or("NULL")), Sha256(first + second + first));
}

// Skipping must hold back commands as well as rows, and must leave the sections around a skipped
// one working.
TEST_P(ProviderSuite, SkippedSectionsLeaveTheDatabaseUntouched) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    const std::string path = m_dir.Path("skip.csv");
    {
        CScript script(path, TAVRIN_ENCRYPTION_NONE);
        script.Line({"Section", "one"})
            .Line({"InsertTable", "t"})
            .Line({"ColumnData", "1", "skipped"})
            .Line({"/InsertTable"})
            .Line({"/Section"})
            .Line({"Section", "two"})
            .Line({"Command", "CREATE TABLE skipped_too(a INTEGER)"})  // read with section one
            .Line({"InsertTable", "t"})
            .Line({"ColumnData", "2", "run"})
            .Line({"/InsertTable"})
            .Line({"Command", "CREATE TABLE made(a INTEGER)"})
            .Line({"/Section"})
            .Line({"Section", "three"})
            .Line({"UpdateTable", "t"})
            .Line({"ColumnData", "2", "skipped update"})
            .Line({"/UpdateTable"})
            .Line({"/Section"});
    }
    // The flag for section one also covers the Command line that opens section two, which is why
    // skipped_too must not exist. The command after section two's table belongs to that section's
    // own run, so made does exist.
    const CRunResult run = RunScript(Session(), path, {1, 0, 1});
    ASSERT_EQ(run.ok, 1) << run.operatorMessage << " / " << Session()->GetLastError();
    // Row 1 would show that section one ran, and a changed text in row 2 that section three did.
    EXPECT_EQ(ReadTable(Session(), "t"), (std::vector<CRow>{Row({"2", "run"})}));
    std::vector<std::string> names;
    ASSERT_EQ(Session()->GetTableNames(names), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"made", "t"}));
}

// The script's own BEGIN, COMMIT and ROLLBACK must work alongside the batching the provider does
// for rows. Row 1 goes with the rollback and row 2 is kept by the commit. Row 3 is inserted
// outside any transaction of the script, and the UPDATE after it must already find it.
TEST_P(ProviderSuite, CommandLinesCreateTablesAndRunTheScriptsOwnTransaction) {
    const std::string path = m_dir.Path("commands.csv");
    {
        CScript script(path, TAVRIN_ENCRYPTION_NONE);
        script.Line({"Section", "s"})
            .Line({"Command", "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"})
            .Line({"Command", "BEGIN"})
            .Line({"InsertTable", "t"})
            .Line({"ColumnData", "1", "rolled back"})
            .Line({"/InsertTable"})
            .Line({"Command", "ROLLBACK"})
            .Line({"Command", "BEGIN"})
            .Line({"InsertTable", "t"})
            .Line({"ColumnData", "2", "committed"})
            .Line({"/InsertTable"})
            .Line({"Command", "COMMIT"})
            .Line({"InsertTable", "t"})
            .Line({"ColumnData", "3", "batched"})
            .Line({"/InsertTable"})
            .Line({"Command", "UPDATE t SET v = 'updated' WHERE id = 3"})
            .Line({"/Section"});
    }
    const CRunResult run = RunScript(Session(), path);
    ASSERT_EQ(run.ok, 1) << run.operatorMessage << " / " << Session()->GetLastError();
    // Read through a second connection: everything is committed.
    CConnection other = Connect(m_database.provider.c_str(), m_database.source);
    EXPECT_EQ(ReadTable(other.session.Get(), "t"),
              (std::vector<CRow>{Row({"2", "committed"}), Row({"3", "updated"})}));
}

// A row that fails must not take earlier rows with it, even those that were waiting in the same
// batch, and nothing after it may be stored.
TEST_P(ProviderSuite, AFailureInATableLeavesExactlyTheAcknowledgedRows) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
    // More rows than one batch holds before the failing row.
    const int good = 12345;
    const std::string path = m_dir.Path("fail.csv");
    {
        CScript script(path, TAVRIN_ENCRYPTION_NONE);
        script.Line({"Section", "s"}).Line({"InsertTable", "t"});
        for (int id = 1; id <= good; ++id) {
            const CRow row = NumberedRow(id);
            script.Line({"ColumnData", row[0], row[1], row[2]});
        }
        // Id 77 was already inserted, so this line breaks the primary key as row 12346 of the
        // load.
        script.Line({"ColumnData", "77", "duplicate", "0"});
        // A valid row that would be stored if the run went on past the failure.
        script.Line({"ColumnData", std::to_string(good + 1), "after", "0"});
        script.Line({"/InsertTable"}).Line({"/Section"});
    }
    const CRunResult run = RunScript(Session(), path);
    EXPECT_EQ(run.ok, 0);
    EXPECT_FALSE(Session()->GetLastError().empty());  // the database's own words
    // A second connection sees committed rows only, so rows still pending on the first one cannot
    // satisfy the count.
    CConnection other = Connect(m_database.provider.c_str(), m_database.source);
    const std::vector<CRow> rows = ReadTable(other.session.Get(), "t");
    ASSERT_EQ(rows.size(), static_cast<size_t>(good));
    // ASSERT stops at the first wrong row; EXPECT could print thousands of failures. The size
    // check above keeps the index in range.
    for (int id = 1; id <= good; ++id) ASSERT_EQ(rows[id - 1], NumberedRow(id));
}

namespace {

// Kills its own process (SIGKILL: no handler, no cleanup, as a crash or an
// out-of-memory kill ends a load) once the operator reports a given number
// of stored rows. The kill falls at the same row in every run, so the test
// does not race the load.
class CKillAtRow final : public ITavrinProgress {
public:
    explicit CKillAtRow(uint64_t rows) : m_rows(rows) {}
    void SendMessage(uint32_t, uintptr_t, intptr_t) override {}
    void OnRunProgress(const CTavrinRunCounters& counters) override {
        if (counters.rowsStored >= m_rows) raise(SIGKILL);
    }

private:
    uint64_t m_rows;
};

}  // namespace

TEST_P(ProviderSuite, AProcessKilledDuringALoadLeavesASoundPrefix) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER)");
    // Past two batches of a provider that commits every 100 000 rows, and
    // in the middle of the third.
    const int total = 400000;
    const int killedAt = 250000;
    const std::string path = m_dir.Path("load.csv");
    {
        CScript script(path, TAVRIN_ENCRYPTION_NONE);
        script.Line({"Section", "s"}).Line({"InsertTable", "t"});
        for (int id = 1; id <= total; ++id) {
            const CRow row = NumberedRow(id);
            script.Line({"ColumnData", row[0], row[1], row[2]});
        }
        script.Line({"/InsertTable"}).Line({"/Section"});
    }
    m_connection = CConnection();  // the child has the database to itself
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The operator connects itself, as a host would.
        CComponentBase* object = nullptr;
        TavrinCreateInstance(CIDDBSCRIPT_OPERATOR, &object);
        CTavrinOperator1* op = static_cast<CTavrinOperator1*>(object);
        CKillAtRow killer(killedAt);
        int ok = op->Initialize(m_database.provider.c_str(), m_database.source.c_str(),
                                m_database.user.c_str(), m_database.password.c_str());
        ok = ok && op->SetFileName(path.c_str()) && op->PrepareExecute(&killer);
        while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the load ended before it was killed (status " << status << ")";

    EXPECT_EQ(GetParam().checkIntegrity(m_database), "");
    CConnection reader = Connect(m_database.provider.c_str(), m_database.source);
    ASSERT_TRUE(reader.session);
    const std::vector<CRow> rows = ReadTable(reader.session.Get(), "t");
    // The committed batches are kept, the rest is gone: a prefix of the
    // acknowledged rows, and no more.
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LE(rows.size(), static_cast<size_t>(killedAt));
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], NumberedRow(static_cast<int>(i) + 1));
}

namespace {

// Writes a script of rows (id, "row id") for table t.
void WriteRows(const std::string& path, int first, int last,
               const std::vector<std::string>& commands = {}) {
    // The file is complete once this function returns, as the script object closes it on leaving.
    CScript script(path, TAVRIN_ENCRYPTION_NONE);
    script.Line({"Section", "s"}).Line({"InsertTable", "t"});
    for (int id = first; id <= last; ++id)
        script.Line({"ColumnData", std::to_string(id), "row " + std::to_string(id)});
    script.Line({"/InsertTable"});
    // The commands follow the closed table, so they run after all its rows have been given.
    for (const std::string& command : commands) script.Line({"Command", command});
    script.Line({"/Section"});
}

}  // namespace

// Runs the same script twice, first without a commit and then with one. The order is part of the
// test: had the first round left a row behind, the second would fail on its primary key.
TEST_P(ProviderSuite, ASingleTransactionStoresNothingUntilItsCommit) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    const std::string path = m_dir.Path("rows.csv");
    WriteRows(path, 1, 300, {"INSERT INTO t VALUES (1000, 'by command')"});
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "released without commit");
        ASSERT_EQ(Session()->BeginSingleTransaction(), 1) << Session()->GetLastError();
        EXPECT_EQ(Session()->BeginSingleTransaction(), 0);  // one at a time
        const CRunResult run = RunScript(Session(), path);
        ASSERT_EQ(run.ok, 1) << run.operatorMessage << " / " << Session()->GetLastError();
        {
            // The block closes this reader before the transaction is committed or dropped.
            CConnection other = Connect(m_database.provider.c_str(), m_database.source);
            EXPECT_EQ(ReadTable(other.session.Get(), "t").size(), 0u);
        }
        if (commit) {
            ASSERT_EQ(Session()->CommitSingleTransaction(), 1) << Session()->GetLastError();
            EXPECT_EQ(Session()->CommitSingleTransaction(), 0);  // none is open any more
        } else {
            // Assigning an empty connection first drops the old one, and its open transaction,
            // before the new one is made. With a single assignment both would be open for a
            // moment.
            m_connection = CConnection();
            m_connection = Connect(m_database.provider.c_str(), m_database.source);
        }
        CConnection other = Connect(m_database.provider.c_str(), m_database.source);
        // 300 rows from the table lines and one from the INSERT command, so the command has to be
        // part of the same transaction.
        EXPECT_EQ(ReadTable(other.session.Get(), "t").size(), commit ? 301u : 0u);
    }
}

TEST_P(ProviderSuite, ASingleTransactionRefusesStatementsThatWouldEndIt) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    ASSERT_EQ(Session()->BeginSingleTransaction(), 1) << Session()->GetLastError();
    Exec("INSERT INTO t VALUES (1, 'kept')");
    const char* refused[] = {"BEGIN", "COMMIT", "ROLLBACK", "end", "/* why */ Commit",
                             "-- a comment\nrollback", "BEGIN TRANSACTION"};
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(Execute(Session(), sql), 0);
        EXPECT_EQ(Session()->GetLastError().rfind(DbMessage::kDbTransactionInSingle, 0), 0u)
            << Session()->GetLastError();
    }
    Exec("INSERT INTO t VALUES (3, 'kept too')");
    ASSERT_EQ(Session()->CommitSingleTransaction(), 1) << Session()->GetLastError();
    CConnection other = Connect(m_database.provider.c_str(), m_database.source);
    EXPECT_EQ(ReadTable(other.session.Get(), "t"),
              (std::vector<CRow>{Row({"1", "kept"}), Row({"3", "kept too"})}));
}

// Rolling back to a savepoint ends no transaction.
TEST_P(ProviderSuite, ASingleTransactionLetsTheScriptsSavepointsWork) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    ASSERT_EQ(Session()->BeginSingleTransaction(), 1) << Session()->GetLastError();
    Exec("INSERT INTO t VALUES (1, 'kept')");
    Exec("SAVEPOINT mine");
    Exec("INSERT INTO t VALUES (2, 'undone')");
    // Begins with a word that is refused on its own, so the check has to look further than the
    // first word of the statement.
    Exec("ROLLBACK TO SAVEPOINT mine");
    Exec("RELEASE SAVEPOINT mine");
    Exec("INSERT INTO t VALUES (3, 'kept too')");
    ASSERT_EQ(Session()->CommitSingleTransaction(), 1) << Session()->GetLastError();
    CConnection other = Connect(m_database.provider.c_str(), m_database.source);
    EXPECT_EQ(ReadTable(other.session.Get(), "t"),
              (std::vector<CRow>{Row({"1", "kept"}), Row({"3", "kept too"})}));
}

// After a failed row, the tag named is the first row not stored: every row
// tagged before it is stored, none from it on. A provider may find the
// failure at a later row or at Finish, as its batches commit.
TEST_P(ProviderSuite, AFailedRowNamesTheFirstRowNotStored) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    const int failing = 700;
    CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
    int failed = 0;
    for (int n = 1; n <= 1000 && !failed; ++n) {
        rowset->SetRowTag(static_cast<uint64_t>(n) * 10);
        ASSERT_EQ(rowset->PrepareNewRow(), 1);
        const std::string id = std::to_string(n == failing ? 1 : n);
        ASSERT_EQ(rowset->SetColumnValue("id", id.c_str(), 0), 1);
        ASSERT_EQ(rowset->SetColumnValue("v", "x", 0), 1);
        if (!rowset->CommitRow()) failed = n;
    }
    if (!failed) {
        ASSERT_EQ(rowset->Finish(), 0);
    }
    EXPECT_TRUE(failed == 0 || failed >= failing) << failed;
    uint64_t tag = 0;
    ASSERT_EQ(rowset->GetFailedRowTag(tag), 1);
    rowset->Finish();
    rowset.Reset();
    CConnection other = Connect(m_database.provider.c_str(), m_database.source);
    const std::vector<CRow> rows = ReadTable(other.session.Get(), "t");
    EXPECT_GT(tag, 0u);
    EXPECT_LE(tag, static_cast<uint64_t>(failing) * 10);
    ASSERT_EQ(rows.size(), tag / 10 - 1);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], std::to_string(i + 1));
}

// Another connection holds an uncommitted row with the same key, so this insert must give up with
// an error when its time is over instead of waiting for that transaction to end.
TEST_P(ProviderSuite, ALockTimeoutEndsTheWaitForAnotherConnectionsLock) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    CConnection other = Connect(m_database.provider.c_str(), m_database.source);
    ASSERT_EQ(Execute(other.session.Get(), "BEGIN"), 1);
    ASSERT_EQ(Execute(other.session.Get(), "INSERT INTO t VALUES (1)"), 1);
    // 0 means not to wait at all (for PostgreSQL's own setting it would mean
    // waiting for ever).
    for (const uint32_t milliseconds : {20u, 0u}) {
        ASSERT_EQ(Session()->SetLockTimeout(milliseconds), 1) << Session()->GetLastError();
        EXPECT_EQ(Execute(Session(), "INSERT INTO t VALUES (1)"), 0) << milliseconds;
        EXPECT_FALSE(Session()->GetLastError().empty());
    }
    // Ends the lock, after which the same insert succeeds. That shows the earlier errors came from
    // waiting and that the session is still usable after them.
    ASSERT_EQ(Execute(other.session.Get(), "ROLLBACK"), 1);
    Exec("INSERT INTO t VALUES (1)");
}

// The schema script recreates what it describes: dropped, then created and
// finished around the rows, the database describes itself the same way.
TEST_P(ProviderSuite, TheSchemaScriptRecreatesTheTablesInAnOrderTheirReferencesAllow) {
    // The names are chosen so that alphabetical order would put a_child first, although it refers
    // to b_parent and has to be created second.
    Exec("CREATE TABLE b_parent(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
         "kind TEXT DEFAULT 'plain' CHECK (kind <> ''))");
    Exec("CREATE TABLE a_child(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES b_parent(id), "
         "note TEXT)");
    Exec("CREATE INDEX a_child_parent ON a_child(parent)");
    Exec("CREATE VIEW v_names AS SELECT a_child.id, b_parent.name FROM a_child "
         "JOIN b_parent ON a_child.parent = b_parent.id");
    CDbSchemaScript script;
    ASSERT_EQ(Session()->GetSchemaScript({}, script), 1) << Session()->GetLastError();
    EXPECT_EQ(script.tables, (std::vector<std::string>{"b_parent", "a_child"}));
    // One statement for each table; the index and the view are left to the finish part, which runs
    // once the rows are in.
    EXPECT_EQ(script.create.size(), 2u);
    EXPECT_FALSE(script.finish.empty());

    for (int round = 0; round < 2; ++round)  // dropping what is gone does no harm
        for (const std::string& sql : script.drop) Exec(sql);
    std::vector<std::string> names;
    ASSERT_EQ(Session()->GetTableNames(names), 1);
    EXPECT_TRUE(names.empty());
    // The order is create, rows, finish. The parent row goes in before the child row that refers
    // to it.
    for (const std::string& sql : script.create) Exec(sql);
    // Leaves out kind, so the "plain" read back below proves that the column's default was
    // recreated.
    Exec("INSERT INTO b_parent(id, name) VALUES (1, 'one')");
    Exec("INSERT INTO a_child VALUES (5, 1, 'child of one')");
    for (const std::string& sql : script.finish) Exec(sql);

    // Describing the recreated database must give the same script, which catches any constraint,
    // index or view lost on the way.
    CDbSchemaScript again;
    ASSERT_EQ(Session()->GetSchemaScript({}, again), 1) << Session()->GetLastError();
    EXPECT_EQ(again.tables, script.tables);
    EXPECT_EQ(again.create, script.create);
    EXPECT_EQ(again.finish, script.finish);
    EXPECT_EQ(again.drop, script.drop);
    EXPECT_EQ(ReadTable(Session(), "v_names"), (std::vector<CRow>{Row({"5", "one"})}));
    EXPECT_EQ(ReadTable(Session(), "b_parent"), (std::vector<CRow>{Row({"1", "one", "plain"})}));

    // A list of names limits the script to those tables, where the empty list above took them all.
    // A name that does not exist makes the call fail.
    CDbSchemaScript one;
    ASSERT_EQ(Session()->GetSchemaScript({"a_child"}, one), 1) << Session()->GetLastError();
    EXPECT_EQ(one.tables, std::vector<std::string>{"a_child"});
    EXPECT_EQ(one.create.size(), 1u);
    EXPECT_EQ(Session()->GetSchemaScript({"missing"}, one), 0);
    EXPECT_FALSE(Session()->GetLastError().empty());
}

// Every provider orders a dump's tables by one rule: a table after those it
// refers to, ties in the order asked for, a cycle broken at its first table
// in that order, and a table referring to itself waits for nothing.
TEST_P(ProviderSuite, TheSchemaScriptOrdersTiesAndCyclesByOneRule) {
    for (const std::string& sql : GetParam().referenceCycle) Exec(sql);
    Exec("CREATE TABLE t_free(id INTEGER PRIMARY KEY)");
    Exec("CREATE TABLE t_self(id INTEGER PRIMARY KEY, up INTEGER REFERENCES t_self(id))");
    Exec("CREATE TABLE t_child(id INTEGER PRIMARY KEY, a INTEGER REFERENCES cycle_a(id))");
    CDbSchemaScript script;
    ASSERT_EQ(Session()->GetSchemaScript({"t_child", "cycle_b", "cycle_a", "t_self", "t_free"},
                                         script),
              1)
        << Session()->GetLastError();
    EXPECT_EQ(script.tables, (std::vector<std::string>{"t_self", "t_free", "cycle_b", "cycle_a",
                                                       "t_child"}));

    // The script drops the cycle (twice: what is gone does no harm) and
    // recreates it, and its rows load before its keys.
    for (int round = 0; round < 2; ++round)
        for (const std::string& sql : script.drop) Exec(sql);
    for (const std::string& sql : script.create) Exec(sql);
    Exec("INSERT INTO cycle_b VALUES (2, 1)");
    Exec("INSERT INTO cycle_a VALUES (1, 2)");
    for (const std::string& sql : script.finish) Exec(sql);
    EXPECT_EQ(ReadTable(Session(), "cycle_a"), (std::vector<CRow>{Row({"1", "2"})}));
}

// A host that lets the operator connect itself never sees the session: the
// database's own text of a refused row must reach the operator's record.
TEST_P(ProviderSuite, TheOperatorsOwnConnectionTellsTheDatabasesReason) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    const std::string path = m_dir.Path("twice.csv");
    {
        CScript script(path, TAVRIN_ENCRYPTION_NONE);
        script.Line({"Section", "s"}).Line({"InsertTable", "t"});
        script.Line({"ColumnData", "1", "a"}).Line({"ColumnData", "1", "b"});
        script.Line({"/InsertTable"}).Line({"/Section"});
    }
    CComponentBase* object = nullptr;
    ASSERT_EQ(TavrinCreateInstance(CIDDBSCRIPT_OPERATOR, &object), 1);
    CTavrinRef<CTavrinOperator1> op(static_cast<CTavrinOperator1*>(object));
    ASSERT_EQ(op->Initialize(m_database.provider.c_str(), m_database.source.c_str(),
                             m_database.user.c_str(), m_database.password.c_str()),
              1);
    op->SetFileName(path.c_str());
    int ok = op->PrepareExecute(nullptr);
    while (ok && !op->IsEOS()) ok = op->ExecuteSection(0);
    ASSERT_EQ(ok, 0);
    const tavrin::CErrorRecord& record = op->GetErrorRecord();
    EXPECT_EQ(op->GetFailedLineNumber(), 4u);
    EXPECT_EQ(record.source, "TavrinOperator");
    ASSERT_TRUE(record.hasDetail);
    std::string detail = record.detail;
    for (char& c : detail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Each engine says it in its own words; both name the unique key.
    EXPECT_NE(detail.find("unique"), std::string::npos) << record.detail;
}
