// A recording test double of the database access interface: every call the
// operator makes on the session, its commands and rowsets is written to one
// log as text, so tests can compare exact call sequences. Any call whose
// text is listed in the failure set returns 0.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tavrinscript/DbAccess.h>

struct CRecordingColumn {
    std::string name;
    bool isLong = false;
};

struct CRecordingDb {
    std::vector<std::string> log;
    std::set<std::string> failures;                            // call texts that fail
    std::map<std::string, std::vector<CRecordingColumn>> tables;  // by table name
    uint32_t readSize = 4096;  // request size when a rowset reads a stream
    std::vector<uint64_t> rowTags;  // every SetRowTag, in order (kept out of the log)
    uint64_t failedRowTag = 0;      // what GetFailedRowTag tells; 0: it cannot tell
    bool leavesRowsPending = false;  // LeaveRowsPending's answer (logged only when 1)
    std::vector<size_t> pieceEntries;  // for each stream handed over: its entries (GetPieces)
    int liveObjects = 0;       // commands and rowsets not yet destroyed

    // Logs call; 0 when it is listed in failures.
    int Call(const std::string& call) {
        log.push_back(call);
        return failures.count(call) ? 0 : 1;
    }
    std::vector<std::string> TakeLog() { return std::exchange(log, {}); }
};

std::string Quote(const char* value);  // 'value' or null

// Reads a long value when the row is committed (the latest moment the
// interface allows), logging "Read(column)=<bytes>" and any code other
// than S_OK; then releases the stream.
class CRecordingRowset : public CDbRowset1 {
public:
    CRecordingRowset(CRecordingDb& db, std::string table) : m_db(db), m_table(std::move(table)) {
        ++m_db.liveObjects;
    }

    unsigned long Release() override;
    int GetColumnCount(uint32_t& count) override;
    int GetColumnNameAt(uint32_t index, std::string& name) override;
    int GetColumnOrdinal(const char* column, uint32_t& ordinal) override;
    int IsLongColumn(const char* column, int& isLong) override;
    int SetColumnValue(const char* column, const char* value, int nullFlag) override;
    int SetColumnValueAt(uint32_t ordinal, const char* value, int nullFlag) override;
    // Logged as "SetColumnBytes(column,'bytes',nullFlag)", every byte shown.
    int SetColumnBytes(const char* column, const char* value, uint32_t length,
                       int nullFlag) override;
    void SetRowTag(uint64_t tag) override { m_db.rowTags.push_back(tag); }
    int GetFailedRowTag(uint64_t& tag) override;
    int LeaveRowsPending() override { return m_db.leavesRowsPending && m_db.Call("LeaveRowsPending"); }
    int SetLongColumn(const char* column, ISequentialStream* stream, uint32_t size,
                      int nullFlag) override;
    int PrepareNewRow() override;
    int CommitRow() override;
    int Finish() override;

private:
    ~CRecordingRowset() override;
    void ReadPendingStreams();

    CRecordingDb& m_db;
    std::string m_table;
    std::vector<std::pair<std::string, ISequentialStream*>> m_pending;  // owned references
};

class CRecordingCommand : public CDbCommand1 {
public:
    explicit CRecordingCommand(CRecordingDb& db) : m_db(db) { ++m_db.liveObjects; }

    unsigned long Release() override;
    int Execute(const char* sql, int reserved) override;
    int OpenRowset(CDbRowset1** rowset, const char* table, int reserved1, int reserved2) override;

private:
    ~CRecordingCommand() override { --m_db.liveObjects; }

    CRecordingDb& m_db;
};

// Held by the test (one reference); the operator must never release it.
class CRecordingSession : public CDbSession1 {
public:
    explicit CRecordingSession(CRecordingDb& db) : m_db(db) {}

    // The session's reference count, read without changing it.
    unsigned long RefCount() {
        AddRef();
        return CDbObject::Release();
    }
    int CreateCommand(CDbCommand1** command) override;
    std::string GetLastError() const override { return std::string(); }
    int GetTableNames(std::vector<std::string>& names) override;
    int OpenCursor(const char* table, CDbCursor1** cursor) override;

private:
    CRecordingDb& m_db;
};
