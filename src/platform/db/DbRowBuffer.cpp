#include "DbRowBuffer.h"

#include <cstring>
#include <utility>
#include <strings.h>

#include "DbMessages.h"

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

CDbRowBuffer::CDbRowBuffer(std::vector<CDbBufferColumn> columns,
                           std::vector<uint32_t> keyOrdinals, bool binaryByColumn)
    : m_columns(std::move(columns)),
      m_keyOrdinals(std::move(keyOrdinals)),
      m_binaryByColumn(binaryByColumn) {
    const uint32_t count = ColumnCount();
    // The first of two names that are the same (a table cannot have them).
    for (uint32_t i = 0; i < count; ++i) m_ordinals.emplace(m_columns[i].name, i);
    m_row.resize(count);
    m_setColumns.assign(count, '0');
}

CDbRowBuffer::~CDbRowBuffer() = default;

int CDbRowBuffer::GetColumnCount(uint32_t& count) {
    count = ColumnCount();
    return 1;
}

int CDbRowBuffer::GetColumnNameAt(uint32_t index, std::string& name) {
    if (index >= ColumnCount()) {
        SetLastError(DbMessage::kDbUnknownColumn + std::to_string(index));
        return 0;
    }
    name = m_columns[index].name;
    return 1;
}

int CDbRowBuffer::FindColumn(const char* column, uint32_t& ordinal, bool again) {
    const char* name = column ? column : "";
    // A row names its columns in table order, each often twice in a row
    // (IsLongColumn, then the value): the column found last is the likely
    // one for a value, the one after it for a new question. After the last
    // column comes the first one of the next row.
    const uint32_t count = ColumnCount();
    const uint32_t next = m_lastOrdinal + 1 < count ? m_lastOrdinal + 1 : 0;
    for (const uint32_t guess : {again ? m_lastOrdinal : next, again ? next : m_lastOrdinal}) {
        if (guess < count && SameText(m_columns[guess].name.c_str(), name)) {
            ordinal = m_lastOrdinal = guess;
            return 1;
        }
    }
    const auto exact = m_ordinals.find(std::string_view(name));
    uint32_t found = count;
    if (exact != m_ordinals.end()) {
        found = exact->second;
    } else {
        for (uint32_t i = 0; i < count && found == count; ++i)
            if (strcasecmp(m_columns[i].name.c_str(), name) == 0) found = i;
    }
    if (found == count) {
        SetLastError(std::string(DbMessage::kDbUnknownColumn) + name);
        return 0;
    }
    ordinal = m_lastOrdinal = found;
    return 1;
}

int CDbRowBuffer::GetColumnOrdinal(const char* column, uint32_t& ordinal) {
    return FindColumn(column, ordinal, false);
}

int CDbRowBuffer::IsLongColumn(const char* column, int& isLong) {
    uint32_t ordinal = 0;
    if (!FindColumn(column, ordinal, false)) return 0;
    isLong = m_columns[ordinal].isLong ? 1 : 0;
    return 1;
}

CDbRowBuffer::CCell& CDbRowBuffer::ResetCell(uint32_t ordinal) {
    CCell& cell = m_row[ordinal];
    m_rowClear = false;
    cell.set = true;
    cell.null = false;
    cell.longValue = false;
    cell.kind = DB_VALUE_AS_COLUMN;
    cell.stream.Reset();
    cell.size = 0;
    m_setColumns[ordinal] = '1';
    return cell;
}

int CDbRowBuffer::SetColumnValue(const char* column, const char* value, int nullFlag) {
    uint32_t ordinal = 0;
    if (!FindColumn(column, ordinal, true)) return 0;
    return SetBytes(ordinal, value, value ? std::strlen(value) : 0, nullFlag, false);
}

int CDbRowBuffer::SetColumnValueAt(uint32_t ordinal, const char* value, int nullFlag) {
    return SetBytes(ordinal, value, value ? std::strlen(value) : 0, nullFlag, false);
}

int CDbRowBuffer::SetColumnBytes(const char* column, const char* value, uint32_t length,
                                 int nullFlag) {
    uint32_t ordinal = 0;
    if (!FindColumn(column, ordinal, true)) return 0;
    return SetBytes(ordinal, value, length, nullFlag, true);
}

int CDbRowBuffer::SetRowBytes(const char* const* columns, const CDbRowValue* values,
                              uint32_t count, uint32_t first, uint32_t& next) {
    if (m_rowOrdinals.size() < count) m_rowOrdinals.resize(count, 0);
    for (next = first; next < count; ++next) {
        const char* name = columns[next];
        if (name == nullptr) continue;
        uint32_t& ordinal = m_rowOrdinals[next];
        const bool again =
            ordinal < ColumnCount() && SameText(m_columns[ordinal].name.c_str(), name);
        if (!again && !FindColumn(name, ordinal, false)) return 0;
        if (m_columns[ordinal].isLong) return 1;
        const CDbRowValue& value = values[next];
        if (!SetBytes(ordinal, value.data, value.length, value.nullFlag, true)) return 0;
    }
    return 1;
}

int CDbRowBuffer::SetBytes(uint32_t ordinal, const char* value, size_t length, int nullFlag,
                           bool asBytes) {
    if (ordinal >= ColumnCount()) {
        SetLastError(DbMessage::kDbUnknownColumn + std::to_string(ordinal));
        return 0;
    }
    CCell& cell = ResetCell(ordinal);
    cell.null = nullFlag != 0 || value == nullptr;
    cell.longValue = !cell.null && asBytes && m_binaryByColumn && m_columns[ordinal].isLong;
    if (cell.null)
        cell.bytes.clear();
    else
        cell.bytes.assign(value, length);  // keeps its capacity from row to row
    return 1;
}

int CDbRowBuffer::SetLongColumn(const char* column, ISequentialStream* stream, uint32_t size,
                                int nullFlag) {
    tavrin::CStreamReference reference(stream);  // ours whatever happens below
    uint32_t ordinal = 0;
    if (!FindColumn(column, ordinal, true)) return 0;
    if (!stream && nullFlag == 0 && size != 0) {
        SetLastError(DbMessage::kDbStreamInvalid + m_columns[ordinal].name);
        return 0;
    }
    CCell& cell = ResetCell(ordinal);
    cell.null = nullFlag != 0;
    cell.longValue = !cell.null && (m_columns[ordinal].isLong || !m_binaryByColumn);
    cell.bytes.clear();
    if (!cell.null && size != 0) {
        cell.stream = std::move(reference);
        cell.size = size;
    }
    return 1;
}

int CDbRowBuffer::PrepareNewRow() {
    ClearRow();
    m_newRow = true;
    return 1;
}

void CDbRowBuffer::ClearRow() {
    if (m_rowClear) return;
    m_rowClear = true;
    for (uint32_t i = 0; i < m_row.size(); ++i) {
        CCell& cell = m_row[i];
        if (!cell.set) continue;
        cell.set = false;
        cell.stream.Reset();
        m_setColumns[i] = '0';
    }
}

int CDbRowBuffer::CheckUpdateKey() {
    if (m_keyOrdinals.empty()) {
        SetLastError(DbMessage::kDbNoPrimaryKey);
        return 0;
    }
    for (const uint32_t key : m_keyOrdinals) {
        const CCell& cell = m_row[key];
        if (!cell.set || cell.null || cell.longValue) {
            SetLastError(DbMessage::kDbKeyValueMissing + m_columns[key].name);
            return 0;
        }
    }
    return 1;
}

int CDbRowBuffer::ReadInlineValues(uint64_t limit, bool& streamed) {
    streamed = false;
    for (uint32_t i = 0; i < m_row.size(); ++i) {
        CCell& cell = m_row[i];
        if (!cell.stream.Get()) continue;
        if (cell.size > limit) {
            streamed = true;
            continue;
        }
        std::string error;
        if (!PullStreamBytes(cell.stream.Get(), static_cast<uint32_t>(cell.size), cell.bytes,
                             m_columns[i].name, error)) {
            SetLastError(std::move(error));
            return 0;
        }
        cell.stream.Reset();
    }
    return 1;
}
