#include "SqliteSession.h"

#include <cstring>

#include "SqliteCursor.h"
#include "SqliteProvider.h"
#include "SqliteRowset.h"
#include "TavrinMessages.h"

namespace {

// Milliseconds a statement waits for another connection's lock.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

int SqliteConnect(const char* source, const char*, const char*, CDbSession1** session,
                  std::string& error) {
    CSqliteSession* opened = CSqliteSession::Open(source, error);
    if (!opened) return 0;
    *session = opened;
    return 1;
}

CSqliteSession* CSqliteSession::Open(const char* path, std::string& error) {
    // The library is built to read names starting with "file:" as URIs; a
    // relative path is made explicit so that every name means a file.
    std::string fileName = path;
    if (fileName.compare(0, 5, "file:") == 0) fileName = "./" + fileName;

    // A session is used by one thread at a time, so the connection needs no
    // mutex of its own.
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(fileName.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Reading the schema tells whether the file is a database at all.
    if (sqlite3_exec(db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    }
    // Write-ahead logging lets readers work while a load runs, and a killed
    // process leaves every committed batch intact; NORMAL syncs at
    // checkpoints, which keeps the database consistent (a power loss may
    // cost the latest batches, never the file). A database that cannot
    // switch (in memory, read-only, locked by another connection) is used in
    // the mode it has. A file that was not in WAL mode is switched back when
    // the session ends, so that readers without write access to its folder
    // can still open it.
    const bool wasWal = JournalMode(db) == "wal";
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Checkpoint (copy the log into the database, with two syncs) once per
    // 64 MiB of log rather than SQLite's 4 MiB: a load commits a batch every
    // 10 000 rows, and each checkpoint costs more than the batches between.
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=16384", nullptr, nullptr, nullptr);
    CSqliteSession* session = new CSqliteSession(db);
    session->m_leaveWal = !wasWal && JournalMode(db) == "wal";
    return session;
}

std::string CSqliteSession::JournalMode(sqlite3* db) {
    std::string mode;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &raw, nullptr) != SQLITE_OK) return mode;
    CSqliteStatement query(raw);
    if (sqlite3_step(query.get()) == SQLITE_ROW)
        mode = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
    return mode;
}

CSqliteSession::~CSqliteSession() {
    CommitBatch();
    m_begin.reset();
    m_commit.reset();
    m_savepoint.reset();
    m_releaseSavepoint.reset();
    m_rollbackSavepoint.reset();
    // A transaction of the script's own that was never committed is rolled
    // back here, as closing any connection does.
    if (sqlite3_get_autocommit(m_db) == 0)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    // Fails harmlessly (the file stays in WAL mode) while another connection
    // has the database open.
    if (m_leaveWal) sqlite3_exec(m_db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_close_v2(m_db);
}

int CSqliteSession::RecordDatabaseError() {
    m_lastError = sqlite3_errmsg(m_db);
    return 0;
}

int CSqliteSession::Prepare(const std::string& sql, CSqliteStatement& statement) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
        return RecordDatabaseError();
    statement.reset(raw);
    return 1;
}

int CSqliteSession::RunCached(CSqliteStatement& statement, const char* sql) {
    if (!statement && !Prepare(sql, statement)) return 0;
    CSqliteResetOnExit reset(statement.get());
    if (sqlite3_step(statement.get()) != SQLITE_DONE) return RecordDatabaseError();
    return 1;
}

int CSqliteSession::CreateCommand(CDbCommand1** command) {
    *command = new CSqliteCommand(this);
    return 1;
}

std::string CSqliteSession::GetLastError() const { return m_lastError; }

int CSqliteSession::GetTableNames(std::vector<std::string>& names) {
    names.clear();
    CSqliteStatement list;
    if (!Prepare("SELECT name FROM sqlite_schema WHERE type = 'table' "
                 "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
                 list))
        return 0;
    int step;
    while ((step = sqlite3_step(list.get())) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(list.get(), 0);
        names.emplace_back(reinterpret_cast<const char*>(name),
                           static_cast<size_t>(sqlite3_column_bytes(list.get(), 0)));
    }
    if (step != SQLITE_DONE) return RecordDatabaseError();
    return 1;
}

int CSqliteSession::OpenCursor(const char* table, CDbCursor1** cursor) {
    return CSqliteCursor::Open(this, table, cursor);
}

int CSqliteSession::BeginRow() {
    if (m_batchOpen && m_batchRows >= kBatchRows && !CommitBatch()) return 0;
    if (m_batchOpen || !sqlite3_get_autocommit(m_db)) return 1;
    if (!RunCached(m_begin, "BEGIN IMMEDIATE")) return 0;
    m_batchOpen = true;
    m_batchRows = 0;
    return 1;
}

void CSqliteSession::RowFailed() {
    if (m_batchOpen && sqlite3_get_autocommit(m_db)) {
        m_batchOpen = false;
        m_batchRows = 0;
        m_lastError += TavrinMessage::kDbBatchLost;
    }
}

int CSqliteSession::CommitBatch() {
    if (!m_batchOpen) return 1;
    if (sqlite3_get_autocommit(m_db)) {
        // The database ended the transaction itself (a failure rolled it back).
        RowFailed();
        return 0;
    }
    if (!RunCached(m_commit, "COMMIT")) {
        // A batch that cannot commit (a deferred constraint, a full disk) is
        // rolled back rather than left open holding the write lock; the error
        // says that its rows are gone.
        if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_batchOpen = false;
        m_batchRows = 0;
        m_lastError += TavrinMessage::kDbBatchLost;
        return 0;
    }
    m_batchOpen = false;
    m_batchRows = 0;
    return 1;
}

int CSqliteSession::BeginRowSavepoint() { return RunCached(m_savepoint, "SAVEPOINT tavrin_row"); }

int CSqliteSession::ReleaseRowSavepoint() {
    return RunCached(m_releaseSavepoint, "RELEASE tavrin_row");
}

void CSqliteSession::RollbackRowSavepoint() {
    // Keep the failing row's error text, not the clean-up's.
    const std::string error = m_lastError;
    if (RunCached(m_rollbackSavepoint, "ROLLBACK TO tavrin_row")) ReleaseRowSavepoint();
    m_lastError = error;
}

CSqliteCommand::CSqliteCommand(CSqliteSession* session) : m_session(session) {
    m_session->AddRef();
}

CSqliteCommand::~CSqliteCommand() { m_session->Release(); }

int CSqliteCommand::Execute(const char* sql, int) {
    // The script's SQL runs in autocommit mode, so its own BEGIN and COMMIT
    // work; the rows stored before it are committed first.
    if (!m_session->CommitBatch()) return 0;
    const char* next = sql ? sql : "";
    while (*next != '\0') {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(m_session->Database(), next, -1, &raw, &tail) != SQLITE_OK)
            return m_session->RecordDatabaseError();
        CSqliteStatement statement(raw);
        next = tail;
        if (!statement) continue;  // only white space or a comment was left
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        }
        if (step != SQLITE_DONE) return m_session->RecordDatabaseError();
    }
    return 1;
}

int CSqliteCommand::OpenRowset(CDbRowset1** rowset, const char* table, int, int) {
    return CSqliteRowset::Open(m_session, table ? table : "", rowset);
}
