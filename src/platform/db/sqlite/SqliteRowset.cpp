#include "SqliteRowset.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "DbStreamPull.h"
#include "SqliteSession.h"
#include "TavrinMessages.h"

int CSqliteRowset::Open(CSqliteSession* session, const char* table, CDbRowset1** rowset) {
    CSqliteTable description;
    std::string error;
    if (!SqliteLoadTable(session->Database(), table, description, error)) {
        session->SetLastError(error);
        return 0;
    }
    *rowset = new CSqliteRowset(session, std::move(description));
    return 1;
}

CSqliteRowset::CSqliteRowset(CSqliteSession* session, CSqliteTable table)
    : m_session(session), m_table(std::move(table)) {
    m_session->AddRef();
    const size_t count = m_table.columns.size();
    for (uint32_t i = 0; i < count; ++i) m_ordinals.emplace(m_table.columns[i].name, i);
    m_row.resize(count);
    m_setColumns.assign(count + 1, '0');
}

CSqliteRowset::~CSqliteRowset() {
    ClearRow();
    m_lastStatement = nullptr;
    m_inserts.clear();
    m_updates.clear();
    // Rows acknowledged by CommitRow are kept even without Finish.
    m_session->CommitBatch();
    m_session->Release();
}

int CSqliteRowset::GetColumnCount(uint32_t& count) {
    count = static_cast<uint32_t>(m_table.columns.size());
    return 1;
}

int CSqliteRowset::GetColumnNameAt(uint32_t index, std::string& name) {
    if (index >= m_table.columns.size()) {
        m_session->SetLastError(TavrinMessage::kDbUnknownColumn + std::to_string(index));
        return 0;
    }
    name = m_table.columns[index].name;
    return 1;
}

namespace {

// strcmp(a, b) == 0 for the short names of columns, without a call.
bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

int CSqliteRowset::FindColumn(const char* column, uint32_t& ordinal, bool again) {
    const char* name = column ? column : "";
    // A row names its columns in table order, each often twice in a row
    // (IsLongColumn, then the value): the column found last is the likely
    // one for a value, the one after it for a new question.
    // After the last column comes the first one of the next row.
    const size_t count = m_table.columns.size();
    const uint32_t next = m_lastOrdinal + 1 < count ? m_lastOrdinal + 1 : 0;
    for (const uint32_t guess : {again ? m_lastOrdinal : next, again ? next : m_lastOrdinal}) {
        if (guess < count && SameText(m_table.columns[guess].name.c_str(), name)) {
            ordinal = m_lastOrdinal = guess;
            return 1;
        }
    }
    const auto exact = m_ordinals.find(std::string_view(name));
    uint32_t found = static_cast<uint32_t>(count);
    if (exact != m_ordinals.end()) {
        found = exact->second;
    } else {
        for (uint32_t i = 0; i < count && found == count; ++i)
            if (strcasecmp(m_table.columns[i].name.c_str(), name) == 0) found = i;
    }
    if (found == count) {
        m_session->SetLastError(std::string(TavrinMessage::kDbUnknownColumn) + name);
        return 0;
    }
    ordinal = m_lastOrdinal = found;
    return 1;
}

int CSqliteRowset::GetColumnOrdinal(const char* column, uint32_t& ordinal) {
    return FindColumn(column, ordinal, false);
}

int CSqliteRowset::IsLongColumn(const char* column, int& isLong) {
    uint32_t ordinal = 0;
    if (!FindColumn(column, ordinal, false)) return 0;
    isLong = m_table.columns[ordinal].isLong ? 1 : 0;
    return 1;
}

CSqliteRowset::CCell& CSqliteRowset::ResetCell(uint32_t ordinal) {
    CCell& cell = m_row[ordinal];
    m_rowClear = false;
    cell.set = true;
    cell.null = false;
    cell.longValue = false;
    cell.stream.Reset();
    cell.size = 0;
    m_setColumns[ordinal] = '1';
    return cell;
}

int CSqliteRowset::SetColumnValue(const char* column, const char* value, int nullFlag) {
    uint32_t ordinal = 0;
    if (!FindColumn(column, ordinal, true)) return 0;
    return SetColumnValueAt(ordinal, value, nullFlag);
}

int CSqliteRowset::SetColumnValueAt(uint32_t ordinal, const char* value, int nullFlag) {
    return SetBytes(ordinal, value, value ? std::strlen(value) : 0, nullFlag);
}

int CSqliteRowset::SetColumnBytes(const char* column, const char* value, uint32_t length,
                                  int nullFlag) {
    uint32_t ordinal = 0;
    if (!FindColumn(column, ordinal, true)) return 0;
    return SetBytes(ordinal, value, length, nullFlag);
}

int CSqliteRowset::SetRowBytes(const char* const* columns, const CDbRowValue* values,
                               uint32_t count, uint32_t first, uint32_t& next) {
    if (m_rowOrdinals.size() < count) m_rowOrdinals.resize(count, 0);
    for (next = first; next < count; ++next) {
        const char* name = columns[next];
        if (name == nullptr) continue;
        uint32_t& ordinal = m_rowOrdinals[next];
        const bool again =
            ordinal < m_table.columns.size() && SameText(m_table.columns[ordinal].name.c_str(), name);
        if (!again && !FindColumn(name, ordinal, false)) return 0;
        if (m_table.columns[ordinal].isLong) return 1;
        const CDbRowValue& value = values[next];
        if (!SetBytes(ordinal, value.data, value.length, value.nullFlag)) return 0;
    }
    return 1;
}

int CSqliteRowset::SetBytes(uint32_t ordinal, const char* value, size_t length, int nullFlag) {
    if (ordinal >= m_row.size()) {
        m_session->SetLastError(TavrinMessage::kDbUnknownColumn + std::to_string(ordinal));
        return 0;
    }
    CCell& cell = ResetCell(ordinal);
    cell.null = nullFlag != 0 || value == nullptr;
    if (cell.null)
        cell.bytes.clear();
    else
        cell.bytes.assign(value, length);  // keeps its capacity from row to row
    return 1;
}

int CSqliteRowset::SetLongColumn(const char* column, ISequentialStream* stream, uint32_t size,
                                 int nullFlag) {
    CStreamReference reference(stream);  // ours whatever happens below
    uint32_t ordinal = 0;
    if (!FindColumn(column, ordinal, true)) return 0;
    if (!stream && nullFlag == 0 && size != 0) {
        m_session->SetLastError(TavrinMessage::kDbStreamInvalid + m_table.columns[ordinal].name);
        return 0;
    }
    CCell& cell = ResetCell(ordinal);
    cell.null = nullFlag != 0;
    cell.longValue = !cell.null;
    cell.bytes.clear();
    if (!cell.null && size != 0) {
        cell.stream = std::move(reference);
        cell.size = size;
    }
    return 1;
}

int CSqliteRowset::PrepareNewRow() {
    ClearRow();
    m_newRow = true;
    return 1;
}

void CSqliteRowset::ClearRow() {
    if (m_rowClear) return;
    m_rowClear = true;
    for (uint32_t i = 0; i < m_row.size(); ++i) {
        if (!m_row[i].set) continue;
        CCell& cell = m_row[i];
        cell.set = false;
        cell.stream.Reset();
        m_setColumns[i] = '0';
    }
}

int CSqliteRowset::CommitRow() {
    const bool insert = m_newRow;
    m_newRow = false;
    m_session->StartRow();
    const int stored = Store(insert);
    ClearRow();
    if (stored)
        m_session->EndRow();
    else
        m_session->RowFailed(m_rowTag);
    return stored;
}

int CSqliteRowset::Finish() { return m_session->CommitBatch(); }

int CSqliteRowset::GetFailedRowTag(uint64_t& tag) { return m_session->FailedRowTag(tag); }

int CSqliteRowset::CheckUpdateKey() {
    if (m_table.keyOrdinals.empty()) {
        m_session->SetLastError(TavrinMessage::kDbNoPrimaryKey);
        return 0;
    }
    for (const uint32_t key : m_table.keyOrdinals) {
        const CCell& cell = m_row[key];
        if (!cell.set || cell.null || cell.longValue) {
            m_session->SetLastError(TavrinMessage::kDbKeyValueMissing + m_table.columns[key].name);
            return 0;
        }
    }
    return 1;
}

int CSqliteRowset::Store(bool insert) {
    if (!insert && !CheckUpdateKey()) return 0;
    // Small long values are read before any statement runs.
    bool streamed = false;
    for (uint32_t i = 0; i < m_row.size(); ++i) {
        CCell& cell = m_row[i];
        if (!cell.stream.Get()) continue;
        if (cell.size <= kInlineLongBytes) {
            if (!ReadInline(cell, m_table.columns[i].name)) return 0;
        } else if (m_table.rowidName.empty()) {
            m_session->SetLastError(TavrinMessage::kDbNoRowid + m_table.columns[i].name);
            return 0;
        } else {
            streamed = true;
        }
    }
    CCachedStatement* statement = Statement(insert, streamed);
    if (!statement || !m_session->BeginRow(m_rowTag)) return 0;
    if (!streamed) {
        int64_t rowid = 0;
        return insert ? RunInsert(*statement, rowid) : RunUpdate(*statement, false, rowid);
    }
    // The row and its long values stand or fall together.
    if (!m_session->BeginRowSavepoint()) return 0;
    int64_t rowid = 0;
    const int stored =
        (insert ? RunInsert(*statement, rowid) : RunUpdate(*statement, true, rowid)) &&
        WriteStreams(rowid);
    if (stored && m_session->ReleaseRowSavepoint()) return 1;
    m_session->RollbackRowSavepoint();
    return 0;
}

int CSqliteRowset::ReadInline(CCell& cell, const std::string& column) {
    std::string error;
    if (!PullStreamBytes(cell.stream.Get(), static_cast<uint32_t>(cell.size), cell.bytes, column, error)) {
        m_session->SetLastError(std::move(error));
        return 0;
    }
    cell.stream.Reset();
    return 1;
}

int CSqliteRowset::WriteStreams(int64_t rowid) {
    for (uint32_t i = 0; i < m_row.size(); ++i) {
        CCell& cell = m_row[i];
        if (!cell.stream.Get()) continue;
        const std::string& column = m_table.columns[i].name;
        sqlite3_blob* raw = nullptr;
        const int opened = sqlite3_blob_open(m_session->Database(), m_table.schema.c_str(),
                                             m_table.name.c_str(), column.c_str(), rowid, 1, &raw);
        if (opened != SQLITE_OK) {
            sqlite3_blob_close(raw);
            return m_session->RecordDatabaseError(opened);
        }
        CSqliteBlob blob(raw);
        sqlite3* database = m_session->Database();
        const CStreamSink write = [&blob, database](const char* bytes, uint32_t length,
                                                     uint64_t offset, std::string& error) {
            const int written = sqlite3_blob_write(blob.get(), bytes, static_cast<int>(length),
                                                   static_cast<int>(offset));
            if (written == SQLITE_OK) return 1;
            error = SqliteErrorText(database, written);
            return 0;
        };
        std::string error;
        if (!PullStreamTo(cell.stream.Get(), cell.size, column, m_pullBuffer, write, error)) {
            m_session->SetLastError(std::move(error));
            return 0;
        }
        const int closed = sqlite3_blob_close(blob.release());
        if (closed != SQLITE_OK) return m_session->RecordDatabaseError(closed);
        cell.stream.Reset();
    }
    return 1;
}

CSqliteRowset::CCachedStatement* CSqliteRowset::Statement(bool insert, bool streamed) {
    m_setColumns.back() = !insert && streamed ? '1' : '0';  // only an update's SQL differs
    if (m_lastStatement && m_lastInsert == insert && m_lastKey == m_setColumns)
        return m_lastStatement;
    auto& cache = insert ? m_inserts : m_updates;
    const auto cached = cache.find(m_setColumns);
    if (cached != cache.end()) return Remember(insert, &cached->second);

    CCachedStatement entry;
    std::string sql;
    if (insert) {
        std::string names;
        std::string values;
        for (uint32_t i = 0; i < m_row.size(); ++i) {
            if (!m_row[i].set) continue;
            if (!entry.parameters.empty()) {
                names += ", ";
                values += ", ";
            }
            names += m_table.columns[i].quotedName;
            values += '?';
            entry.parameters.push_back(i);
        }
        sql = "INSERT INTO " + m_table.quotedName +
              (entry.parameters.empty() ? " DEFAULT VALUES"
                                        : " (" + names + ") VALUES (" + values + ")");
    } else {
        std::string assignments;
        for (uint32_t i = 0; i < m_row.size(); ++i) {
            if (!m_row[i].set || m_table.columns[i].keyPosition > 0) continue;
            if (!assignments.empty()) assignments += ", ";
            assignments += m_table.columns[i].quotedName + " = ?";
            entry.parameters.push_back(i);
        }
        if (assignments.empty()) {
            // Only the key is set: nothing changes, but the row must exist.
            const std::string& key = m_table.columns[m_table.keyOrdinals.front()].quotedName;
            assignments = key + " = " + key;
        }
        std::string condition;
        for (const uint32_t key : m_table.keyOrdinals) {
            if (!condition.empty()) condition += " AND ";
            condition += m_table.columns[key].quotedName + " = ?";
            entry.parameters.push_back(key);
        }
        sql = "UPDATE " + m_table.quotedName + " SET " + assignments + " WHERE " + condition;
        if (streamed) sql += " RETURNING " + m_table.rowidName;
    }
    if (!m_session->Prepare(sql, entry.statement)) return nullptr;
    return Remember(insert, &cache.emplace(m_setColumns, std::move(entry)).first->second);
}

CSqliteRowset::CCachedStatement* CSqliteRowset::Remember(bool insert,
                                                         CCachedStatement* statement) {
    m_lastKey = m_setColumns;
    m_lastInsert = insert;
    m_lastStatement = statement;
    return statement;
}

int CSqliteRowset::BindCell(sqlite3_stmt* prepared, int index, uint32_t ordinal) {
    const CCell& cell = m_row[ordinal];
    if (cell.null) return sqlite3_bind_null(prepared, index);
    if (cell.stream.Get()) return sqlite3_bind_zeroblob64(prepared, index, cell.size);
    if (cell.longValue)
        return sqlite3_bind_blob64(prepared, index, cell.bytes.data(), cell.bytes.size(),
                                   SQLITE_STATIC);
    // A text that INTEGER affinity would turn into an integer, and whose
    // integer reads back as the same text, is bound as that integer: the
    // stored value is the same, and SQLite need not convert it.
    int64_t number = 0;
    if (m_table.columns[ordinal].isInteger && SqliteCanonicalInteger(cell.bytes, number))
        return sqlite3_bind_int64(prepared, index, number);
    return sqlite3_bind_text64(prepared, index, cell.bytes.data(), cell.bytes.size(),
                               SQLITE_STATIC, SQLITE_UTF8);
}

int CSqliteRowset::Bind(const CCachedStatement& statement) {
    sqlite3_stmt* prepared = statement.statement.get();
    int index = 1;
    for (const uint32_t ordinal : statement.parameters) {
        const int bound = BindCell(prepared, index, ordinal);
        // A bind can fail before it reaches the connection (a value too big).
        if (bound != SQLITE_OK) return m_session->RecordDatabaseError(bound);
        ++index;
    }
    return 1;
}

int CSqliteRowset::RunInsert(CCachedStatement& statement, int64_t& rowid) {
    CSqliteResetOnExit reset(statement.statement.get());
    if (!Bind(statement)) return 0;
    const int step = sqlite3_step(statement.statement.get());
    if (step != SQLITE_DONE) return m_session->RecordDatabaseError(step);
    rowid = sqlite3_last_insert_rowid(m_session->Database());
    return 1;
}

int CSqliteRowset::RunUpdate(CCachedStatement& statement, bool streamed, int64_t& rowid) {
    sqlite3_stmt* prepared = statement.statement.get();
    CSqliteResetOnExit reset(prepared);
    if (!Bind(statement)) return 0;
    int step = sqlite3_step(prepared);
    bool matched;
    if (streamed) {
        matched = step == SQLITE_ROW;
        if (matched) {
            rowid = sqlite3_column_int64(prepared, 0);
            step = sqlite3_step(prepared);
        }
    } else {
        matched = step == SQLITE_DONE && sqlite3_changes(m_session->Database()) > 0;
    }
    if (step != SQLITE_DONE) return m_session->RecordDatabaseError(step);
    if (!matched) {
        m_session->SetLastError(TavrinMessage::kDbNoRowMatched);
        return 0;
    }
    return 1;
}
