#include "SqliteRowset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "DbStreamPull.h"
#include "SqliteSession.h"
#include "DbMessages.h"

// Writes *rowset only on success; a table that can't be described leaves it untouched and puts the
// reason in the session.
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

namespace {

std::vector<CDbBufferColumn> BufferColumns(const CSqliteTable& table) {
    std::vector<CDbBufferColumn> columns;
    for (const CSqliteColumn& column : table.columns) columns.push_back({column.name, column.isLong});
    return columns;
}

}  // namespace

CSqliteRowset::CSqliteRowset(CSqliteSession* session, CSqliteTable table)
    : CDbRowBuffer(BufferColumns(table), table.keyOrdinals, false),
      m_session(session),
      m_table(std::move(table)) {
    m_session->AddRef();
}

void CSqliteRowset::SetLastError(std::string text) { m_session->SetLastError(std::move(text)); }

// The order matters: kept rows need their cached statement, the statements need the session's
// connection, and the session reference goes last.
CSqliteRowset::~CSqliteRowset() {
    ClearRow();
    // Rows acknowledged by CommitRow are kept even without Finish: up to
    // the first refused one, which nobody is left to hear of.
    StoreKeptRows();
    m_session->ForgetKeptRows(this);
    // This points into one of the two caches cleared next.
    m_lastStatement = nullptr;
    m_inserts.clear();
    m_updates.clear();
    m_session->CommitBatch();
    m_session->Release();
}

int CSqliteRowset::SetLongColumnAs(const char* column, ISequentialStream* stream, uint32_t size,
                                   int nullFlag, int kind) {
    tavrin::CStreamReference reference(stream);  // ours whatever happens below
    uint32_t ordinal = 0;
    if (!FindColumn(column, ordinal, true)) return 0;
    const CSqliteColumn& described = m_table.columns[ordinal];
    // A column of BLOB affinity (a declared BLOB, or no declared type)
    // stores the bytes as a BLOB unless asked otherwise; every other column
    // stores them as text, which its affinity converts.
    const bool binary = kind == DB_VALUE_BINARY ||
                        (kind != DB_VALUE_TEXT && kind != DB_VALUE_INTEGER &&
                         kind != DB_VALUE_REAL && (described.isLong || described.untyped));
    if (binary || nullFlag != 0) return SetLongColumn(column, reference.Release(), size, nullFlag);
    if (!stream && size != 0) {
        m_session->SetLastError(DbMessage::kDbStreamInvalid + described.name);
        return 0;
    }
    CCell& cell = ResetCell(ordinal);
    cell.kind = kind;
    cell.bytes.clear();
    // A text is bound whole: SQLite writes in place only into BLOB values.
    std::string error;
    if (size != 0 && !PullStreamBytes(reference.Get(), size, cell.bytes, described.name, error)) {
        m_session->SetLastError(std::move(error));
        cell.null = true;
        return 0;
    }
    return 1;
}

int CSqliteRowset::CommitRow() {
    const bool insert = TakeInsert();
    int stored;
    if (m_failureUntold)
        stored = ReportUntoldFailure();
    else if (insert && Keepable())
        stored = KeepRow();
    else
        stored = StoreKeptRows() && m_session->StoreKeptRows() && StoreRow(insert);
    ClearRow();
    return stored;
}

int CSqliteRowset::StoreRow(bool insert) {
    m_session->StartRow();
    const int stored = Store(insert);
    if (stored)
        m_session->EndRows(1);
    else
        m_session->RowFailed(m_rowTag);
    return stored;
}

// The rows before the first refused one are made durable all the same.
int CSqliteRowset::Finish() {
    const int told = m_failureUntold ? ReportUntoldFailure() : 1;
    const int kept = StoreKeptRows();
    const int committed = m_session->CommitBatch();  // keeps the error text on success
    // All three steps have run by now; joining the calls themselves with && would skip the commit
    // after a failure.
    return told && kept && committed;
}

int CSqliteRowset::GetFailedRowTag(uint64_t& tag) { return m_session->FailedRowTag(tag); }

bool CSqliteRowset::Keepable() const {
    size_t bytes = 0;
    bool any = false;
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        const CCell& cell = Cell(i);
        if (!cell.set) continue;
        if (cell.longValue || cell.kind == DB_VALUE_INTEGER || cell.kind == DB_VALUE_REAL)
            return false;
        bytes += cell.bytes.size();
        any = true;
    }
    return any && bytes <= kGroupBytes;
}

int CSqliteRowset::KeepRow() {
    CCachedStatement* statement = Statement(true, false);
    if (!statement) {
        m_session->StartRow();
        m_session->RowFailed(m_rowTag);
        return 0;
    }
    if (m_keptStatement != statement && !StoreKeptRows()) return 0;
    if (m_keptTags.empty()) {
        if (!m_session->KeepRowsOf(this)) return 0;
        m_keptStatement = statement;
    }
    for (const uint32_t ordinal : statement->parameters) {
        const CCell& cell = Cell(ordinal);
        CKeptValue value;
        if (cell.null) {
            value.kind = CKeptValue::CKind::kNull;
        } else if (m_table.columns[ordinal].isInteger &&
                   SqliteCanonicalInteger(cell.bytes, value.number)) {
            // See BindCell: the integer that INTEGER affinity would make.
            value.kind = CKeptValue::CKind::kInteger;
        } else {
            value.kind = CKeptValue::CKind::kText;
            value.number = static_cast<int64_t>(m_keptBytes.size());
            value.length = static_cast<uint32_t>(cell.bytes.size());
            m_keptBytes += cell.bytes;
        }
        m_keptValues.push_back(value);
    }
    m_keptTags.push_back(m_rowTag);
    if (m_variableLimit == 0)
        m_variableLimit = sqlite3_limit(m_session->Database(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // A table too wide for a group of rows stores them one by one.
    const size_t groupRows = statement->parameters.size() * kGroupRows <= m_variableLimit ? kGroupRows : 1;
    if (m_keptTags.size() >= groupRows || m_keptBytes.size() >= kGroupBytes) return StoreKeptRows();
    return 1;
}

// The group statement has placeholders for exactly kGroupRows rows, so a smaller number takes the
// single-row path. The kept rows are forgotten whatever the outcome: those after a refused one are
// not tried again.
int CSqliteRowset::StoreKeptRows() {
    if (m_keptTags.empty()) return 1;
    m_session->ForgetKeptRows(this);
    CCachedStatement& statement = *m_keptStatement;
    const int stored = m_keptTags.size() == kGroupRows ? StoreGroup(statement)
                                                        : StoreKeptOneByOne(statement);
    ForgetKeptRows();
    return stored;
}

// Flushes on behalf of the session, when this rowset's own caller isn't there to hear the result.
// The error text is copied because later work can replace the session's last error; the next
// CommitRow or Finish reports it.
int CSqliteRowset::StoreKeptRowsForSession() {
    if (StoreKeptRows()) return 1;
    m_failureUntold = true;
    m_untoldError = m_session->GetLastError();
    return 0;
}

// Reports the failure once: the flag is cleared, so the call after this one proceeds normally.
int CSqliteRowset::ReportUntoldFailure() {
    m_failureUntold = false;
    m_session->SetLastError(m_untoldError);
    return 0;
}

void CSqliteRowset::ForgetKeptRows() {
    m_keptStatement = nullptr;
    m_keptValues.clear();
    m_keptTags.clear();
    m_keptBytes.clear();
    // Unusually large rows give their memory back.
    if (m_keptBytes.capacity() > 4 * kGroupBytes) m_keptBytes.shrink_to_fit();
}

// Tries all kept rows in one statement. If that fails, its effects are undone and the rows are
// stored singly, which finds the refused row and keeps those before it.
int CSqliteRowset::StoreGroup(CCachedStatement& statement) {
    const uint64_t firstTag = m_keptTags.front();
    m_session->StartRow();
    if (!m_session->BeginRow(firstTag)) {
        m_session->RowFailed(firstTag);
        return 0;
    }
    // Built on first use from the single-row INSERT, whose text ends with its list of values. For
    // two parameters and a group of three it would end in "VALUES (?, ?), (?, ?), (?, ?)".
    if (!statement.group) {
        std::string sql = sqlite3_sql(statement.statement.get());
        std::string row = "(";
        for (size_t i = 0; i < statement.parameters.size(); ++i) row += i == 0 ? "?" : ", ?";
        row += ")";
        for (uint32_t i = 1; i < kGroupRows; ++i) sql += ", " + row;
        // No savepoint is open yet, so the single-row path can take over directly.
        if (!m_session->Prepare(sql, statement.group)) return StoreKeptOneByOne(statement);
    }
    // A group that fails may have stored some of its rows (a constraint of
    // ON CONFLICT FAIL keeps the rows before it): the savepoint undoes it.
    if (!m_session->BeginRowSavepoint()) {
        m_session->RowFailed(firstTag);
        return 0;
    }
    sqlite3_stmt* prepared = statement.group.get();
    const size_t parameters = statement.parameters.size();
    int step = SQLITE_OK;
    {
        // The inner scope ends the statement before the savepoint is released or rolled back, and
        // while the bytes bound to it still exist.
        CSqliteResetOnExit reset(prepared);
        // Placeholders count from 1 across the whole group: with three parameters, row 2 starts at
        // index 7.
        for (size_t row = 0; row < kGroupRows && step == SQLITE_OK; ++row)
            step = BindKept(prepared, static_cast<int>(row * parameters) + 1, row, parameters);
        if (step == SQLITE_OK) step = sqlite3_step(prepared);
    }
    // A savepoint that can't be released is treated like a failed step and goes on to the
    // rollback.
    if (step == SQLITE_DONE && m_session->ReleaseRowSavepoint()) {
        m_session->EndRows(kGroupRows);
        return 1;
    }
    if (step != SQLITE_DONE) m_session->RecordDatabaseError(step);
    // The database ended the transaction (ON CONFLICT ROLLBACK, a full disk):
    // the rows are gone with it.
    if (sqlite3_get_autocommit(m_session->Database()) || !m_session->RollbackRowSavepoint()) {
        m_session->RowFailed(firstTag);
        return 0;
    }
    return StoreKeptOneByOne(statement);
}

// Stops at the first refused row and reports its tag. The rows before it have been counted with
// EndRows and stay; the ones after it are not tried.
int CSqliteRowset::StoreKeptOneByOne(CCachedStatement& statement) {
    sqlite3_stmt* prepared = statement.statement.get();
    const size_t parameters = statement.parameters.size();
    for (size_t row = 0; row < m_keptTags.size(); ++row) {
        const uint64_t tag = m_keptTags[row];
        m_session->StartRow();
        int step = m_session->BeginRow(tag) ? SQLITE_OK : SQLITE_ERROR;
        if (step == SQLITE_OK) {
            CSqliteResetOnExit reset(prepared);
            step = BindKept(prepared, 1, row, parameters);
            if (step == SQLITE_OK) step = sqlite3_step(prepared);
            if (step != SQLITE_DONE) m_session->RecordDatabaseError(step);
        }
        if (step != SQLITE_DONE) {
            m_session->RowFailed(tag);
            return 0;
        }
        m_session->EndRows(1);
    }
    return 1;
}

// Binds one kept row from firstIndex on and returns an SQLite code, not 1 or 0. Texts are bound
// without a copy, so m_keptBytes must not change until the statement is reset.
int CSqliteRowset::BindKept(sqlite3_stmt* prepared, int firstIndex, size_t row,
                            size_t parameters) {
    const CKeptValue* value = m_keptValues.data() + row * parameters;
    for (size_t i = 0; i < parameters; ++i, ++value) {
        const int index = firstIndex + static_cast<int>(i);
        int bound;
        switch (value->kind) {
            case CKeptValue::CKind::kNull:
                bound = sqlite3_bind_null(prepared, index);
                break;
            case CKeptValue::CKind::kInteger:
                bound = sqlite3_bind_int64(prepared, index, value->number);
                break;
            default:
                bound = sqlite3_bind_text64(prepared, index, m_keptBytes.data() + value->number,
                                            value->length, SQLITE_STATIC, SQLITE_UTF8);
                break;
        }
        if (bound != SQLITE_OK) return bound;
    }
    return SQLITE_OK;
}

int CSqliteRowset::Store(bool insert) {
    if (!insert && !CheckUpdateKey()) return 0;
    // Small long values are read before any statement runs. A table
    // without rowid has no blob handle: its long values are read whole and
    // bound, up to the length SQLite takes (a larger one fails as its bind
    // would, before it is read).
    uint64_t inlineLimit = kInlineLongBytes;
    if (m_table.rowidName.empty()) {
        sqlite3* db = m_session->Database();
        inlineLimit = static_cast<uint64_t>(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1));
        for (uint32_t i = 0; i < ColumnCount(); ++i)
            if (Cell(i).stream.Get() && Cell(i).size > inlineLimit)
                return m_session->RecordDatabaseError(SQLITE_TOOBIG);
    }
    bool streamed = false;
    if (!ReadInlineValues(inlineLimit, streamed)) return 0;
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

int CSqliteRowset::WriteStreams(int64_t rowid) {
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        CCell& cell = Cell(i);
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
    streamed = streamed && !insert;  // only an update's SQL differs
    if (m_lastStatement && m_lastInsert == insert && m_lastStreamed == streamed &&
        m_lastKey == SetColumns())
        return m_lastStatement;
    auto& cache = insert ? m_inserts : streamed ? m_streamedUpdates : m_updates;
    const auto cached = cache.find(SetColumns());
    if (cached != cache.end()) return Remember(insert, streamed, &cached->second);

    CCachedStatement entry;
    std::string sql;
    if (insert) {
        std::string names;
        std::string values;
        for (uint32_t i = 0; i < ColumnCount(); ++i) {
            if (!Cell(i).set) continue;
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
        for (uint32_t i = 0; i < ColumnCount(); ++i) {
            if (!Cell(i).set || m_table.columns[i].keyPosition > 0) continue;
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
    return Remember(insert, streamed, &cache.emplace(SetColumns(), std::move(entry)).first->second);
}

CSqliteRowset::CCachedStatement* CSqliteRowset::Remember(bool insert, bool streamed,
                                                         CCachedStatement* statement) {
    m_lastKey = SetColumns();
    m_lastInsert = insert;
    m_lastStreamed = streamed;
    m_lastStatement = statement;
    return statement;
}

int CSqliteRowset::BindCell(sqlite3_stmt* prepared, int index, uint32_t ordinal) {
    const CCell& cell = Cell(ordinal);
    if (cell.null) return sqlite3_bind_null(prepared, index);
    if (cell.stream.Get()) return sqlite3_bind_zeroblob64(prepared, index, cell.size);
    if (cell.longValue)
        return sqlite3_bind_blob64(prepared, index, cell.bytes.data(), cell.bytes.size(),
                                   SQLITE_STATIC);
    if (cell.kind == DB_VALUE_REAL) {
        // The value's text is a real's shortest exact form (or 1e999).
        return sqlite3_bind_double(prepared, index, std::strtod(cell.bytes.c_str(), nullptr));
    }
    int64_t whole = 0;
    if (cell.kind == DB_VALUE_INTEGER && SqliteCanonicalInteger(cell.bytes, whole))
        return sqlite3_bind_int64(prepared, index, whole);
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
    // The value belongs to the connection and the next insert may replace it, so it is read at
    // once.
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
        m_session->SetLastError(DbMessage::kDbNoRowMatched);
        return 0;
    }
    return 1;
}
