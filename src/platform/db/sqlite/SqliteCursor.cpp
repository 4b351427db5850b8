#include "SqliteCursor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "SqliteSession.h"
#include "DbMessages.h"

namespace {

// A read-only stream over one long value: the bytes of an open blob handle,
// read piece by piece, or a small value held as text.
class CSqliteValueStream final : public tavrin::CHeapStream {
public:
    CSqliteValueStream(CSqliteSession* session, CSqliteBlob blob)
        : m_session(session), m_blob(std::move(blob)),
          m_size(static_cast<uint64_t>(sqlite3_blob_bytes(m_blob.get()))) {
        m_session->AddRef();
    }
    CSqliteValueStream(CSqliteSession* session, std::string bytes)
        : m_session(session), m_bytes(std::move(bytes)), m_size(m_bytes.size()) {
        m_session->AddRef();
    }

    uint64_t Size() const { return m_size; }


    // Delivers up to count bytes; S_OK with 0 bytes at the end.
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        if (!buffer) return E_INVALIDARG;
        const tavrin::ULONG n = static_cast<tavrin::ULONG>(std::min<uint64_t>(count, m_size - m_offset));
        if (n > 0) {
            if (m_blob) {
                const int read = sqlite3_blob_read(m_blob.get(), buffer, static_cast<int>(n),
                                                   static_cast<int>(m_offset));
                if (read != SQLITE_OK) {
                    m_session->RecordDatabaseError(read);
                    return tavrin::E_FAIL;
                }
            } else {
                std::memcpy(buffer, m_bytes.data() + m_offset, n);
            }
            m_offset += n;
        }
        if (read) *read = n;
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override {
        m_session->SetLastError(DbMessage::kDbReadOnlyStream);
        return tavrin::E_FAIL;
    }

private:
    ~CSqliteValueStream() {
        m_blob.reset();
        m_session->Release();
    }

    CSqliteSession* m_session;  // one reference held
    CSqliteBlob m_blob;
    std::string m_bytes;
    uint64_t m_size;
    uint64_t m_offset = 0;
};

// Formats the value of a result column as text that reads back as the same
// value: integers in decimal, reals in their shortest exact form (with ".0"
// when integral, so that they read back as reals), text and BLOB bytes as
// they are. nullFlag := 1 for NULL.
void SqliteValueText(sqlite3_stmt* statement, int result, std::string& value, int& nullFlag) {
    nullFlag = 0;
    // The value itself, read without the statement's checks on every call
    // (the connection is used by one thread at a time).
    sqlite3_value* cell = sqlite3_column_value(statement, result);
    switch (sqlite3_value_type(cell)) {
        case SQLITE_NULL:
            nullFlag = 1;
            value.clear();
            return;
        case SQLITE_INTEGER: {
            // Formatted here: SQLite would make and keep a text copy.
            char text[24];
            const auto end =
                std::to_chars(text, text + sizeof text, sqlite3_value_int64(cell)).ptr;
            value.assign(text, end);
            return;
        }
        case SQLITE_FLOAT: {
            const double number = sqlite3_value_double(cell);
            if (std::isinf(number)) {
                // Too large for a double: reads back as infinity.
                value = number > 0 ? "1e999" : "-1e999";
                return;
            }
            char text[32];
            char* end = std::to_chars(text, text + sizeof text - 2, number).ptr;
            if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
                *end++ = '.';
                *end++ = '0';
            }
            value.assign(text, end);
            return;
        }
        case SQLITE_BLOB: {
            const void* bytes = sqlite3_value_blob(cell);
            const int length = sqlite3_value_bytes(cell);
            if (bytes)
                value.assign(static_cast<const char*>(bytes), static_cast<size_t>(length));
            else
                value.clear();  // an empty BLOB has no buffer
            return;
        }
        default: {
            const unsigned char* text = sqlite3_value_text(cell);
            value.assign(reinterpret_cast<const char*>(text),
                         static_cast<size_t>(sqlite3_value_bytes(cell)));
            return;
        }
    }
}

// A column without a declared type that holds BLOB values and nothing else
// (NULL aside), as when a program fills such a column with binary data, is
// read as long: its values then go through a BLOB block and load back as
// BLOB values. A column that mixes BLOB values with others is not, so that
// its other values keep their types; nor is a column whose declared type
// asks for text or numbers. Their BLOB values come back as their bytes (and
// load back as text with the same bytes). Only untyped columns are
// examined, as that costs a pass over the table.
int MarkBlobColumns(CSqliteSession* session, CSqliteTable& table) {
    std::string anyBlob;
    for (const CSqliteColumn& column : table.columns) {
        if (!column.untyped) continue;
        anyBlob += anyBlob.empty() ? "" : " OR ";
        anyBlob += "typeof(" + column.quotedName + ") = 'blob'";
    }
    if (anyBlob.empty()) return 1;
    // Most tables hold no BLOB outside long columns: one pass tells.
    CSqliteStatement probe;
    if (!session->Prepare("SELECT 1 FROM " + table.quotedName + " WHERE " + anyBlob + " LIMIT 1",
                          probe))
        return 0;
    const int found = sqlite3_step(probe.get());
    if (found == SQLITE_DONE) return 1;
    if (found != SQLITE_ROW) return session->RecordDatabaseError(found);
    std::string counts;
    std::vector<CSqliteColumn*> candidates;
    for (CSqliteColumn& column : table.columns) {
        if (!column.untyped) continue;
        const std::string type = "typeof(" + column.quotedName + ")";
        counts += counts.empty() ? "" : ", ";
        counts += "max(" + type + " = 'blob'), max(" + type + " NOT IN ('blob', 'null'))";
        candidates.push_back(&column);
    }
    CSqliteStatement count;
    if (!session->Prepare("SELECT " + counts + " FROM " + table.quotedName, count)) return 0;
    const int step = sqlite3_step(count.get());
    if (step != SQLITE_ROW) return session->RecordDatabaseError(step);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int index = static_cast<int>(2 * i);
        if (sqlite3_column_int(count.get(), index) && !sqlite3_column_int(count.get(), index + 1))
            candidates[i]->isLong = true;
    }
    return 1;
}

}  // namespace

int CSqliteCursor::Open(CSqliteSession* session, const char* table, CDbCursor1** cursor) {
    CSqliteTable description;
    std::string error;
    if (!SqliteLoadTable(session->Database(), table ? table : "", description, error)) {
        session->SetLastError(error);
        return 0;
    }
    if (!MarkBlobColumns(session, description)) return 0;
    CSqliteCursor* opened = new CSqliteCursor(session, std::move(description));
    const CSqliteTable& t = opened->m_table;
    opened->m_longByHandle = !t.rowidName.empty();

    std::string select;
    int result = 0;
    bool anyLong = false;
    for (const CSqliteColumn& column : t.columns) {
        if (!select.empty()) select += ", ";
        opened->m_results.push_back(result);
        if (column.isLong && opened->m_longByHandle) {
            // typeof() and a number's value, without loading text or BLOB bytes.
            const std::string type = "typeof(" + column.quotedName + ")";
            select += type + ", CASE WHEN " + type + " IN ('integer', 'real') THEN " +
                      column.quotedName + " END";
            result += 2;
            anyLong = true;
        } else {
            select += column.quotedName;
            result += 1;
        }
    }
    if (anyLong) {
        select += ", " + t.rowidName;
        opened->m_rowidResult = result;
    }
    std::string order;
    for (const uint32_t key : t.keyOrdinals) {
        order += order.empty() ? " ORDER BY " : ", ";
        order += t.columns[key].quotedName;
    }
    if (order.empty() && !t.rowidName.empty()) order = " ORDER BY " + t.rowidName;
    const std::string sql = "SELECT " + select + " FROM " + t.quotedName + order;
    if (!session->Prepare(sql, opened->m_statement)) {
        opened->Release();
        return 0;
    }
    *cursor = opened;
    return 1;
}

CSqliteCursor::CSqliteCursor(CSqliteSession* session, CSqliteTable table)
    : m_session(session), m_table(std::move(table)) {
    m_session->AddRef();
}

CSqliteCursor::~CSqliteCursor() {
    m_statement.reset();
    m_session->Release();
}

int CSqliteCursor::CheckIndex(uint32_t index) {
    if (index < m_table.columns.size()) return 1;
    m_session->SetLastError(DbMessage::kDbUnknownColumn + std::to_string(index));
    return 0;
}

int CSqliteCursor::GetColumnCount(uint32_t& count) {
    count = static_cast<uint32_t>(m_table.columns.size());
    return 1;
}

int CSqliteCursor::GetColumnNameAt(uint32_t index, std::string& name) {
    if (!CheckIndex(index)) return 0;
    name = m_table.columns[index].name;
    return 1;
}

int CSqliteCursor::IsLongColumnAt(uint32_t index, int& isLong) {
    if (!CheckIndex(index)) return 0;
    isLong = m_table.columns[index].isLong ? 1 : 0;
    return 1;
}

int CSqliteCursor::Next(int& hasRow) {
    const int step = sqlite3_step(m_statement.get());
    m_hasRow = step == SQLITE_ROW;
    hasRow = m_hasRow ? 1 : 0;
    if (m_hasRow || step == SQLITE_DONE) return 1;
    return m_session->RecordDatabaseError(step);
}

int CSqliteCursor::GetValueAt(uint32_t index, std::string& value, int& nullFlag) {
    if (!CheckIndex(index)) return 0;
    if (m_table.columns[index].isLong) {
        m_session->SetLastError(DbMessage::kDbLongColumnValue + m_table.columns[index].name);
        return 0;
    }
    if (!m_hasRow) {
        m_session->SetLastError(DbMessage::kDbNoCurrentRow);
        return 0;
    }
    SqliteValueText(m_statement.get(), m_results[index], value, nullFlag);
    return 1;
}

int CSqliteCursor::OpenLongValueAt(uint32_t index, ISequentialStream** stream, uint64_t& size) {
    if (!CheckIndex(index)) return 0;
    const CSqliteColumn& column = m_table.columns[index];
    if (!column.isLong) {
        m_session->SetLastError(DbMessage::kDbNoLongValue + column.name);
        return 0;
    }
    if (!m_hasRow) {
        m_session->SetLastError(DbMessage::kDbNoCurrentRow);
        return 0;
    }
    sqlite3_stmt* row = m_statement.get();
    const int result = m_results[index];
    *stream = nullptr;
    size = 0;
    CSqliteValueStream* opened = nullptr;
    if (m_longByHandle) {
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(row, result));
        if (std::strcmp(type, "null") == 0) return 1;
        if (std::strcmp(type, "text") == 0 || std::strcmp(type, "blob") == 0) {
            sqlite3_blob* raw = nullptr;
            const int handle = sqlite3_blob_open(m_session->Database(), m_table.schema.c_str(),
                                                 m_table.name.c_str(), column.name.c_str(),
                                                 sqlite3_column_int64(row, m_rowidResult), 0,
                                                 &raw);
            if (handle != SQLITE_OK) {
                sqlite3_blob_close(raw);
                return m_session->RecordDatabaseError(handle);
            }
            opened = new CSqliteValueStream(m_session, CSqliteBlob(raw));
        } else {
            std::string text;
            int nullFlag = 0;
            SqliteValueText(row, result + 1, text, nullFlag);
            opened = new CSqliteValueStream(m_session, std::move(text));
        }
    } else {
        // Without a rowid there is no blob handle: the value is read whole.
        std::string bytes;
        int nullFlag = 0;
        SqliteValueText(row, result, bytes, nullFlag);
        if (nullFlag) return 1;
        opened = new CSqliteValueStream(m_session, std::move(bytes));
    }
    size = opened->Size();
    *stream = opened;
    return 1;
}

int CSqliteCursor::GetValueKindAt(uint32_t index, int& kind, int& kept) {
    if (!CheckIndex(index)) return 0;
    if (!m_hasRow) {
        m_session->SetLastError(DbMessage::kDbNoCurrentRow);
        return 0;
    }
    const CDbValueKind found = KindOf(index);
    kind = found.kind;
    kept = found.kept;
    return 1;
}

int CSqliteCursor::GetRowValues(const CDbRowValue*& values, const CDbValueKind*& kinds) {
    if (!m_hasRow) {
        m_session->SetLastError(DbMessage::kDbNoCurrentRow);
        return 0;
    }
    const size_t count = m_table.columns.size();
    m_rowValues.resize(count);
    m_kinds.resize(count);
    m_texts.resize(count);
    sqlite3_stmt* row = m_statement.get();
    for (uint32_t i = 0; i < count; ++i) {
        m_kinds[i] = KindOf(i);
        CDbRowValue& value = m_rowValues[i];
        value = CDbRowValue{nullptr, 0, 1};
        if (m_table.columns[i].isLong) continue;
        sqlite3_value* cell = sqlite3_column_value(row, m_results[i]);
        if (sqlite3_value_type(cell) == SQLITE_TEXT) {
            // SQLite's own text, with its NUL, until the next step.
            value.data = reinterpret_cast<const char*>(sqlite3_value_text(cell));
            value.length = static_cast<uint32_t>(sqlite3_value_bytes(cell));
            value.nullFlag = 0;
        } else {
            std::string& text = m_texts[i];
            SqliteValueText(row, m_results[i], text, value.nullFlag);
            value.data = value.nullFlag ? nullptr : text.c_str();
            value.length = static_cast<uint32_t>(text.size());
        }
    }
    values = m_rowValues.data();
    kinds = m_kinds.data();
    return 1;
}

CDbValueKind CSqliteCursor::KindOf(uint32_t index) const {
    const CSqliteColumn& column = m_table.columns[index];
    sqlite3_stmt* row = m_statement.get();
    const int result = m_results[index];
    int type;
    if (column.isLong && m_longByHandle) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(row, result));
        type = std::strcmp(name, "integer") == 0 ? SQLITE_INTEGER
               : std::strcmp(name, "real") == 0  ? SQLITE_FLOAT
               : std::strcmp(name, "text") == 0  ? SQLITE_TEXT
               : std::strcmp(name, "blob") == 0  ? SQLITE_BLOB
                                                 : SQLITE_NULL;
    } else {
        type = sqlite3_column_type(row, result);
    }
    CDbValueKind found;
    int& kind = found.kind;
    int& kept = found.kept;
    kind = type == SQLITE_INTEGER ? DB_VALUE_INTEGER
           : type == SQLITE_FLOAT ? DB_VALUE_REAL
           : type == SQLITE_BLOB  ? DB_VALUE_BINARY
           : type == SQLITE_TEXT  ? DB_VALUE_TEXT
                                  : DB_VALUE_AS_COLUMN;
    // What the usual way back stores: a long column's bytes become a BLOB;
    // a text stays text in a column without a declared type, and the other
    // affinities turn the text of a number back into that number (a column
    // declared for numbers holds no text that looks like one). A BLOB in a
    // column that is not long comes back as text.
    if (type == SQLITE_NULL)
        kept = 1;
    else if (column.isLong)
        kept = type == SQLITE_BLOB;
    else if (column.untyped)
        kept = type == SQLITE_TEXT;
    else
        kept = type != SQLITE_BLOB;
    return found;
}
