#include "RecordingDb.h"

#include <vector>

#include <tavrinscript/TavrinSequentialStream.h>

std::string Quote(const char* value) {
    return value ? "'" + std::string(value) + "'" : std::string("null");
}

CRecordingRowset::~CRecordingRowset() {
    // A row that was never committed still owns its streams. CommitRow empties the list after
    // releasing them, so no stream is released twice.
    for (auto& [column, stream] : m_pending) stream->Release();
    --m_db.liveObjects;
}

unsigned long CRecordingRowset::Release() {
    // Logged first, because the base Release may destroy this object.
    m_db.Call("Rowset.Release");
    return CDbObject::Release();
}

int CRecordingRowset::GetColumnCount(uint32_t& count) {
    count = static_cast<uint32_t>(m_db.tables[m_table].size());
    return m_db.Call("GetColumnCount");
}

int CRecordingRowset::GetColumnNameAt(uint32_t index, std::string& name) {
    name = m_db.tables[m_table].at(index).name;
    return m_db.Call("GetColumnNameAt(" + std::to_string(index) + ")");
}

int CRecordingRowset::GetColumnOrdinal(const char* column, uint32_t& ordinal) {
    const std::vector<CRecordingColumn>& columns = m_db.tables[m_table];
    const int result = m_db.Call("GetColumnOrdinal(" + std::string(column) + ")");
    // Ordinals start at 1, so for the columns id and data, "data" at index 1 gives 2. An unknown
    // column returns 0 and leaves ordinal as it was, though the call is logged.
    for (uint32_t index = 0; index < columns.size(); ++index) {
        if (columns[index].name == column) {
            ordinal = index + 1;
            return result;
        }
    }
    return 0;
}

int CRecordingRowset::IsLongColumn(const char* column, int& isLong) {
    isLong = 0;
    // A column the table does not have is reported as not long, and the call still succeeds.
    for (const CRecordingColumn& each : m_db.tables[m_table]) {
        if (each.name == column) isLong = each.isLong;
    }
    return m_db.Call("IsLongColumn(" + std::string(column) + ")");
}

int CRecordingRowset::SetColumnValue(const char* column, const char* value, int nullFlag) {
    return m_db.Call("SetColumnValue(" + std::string(column) + "," + Quote(value) + "," +
                     std::to_string(nullFlag) + ")");
}

int CRecordingRowset::SetColumnValueAt(uint32_t ordinal, const char* value, int nullFlag) {
    return m_db.Call("SetColumnValueAt(" + std::to_string(ordinal) + "," + Quote(value) + "," +
                     std::to_string(nullFlag) + ")");
}

int CRecordingRowset::SetColumnBytes(const char* column, const char* value, uint32_t length,
                                     int nullFlag) {
    return m_db.Call("SetColumnBytes(" + std::string(column) + "," +
                     (value ? "'" + std::string(value, length) + "'" : std::string("null")) + "," +
                     std::to_string(nullFlag) + ")");
}

int CRecordingRowset::GetFailedRowTag(uint64_t& tag) {
    if (m_db.failedRowTag == 0) return 0;
    tag = m_db.failedRowTag;
    return 1;
}

int CRecordingRowset::SetLongColumn(const char* column, ISequentialStream* stream, uint32_t size,
                                    int nullFlag) {
    // Takes over the caller's reference without AddRef. The stream is kept even when this call is
    // listed as failing, so the caller must not release it in either case.
    if (stream) m_pending.emplace_back(column, stream);
    // The cast gives null for a null stream or another stream class, and then no entry count is
    // recorded.
    if (const auto* ours = dynamic_cast<CTavrinSequentialStream*>(stream)) {
        m_db.pieceEntries.push_back(ours->GetPieces().size());
    }
    return m_db.Call("SetLongColumn(" + std::string(column) + "," +
                     (stream ? "stream" : "null") + "," + std::to_string(size) + "," +
                     std::to_string(nullFlag) + ")");
}

int CRecordingRowset::PrepareNewRow() { return m_db.Call("PrepareNewRow"); }

int CRecordingRowset::CommitRow() {
    // Reading comes first, so "Read(data)=..." stands before "CommitRow" in the log. The streams
    // are read and released even when CommitRow is set to fail.
    ReadPendingStreams();
    return m_db.Call("CommitRow");
}

int CRecordingRowset::Finish() { return m_db.Call("Finish"); }

void CRecordingRowset::ReadPendingStreams() {
    for (auto& [column, stream] : m_pending) {
        std::string bytes;
        std::vector<char> buffer(m_db.readSize);
        for (;;) {
            tavrin::ULONG read = 0;
            const tavrin::HRESULT result = stream->Read(buffer.data(), m_db.readSize, &read);
            bytes.append(buffer.data(), read);
            if (result != S_OK) {
                m_db.log.push_back("Read(" + column + ") code " + std::to_string(result));
                break;
            }
            if (read == 0) break;
        }
        m_db.log.push_back("Read(" + column + ")=" + bytes);
        stream->Release();
    }
    m_pending.clear();
}

unsigned long CRecordingCommand::Release() {
    m_db.Call("Command.Release");
    return CDbObject::Release();
}

int CRecordingCommand::Execute(const char* sql, int reserved) {
    return m_db.Call("Execute(" + std::string(sql) + "," + std::to_string(reserved) + ")");
}

int CRecordingCommand::OpenRowset(CDbRowset1** rowset, const char* table, int reserved1,
                                  int reserved2) {
    const std::string call = "OpenRowset(" + std::string(table) + "," + std::to_string(reserved1) +
                             "," + std::to_string(reserved2) + ")";
    // A listed failure creates nothing and leaves the caller's pointer alone, so liveObjects stays
    // unchanged.
    if (!m_db.Call(call)) return 0;
    *rowset = new CRecordingRowset(m_db, table);
    return 1;
}

int CRecordingSession::CreateCommand(CDbCommand1** command) {
    if (!m_db.Call("CreateCommand")) return 0;
    *command = new CRecordingCommand(m_db);
    return 1;
}

int CRecordingSession::GetTableNames(std::vector<std::string>& names) {
    names.clear();
    return m_db.Call("GetTableNames");
}

int CRecordingSession::OpenCursor(const char* table, CDbCursor1**) {
    // The call is logged, but no cursor is ever made, whatever the failure set holds.
    m_db.Call("OpenCursor(" + std::string(table) + ")");
    return 0;
}
