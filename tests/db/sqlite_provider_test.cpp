// The SQLite provider's own cases, against real database files: connecting,
// journal modes, affinity, groups and batches of rows, conflict clauses,
// tables without rowid, error texts, the schema script and what the cursor
// makes of SQLite's dynamic types. The provider suite checks the interface's
// contract on this provider too.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DbTestSupport.h"
#include "DbMessages.h"
#include "sqlite/SqliteCommon.h"
#include "sqlite/SqliteRowset.h"
#include "sqlite/SqliteSession.h"

namespace {

// Each test gets its own temporary directory and one open connection to test.db in it. The members
// are destroyed in reverse order, so the connection closes before m_dir goes.
class SqliteProviderTest : public ::testing::Test {
protected:
    // The assertion on the session comes before Get, so a failed connect stops here with m_session
    // still null. GoogleTest then skips the test body, and no test runs on a missing session.
    void SetUp() override {
        m_connection = Connect("sqlite", m_dir.Path("test.db"));
        ASSERT_TRUE(m_connection.session);
        m_session = m_connection.session.Get();
    }

    // The assertion returns from this helper and not from the calling test, which goes on with its
    // next line. The message carries the SQL and the session's last error, because a failing later
    // check would otherwise hide the cause.
    void Exec(const std::string& sql) {
        ASSERT_EQ(Execute(m_session, sql), 1) << sql << ": " << m_session->GetLastError();
    }

    // EXPECT is used because ASSERT cannot stand in a function that returns a value. When the
    // table is refused, rowset stays null and the caller gets an empty reference. The command's
    // reference ends with this function, so the tests also rely on a rowset that works after its
    // command is let go.
    CTavrinRef<CDbRowset1> Open(const char* table) {
        CDbCommand1* command = nullptr;
        EXPECT_EQ(m_session->CreateCommand(&command), 1);
        CTavrinRef<CDbCommand1> owner(command);
        CDbRowset1* rowset = nullptr;
        EXPECT_EQ(command->OpenRowset(&rowset, table, 0, 0), 1) << m_session->GetLastError();
        return CTavrinRef<CDbRowset1>(rowset);
    }

    // Inserts one row of (column, value) pairs; returns CommitRow's result.
    int Insert(CDbRowset1* rowset, const std::vector<std::pair<const char*, const char*>>& values) {
        rowset->PrepareNewRow();
        // A null pointer in the list stands for SQL NULL and is passed with the NULL flag set,
        // while "" is an empty text. A refused column ends the call at once and leaves a
        // half-filled row behind, which the next PrepareNewRow gives up.
        for (const auto& [column, value] : values)
            if (!rowset->SetColumnValue(column, value, value == nullptr)) return 0;
        // A result of 1 means that the row was accepted, not that it is in the database. Rows are
        // kept until their group is full, so a constraint error of this row can come out of a
        // later CommitRow or out of Finish.
        return rowset->CommitRow();
    }
    // The same, then Finish, which stores the rows kept for a group: 1 when
    // the row is stored.
    int InsertNow(CDbRowset1* rowset, const std::vector<std::pair<const char*, const char*>>& values) {
        // Finish is skipped when the insert already failed, so the last error is still the one of
        // the failing step. The && also reduces both results to 1 or 0.
        return Insert(rowset, values) && rowset->Finish();
    }

    // A second connection to the same file, as another process would read it.
    std::vector<CRow> ReadFromOutside(const std::string& table) {
        // A new connection sees committed data alone, which makes this the measure of what a batch
        // has really committed. It closes when the function returns, so no read transaction stays
        // open to stand in the way of the next write.
        CConnection reader = Connect("sqlite", m_dir.Path("test.db"));
        return ReadTable(reader.session.Get(), table);
    }

    // Declared before the connection on purpose: the directory must outlive the file handles
    // opened in it.
    CTempDir m_dir;
    CConnection m_connection;
    // Borrowed from m_connection, which holds the reference. Whoever replaces m_connection must
    // set this pointer again, as the write-ahead-log test does.
    CDbSession1* m_session = nullptr;
};

// Gives a braced list of values the type CRow, so that it can be used inside the comparison
// macros. CValue() is SQL NULL and differs from the empty string "".
CRow Row(std::initializer_list<CValue> values) { return CRow(values); }

TEST(SqliteConnectTest, ConnectReportsEveryRefusalInTheDataSourcesRecord) {
    CTempDir dir;
    const std::string notADatabase = dir.Path("text.db");
    std::ofstream(notADatabase) << "this is not a database file, just some text that is long enough";
    struct Case {
        const char* provider;
        std::string source;
        std::string message;  // empty: connects
    } cases[] = {
        {"sqlite", dir.Path("new.db"), ""},
        {"sqlite", ":memory:", ""},
        {"sqlite", "file:relative.db", ""},
        {"postgresql", "host=/nonexistent/tavrin password=s3cret",
         std::string(DbMessage::kDbConnectFailed) +
             "connection to server on socket \"/nonexistent/tavrin/.s.PGSQL.5432\" failed: No such "
             "file or directory\n\tIs the server running locally and accepting connections on that "
             "socket?"},
        {"oracle", "x password=s3cret", std::string(DbMessage::kDbUnknownProvider) + "oracle"},
        {"sqlite", "", DbMessage::kDbNoSource},
        {"sqlite", dir.Path("missing/dir/x.db"),
         std::string(DbMessage::kDbConnectFailed) + "unable to open database file"},
        {"sqlite", notADatabase, std::string(DbMessage::kDbConnectFailed) + "file is not a database"},
    };
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.source);
        CDbDataSource1* raw = nullptr;
        ASSERT_EQ(DbCreateInstance(DB_KIND_DATA_SOURCE, &raw), 1);
        CTavrinRef<CDbDataSource1> dataSource(raw);
        const int connected = dataSource->Connect(c.provider, c.source.c_str(), "user", "s3cret");
        CDbSession1* session = nullptr;
        EXPECT_EQ(dataSource->CreateSession(&session), connected);
        CTavrinRef<CDbSession1> owner(session);
        const tavrin::CErrorRecord& record = dataSource->GetErrorRecord();
        if (c.message.empty()) {
            EXPECT_EQ(connected, 1) << record.message;
            EXPECT_EQ(Execute(session, "CREATE TABLE t(a INTEGER)"), 1);
            continue;
        }
        EXPECT_EQ(connected, 0);
        EXPECT_EQ(record.message.rfind(DbMessage::kDbNotConnected, 0), 0u);  // CreateSession's
        dataSource->Connect(c.provider, c.source.c_str(), "user", "s3cret");
        EXPECT_EQ(record.message, c.message);
        EXPECT_EQ(record.module, "TavrinDb");
        EXPECT_EQ(record.source, "DbDataSource");
        EXPECT_EQ(record.message.find("s3cret"), std::string::npos);
    }
    // The name that looks like a URI was taken as a file name.
    EXPECT_TRUE(std::filesystem::exists(dir.Path("file:relative.db")));
    std::filesystem::current_path(cwd);
    EXPECT_EQ(DbCreateInstance(2, nullptr), 0);
}

// The journal mode of the file at path, as a fresh connection sees it.
std::string FileJournalMode(const std::string& path) {
    // Goes to SQLite directly, not through the provider, so the provider's own settings cannot
    // colour the answer. If a step fails, the result is an empty string, which equals neither
    // "wal" nor "delete" and fails the caller's check.
    sqlite3* db = nullptr;
    std::string mode;
    sqlite3_stmt* query = nullptr;
    // The file is opened read-only, so asking for the mode cannot change it. The steps are chained
    // because each needs the one before it, and the text is copied into mode while the statement
    // still owns it.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
        mode = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    // Both calls accept null, so this also cleans up when the open or the prepare failed. The
    // statement goes first, since SQLite refuses to close a connection that still has one.
    sqlite3_finalize(query);
    sqlite3_close(db);
    return mode;
}

// Makes the file at path a write-ahead-log database, as its owner may.
void MakeWal(const std::string& path) {
    // Write-ahead-log mode is stored in the database file and holds for later connections too. The
    // switch needs the file to itself, so callers close their own connections first.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Runs the same load on a file of each kind and looks at the mode twice, during the load and after
// it. A provider that switched modes for speed would show up in the first check even if it
// switched back on closing.
TEST(SqliteJournalTest, ASessionKeepsTheFilesOwnJournalMode) {
    CTempDir dir;
    for (const bool walBefore : {false, true}) {
        SCOPED_TRACE(walBefore ? "WAL before" : "rollback journal before");
        const std::string path = dir.Path(walBefore ? "wal.db" : "delete.db");
        {
            // The block closes this connection before MakeWal, which could not change the mode
            // while another one is using the file.
            CConnection setup = Connect("sqlite", path);
            ASSERT_EQ(Execute(setup.session.Get(), "CREATE TABLE t(id INTEGER PRIMARY KEY)"), 1);
        }
        if (walBefore) MakeWal(path);
        const std::string mode = walBefore ? "wal" : "delete";
        {
            // The "-wal" file has to be looked for while this connection is open: when the last
            // connection to a database closes, SQLite normally removes it. For the
            // rollback-journal file the same check proves that no such log appears at all.
            CConnection load = Connect("sqlite", path);
            ASSERT_EQ(Execute(load.session.Get(), "INSERT INTO t VALUES (1)"), 1);
            EXPECT_EQ(FileJournalMode(path), mode);
            EXPECT_EQ(Exists(path + "-wal"), walBefore);
        }
        EXPECT_EQ(FileJournalMode(path), mode);
    }
}

// A load killed with SIGKILL half-way leaves the file in its own journal
// mode, with the committed batches and no write-ahead log beside it.
TEST(SqliteJournalTest, AKilledLoadLeavesTheFilesOwnJournalMode) {
    CTempDir dir;
    const std::string path = dir.Path("killed.db");
    {
        // Closed before the fork below, because an open SQLite connection may not be carried into
        // a child process.
        CConnection setup = Connect("sqlite", path);
        ASSERT_EQ(Execute(setup.session.Get(), "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"), 1);
    }
    // The load runs in a process of its own so that it can be killed without any destructor or
    // commit running, as in a real crash.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Loads rows until it is killed.
        CConnection load = Connect("sqlite", path);
        // The child may not return into the test, or two processes would go on running it. It
        // leaves through _exit, which skips the parent's cleanup handlers, and with status 1,
        // which the parent tells apart from a kill by WIFSIGNALED.
        CDbCommand1* command = nullptr;
        load.session->CreateCommand(&command);
        CDbRowset1* rowset = nullptr;
        if (!command->OpenRowset(&rowset, "t", 0, 0)) _exit(1);
        // Has no end of its own: the loop stops by SIGKILL or by a refused row. Ids count up from
        // 1 without gaps, which the check of the stored rows relies on.
        for (uint64_t id = 1;; ++id) {
            rowset->PrepareNewRow();
            rowset->SetColumnValue("id", std::to_string(id).c_str(), 0);
            rowset->SetColumnValue("v", "some text to fill the pages", 0);
            if (!rowset->CommitRow()) _exit(1);
        }
    }
    // Limits the wait in case the child never commits anything. The loop then ends with rows at 0
    // and the later check on rows fails, where it would otherwise hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t rows = 0;
    // Uncommitted rows are invisible to the watcher, so a count above 0 means that at least one
    // batch is committed. Each round opens a new connection and drops it again, which keeps the
    // watcher from holding a lock between polls.
    while (rows == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CConnection watcher = Connect("sqlite", path);
        rows = ReadTable(watcher.session.Get(), "t").size();
    }
    // A short pause lets the child go on into later batches, so that the kill is likely to hit an
    // unfinished one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the process is really gone, and its file locks with it, before the file is
    // examined.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the load ended before it was killed";
    EXPECT_GT(rows, 0u);
    // Neither file may exist in rollback-journal mode. Finding one would mean that the load had
    // switched the file to write-ahead logging.
    EXPECT_FALSE(Exists(path + "-wal"));
    EXPECT_FALSE(Exists(path + "-shm"));
    // The next connection plays back a rollback journal that the load left
    // (one that was not yet written stays behind, unused, until a writer).
    CConnection after = Connect("sqlite", path);
    // The table is read before the mode is asked for, because this connection can write and so can
    // play back a leftover journal. FileJournalMode opens the file read-only and could not do
    // that.
    const std::vector<CRow> stored = ReadTable(after.session.Get(), "t");
    EXPECT_EQ(FileJournalMode(path), "delete");
    // A remainder of 0 means that no part of the interrupted batch survived. The loop below adds
    // that nothing is missing in between: the row at index 0 holds "1", the one at index 1 holds
    // "2", and so on.
    EXPECT_EQ(stored.size() % CSqliteSession::kBatchRows, 0u);  // whole batches only
    for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i][0], std::to_string(i + 1));
}

// Which columns are long: those of BLOB affinity that a type names (the
// provider suite checks the rest of what a rowset tells).
TEST_F(SqliteProviderTest, LongColumnsAreThoseWhoseTypeAsksForBinaryData) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20), price REAL, data BLOB, "
         "anything, picture MYBLOBTYPE, counter BIGINT, note CLOB, amount NUMERIC)");
    CTavrinRef<CDbRowset1> rowset = Open("t");
    ASSERT_TRUE(rowset);
    const std::vector<std::pair<std::string, int>> expected = {
        {"id", 0}, {"name", 0}, {"price", 0}, {"data", 1}, {"anything", 0},
        {"picture", 1}, {"counter", 0}, {"note", 0}, {"amount", 0}};
    uint32_t count = 0;
    ASSERT_EQ(rowset->GetColumnCount(count), 1);
    ASSERT_EQ(count, expected.size());
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        ASSERT_EQ(rowset->GetColumnNameAt(i, name), 1);
        EXPECT_EQ(name, expected[i].first);
        int isLong = -1;
        ASSERT_EQ(rowset->IsLongColumn(name.c_str(), isLong), 1);
        EXPECT_EQ(isLong, expected[i].second) << name;
    }
    CDbCommand1* command = nullptr;
    ASSERT_EQ(m_session->CreateCommand(&command), 1);
    CTavrinRef<CDbCommand1> owner(command);
    CDbRowset1* missing = nullptr;
    EXPECT_EQ(command->OpenRowset(&missing, "missing", 0, 0), 0);
    EXPECT_EQ(m_session->GetLastError(), "no such table: missing");
}

TEST_F(SqliteProviderTest, ValuesAreBoundAsTextAndTheColumnsAffinityConvertsThem) {
    Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, i INTEGER, r REAL, t TEXT, n NUMERIC, "
         "d TEXT DEFAULT 'dflt')");
    // Reading the table alone could not tell the integer 42 from the text "42", as both come back
    // as "42". The view adds the storage class of each value. k is left unset and numbered by
    // SQLite in insertion order, so ORDER BY k lines the rows up with the cases.
    Exec("CREATE VIEW v AS SELECT typeof(i), i, typeof(r), r, typeof(t), t, typeof(n), n, d "
         "FROM t ORDER BY k");
    // One value goes into four columns and the column type decides what is stored. "007" becomes
    // the integer 7, the real 7.0 and, in the TEXT column, stays "007". "0.1" has no exact integer
    // form, so even the INTEGER column stores a real, and "abc" stays text everywhere.
    struct Case {
        const char* value;  // null: the NULL flag
        std::vector<CValue> expected;  // typeof and value for i, r, t, n
    } cases[] = {
        {"42", {"integer", "42", "real", "42.0", "text", "42", "integer", "42"}},
        {"4.0", {"integer", "4", "real", "4.0", "text", "4.0", "integer", "4"}},
        {"0.1", {"real", "0.1", "real", "0.1", "text", "0.1", "real", "0.1"}},
        {"007", {"integer", "7", "real", "7.0", "text", "007", "integer", "7"}},
        {"abc", {"text", "abc", "text", "abc", "text", "abc", "text", "abc"}},
        {"", {"text", "", "text", "", "text", "", "text", ""}},
        {nullptr, {"null", CValue(), "null", CValue(), "null", CValue(), "null", CValue()}},
    };
    CTavrinRef<CDbRowset1> rowset = Open("t");
    for (const Case& c : cases)
        ASSERT_EQ(Insert(rowset.Get(), {{"i", c.value}, {"r", c.value}, {"t", c.value}, {"n", c.value}}), 1)
            << m_session->GetLastError();
    // Stores the rows still kept for a group, so that the view sees all the cases.
    ASSERT_EQ(rowset->Finish(), 1);
    const std::vector<CRow> rows = ReadTable(m_session, "v");
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
        CRow expected = cases[i].expected;
        expected.push_back("dflt");  // an unset column takes its default
        EXPECT_EQ(rows[i], expected) << (cases[i].value ? cases[i].value : "NULL");
    }
}

TEST_F(SqliteProviderTest, LastErrorIsTheDatabasesOwnText) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    CTavrinRef<CDbRowset1> rowset = Open("t");
    // InsertNow is used so that the error belongs to the call just made. With Insert, the
    // duplicate would be kept for its group and accepted with 1.
    ASSERT_EQ(InsertNow(rowset.Get(), {{"id", "1"}, {"v", "a"}}), 1);
    EXPECT_EQ(InsertNow(rowset.Get(), {{"id", "1"}, {"v", "b"}}), 0);
    EXPECT_EQ(m_session->GetLastError(), "UNIQUE constraint failed: t.id");
    EXPECT_EQ(InsertNow(rowset.Get(), {{"id", "2"}, {"v", nullptr}}), 0);
    EXPECT_EQ(m_session->GetLastError(), "NOT NULL constraint failed: t.v");
    EXPECT_EQ(Execute(m_session, "SELEC 1"), 0);
    EXPECT_EQ(m_session->GetLastError(), "near \"SELEC\": syntax error");
}

// A table's name means what it means in SQLite's own SQL: main.t, temp.t
// and aux.t (an attached database) reach their schema's table, also a main
// table that a temporary one of the same name hides; a table whose very
// name holds a dot is reached by that name. Rowsets and cursors alike.
TEST_F(SqliteProviderTest, SchemaQualifiedNamesReachTheirSchemasTables) {
    Exec("ATTACH DATABASE '" + m_dir.Path("aux.db") + "' AS aux");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    Exec("CREATE TEMP TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    Exec("CREATE TABLE aux.t(id INTEGER PRIMARY KEY, v TEXT)");
    Exec("CREATE TABLE aux.only(id INTEGER PRIMARY KEY, v TEXT)");
    Exec("CREATE TABLE \"a.b\"(id INTEGER PRIMARY KEY, v TEXT)");
    sqlite3* db = static_cast<CSqliteSession*>(m_session)->Database();
    // The v of every row of a table, as SQL names it.
    const auto values = [&](const std::string& table) {
        std::string found;
        sqlite3_stmt* raw = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT v FROM " + table + " ORDER BY id").c_str(), -1,
                                     &raw, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        CSqliteStatement select(raw);
        while (sqlite3_step(raw) == SQLITE_ROW)
            found += reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)) + std::string(";");
        return found;
    };
    const struct {
        const char* name;
        const char* table;  // where the row goes, in SQL
    } cases[] = {
        {"t", "temp.t"},          {"main.t", "main.t"},       {"MAIN.T", "main.t"},
        {"temp.t", "temp.t"},     {"aux.t", "aux.t"},         {"only", "aux.only"},
        {"\"main\".\"t\"", "main.t"}, {"[main].t", "main.t"}, {"a.b", "main.\"a.b\""},
        {"\"a.b\"", "main.\"a.b\""},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = values(c.table);
        const std::string value = std::to_string(++id);
        CTavrinRef<CDbRowset1> rowset = Open(c.name);
        ASSERT_TRUE(rowset);
        ASSERT_EQ(rowset->PrepareNewRow(), 1);
        ASSERT_EQ(rowset->SetColumnValue("id", value.c_str(), 0), 1);
        ASSERT_EQ(rowset->SetColumnValue("v", value.c_str(), 0), 1);
        ASSERT_EQ(rowset->CommitRow(), 1) << m_session->GetLastError();
        ASSERT_EQ(rowset->Finish(), 1) << m_session->GetLastError();
        rowset.Reset();
        EXPECT_EQ(values(c.table), before + value + ";");
        // The cursor reads the same table.
        const std::vector<CRow> rows = ReadTable(m_session, c.name);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back()[1], CValue(value));
    }

    const struct {
        const char* name;
        const char* error;
    } refused[] = {
        {"nosuch.t", "no such table: nosuch.t"},
        {"main.only", "no such table: main.only"},
        {"temp.\"a.b\"", "no such table: temp.a.b"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        CDbCommand1* command = nullptr;
        ASSERT_EQ(m_session->CreateCommand(&command), 1);
        CTavrinRef<CDbCommand1> owner(command);
        CDbRowset1* rowset = nullptr;
        EXPECT_EQ(command->OpenRowset(&rowset, c.name, 0, 0), 0);
        EXPECT_EQ(m_session->GetLastError(), c.error);
        CDbCursor1* cursor = nullptr;
        EXPECT_EQ(m_session->OpenCursor(c.name, &cursor), 0);
        EXPECT_EQ(m_session->GetLastError(), c.error);
    }
}

// A table without rowid has no blob handle: its long values of any size
// are bound in the row's own statement, inserted and updated alike; one
// larger than SQLite takes fails as a bind would, before it is read.
TEST_F(SqliteProviderTest, ATableWithoutRowidTakesLongValuesOfAnySizeItCanBind) {
    Exec("CREATE TABLE w(id INTEGER PRIMARY KEY, data BLOB) WITHOUT ROWID");
    const std::string small = TestBytes(CSqliteRowset::kInlineLongBytes, 5);
    const std::string large = TestBytes(3 * CSqliteRowset::kInlineLongBytes + 1, 6);
    const std::string larger = TestBytes(5 * CSqliteRowset::kInlineLongBytes + 3, 7);
    CCountingStream fits(small), isLarge(large), replaces(larger), tooLarge("never read");
    CTavrinRef<CDbRowset1> rowset = Open("w");
    ASSERT_EQ(rowset->PrepareNewRow(), 1);
    ASSERT_EQ(rowset->SetColumnValue("id", "1", 0), 1);
    ASSERT_EQ(rowset->SetLongColumn("data", &fits, static_cast<uint32_t>(small.size()), 0), 1);
    EXPECT_EQ(rowset->CommitRow(), 1) << m_session->GetLastError();
    ASSERT_EQ(rowset->PrepareNewRow(), 1);
    ASSERT_EQ(rowset->SetColumnValue("id", "2", 0), 1);
    ASSERT_EQ(rowset->SetLongColumn("data", &isLarge, static_cast<uint32_t>(large.size()), 0), 1);
    EXPECT_EQ(rowset->CommitRow(), 1) << m_session->GetLastError();
    ASSERT_EQ(rowset->SetColumnValue("id", "1", 0), 1);  // an update by key
    ASSERT_EQ(rowset->SetLongColumn("data", &replaces, static_cast<uint32_t>(larger.size()), 0), 1);
    EXPECT_EQ(rowset->CommitRow(), 1) << m_session->GetLastError();

    sqlite3* db = static_cast<CSqliteSession*>(m_session)->Database();
    const uint32_t overLimit = static_cast<uint32_t>(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)) + 1;
    ASSERT_EQ(rowset->PrepareNewRow(), 1);
    ASSERT_EQ(rowset->SetColumnValue("id", "3", 0), 1);
    ASSERT_EQ(rowset->SetLongColumn("data", &tooLarge, overLimit, 0), 1);
    EXPECT_EQ(rowset->CommitRow(), 0);
    EXPECT_EQ(m_session->GetLastError(), sqlite3_errstr(SQLITE_TOOBIG));
    EXPECT_EQ(tooLarge.delivered, 0u);
    ASSERT_EQ(rowset->Finish(), 1);
    rowset.Reset();
    for (CCountingStream* stream : {&fits, &isLarge, &replaces, &tooLarge})
        EXPECT_EQ(stream->releases, 1);
    EXPECT_EQ(ReadTable(m_session, "w"),
              (std::vector<CRow>{Row({"1", larger}), Row({"2", large})}));
}

TEST_F(SqliteProviderTest, RowsAreCommittedInBatchesAndAcknowledgedRowsSurviveARelease) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    CTavrinRef<CDbRowset1> rowset = Open("t");
    // Counts through a new connection each time, so the number is that of the committed rows and
    // not of those the session itself can see.
    const auto visible = [&] { return ReadFromOutside("t").size(); };
    uint64_t id = 0;
    // Goes on from the last id used, so the calls below name the total they want and not the rows
    // to add. A failed assertion leaves this lambda, not the test.
    const auto insertUpTo = [&](uint64_t last) {
        while (id < last) {
            ++id;
            ASSERT_EQ(Insert(rowset.Get(), {{"id", std::to_string(id).c_str()}}), 1);
        }
    };
    const uint64_t batch = CSqliteSession::kBatchRows;
    const uint64_t group = CSqliteRowset::kGroupRows;
    insertUpTo(batch);
    EXPECT_EQ(visible(), 0u);  // one batch, not yet closed
    // These rows fill one more group. Storing it closes the full batch first, then begins a new
    // one, so the reader sees batch rows and none of the group's.
    insertUpTo(batch + group);
    EXPECT_EQ(visible(), batch);  // the next group closed it
    insertUpTo(batch + group + 5);
    ASSERT_EQ(rowset->Finish(), 1);
    EXPECT_EQ(visible(), batch + group + 5);

    // A failing row does not spoil the batch around it, and a release
    // without Finish keeps every acknowledged row.
    insertUpTo(batch + group + 7);
    // Two good rows are still kept when this duplicate arrives. They are stored, the duplicate
    // alone is refused, and id does not move. With the one row after it, the total is batch +
    // group + 8.
    EXPECT_EQ(InsertNow(rowset.Get(), {{"id", "5"}}), 0);
    insertUpTo(batch + group + 8);
    rowset.Reset();
    EXPECT_EQ(visible(), batch + group + 8);
}

// A gate that says no holds the batches in one open transaction, a refused
// row among them included, until CommitHeld or a gate that says yes; a
// session released before that leaves nothing of them, whatever the gate
// says by then.
TEST_F(SqliteProviderTest, ACommitGateHoldsTheRowsUntilTheyAreLetThrough) {
    struct CGate final : public CDbCommitGate {
        bool allow = false;
        int MayCommit() override { return allow ? 1 : 0; }
    } gate;
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    ASSERT_EQ(m_session->SetCommitGate(&gate), 1);
    CTavrinRef<CDbRowset1> rowset = Open("t");
    const auto visible = [&] { return ReadFromOutside("t").size(); };
    for (const char* id : {"1", "2", "3"}) ASSERT_EQ(InsertNow(rowset.Get(), {{"id", id}}), 1);
    EXPECT_EQ(InsertNow(rowset.Get(), {{"id", "2"}}), 0);  // refused
    for (const char* id : {"4", "5"}) ASSERT_EQ(InsertNow(rowset.Get(), {{"id", id}}), 1);
    EXPECT_EQ(visible(), 0u);
    ASSERT_EQ(m_session->CommitHeld(), 1);
    EXPECT_EQ(visible(), 5u);
    ASSERT_EQ(InsertNow(rowset.Get(), {{"id", "6"}}), 1);
    EXPECT_EQ(visible(), 5u);
    gate.allow = true;
    ASSERT_EQ(InsertNow(rowset.Get(), {{"id", "7"}}), 1);
    EXPECT_EQ(visible(), 7u);

    gate.allow = false;
    ASSERT_EQ(InsertNow(rowset.Get(), {{"id", "8"}}), 1);
    rowset.Reset();
    gate.allow = true;
    m_connection = CConnection();
    EXPECT_EQ(visible(), 7u);
}

TEST_F(SqliteProviderTest, EveryCommitPointReportsAFailedCommit) {
    // A deferred foreign key is checked only when the batch commits.
    Exec("PRAGMA foreign_keys = ON");
    Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
    Exec("CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER "
         "REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    const std::string lost = std::string("FOREIGN KEY constraint failed") + DbMessage::kDbBatchLost;
    CTavrinRef<CDbRowset1> rowset = Open("child");
    const int batch = static_cast<int>(CSqliteSession::kBatchRows);
    const auto id = [](int n) { return std::to_string(n); };
    for (int n = 1; n <= batch; ++n) {
        rowset->SetRowTag(static_cast<uint64_t>(n) * 10);
        ASSERT_EQ(Insert(rowset.Get(), {{"id", id(n).c_str()}, {"parent", n == 5 ? "999" : nullptr}}), 1);
    }
    // The group after the batch closes it.
    const int group = static_cast<int>(CSqliteRowset::kGroupRows);
    for (int n = batch + 1; n < batch + group; ++n) {
        rowset->SetRowTag(static_cast<uint64_t>(n) * 10);
        ASSERT_EQ(Insert(rowset.Get(), {{"id", id(n).c_str()}}), 1);
    }
    rowset->SetRowTag(static_cast<uint64_t>(batch + group) * 10);
    EXPECT_EQ(Insert(rowset.Get(), {{"id", id(batch + group).c_str()}}), 0);
    EXPECT_EQ(m_session->GetLastError(), lost);
    uint64_t tag = 0;
    EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
    EXPECT_EQ(tag, 10u);  // the batch's first row
    rowset->SetRowTag(static_cast<uint64_t>(batch + group + 1) * 10);
    ASSERT_EQ(Insert(rowset.Get(), {{"id", id(batch + group + 1).c_str()}, {"parent", "999"}}), 1);
    EXPECT_EQ(rowset->Finish(), 0);
    EXPECT_EQ(m_session->GetLastError(), lost);
    EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
    EXPECT_EQ(tag, static_cast<uint64_t>(batch + group + 1) * 10);
    ASSERT_EQ(Insert(rowset.Get(), {{"id", id(batch + group + 2).c_str()}}), 1);
    rowset.Reset();
    // Nothing stays locked, and the rows that could not commit are gone.
    EXPECT_EQ(ReadFromOutside("child"), (std::vector<CRow>{Row({id(batch + group + 2), CValue()})}));
}

namespace {

// The default file system, except that while armed every sync of a
// write-ahead log fails, as a disk that fails under a commit does. Each
// file is the real one behind a header of ours.
class CFailingLogSyncs {
public:
    CFailingLogSyncs() : m_real(sqlite3_vfs_find(nullptr)), m_vfs(*m_real) {
        g_self = this;
        m_vfs.zName = "tavrin_failing_log_syncs";
        m_vfs.szOsFile = static_cast<int>(sizeof(CFile)) + m_real->szOsFile;
        m_vfs.xOpen = OpenFile;
        m_methods = {};
        m_methods.iVersion = 3;
        m_methods.xClose = [](sqlite3_file* f) {
            const int closed = Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
            return closed;
        };
        m_methods.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); };
        m_methods.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xWrite(Real(f), b, n, o); };
        m_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); };
        m_methods.xSync = [](sqlite3_file* f, int flags) {
            if (g_self->armed && reinterpret_cast<CFile*>(f)->log) return SQLITE_IOERR_FSYNC;
            return Real(f)->pMethods->xSync(Real(f), flags);
        };
        m_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); };
        m_methods.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
        m_methods.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
        m_methods.xCheckReservedLock = [](sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); };
        m_methods.xFileControl = [](sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); };
        m_methods.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
        m_methods.xDeviceCharacteristics = [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
        m_methods.xShmMap = [](sqlite3_file* f, int r, int s, int e, void volatile** p) { return Real(f)->pMethods->xShmMap(Real(f), r, s, e, p); };
        m_methods.xShmLock = [](sqlite3_file* f, int o, int n, int fl) { return Real(f)->pMethods->xShmLock(Real(f), o, n, fl); };
        m_methods.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
        m_methods.xShmUnmap = [](sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); };
        m_methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Real(f)->pMethods->xFetch(Real(f), o, n, p); };
        m_methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~CFailingLogSyncs() {
        sqlite3_vfs_unregister(&m_vfs);
        g_self = nullptr;
    }
    CFailingLogSyncs(const CFailingLogSyncs&) = delete;
    CFailingLogSyncs& operator=(const CFailingLogSyncs&) = delete;

    bool armed = false;

private:
    struct CFile {
        sqlite3_file base;
        bool log;
    };
    static sqlite3_file* Real(sqlite3_file* file) {
        return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(CFile));
    }
    static int OpenFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        CFile* ours = reinterpret_cast<CFile*>(file);
        ours->log = (flags & SQLITE_OPEN_WAL) != 0;
        const int opened = g_self->m_real->xOpen(g_self->m_real, name, Real(file), flags, outFlags);
        ours->base.pMethods = Real(file)->pMethods ? &g_self->m_methods : nullptr;
        return opened;
    }

    static inline CFailingLogSyncs* g_self = nullptr;
    sqlite3_vfs* m_real;
    sqlite3_vfs m_vfs;
    sqlite3_io_methods m_methods;
};

}  // namespace

// A commit whose log cannot be synced may be in the file all the same (a
// recovery of the log, as after a system crash, reads its commit back), so
// the failure says that whether the rows are stored is unknown, never that
// they were rolled back.
TEST(SqliteCommitTest, AnIoErrorAtCommitLeavesTheOutcomeUnknown) {
    CTempDir dir;
    const std::string path = dir.Path("t.db");
    {
        CConnection setup = Connect("sqlite", path);
        ASSERT_EQ(Execute(setup.session.Get(), "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER)"), 1);
    }
    for (const bool single : {false, true}) {
        SCOPED_TRACE(single ? "single transaction" : "batch");
        CFailingLogSyncs disk;
        CConnection connection = Connect("sqlite", path);
        CDbSession1* session = connection.session.Get();
        if (single) {
            ASSERT_EQ(session->BeginSingleTransaction(), 1);
        }
        CDbCommand1* raw = nullptr;
        ASSERT_EQ(session->CreateCommand(&raw), 1);
        CTavrinRef<CDbCommand1> command(raw);
        CDbRowset1* opened = nullptr;
        ASSERT_EQ(command->OpenRowset(&opened, "t", 0, 0), 1);
        CTavrinRef<CDbRowset1> rowset(opened);
        for (int i = 1; i <= 10; ++i) {
            rowset->SetRowTag(100 + i);
            rowset->PrepareNewRow();
            rowset->SetColumnValue("id", std::to_string(i).c_str(), 0);
            ASSERT_EQ(rowset->CommitRow(), 1);
        }
        disk.armed = true;
        const int stored = single ? rowset->Finish() && session->CommitSingleTransaction() : rowset->Finish();
        EXPECT_EQ(stored, 0);
        EXPECT_EQ(session->IsCommitOutcomeUnknown(), 1);
        const std::string error = session->GetLastError();
        EXPECT_NE(error.find(DbMessage::kDbCommitWriteUnknown), std::string::npos) << error;
        EXPECT_EQ(error.find("rolled back"), std::string::npos) << error;
        uint64_t tag = 0;
        if (!single) {
            EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
            EXPECT_EQ(tag, 101u);
        }
        rowset.Reset();
        command.Reset();
        connection = CConnection();
    }
}

TEST_F(SqliteProviderTest, ARowThatRollsTheBatchBackSaysSo) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY ON CONFLICT ROLLBACK)");
    CTavrinRef<CDbRowset1> rowset = Open("t");
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "1"}}), 1);
    EXPECT_EQ(InsertNow(rowset.Get(), {{"id", "1"}}), 0);
    EXPECT_EQ(m_session->GetLastError(),
              std::string("UNIQUE constraint failed: t.id") + DbMessage::kDbBatchLost);
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "2"}}), 1);
    rowset.Reset();
    EXPECT_EQ(ReadFromOutside("t"), (std::vector<CRow>{Row({"2"})}));
}

// Insert rows are stored in groups. A refused row, whatever the conflict
// clause that refuses it, fails a later CommitRow (the one that fills its
// group) with its own error and is named; the rows before it are stored and
// none from it on.
TEST_F(SqliteProviderTest, ARefusedRowOfAGroupIsNamedAndTheRowsBeforeItAreStored) {
    const int rows = 120;
    const int refused = 77;  // takes the id of row 1
    std::vector<std::string> before, allButRefused;
    for (int n = 1; n <= rows; ++n) {
        if (n < refused) before.push_back(std::to_string(n));
        if (n != refused) allButRefused.push_back(std::to_string(n));
    }
    const std::string unique = "UNIQUE constraint failed: t.id";
    const struct {
        const char* conflict;
        std::string error;  // empty: no row is refused
        uint64_t failedTag;
        std::vector<std::string> stored;
    } cases[] = {
        {"", unique, refused * 10, before},
        {"ON CONFLICT FAIL", unique, refused * 10, before},
        {"ON CONFLICT ROLLBACK", unique + DbMessage::kDbBatchLost, 10, {}},
        {"ON CONFLICT IGNORE", "", 0, allButRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conflict);
        Exec("DROP TABLE IF EXISTS t");
        Exec(std::string("CREATE TABLE t(id INTEGER PRIMARY KEY ") + c.conflict + ", v TEXT)");
        CTavrinRef<CDbRowset1> rowset = Open("t");
        int failedAt = 0;
        for (int n = 1; n <= rows && failedAt == 0; ++n) {
            rowset->SetRowTag(static_cast<uint64_t>(n) * 10);
            const std::string id = std::to_string(n == refused ? 1 : n);
            if (!Insert(rowset.Get(), {{"id", id.c_str()}, {"v", "x"}})) failedAt = n;
        }
        if (c.error.empty()) {
            EXPECT_EQ(failedAt, 0);
            EXPECT_EQ(rowset->Finish(), 1);
        } else {
            EXPECT_GE(failedAt, refused);
            EXPECT_LT(failedAt, refused + static_cast<int>(CSqliteRowset::kGroupRows));
            EXPECT_EQ(m_session->GetLastError(), c.error);
            uint64_t tag = 0;
            EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
            EXPECT_EQ(tag, c.failedTag);
            EXPECT_EQ(rowset->Finish(), 1);
        }
        rowset.Reset();
        std::vector<std::string> ids;
        for (const CRow& row : ReadFromOutside("t")) ids.push_back(row[0].value_or(""));
        EXPECT_EQ(ids, c.stored);
    }
}

// Kept rows reach the database in the order they were committed, also
// across rowsets and before a command runs; a kept row refused as a command
// stores it fails the command and then its rowset's Finish.
TEST_F(SqliteProviderTest, KeptRowsKeepTheirOrderAcrossRowsetsAndCommands) {
    // SQLite leaves foreign keys unchecked unless a connection asks for them, and ignores the
    // request inside a transaction, so this comes before any row.
    Exec("PRAGMA foreign_keys = ON");
    Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
    // The reference is not deferred: a parent must be in the table at the moment its child is
    // stored. This makes a wrong order visible as an error.
    Exec("CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL REFERENCES parent(id))");
    CTavrinRef<CDbRowset1> parents = Open("parent");
    CTavrinRef<CDbRowset1> children = Open("child");
    // Parent and child rows alternate between two rowsets. If each kept its own group and the
    // children's were stored first, child 1 would arrive before parent 1 and be refused.
    for (int n = 1; n <= 10; ++n) {
        const std::string id = std::to_string(n);
        ASSERT_EQ(Insert(parents.Get(), {{"id", id.c_str()}}), 1);
        ASSERT_EQ(Insert(children.Get(), {{"id", id.c_str()}, {"parent", id.c_str()}}), 1)
            << m_session->GetLastError();
    }
    ASSERT_EQ(children->Finish(), 1) << m_session->GetLastError();
    ASSERT_EQ(Insert(parents.Get(), {{"id", "11"}}), 1);
    // Parent 11 has been accepted but may still be kept. The command has to store it before it
    // runs, or this row would refer to nothing.
    Exec("INSERT INTO child VALUES (11, 11)");

    parents->SetRowTag(990);
    // The duplicate of parent 1 is accepted here, because a kept row is not yet checked. The next
    // command is what brings the refusal to light.
    ASSERT_EQ(Insert(parents.Get(), {{"id", "1"}}), 1);
    EXPECT_EQ(Execute(m_session, "CREATE TABLE other(a)"), 0);
    EXPECT_EQ(m_session->GetLastError(), "UNIQUE constraint failed: parent.id");
    // The command's caller may know nothing of this rowset, so the rowset reports the refusal
    // again, with the tag of the row, to whoever is loading through it.
    EXPECT_EQ(parents->Finish(), 0);
    EXPECT_EQ(m_session->GetLastError(), "UNIQUE constraint failed: parent.id");
    uint64_t tag = 0;
    EXPECT_EQ(parents->GetFailedRowTag(tag), 1);
    EXPECT_EQ(tag, 990u);
    EXPECT_EQ(parents->Finish(), 1);  // told once
    parents.Reset();
    children.Reset();
    EXPECT_EQ(ReadFromOutside("parent").size(), 11u);
    EXPECT_EQ(ReadFromOutside("child").size(), 11u);
}

// In a file of write-ahead-log mode, a reader and a load work side by side.
TEST_F(SqliteProviderTest, AReaderCoexistsWithALoadInAWalFile) {
    // The fixture's connection is closed first, because the mode cannot be changed while it is
    // open. m_session points into the old connection until it is set again below.
    m_connection = CConnection();
    MakeWal(m_dir.Path("test.db"));
    m_connection = Connect("sqlite", m_dir.Path("test.db"));
    m_session = m_connection.session.Get();
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    Exec("INSERT INTO t VALUES (0)");
    CConnection reader = Connect("sqlite", m_dir.Path("test.db"));
    CDbCursor1* raw = nullptr;
    ASSERT_EQ(reader.session->OpenCursor("t", &raw), 1);
    CTavrinRef<CDbCursor1> cursor(raw);
    int hasRow = 0;
    ASSERT_EQ(cursor->Next(hasRow), 1);  // holds a read transaction open
    ASSERT_EQ(hasRow, 1);
    CTavrinRef<CDbRowset1> rowset = Open("t");
    // One row more than a batch, so the load commits while the reader is in the middle of its
    // table. With a rollback journal the reader's lock would block that commit.
    for (int id = 1; id <= static_cast<int>(CSqliteSession::kBatchRows) + 1; ++id)
        ASSERT_EQ(Insert(rowset.Get(), {{"id", std::to_string(id).c_str()}}), 1) << m_session->GetLastError();
    ASSERT_EQ(rowset->Finish(), 1) << m_session->GetLastError();
    ASSERT_EQ(cursor->Next(hasRow), 1);
    EXPECT_EQ(hasRow, 0);  // the reader's snapshot is unchanged
}

// A value of another type than its column's, as SQLite lets a column hold:
// a BLOB in a column that is not long comes back as its bytes, a number in
// a long column as its text form (the provider suite checks the rest).
TEST_F(SqliteProviderTest, CursorGivesValuesOfAnyTypeInAnyColumn) {
    Exec("CREATE TABLE zeta(id INTEGER PRIMARY KEY AUTOINCREMENT, r REAL, t TEXT, b INTEGER, l BLOB)");
    Exec("CREATE TABLE alpha(k TEXT PRIMARY KEY, v)");
    Exec("INSERT INTO zeta(r, t, b, l) VALUES (NULL, 'caf\xC3\xA9 \x82\xA0', x'00ff41', 42), "
         "(NULL, NULL, -9223372036854775808, 2.5), (3, 'x', 4, 'text')");
    EXPECT_EQ(ReadTable(m_session, "zeta", 1),
              (std::vector<CRow>{Row({"1", CValue(), "caf\xC3\xA9 \x82\xA0", std::string("\0\xff" "A", 3), "42"}),
                                 Row({"2", CValue(), CValue(), "-9223372036854775808", "2.5"}),
                                 Row({"3", "3.0", "x", "4", "text"})}));
    Exec("INSERT INTO alpha VALUES ('b', 2), ('a', NULL), ('c', x'')");
    EXPECT_EQ(ReadTable(m_session, "alpha"),
              (std::vector<CRow>{Row({"a", CValue()}), Row({"b", "2"}), Row({"c", ""})}));
}

}  // namespace

// Bytes are bound as a text of their length, NUL bytes included, which a
// BLOB column keeps as a text (the provider suite checks what reads back).
TEST_F(SqliteProviderTest, ValuesWithTheirLengthAreTextsOfThatLength) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, b BLOB)");
    const std::string withNul("ab\0cd", 5);
    CTavrinRef<CDbRowset1> rowset = Open("t");
    ASSERT_EQ(rowset->PrepareNewRow(), 1);
    ASSERT_EQ(rowset->SetColumnBytes("id", "1", 1, 0), 1);
    ASSERT_EQ(rowset->SetColumnBytes("v", withNul.data(), 5, 0), 1);
    ASSERT_EQ(rowset->SetColumnBytes("b", "xyz", 2, 0), 1);
    ASSERT_EQ(rowset->CommitRow(), 1) << m_session->GetLastError();
    rowset.Reset();
    Exec("CREATE VIEW lengths AS SELECT length(CAST(v AS BLOB)), typeof(v), typeof(b) FROM t");
    EXPECT_EQ(ReadTable(m_session, "lengths"), (std::vector<CRow>{Row({"5", "text", "text"})}));
}

// The text of a failure is the failing call's own: the connection's message
// when the connection recorded it, else the result code's text.
TEST(SqliteErrorTextTest, NamesTheFailureOfTheCallThatFailed) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_extended_result_codes(db, 1);
    // A bind too big fails before it reaches the connection, whose latest
    // result is still a success.
    EXPECT_EQ(SqliteErrorText(db, SQLITE_TOOBIG), "string or blob too big");
    // A failed prepare leaves this null, so there is nothing to finalize before the connection
    // closes.
    sqlite3_stmt* statement = nullptr;
    const int prepared = sqlite3_prepare_v2(db, "SELEC 1", -1, &statement, nullptr);
    // The code and the connection's latest error belong together here, so the fuller message is
    // used. It names the word at fault, which the text of the code alone could not.
    EXPECT_EQ(SqliteErrorText(db, prepared), "near \"SELEC\": syntax error");
    // An older failure of the connection does not stand for a new one.
    EXPECT_EQ(SqliteErrorText(db, SQLITE_TOOBIG), "string or blob too big");
    // Without a connection there is no message to ask for, and the code's text is all there is.
    // This is what remains when not even a connection could be made.
    EXPECT_EQ(SqliteErrorText(nullptr, SQLITE_NOMEM), "out of memory");
    sqlite3_close(db);
}

// Texts for an INTEGER column are bound as integers only where that stores
// exactly what binding the text would: checked against SQLite's own
// conversion of the same text.
TEST_F(SqliteProviderTest, IntegerTextsStoreWhatSqlitesOwnConversionStores) {
    Exec("CREATE TABLE ours(k INTEGER PRIMARY KEY, i INTEGER, b BIGINT, n NUMERIC)");
    Exec("CREATE TABLE theirs(k INTEGER PRIMARY KEY, i INTEGER, b BIGINT, n NUMERIC)");
    // The list gathers texts near the edge of what counts as an integer: signs, leading zeros,
    // spaces, exponents, and values on both sides of the 64-bit limits. 9223372036854775807 still
    // fits, while 9223372036854775808 does not.
    std::vector<std::string> texts = {
        "0", "-0", "1", "-1", "007", "+5", " 5", "5 ", "12a", "", "1.0", "1e3", "0x10",
        "9223372036854775807", "-9223372036854775808", "9223372036854775808",
        "-9223372036854775809", "99999999999999999999", "00", "-", "--1", "1-", "123456789",
        "922337203685477580", "9223372036854775806", "18446744073709551615", "\xEF\xBC\x91"};
    // A fixed start value gives the same 200 numbers in every run, so a failure can be repeated.
    // The multiplication wraps around by design, which is well defined for unsigned types.
    uint64_t seed = 1;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // Shifting by 0 to 62 bits varies the number of digits. Without it nearly all values would
        // be about 19 digits long and short ones would go untested.
        const int64_t value = static_cast<int64_t>(seed) >> (seed % 63);
        texts.push_back(std::to_string(value));
    }
    CTavrinRef<CDbRowset1> rowset = Open("ours");
    // The cast holds because the fixture connects to SQLite. The reference inserts use the same
    // connection as the rowset, so the two cannot lock each other out.
    sqlite3* db = static_cast<CSqliteSession*>(m_session)->Database();
    sqlite3_stmt* theirs = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO theirs VALUES (?1, ?2, ?2, ?2)", -1, &theirs,
                                 nullptr),
              SQLITE_OK);
    for (size_t k = 0; k < texts.size(); ++k) {
        const std::string key = std::to_string(k);
        ASSERT_EQ(Insert(rowset.Get(), {{"k", key.c_str()}, {"i", texts[k].c_str()},
                                        {"b", texts[k].c_str()}, {"n", texts[k].c_str()}}),
                  1);
        sqlite3_bind_int64(theirs, 1, static_cast<sqlite3_int64>(k));
        // SQLite copies the text here, and ?2 stands for three columns, so each column's type
        // converts the same bound text. The statement must be reset after each row before it can
        // be bound again.
        sqlite3_bind_text(theirs, 2, texts[k].c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(theirs), SQLITE_DONE);
        sqlite3_reset(theirs);
    }
    sqlite3_finalize(theirs);
    rowset.Reset();
    // The storage classes are compared as well, because SQLite treats 1 and 1.0 as equal. IS NOT
    // is used so that a NULL on one side counts as a difference.
    Exec("CREATE VIEW differ AS SELECT ours.k FROM ours JOIN theirs USING (k) WHERE "
         "typeof(ours.i) <> typeof(theirs.i) OR ours.i IS NOT theirs.i OR "
         "typeof(ours.b) <> typeof(theirs.b) OR ours.b IS NOT theirs.b OR "
         "typeof(ours.n) <> typeof(theirs.n) OR ours.n IS NOT theirs.n");
    EXPECT_EQ(ReadTable(m_session, "differ"), std::vector<CRow>{});
    // The join drops rows that one table lacks, so an empty result alone could also mean that
    // nothing was stored.
    EXPECT_EQ(ReadTable(m_session, "ours").size(), texts.size());

    int64_t value = 0;
    // A text is canonical if printing the integer would give the same characters again. "010" and
    // "+1" are not, although SQLite converts both, and neither is a number beyond the 64-bit
    // range.
    for (const auto& [text, canonical] : std::vector<std::pair<std::string, bool>>{
             {"0", true}, {"-0", false}, {"-9223372036854775808", true},
             {"9223372036854775808", false}, {"010", false}, {"+1", false}, {"", false}}) {
        EXPECT_EQ(SqliteCanonicalInteger(text, value), canonical) << text;
    }
}

// Which columns a dump reads as long: those whose type asks for binary
// data, and those without a type that hold BLOB values and nothing else.
TEST_F(SqliteProviderTest, CursorReadsColumnsOfBlobValuesAsLong) {
    // Each column is one case, spread over two rows. binary has no type and holds a blob and a
    // NULL, so it is long: the NULL does not count against it. mixed also holds a text and is not,
    // and neither is empty, which has no blob at all. texts holds only blobs, but its declared
    // type decides.
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, untyped, binary, texts TEXT, mixed, data BLOB, "
         "empty)");
    Exec("INSERT INTO t VALUES (1, 'hello', x'00ff', x'41', 'text', 'as text', NULL), "
         "(2, 42, NULL, x'42', x'0001', x'07', NULL)");
    CDbCursor1* raw = nullptr;
    ASSERT_EQ(m_session->OpenCursor("t", &raw), 1) << m_session->GetLastError();
    CTavrinRef<CDbCursor1> cursor(raw);
    const std::vector<int> expected = {0, 0, 1, 0, 0, 1, 0};
    for (uint32_t i = 0; i < expected.size(); ++i) {
        int isLong = -1;
        ASSERT_EQ(cursor->IsLongColumnAt(i, isLong), 1);
        EXPECT_EQ(isLong, expected[i]) << i;
    }
    // The cursor is let go before the table is read again. The values come back the same whether a
    // column was long or not, including the text stored in the BLOB column.
    cursor.Reset();
    EXPECT_EQ(ReadTable(m_session, "t"),
              (std::vector<CRow>{Row({"1", "hello", std::string("\0\xff", 2), "A", "text", "as text", CValue()}),
                                 Row({"2", "42", CValue(), "B", std::string("\0\x01", 2), "\x07", CValue()})}));
}

// A failure that makes SQLite roll the single transaction back ends the run:
// nothing after it may be stored in autocommit mode.
TEST_F(SqliteProviderTest, ASingleTransactionRolledBackByTheDatabaseStaysLost) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY ON CONFLICT ROLLBACK)");
    ASSERT_EQ(m_session->BeginSingleTransaction(), 1);
    CTavrinRef<CDbRowset1> rowset = Open("t");
    rowset->SetRowTag(10);
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "1"}}), 1);
    rowset->SetRowTag(20);
    EXPECT_EQ(InsertNow(rowset.Get(), {{"id", "1"}}), 0);
    EXPECT_EQ(m_session->GetLastError(),
              std::string("UNIQUE constraint failed: t.id") + DbMessage::kDbSingleTransactionLost);
    uint64_t tag = 0;
    EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
    EXPECT_EQ(tag, 10u);
    EXPECT_EQ(Insert(rowset.Get(), {{"id", "2"}}), 0);
    EXPECT_EQ(Execute(m_session, "INSERT INTO t VALUES (3)"), 0);
    EXPECT_EQ(m_session->CommitSingleTransaction(), 0);
    rowset.Reset();
    EXPECT_EQ(ReadFromOutside("t"), std::vector<CRow>{});
}

// SQLite's own schema objects: triggers (also on a view), indexes SQLite
// makes itself (left out), and tables that refer to each other in a cycle.
TEST_F(SqliteProviderTest, TheSchemaScriptHoldsTheStatementsTheDatabaseHolds) {
    const std::vector<std::string> tables = {
        "CREATE TABLE \"z q\"(id INTEGER PRIMARY KEY, other INTEGER REFERENCES y(id), u TEXT UNIQUE)",
        "CREATE TABLE y(id INTEGER PRIMARY KEY, back INTEGER REFERENCES \"z q\"(id))",
        "CREATE TABLE x(id INTEGER PRIMARY KEY, y INTEGER REFERENCES Y(id))"};
    const std::vector<std::string> objects = {
        "CREATE INDEX x_y ON x(y)", "CREATE VIEW vx AS SELECT id FROM x",
        "CREATE TRIGGER x_made AFTER INSERT ON x BEGIN UPDATE y SET back = NULL WHERE id = new.y; END",
        "CREATE TRIGGER vx_put INSTEAD OF INSERT ON vx BEGIN INSERT INTO x(id) VALUES (new.id); END"};
    for (const std::string& sql : tables) Exec(sql);
    for (const std::string& sql : objects) Exec(sql);
    CDbSchemaScript script;
    ASSERT_EQ(m_session->GetSchemaScript({}, script), 1) << m_session->GetLastError();
    // y and "z q" refer to each other: the cycle is broken at y, the first
    // of its tables by name; then x and "z q" are free, in the names' order.
    EXPECT_EQ(script.tables, (std::vector<std::string>{"y", "x", "z q"}));
    EXPECT_EQ(script.create, (std::vector<std::string>{tables[1], tables[2], tables[0]}));
    EXPECT_EQ(script.finish, objects);
    EXPECT_EQ(script.drop, (std::vector<std::string>{
                               "DROP TRIGGER IF EXISTS \"vx_put\"", "DROP TRIGGER IF EXISTS \"x_made\"",
                               "DROP VIEW IF EXISTS \"vx\"", "DROP INDEX IF EXISTS \"x_y\"",
                               "DROP TABLE IF EXISTS \"z q\"", "DROP TABLE IF EXISTS \"x\"",
                               "DROP TABLE IF EXISTS \"y\""}));
    // Some tables only: their indexes and triggers, no view.
    ASSERT_EQ(m_session->GetSchemaScript({"x", "X"}, script), 1);
    EXPECT_EQ(script.tables, std::vector<std::string>{"x"});
    EXPECT_EQ(script.finish, (std::vector<std::string>{objects[0], objects[2]}));
    // Names as SQL writes them name the main database's tables; a
    // temporary table is no table of the main database.
    ASSERT_EQ(m_session->GetSchemaScript({"main.x", "\"z q\"", "MAIN.\"x\""}, script), 1)
        << m_session->GetLastError();
    EXPECT_EQ(script.tables, (std::vector<std::string>{"x", "z q"}));
    Exec("CREATE TEMP TABLE w(id INTEGER)");
    EXPECT_EQ(m_session->GetSchemaScript({"temp.w"}, script), 0);
    EXPECT_EQ(m_session->GetLastError(), "no such table: temp.w");
}
