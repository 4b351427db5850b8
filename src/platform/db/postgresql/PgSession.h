// The PostgreSQL session: one connection, its error text, and the batch in
// which rowsets store their rows.
//
// A batch is one transaction of ours (opened when the connection is idle;
// inside a transaction that a script or the single transaction opened, the
// rows join that one and nothing is committed here). Plain insert rows go
// through COPY ... FROM STDIN, sent as they come; the rows of the COPY in
// progress are kept (bounded by kBatchRows and kBatchBytes) so that when the
// server refuses the COPY, the rows are sent again in halves, each under a
// savepoint, until the failing row is found: the rows before it are stored,
// none after it. A COPY is in text or in binary form, as its rows are. Every other row (an update, a row with a long value that is
// streamed, a row that sets no column) runs as statements of its own under a
// savepoint, after the COPY in progress has ended. A batch spans rowsets:
// the rows of a rowset let go with LeaveRowsPending (its COPY still open)
// wait for the session's next commit point, and the next rowset's COPY
// starts as that one ends. With a commit gate, a
// batch that the gate keeps back is not committed: the next batch goes on in
// the same transaction, which CommitHeld commits.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include "PgCommon.h"

class CPgCursor;

class CPgSession final : public CDbSession1 {
public:
    // Rows stored per batch transaction. Each batch end waits for the server
    // to take in every row sent, which idles client and server in turn; at
    // 10 000 rows that cost a fifth of a load's time.
    static constexpr uint64_t kBatchRows = 100000;
    // Bytes of COPY data kept for a replay; a batch ends when it holds more.
    static constexpr size_t kBatchBytes = 8 * 1024 * 1024;
    // COPY data handed to libpq in pieces of at least this many bytes.
    static constexpr size_t kSendBytes = 64 * 1024;
    // When a commit's answer is lost: how often, and how far apart, a new
    // connection asks what became of the transaction before its outcome
    // is called unknown.
    static constexpr int kAskAttempts = 50;
    static constexpr int kAskPauseMs = 100;

    // Connects; source is a libpq connection string or URI, user and
    // password (when not empty) separate parameters. On failure returns null
    // with libpq's text in error, and passwordNeeded says whether the server
    // asked for a password that was not given.
    static CPgSession* Open(const char* source, const char* user, const char* password,
                            std::string& error, bool& passwordNeeded);

    int CreateCommand(CDbCommand1** command) override;
    std::string GetLastError() const override;
    int GetTableNames(std::vector<std::string>& names) override;
    int OpenCursor(const char* table, CDbCursor1** cursor) override;
    int BeginSingleTransaction() override;
    int CommitSingleTransaction() override;
    int SetLockTimeout(uint32_t milliseconds) override;
    int IsCommitOutcomeUnknown() const override { return m_outcomeUnknown ? 1 : 0; }
    // Built from the catalogue (PgSchema.cpp): tables as the server holds
    // them, then indexes, foreign keys, triggers and, for a whole dump, the
    // views of the search path.
    int GetSchemaScript(const std::vector<std::string>& tables, CDbSchemaScript& script) override;
    // The tables of every schema that is not the system's (or of those
    // named), their sequences' positions and pg_dump's definitions, in one
    // exported snapshot (PgDump.cpp).
    int BeginDump(const CDbDumpRequest& request, CDbDumpContents& contents) override;
    int JoinDump(const std::string& snapshot) override;
    int EndDump() override;
    // From the catalogue (PgStructure.cpp).
    int GetStructure(const std::vector<std::string>& tables, CDbStructure& structure) override;
    int IsScriptTransactionOpen(int& open) override;
    int CancelStatement(int any) override;
    int SetCommitGate(CDbCommitGate* gate) override;
    int CommitHeld() override;
    int IsTableIndependent(const char* table, int& independent) override;

    PGconn* Connection() const { return m_connection; }

    void SetLastError(std::string text) { m_lastError = std::move(text); }
    // Takes the server's text for result (or the connection's); returns 0.
    int RecordError(const PGresult* result);
    // Runs sql (no COPY may be in progress); 1 when it ran, else records why.
    int Run(const char* sql);
    // Runs a script's SQL (one or more statements), outside the batch; in
    // the single transaction, one that begins or ends a transaction fails.
    int RunCommand(const char* sql);
    // Runs sql with text parameters (null for NULL); the result, or null
    // after recording why it failed.
    CPgResult Query(const char* sql, const std::vector<const char*>& values);
    // PgFindTable on this connection; a failure's text becomes the last error.
    int FindTable(const std::string& name, std::string& oid, std::string& nameSql);
    // PgLoadTable on this connection, read once per name and transaction of
    // ours: the description is kept until the transaction ends (once it
    // has stored rows into the table, the table's lock keeps other
    // connections from changing it) or a script's SQL runs (RunCommand),
    // which may change any table or the search path. Null after recording
    // why.
    const CPgTable* DescribeTable(const std::string& name);

    // The cursor whose rows are streaming through the connection, if any:
    // any other statement first makes it give the connection up.
    void SetStreamingCursor(CPgCursor* cursor) { m_streaming = cursor; }
    void StopStreaming();

    // The repeatable-read transaction that cursors share when the session
    // is in none: the first cursor begins it, the last one commits it.
    int BeginReadTransaction();
    void EndReadTransaction();

    // The batch, for rowsets (PgCopyBatch.cpp). Each returns 1 on success; on failure the
    // error text says why and FailedRowTag names the first row not stored.
    //
    // Adds a row to the COPY of copySql: a line in COPY's text form, or with
    // binary a row in its binary form (copySql asks for that form).
    int CopyRow(const std::string& copySql, bool binary, const std::string& row, uint64_t tag);
    // Brackets a row stored by statements of its own: Begin ends the COPY in
    // progress and sets a savepoint, End releases it (stored) or rolls back
    // to it (stored is false, or releasing fails).
    int BeginRowStatements(uint64_t tag);
    int EndRowStatements(bool stored, uint64_t tag);
    // A row refused before anything was sent: it is the first not stored.
    void RowRefused(uint64_t tag) {
        m_failedTagKnown = true;
        m_failedTag = tag;
    }
    // Ends the COPY in progress (a commit point for its rows). With next,
    // the COPY of next (binary: in binary form) starts in the same round
    // trip, once this one stored.
    int EndCopy(const std::string* next = nullptr, bool nextBinary = false);
    // Ends the COPY and commits the batch, if one is ours. 1 when nothing is
    // pending.
    int CommitBatch();
    int FailedRowTag(uint64_t& tag) const;

private:
    explicit CPgSession(PGconn* connection)
        : m_connection(connection), m_cancel(PQgetCancel(connection)) {}
    ~CPgSession() override;

    enum class ECommit { kCommitted, kRolledBack, kUnknown };
    // Commits the transaction in progress. The transaction's id is taken
    // first, so that when the answer is lost with the connection, a new
    // connection asks the server what became of it. On kRolledBack the
    // error says why; on kUnknown it says how to ask later.
    ECommit Commit();
    // What the server says of transaction xid (text, as the id function
    // gave it), from a new connection of the same parameters.
    ECommit AskOutcome(const std::string& xid);

    // Commits a full batch, then opens one if none is open.
    int BeginRow(uint64_t tag);
    int StartCopy(const std::string& copySql, bool binary);
    // The server takes the rows of a COPY of copySql that has begun.
    void CopyBegan(const std::string& copySql, bool binary);
    // Hands the kept rows from m_sent on to libpq; 0 on a failed send.
    bool SendKept(size_t end);
    // Hands libpq the rest of the kept rows and what ends the data, then
    // ends the COPY; false on a failed send.
    bool SendRestAndEnd(size_t end);
    // Ends the COPY in progress and takes its result; 1 when it stored.
    int FinishCopy();
    // Runs the kept rows [begin, end) as one COPY under a savepoint. 1 when
    // they stored; else the failing row is searched in halves.
    int Replay(size_t begin, size_t end);
    int ReplayOnce(size_t begin, size_t end);
    // After a failure that cost the open transaction (a lost connection, a
    // failed commit): the batch's rows are gone.
    void BatchLost();
    void ClearKept();

    // Opens the repeatable-read transaction of a dump (none may be open).
    int BeginDumpTransaction();
    // BeginDump's reads, in the transaction it opened.
    int ReadDump(const CDbDumpRequest& request, CDbDumpContents& contents);
    // Runs pg_dump for the definitions of the dump (tables: pg_dump patterns
    // of the tables named) in snapshot, into contents.
    int RunPgDump(const CDbDumpRequest& request, const std::vector<std::string>& tables,
                  const std::string& snapshot, CDbDumpContents& contents);
    // Puts tables (of oids) in an order their foreign keys allow.
    int OrderByReferences(const std::vector<std::string>& oids, std::vector<std::string>& tables);
    // The connection's parameters as a connection string, its password left out.
    std::string ConnectionForProgram() const;

    PGconn* m_connection;
    PGcancel* m_cancel;  // for CancelStatement; null when libpq could not make it
    std::atomic<bool> m_commandRunning{false};
    std::string m_lastError;
    std::map<std::string, CPgTable> m_tables;  // DescribeTable's, by name
    bool m_dumpOpen = false;    // BeginDump's transaction is open
    CPgCursor* m_streaming = nullptr;
    int m_readers = 0;          // cursors in the read transaction
    bool m_readOwn = false;     // ... which we began
    bool m_outcomeUnknown = false;  // the last commit's answer was lost, unlearnt
    std::string m_statusFunction;   // the server's call for a transaction's status
    bool m_single = false;      // BeginSingleTransaction's transaction is open
    bool m_singleHasRows = false;
    uint64_t m_singleFirstTag = 0;  // the first row stored in it
    CDbCommitGate* m_gate = nullptr;
    bool m_held = false;        // our transaction holds batches that the gate kept back
    uint64_t m_heldFirstTag = 0;  // ... from this row on
    bool m_batchOpen = false;   // rows are being stored since the last commit point
    bool m_batchOwn = false;    // ... in a transaction that we began
    uint64_t m_batchRows = 0;
    uint64_t m_batchFirstTag = 0;
    bool m_copyOpen = false;
    bool m_copyLockFailed = false;  // the COPY ended on a lock wait or a deadlock
    std::string m_copySql;
    bool m_copyBinary = false;  // ... in binary form
    // The rows of the COPY in progress: their bytes (in binary form after
    // the header), where each starts, and their tags.
    std::string m_kept;
    std::vector<size_t> m_keptStart;
    std::vector<uint64_t> m_keptTag;
    size_t m_sent = 0;          // bytes of m_kept handed to libpq
    size_t m_failedIndex = 0;   // set by Replay when it finds the failing row
    bool m_failedTagKnown = false;
    uint64_t m_failedTag = 0;
};

// Runs SQL and opens rowsets; lives for one script line.
class CPgCommand final : public CDbCommand1 {
public:
    explicit CPgCommand(CPgSession* session);
    int Execute(const char* sql, int reserved) override;
    int OpenRowset(CDbRowset1** rowset, const char* table, int reserved1, int reserved2) override;

private:
    ~CPgCommand() override;

    CPgSession* m_session;  // one reference held
};
