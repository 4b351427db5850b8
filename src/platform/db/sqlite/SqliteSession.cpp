#include "SqliteSession.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include "DbCommandRunning.h"
#include "SqliteCursor.h"
#include "SqliteProvider.h"
#include "SqliteRowset.h"
#include "DbMessages.h"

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
        error = SqliteErrorText(db, opened);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Reading the schema tells whether the file is a database at all.
    const int read =
        sqlite3_exec(db, "SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr);
    if (read != SQLITE_OK) {
        error = SqliteErrorText(db, read);
        sqlite3_close(db);
        return nullptr;
    }
    // The file keeps its own journal mode: nothing here changes the file,
    // so a killed process leaves it as its mode leaves it (a rollback
    // journal that the next connection plays back, or a write-ahead log).
    // Every commit is synced in either mode, so a committed batch survives
    // a power loss too. In WAL mode the log is copied into the database
    // once per 64 MiB rather than SQLite's 4 MiB: each copy costs more than
    // the batches between.
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=16384", nullptr, nullptr, nullptr);
    return new CSqliteSession(db);
}

CSqliteSession::~CSqliteSession() {
    // The rows a commit gate has a say over are rolled back with the rest.
    if (!m_gate) CommitBatch();
    m_begin.reset();
    m_commit.reset();
    m_savepoint.reset();
    m_releaseSavepoint.reset();
    m_rollbackSavepoint.reset();
    // A single transaction or a transaction of the script's own that was
    // never committed is rolled back here, as closing any connection does.
    if (sqlite3_get_autocommit(m_db) == 0)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(m_db);
}

int CSqliteSession::RecordDatabaseError(int code) {
    m_lastError = SqliteErrorText(m_db, code);
    return 0;
}

int CSqliteSession::Prepare(const std::string& sql, CSqliteStatement& statement) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                                            SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    if (prepared != SQLITE_OK) return RecordDatabaseError(prepared);
    statement.reset(raw);
    return 1;
}

int CSqliteSession::RunCached(CSqliteStatement& statement, const char* sql) {
    if (!statement && !Prepare(sql, statement)) return 0;
    CSqliteResetOnExit reset(statement.get());
    const int step = sqlite3_step(statement.get());
    if (step != SQLITE_DONE) return RecordDatabaseError(step);
    return 1;
}

int CSqliteSession::CreateCommand(CDbCommand1** command) {
    *command = new CSqliteCommand(this);
    return 1;
}

std::string CSqliteSession::GetLastError() const { return m_lastError; }

int CSqliteSession::GetTableNames(std::vector<std::string>& names) {
    names.clear();
    StoreKeptRows();  // a refused row is its rowset's to report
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
    if (step != SQLITE_DONE) return RecordDatabaseError(step);
    return 1;
}

int CSqliteSession::OpenCursor(const char* table, CDbCursor1** cursor) {
    StoreKeptRows();  // the rows committed so far are read; a refused one is its rowset's to report
    return CSqliteCursor::Open(this, table, cursor);
}

int CSqliteSession::BeginRow(uint64_t tag) {
    if (m_single == CSingle::kLost) return SingleTransactionLost();
    if (m_single == CSingle::kOpen) {
        if (sqlite3_get_autocommit(m_db)) {
            TransactionLost();
            return SingleTransactionLost();
        }
        if (!m_firstTag) m_firstTag = tag;
        return 1;
    }
    if (m_batchOpen && m_batchRows >= kBatchRows && !CommitBatch()) return 0;
    if (m_batchOpen) return 1;
    if (!sqlite3_get_autocommit(m_db)) {
        m_rowInScriptTransaction = true;
        return 1;
    }
    if (!RunCached(m_begin, "BEGIN IMMEDIATE")) {
        m_failedTag = tag;
        return 0;
    }
    m_batchOpen = true;
    m_batchRows = 0;
    m_firstTag = tag;
    return 1;
}

void CSqliteSession::TransactionLost() {
    m_rowLossRecorded = true;
    m_failedTag = m_firstTag;
    m_firstTag.reset();
    if (m_single == CSingle::kOpen) {
        m_single = CSingle::kLost;
        m_lastError += DbMessage::kDbSingleTransactionLost;
        return;
    }
    m_batchOpen = false;
    m_batchRows = 0;
    m_lastError += DbMessage::kDbBatchLost;
}

void CSqliteSession::RowFailed(uint64_t tag) {
    if (m_rowLossRecorded) return;  // a batch commit on the row's way failed
    const bool ours = m_batchOpen || m_single == CSingle::kOpen;
    if (ours && sqlite3_get_autocommit(m_db)) {
        // A transaction that held no row yet is lost from this row on.
        if (!m_firstTag) m_firstTag = tag;
        TransactionLost();
    } else if (m_rowInScriptTransaction && sqlite3_get_autocommit(m_db)) {
        m_failedTag.reset();  // the script's own transaction is gone: where it began is not known
    } else {
        m_failedTag = tag;
    }
}

int CSqliteSession::CommitBatch() {
    // The rows before a refused kept row are committed all the same.
    const int kept = StoreKeptRows();
    if (!m_batchOpen) return kept;
    m_outcomeUnknown = false;
    if (sqlite3_get_autocommit(m_db)) {
        // The database ended the transaction itself (a failure rolled it back).
        TransactionLost();
        return 0;
    }
    if (m_gate && !m_gate->MayCommit()) {
        m_batchRows = 0;  // the next batch goes on in the same transaction
        return kept;
    }
    // A batch that cannot commit is rolled back rather than left open
    // holding the write lock.
    if (!RunCached(m_commit, "COMMIT")) return CommitFailed(sqlite3_extended_errcode(m_db));
    m_batchOpen = false;
    m_batchRows = 0;
    m_firstTag.reset();
    return kept;
}

int CSqliteSession::CommitFailed(int code) {
    if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    if ((code & 0xFF) != SQLITE_IOERR) {
        TransactionLost();
        return 0;
    }
    m_outcomeUnknown = true;
    m_lastError += DbMessage::kDbCommitWriteUnknown;
    m_failedTag = m_firstTag;
    m_firstTag.reset();
    m_batchOpen = false;
    m_batchRows = 0;
    if (m_single == CSingle::kOpen) m_single = CSingle::kNone;
    return 0;
}

int CSqliteSession::FailedRowTag(uint64_t& tag) const {
    if (!m_failedTag) return 0;
    tag = *m_failedTag;
    return 1;
}

int CSqliteSession::SingleTransactionLost() {
    m_lastError = std::string(DbMessage::kDbNoSingleTransaction) +
                  DbMessage::kDbSingleTransactionLost;
    return 0;
}

// Outside the single transaction and our own batch, a connection out of
// autocommit mode is in a transaction of the script's.
int CSqliteSession::IsScriptTransactionOpen(int& open) {
    open = m_single == CSingle::kNone && !m_batchOpen && !m_dumpOpen && sqlite3_get_autocommit(m_db) == 0 ? 1 : 0;
    return 1;
}

int CSqliteSession::CancelStatement(int any) {
    if (!any && !m_commandRunning) return 0;
    sqlite3_interrupt(m_db);  // a flag the running statement reads; no-op when none runs
    return 1;
}

int CSqliteSession::BeginSingleTransaction() {
    if (!CommitBatch()) return 0;
    if (m_single != CSingle::kNone || sqlite3_get_autocommit(m_db) == 0) {
        m_lastError = DbMessage::kDbTransactionOpen;
        return 0;
    }
    // IMMEDIATE takes the write lock now, so that no other writer can make
    // the run fail half-way with a lock it could not upgrade.
    const int begun = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) return RecordDatabaseError(begun);
    m_single = CSingle::kOpen;
    m_firstTag.reset();
    return 1;
}

int CSqliteSession::CommitSingleTransaction() {
    // A refused kept row fails the commit: nothing of the run is stored.
    const int kept = StoreKeptRows();
    if (m_single == CSingle::kLost) {
        m_single = CSingle::kNone;
        return SingleTransactionLost();
    }
    if (m_single != CSingle::kOpen) {
        m_lastError = DbMessage::kDbNoSingleTransaction;
        return 0;
    }
    if (sqlite3_get_autocommit(m_db)) {
        TransactionLost();
        m_single = CSingle::kNone;
        return SingleTransactionLost();
    }
    m_outcomeUnknown = false;
    const int committed = kept ? sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) : SQLITE_ABORT;
    if (committed != SQLITE_OK) {
        if (kept) RecordDatabaseError(committed);
        // A commit that fails may leave the transaction open: it is rolled
        // back, and nothing is stored unless the failure came too late to
        // tell.
        CommitFailed(committed);
        m_single = CSingle::kNone;
        return 0;
    }
    m_single = CSingle::kNone;
    m_firstTag.reset();
    return 1;
}

int CSqliteSession::SetCommitGate(CDbCommitGate* gate) {
    if (m_single != CSingle::kNone) {
        m_lastError = DbMessage::kDbGateInSingle;
        return 0;
    }
    m_gate = gate;
    return 1;
}

int CSqliteSession::CommitHeld() {
    CDbCommitGate* const gate = m_gate;
    m_gate = nullptr;
    const int stored = CommitBatch();
    m_gate = gate;
    return stored;
}

int CSqliteSession::SetLockTimeout(uint32_t milliseconds) {
    const int timeout = static_cast<int>(std::min<uint32_t>(milliseconds, INT_MAX));
    const int set = sqlite3_busy_timeout(m_db, timeout);
    if (set != SQLITE_OK) return RecordDatabaseError(set);
    return 1;
}

int CSqliteSession::BeginRowSavepoint() { return RunCached(m_savepoint, "SAVEPOINT tavrin_row"); }

int CSqliteSession::ReleaseRowSavepoint() {
    return RunCached(m_releaseSavepoint, "RELEASE tavrin_row");
}

int CSqliteSession::RollbackRowSavepoint() {
    // Keep the failing row's error text, not the clean-up's.
    const std::string error = m_lastError;
    const int rolledBack =
        RunCached(m_rollbackSavepoint, "ROLLBACK TO tavrin_row") && ReleaseRowSavepoint();
    m_lastError = error;
    return rolledBack;
}

int CSqliteSession::KeepRowsOf(CSqliteRowset* rowset) {
    // Rows that could never be stored are refused at once.
    if (m_single == CSingle::kLost) return SingleTransactionLost();
    if (m_keeping != rowset && !StoreKeptRows()) return 0;
    m_keeping = rowset;
    return 1;
}

int CSqliteSession::StoreKeptRows() {
    if (!m_keeping) return 1;
    return m_keeping->StoreKeptRowsForSession();
}

CSqliteCommand::CSqliteCommand(CSqliteSession* session) : m_session(session) {
    m_session->AddRef();
}

CSqliteCommand::~CSqliteCommand() { m_session->Release(); }

namespace {

// While it lives, marks each statement that the connection prepares and
// that begins, commits or rolls back a transaction (a savepoint's ROLLBACK
// TO is not one).
class CTransactionStatementWatch {
public:
    explicit CTransactionStatementWatch(sqlite3* db) : m_db(db) {
        sqlite3_set_authorizer(m_db, &Authorize, this);
    }
    CTransactionStatementWatch(const CTransactionStatementWatch&) = delete;
    CTransactionStatementWatch& operator=(const CTransactionStatementWatch&) = delete;
    ~CTransactionStatementWatch() { sqlite3_set_authorizer(m_db, nullptr, nullptr); }

    // True when the statement prepared last is one; clears the mark.
    bool Take() { return std::exchange(m_seen, false); }

private:
    static int Authorize(void* self, int action, const char*, const char*, const char*,
                         const char*) {
        if (action == SQLITE_TRANSACTION) static_cast<CTransactionStatementWatch*>(self)->m_seen = true;
        return SQLITE_OK;
    }

    sqlite3* m_db;
    bool m_seen = false;
};

}  // namespace

int CSqliteCommand::Execute(const char* sql, int) {
    // The script's SQL runs in autocommit mode, so its own BEGIN and COMMIT
    // work; the rows stored before it are committed first. Inside the
    // single transaction, statements that would end it are refused.
    if (!m_session->CommitBatch()) return 0;
    if (m_session->m_single == CSqliteSession::CSingle::kLost)
        return m_session->SingleTransactionLost();
    sqlite3* db = m_session->Database();
    const CDbCommandRunning running(m_session->m_commandRunning);
    std::optional<CTransactionStatementWatch> watch;
    if (m_session->m_single == CSqliteSession::CSingle::kOpen) watch.emplace(db);
    const char* next = sql ? sql : "";
    while (*next != '\0') {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int prepared = sqlite3_prepare_v2(db, next, -1, &raw, &tail);
        if (prepared != SQLITE_OK) return m_session->RecordDatabaseError(prepared);
        CSqliteStatement statement(raw);
        next = tail;
        if (!statement) continue;  // only white space or a comment was left
        if (watch && watch->Take()) {
            m_session->SetLastError(DbMessage::kDbTransactionInSingle +
                                    std::string(sqlite3_sql(statement.get())));
            return 0;
        }
        int step;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        }
        if (step != SQLITE_DONE) {
            m_session->RecordDatabaseError(step);
            if (watch && sqlite3_get_autocommit(db)) m_session->TransactionLost();
            return 0;
        }
        if (watch && sqlite3_get_autocommit(db)) {
            m_session->TransactionLost();
            return m_session->SingleTransactionLost();
        }
    }
    return 1;
}

int CSqliteCommand::OpenRowset(CDbRowset1** rowset, const char* table, int, int) {
    return CSqliteRowset::Open(m_session, table ? table : "", rowset);
}
