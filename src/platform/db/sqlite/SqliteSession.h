// The SQLite session: one connection, its error text, the batch
// transaction in which rowsets store their rows, and the single transaction
// of a run that stores everything at once.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include "SqliteCommon.h"

class CSqliteRowset;

class CSqliteSession final : public CDbSession1 {
public:
    // Rows stored per batch transaction.
    static constexpr uint64_t kBatchRows = 100000;

    // Opens (creating when missing) the database file path, or ":memory:".
    // On failure returns null with the database's text in error.
    static CSqliteSession* Open(const char* path, std::string& error);

    int CreateCommand(CDbCommand1** command) override;
    std::string GetLastError() const override;
    int GetTableNames(std::vector<std::string>& names) override;
    int OpenCursor(const char* table, CDbCursor1** cursor) override;
    int BeginSingleTransaction() override;
    int CommitSingleTransaction() override;
    int SetLockTimeout(uint32_t milliseconds) override;
    // Built from the schema table (SqliteSchema.cpp).
    int GetSchemaScript(const std::vector<std::string>& tables, CDbSchemaScript& script) override;
    // SqliteStructure.cpp.
    int GetStructure(const std::vector<std::string>& tables, CDbStructure& structure) override;
    int GetValueSummary(const std::string& table, const std::vector<std::string>& columns,
                        std::vector<CDbValueSummary>& values) override;
    // In one read transaction (SqliteDump.cpp).
    int BeginDump(const CDbDumpRequest& request, CDbDumpContents& contents) override;
    int EndDump() override;
    int IsScriptTransactionOpen(int& open) override;
    int CancelStatement(int any) override;
    int IsCommitOutcomeUnknown() const override { return m_outcomeUnknown ? 1 : 0; }
    // A batch the gate holds stays open, with the batches after it.
    int SetCommitGate(CDbCommitGate* gate) override;
    int CommitHeld() override;

    sqlite3* Database() const { return m_db; }

    // Error text of the latest failure: the database's own, or ours.
    void SetLastError(std::string text) { m_lastError = std::move(text); }
    // Takes the text of a call that failed with code (SqliteErrorText);
    // returns 0 so that a caller can write "return RecordDatabaseError(rc);".
    int RecordDatabaseError(int code);
    // Prepares sql; on failure records the database's text and returns 0.
    int Prepare(const std::string& sql, CSqliteStatement& statement);

    // The batch, for rowsets. StartRow is called when a row's commit starts,
    // BeginRow before a row's first
    // statement, with the row's tag: it commits a full batch and opens a
    // new one unless a transaction (ours or the script's own) is open.
    // EndRows counts stored rows. RowFailed is called after a failed row:
    // when the database rolled the whole batch (or the single transaction)
    // back it says so in the error text. Each failure records the tag of
    // the first row it cost, for FailedRowTag.
    void StartRow() {
        m_rowLossRecorded = false;
        m_rowInScriptTransaction = false;
    }
    int BeginRow(uint64_t tag);
    void EndRows(uint64_t rows) { m_batchRows += rows; }
    void RowFailed(uint64_t tag);
    // The rowset whose kept rows wait to be stored (see CSqliteRowset): one
    // at a time, so that rows reach the database in the order they were
    // committed. KeepRowsOf first stores another rowset's kept rows (0 when
    // that fails); ForgetKeptRows is called as a rowset stores its rows.
    int KeepRowsOf(CSqliteRowset* rowset);
    void ForgetKeptRows(const CSqliteRowset* rowset) {
        if (m_keeping == rowset) m_keeping = nullptr;
    }
    // Stores the kept rows, if any, before another statement runs; 0 when a
    // row is refused (its rowset reports it too, at its next commit point).
    int StoreKeptRows();
    // Commits the batch, if one is open. 1 when nothing is pending. A batch
    // that fails to commit is rolled back, and the error text says so.
    int CommitBatch();
    // The first row that the latest row or batch failure left unstored;
    // 0 when it is not known.
    int FailedRowTag(uint64_t& tag) const;

    // A savepoint around one row whose statements must stand or fall
    // together.
    int BeginRowSavepoint();
    int ReleaseRowSavepoint();
    // Keeps the error text of the failure that called for it.
    int RollbackRowSavepoint();

private:
    enum class CSingle { kNone, kOpen, kLost };

    explicit CSqliteSession(sqlite3* db) : m_db(db) {}
    ~CSqliteSession() override;

    // Steps a cached statement that returns no rows.
    int RunCached(CSqliteStatement& statement, const char* sql);
    // After the database ended the single transaction on its own: the run
    // is lost; records it and returns 0.
    int SingleTransactionLost();
    // Ends an open batch or single transaction that the database rolled
    // back; the first row it held is the first one lost.
    void TransactionLost();
    // After a COMMIT of the batch or single transaction that failed with
    // code: rolls back what is left of it. An I/O error may have come once
    // the commit was written (a failed sync of a write-ahead log that holds
    // the commit, which a recovery of the log after a system crash reads
    // back as committed), so then the outcome is unknown and the error says so;
    // any other failure (a deferred constraint, a lock, a full disk) rolled
    // it back. Returns 0.
    int CommitFailed(int code);

    friend class CSqliteCommand;

    // BeginDump's reads, in the transaction it opened.
    int ReadDump(const CDbDumpRequest& request, CDbDumpContents& contents);

    sqlite3* m_db;
    bool m_dumpOpen = false;  // BeginDump's read transaction is open
    std::atomic<bool> m_commandRunning{false};  // for CancelStatement
    std::string m_lastError;
    bool m_outcomeUnknown = false;  // of the last failed commit
    bool m_batchOpen = false;   // we issued the BEGIN of the open batch
    uint64_t m_batchRows = 0;   // rows stored in the open batch
    CSingle m_single = CSingle::kNone;
    CDbCommitGate* m_gate = nullptr;  // not owned
    // The tag of the first row of the open batch or single transaction.
    std::optional<uint64_t> m_firstTag;
    std::optional<uint64_t> m_failedTag;
    bool m_rowInScriptTransaction = false;  // the current row joined the script's own transaction
    bool m_rowLossRecorded = false;         // the current row's commit lost a transaction
    CSqliteRowset* m_keeping = nullptr;     // holds a reference to us while it lives
    CSqliteStatement m_begin;
    CSqliteStatement m_commit;
    CSqliteStatement m_savepoint;
    CSqliteStatement m_releaseSavepoint;
    CSqliteStatement m_rollbackSavepoint;
};

// Runs SQL and opens rowsets; lives for one script line.
class CSqliteCommand final : public CDbCommand1 {
public:
    explicit CSqliteCommand(CSqliteSession* session);
    int Execute(const char* sql, int reserved) override;
    int OpenRowset(CDbRowset1** rowset, const char* table, int reserved1, int reserved2) override;

private:
    ~CSqliteCommand() override;

    CSqliteSession* m_session;  // one reference held
};
