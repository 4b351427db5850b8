// The SQLite session: one connection, its error text, and the batch
// transaction in which rowsets store their rows.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DbAccess.h"
#include "SqliteCommon.h"

class CSqliteSession final : public CDbSession1 {
public:
    // Rows stored per batch transaction.
    static constexpr uint64_t kBatchRows = 10000;

    // Opens (creating when missing) the database file path, or ":memory:".
    // On failure returns null with the database's text in error.
    static CSqliteSession* Open(const char* path, std::string& error);

    int CreateCommand(CDbCommand1** command) override;
    std::string GetLastError() const override;
    int GetTableNames(std::vector<std::string>& names) override;
    int OpenCursor(const char* table, CDbCursor1** cursor) override;

    sqlite3* Database() const { return m_db; }

    // Error text of the latest failure: the database's own, or ours.
    void SetLastError(std::string text) { m_lastError = std::move(text); }
    // Takes the database's text of its latest failure; returns 0 so that a
    // caller can write "return RecordDatabaseError();".
    int RecordDatabaseError();
    // Prepares sql; on failure records the database's text and returns 0.
    int Prepare(const std::string& sql, CSqliteStatement& statement);

    // The batch, for rowsets. BeginRow is called before a row's first
    // statement: it commits a full batch and opens a new one unless a
    // transaction (ours or the script's own) is open. EndRow counts a
    // stored row. RowFailed is called after a failed row: when the database
    // rolled the whole batch back it says so in the error text.
    int BeginRow();
    void EndRow() { ++m_batchRows; }
    void RowFailed();
    // Commits the batch, if one is open. 1 when nothing is pending. A batch
    // that fails to commit is rolled back, and the error text says so.
    int CommitBatch();

    // A savepoint around one row whose statements must stand or fall
    // together.
    int BeginRowSavepoint();
    int ReleaseRowSavepoint();
    void RollbackRowSavepoint();

private:
    explicit CSqliteSession(sqlite3* db) : m_db(db) {}
    ~CSqliteSession() override;

    // The journal mode in force ("wal", "delete", ...), or empty.
    static std::string JournalMode(sqlite3* db);
    // Steps a cached statement that returns no rows.
    int RunCached(CSqliteStatement& statement, const char* sql);

    sqlite3* m_db;
    std::string m_lastError;
    bool m_leaveWal = false;    // switched to WAL here: switch back at the end
    bool m_batchOpen = false;   // we issued the BEGIN of the open transaction
    uint64_t m_batchRows = 0;   // rows stored in the open batch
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
