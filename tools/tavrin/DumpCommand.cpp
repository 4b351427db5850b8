// dump: writes a script that recreates tables from nothing, in sections
// that a run can restore one by one (DumpParts.h): first a section of the
// statements that create what the rows need; then one section per table,
// in an order the foreign keys allow; then one that sets the sequences to
// their positions; last one of the statements that must follow the rows
// (indexes, constraints, triggers, views). --clean puts the statements that
// drop what the script creates first; --data-only writes the rows (and the
// sequences' positions) alone.
//
// Where the provider reads a dump in one picture of the database
// (PostgreSQL: one exported snapshot, its definitions from pg_dump), the
// tables, rows and definitions all come from that moment.
//
// A row is a "ColumnData" line when every value fits on it. A value that
// does not is carried by a BLOB block of a "ColumnDataBlock" row, which the
// operator stores into the column as the column's own type: long columns'
// values, a value the line cannot carry (a line break or NUL in the plain
// form), values that together pass a line's length (the longest go first),
// and a value whose type the ordinary way back would change (a BLOB in a
// text column, a number in a column without a declared type), whose block
// names its type. Rows are written one at a time from buffers kept from row
// to row, and long values in pieces; a dump on one connection reads the rows
// of a table without long values a few batches ahead, on a thread of its
// own. The memory used does not grow with the table.
//
// Without --to the script is plain unless a statement of its schema holds a
// line break inside quoted text, which only the codec form carries; the
// summary says which form was written.
//
// An empty text value is written as two quotes, which read back as empty
// text; --empty-as-null stores such values as NULL instead.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "DbUrl.h"
#include "DumpJobs.h"
#include "DumpParts.h"
#include "ProgressBar.h"
#include "ScriptOutput.h"
#include "ScriptScanner.h"
#include "StopSignals.h"
#include "TargetSchema.h"
#include <tavrinscript/TavrinBlobWriter.h>
#include "ToolText.h"

namespace {

// What the script holds and in which order.
struct CDumpPlan {
    CDbDumpContents contents;  // the definitions empty for --data-only
    bool snapshot = false;     // read through BeginDump, ended by EndDump
    bool translating = false;  // --target names another engine: target says how
    CTargetPlan target;
};

// What a dump stopped by a signal leaves: no file, or the start of the
// dump on the standard output or a device or pipe written directly.
std::string LeftOutNote(const CDumpOptions& options) {
    if (options.output == "-") return Format(ToolText::kDumpOutputCut, {"the standard output"});
    struct stat status {};
    const bool direct = ::stat(options.output.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
    return Format(direct ? ToolText::kDumpOutputCut : ToolText::kDumpFileLeftOut,
                  {DisplayText(options.output)});
}

bool IsWordByte(char byte) {
    return std::isalnum(static_cast<unsigned char>(byte)) || byte == '_' || byte == '$' ||
           (byte & 0x80) != 0;
}

// The closing text of a quoted part of SQL that starts at sql[i], or null
// when none starts there: strings, quoted names (also SQLite's `name` and
// [name]) and PostgreSQL's dollar quotes ($$ or $tag$, into tag).
const char* QuoteAt(const std::string& sql, size_t i, std::string& tag) {
    switch (sql[i]) {
        case '\'':
            return "'";
        case '"':
            return "\"";
        case '`':
            return "`";
        case '[':
            return "]";
        case '$': {
            if (i > 0 && IsWordByte(sql[i - 1])) return nullptr;  // part of a name
            size_t end = i + 1;
            while (end < sql.size() && IsWordByte(sql[end]) && sql[end] != '$') ++end;
            if (end == sql.size() || sql[end] != '$' ||
                (end > i + 1 && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
                return nullptr;  // a parameter such as $1, or no quote
            }
            tag = sql.substr(i, end - i + 1);
            return tag.c_str();
        }
        default:
            return nullptr;
    }
}

// statement with its line breaks made spaces, so that it fits on a plain
// line and means the same: outside quotes a line break is white space, and
// a "--" comment, which a line break ends, is dropped. false when a line
// break (or a NUL byte) stands inside a quoted part, where it is data.
bool MakePlainStatement(const std::string& statement, std::string& plain) {
    plain.clear();
    std::string tag;
    for (size_t i = 0; i < statement.size();) {
        const char byte = statement[i];
        if (byte == '\0') return false;
        if (byte == '\r' || byte == '\n') {
            plain += ' ';
            i += byte == '\r' && i + 1 < statement.size() && statement[i + 1] == '\n' ? 2 : 1;
        } else if (statement.compare(i, 2, "--") == 0) {
            i = std::min(statement.find_first_of("\r\n", i), statement.size());
        } else if (statement.compare(i, 2, "/*") == 0) {
            const size_t end = std::min(statement.find("*/", i + 2), statement.size());
            for (; i < end; ++i) {
                const char inside = statement[i];
                if (inside == '\0') return false;
                plain += inside == '\r' || inside == '\n' ? ' ' : inside;
            }
        } else if (const char* close = QuoteAt(statement, i, tag)) {
            // Backslashes escape quotes in PostgreSQL's E'...' strings.
            const bool escapes = byte == '\'' && i > 0 && (statement[i - 1] | 0x20) == 'e' &&
                                 (i < 2 || !IsWordByte(statement[i - 2]));
            const size_t openLength = byte == '$' ? tag.size() : 1;
            size_t end = i + openLength;
            for (;; ++end) {
                if (end >= statement.size()) {
                    end = statement.size();
                    break;
                }
                if (escapes && statement[end] == '\\') {
                    ++end;
                    continue;
                }
                if (statement.compare(end, std::strlen(close), close) == 0) {
                    end += std::strlen(close);
                    break;
                }
            }
            const std::string_view quoted(statement.data() + i, end - i);
            if (quoted.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
                return false;
            }
            plain += quoted;
            i = end;
        } else {
            plain += byte;
            ++i;
        }
    }
    return true;
}

// Whether every statement of the dump fits on a plain line.
bool FitsPlainLines(const CDbDumpContents& contents) {
    std::string plain;
    for (const auto* part : {&contents.beforeRows, &contents.sequences, &contents.afterRows}) {
        for (const std::string& statement : *part) {
            if (statement.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos &&
                !MakePlainStatement(statement, plain)) {
                return false;
            }
        }
    }
    return true;
}

// Writes the "Command" lines of statements. A plain script carries a
// statement's line breaks as spaces where that keeps its meaning.
bool WriteCommands(CScriptOutput& output, TAVRIN_ENCRYPTION_TYPE type,
                   const std::vector<std::string>& statements, std::string& error) {
    std::string plain;
    for (const std::string& statement : statements) {
        const std::string* line = &statement;
        if (type == TAVRIN_ENCRYPTION_NONE && statement.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            if (!MakePlainStatement(statement, plain)) {
                error = Format(ToolText::kStatementInPlain, {DisplayText(statement.substr(0, 60))});
                return false;
            }
            line = &plain;
        }
        if (!output.Write(CColumnLine{"Command", *line}.Get(), nullptr, error)) return false;
    }
    return true;
}

// The script itself as the sink of tables' sections, with the progress
// bar and the note a stop signal leaves.
class CScriptSink final : public IDumpSink {
public:
    CScriptSink(CScriptOutput& output, const CDumpOptions& options, CProgressBar& bar)
        : m_output(output), m_options(options), m_bar(bar) {}

    void BeginTable(const std::string& table) override {
        SetStopNote(Format(ToolText::kDumpInterruptedIn, {DisplayText(table)}), true,
                    ")" + LeftOutNote(m_options));
        m_bar.SetSection(table);
    }
    bool Write(const CTavrinColumnList& line, std::string& error) override {
        return m_output.Write(line, nullptr, error);
    }
    bool WriteBlob(const char* column, const char* valueType, const void* data,
                   ISequentialStream* stream, uint64_t size, std::string& error) override {
        const int written = data ? TavrinWriteBLOB(m_output.Writer(), column, valueType, data, size)
                                 : TavrinWriteBLOB(m_output.Writer(), column, valueType, stream, size);
        if (!written) error = m_output.DescribeFailure();
        return written != 0;
    }
    void RowDone(const CDumpTotals& totals, uint64_t tableRows) override {
        SetStopRow(tableRows);
        CTavrinRunCounters counters;
        counters.rowsStored = totals.rows;
        counters.bytesRead = totals.bytes;
        counters.tablesOpened = totals.tables + 1;
        m_bar.OnRunProgress(counters);
    }

private:
    CScriptOutput& m_output;
    const CDumpOptions& m_options;
    CProgressBar& m_bar;
};

// Reads a cursor's rows ahead on a thread of its own, a batch at a time, so
// that reading the database and writing the script go on at once. For a
// cursor without long columns (whose rows are their values alone) and with
// at least one column. The cursor and its session are the thread's until
// the last row has been handed out or the reader is destroyed; a few
// batches wait at most, so memory does not grow with the table.
class CRowReader {
public:
    CRowReader(CDbCursor1& cursor, size_t columns)
        : m_cursor(cursor), m_columns(columns), m_thread([this] { Read(); }) {}
    ~CRowReader() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    CRowReader(const CRowReader&) = delete;
    CRowReader& operator=(const CRowReader&) = delete;

    // The next row as GetRowValues gives it, valid until the next call;
    // hasRow := false after the last. false when the cursor failed (its
    // session says why).
    bool Next(const CDbRowValue*& values, const CDbValueKind*& kinds, bool& hasRow) {
        for (;;) {
            if (m_current && m_row < m_current->rows) {
                values = &m_current->values[m_row * m_columns];
                kinds = m_current->kinds.empty() ? nullptr : &m_current->kinds[m_row * m_columns];
                ++m_row;
                hasRow = true;
                return true;
            }
            if (m_current && m_current->last) {
                if (m_thread.joinable()) m_thread.join();  // done with the cursor and its session
                hasRow = false;
                return !m_current->failed;
            }
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_current) m_free.push_back(std::move(m_current));
                m_changed.wait(lock, [this] { return !m_full.empty(); });
                m_current = std::move(m_full.front());
                m_full.pop_front();
            }
            m_changed.notify_all();
            m_row = 0;
        }
    }

private:
    static constexpr size_t kBatchRows = 1024;
    static constexpr size_t kBatchBytes = 256 * 1024;
    static constexpr size_t kWaitingBatches = 4;
    static constexpr size_t kNull = SIZE_MAX;

    struct CBatch {
        std::string bytes;                 // the values, each followed by a NUL
        std::vector<size_t> offsets;       // of each value in bytes, kNull for NULL
        std::vector<CDbRowValue> values;   // rows times columns, into bytes
        std::vector<CDbValueKind> kinds;   // the same, where the cursor gives kinds
        size_t rows = 0;
        bool last = false;    // no batch follows
        bool failed = false;  // ... as the cursor failed
    };

    void Read() {
        for (;;) {
            std::unique_ptr<CBatch> batch;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || m_full.size() < kWaitingBatches; });
                if (m_stopping) return;
                if (!m_free.empty()) {
                    batch = std::move(m_free.back());
                    m_free.pop_back();
                }
            }
            if (!batch) batch = std::make_unique<CBatch>();
            Fill(*batch);
            const bool last = batch->last;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_full.push_back(std::move(batch));
            }
            m_changed.notify_all();
            if (last) return;
        }
    }

    void Fill(CBatch& batch) {
        batch.bytes.clear();
        batch.offsets.clear();
        batch.values.clear();
        batch.kinds.clear();
        batch.rows = 0;
        while (batch.rows < kBatchRows && batch.bytes.size() < kBatchBytes) {
            int hasRow = 0;
            const CDbRowValue* values = nullptr;
            const CDbValueKind* kinds = nullptr;
            if (!m_cursor.Next(hasRow) || (hasRow && !m_cursor.GetRowValues(values, kinds))) {
                batch.last = batch.failed = true;
                break;
            }
            if (!hasRow) {
                batch.last = true;
                break;
            }
            for (size_t i = 0; i < m_columns; ++i) {
                const CDbRowValue& value = values[i];
                const bool isNull = value.nullFlag || !value.data;
                batch.offsets.push_back(isNull ? kNull : batch.bytes.size());
                if (!isNull) batch.bytes.append(value.data, value.length);
                batch.bytes.push_back('\0');
                batch.values.push_back(value);
            }
            if (kinds) batch.kinds.insert(batch.kinds.end(), kinds, kinds + m_columns);
            ++batch.rows;
        }
        // The bytes no longer move.
        for (size_t k = 0; k < batch.values.size(); ++k) {
            batch.values[k].data = batch.offsets[k] == kNull ? nullptr : batch.bytes.data() + batch.offsets[k];
        }
    }

    CDbCursor1& m_cursor;
    const size_t m_columns;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<CBatch>> m_full;   // read, in order; guarded
    std::vector<std::unique_ptr<CBatch>> m_free;  // handed out, for reuse; guarded
    bool m_stopping = false;                      // guarded
    std::unique_ptr<CBatch> m_current;            // the rows being handed out
    size_t m_row = 0;                             // the next of them
    std::thread m_thread;                         // last: starts once the rest is made
};

class CTableDumper {
public:
    CTableDumper(CDbSession1& session, IDumpSink& sink, const CDumpOptions& options,
                 TAVRIN_ENCRYPTION_TYPE type, CDumpTotals& totals)
        : m_session(session), m_sink(sink), m_options(options), m_type(type), m_totals(totals) {}

    // Writes the section of table's rows.
    bool Dump(const std::string& table, std::string& error);
    // Values are written as plan's target engine takes them.
    void SetTarget(const CTargetPlan* plan) { m_target = plan; }
    // Rows are read ahead on a thread of their own (CRowReader) where the
    // table allows it.
    void SetReadAhead(bool readAhead) { m_readAhead = readAhead; }

private:
    bool Write(const CColumnLine& line, std::string& error) { return m_sink.Write(line.Get(), error); }
    std::string DatabaseError(const std::string& table) const {
        return Format(ToolText::kDatabaseError,
                      {DisplayText(table), m_session.GetLastError()});
    }
    bool ReadColumns(CDbCursor1& cursor, std::string& error);
    // Fills the row line from the row's values and kinds (as GetRowValues
    // gives them) and picks the values that go through BLOB blocks; true in
    // blocks when any does.
    void FillRow(const CDbRowValue* values, const CDbValueKind* kinds, bool& blocks);
    // Writes the BLOB blocks of the current row.
    bool WriteBlocks(CDbCursor1& cursor, std::string& error);

    CDbSession1& m_session;
    IDumpSink& m_sink;
    const CDumpOptions& m_options;
    TAVRIN_ENCRYPTION_TYPE m_type;
    CDumpTotals& m_totals;
    const CTargetPlan* m_target = nullptr;
    bool m_readAhead = false;
    std::vector<EValueRule> m_rules;  // per column, from m_target

    std::string m_table;
    std::vector<std::string> m_columns;
    std::vector<char> m_isLong;
    // The row line, kept from row to row: column 0 is the keyword, column
    // i + 1 points at m_values[i] (the list does not own the buffers), which
    // views the cursor's row until its next row, or m_ruled[i], the value
    // as a target engine takes it.
    std::string m_rowKeyword = "ColumnData";
    std::string m_blockKeyword = "ColumnDataBlock";
    std::vector<std::string_view> m_values;
    std::vector<std::string> m_ruled;
    char m_empty[1] = {'\0'};  // the placeholder of a value in a block
    CTavrinColumnList m_row;
    // Per column of the row line (keyword first), for the current row: its
    // value goes through a BLOB block.
    std::vector<char> m_inBlock;
    // The current row's value kinds (null: every value has its column's),
    // valid until the cursor's next row: a block names a value's own type.
    const CDbValueKind* m_kinds = nullptr;
};

// The word a BLOB block names for a value of kind, or null.
const char* BlockTypeName(int kind) {
    switch (kind) {
        case DB_VALUE_TEXT:
            return kTavrinBlobTypeText;
        case DB_VALUE_BINARY:
            return kTavrinBlobTypeBinary;
        case DB_VALUE_INTEGER:
            return kTavrinBlobTypeInteger;
        case DB_VALUE_REAL:
            return kTavrinBlobTypeReal;
        default:
            return nullptr;
    }
}


bool CTableDumper::ReadColumns(CDbCursor1& cursor, std::string& error) {
    uint32_t count = 0;
    if (!cursor.GetColumnCount(count)) {
        error = DatabaseError(m_table);
        return false;
    }
    m_columns.assign(count, "");
    m_isLong.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        int isLong = 0;
        if (!cursor.GetColumnNameAt(i, m_columns[i]) || !cursor.IsLongColumnAt(i, isLong)) {
            error = DatabaseError(m_table);
            return false;
        }
        m_isLong[i] = isLong != 0;
    }
    m_rules = m_target ? m_target->RulesFor(m_table, m_columns)
                       : std::vector<EValueRule>(count, EValueRule::kSame);
    return true;
}

bool CTableDumper::Dump(const std::string& table, std::string& error) {
    m_table = table;
    m_sink.BeginTable(table);
    CDbCursor1* opened = nullptr;
    if (!m_session.OpenCursor(table.c_str(), &opened)) {
        error = DatabaseError(table);
        return false;
    }
    CTavrinRef<CDbCursor1> cursor(opened);
    if (!ReadColumns(*cursor, error)) return false;
    CColumnLine names{"ColumnName"};
    for (const std::string& column : m_columns) names.Add(column);
    const bool hasLong = std::find(m_isLong.begin(), m_isLong.end(), 1) != m_isLong.end();
    if (!Write({"Section", table}, error) || !Write({"Property", kPartProperty, kPartData}, error) ||
        !Write({"InsertTable", table}, error) || !Write(names, error)) {
        return false;
    }

    m_values.assign(m_columns.size(), {});
    m_ruled.assign(m_columns.size(), "");
    m_inBlock.assign(m_columns.size() + 1, 0);
    m_row.SetSize(static_cast<int>(m_columns.size()) + 1);
    m_row[0].nullFlag = 0;
    uint64_t tableRows = 0;
    // Declared after the cursor, so that it is done with it first.
    std::unique_ptr<CRowReader> ahead;
    if (m_readAhead && !hasLong && !m_columns.empty()) ahead = std::make_unique<CRowReader>(*cursor, m_columns.size());
    for (;;) {
        const CDbRowValue* values = nullptr;
        const CDbValueKind* kinds = nullptr;
        int hasRow = 0;
        bool aheadHasRow = false;
        const bool read = ahead ? ahead->Next(values, kinds, aheadHasRow)
                                : cursor->Next(hasRow) && (!hasRow || cursor->GetRowValues(values, kinds));
        if (!read) {
            error = DatabaseError(table);
            return false;
        }
        if (ahead ? !aheadHasRow : !hasRow) break;
        bool blocks = hasLong;
        FillRow(values, kinds, blocks);
        std::string& keyword = blocks ? m_blockKeyword : m_rowKeyword;
        m_row[0].data = keyword.data();
        m_row[0].length = static_cast<uint32_t>(keyword.size());
        if (!m_sink.Write(m_row, error)) return false;
        if (blocks && (!WriteBlocks(*cursor, error) || !Write({"/ColumnDataBlock"}, error))) {
            return false;
        }
        ++m_totals.rows;
        m_sink.RowDone(m_totals, ++tableRows);
    }
    if (!Write({"/InsertTable"}, error) || !Write({"/Section"}, error)) return false;
    ++m_totals.tables;
    return true;
}

void CTableDumper::FillRow(const CDbRowValue* values, const CDbValueKind* kinds, bool& blocks) {
    m_kinds = kinds;
    const CDbValueKind asColumn;
    const size_t count = m_columns.size();
    for (uint32_t i = 0; i < count; ++i) {
        CTavrinColumnData& column = m_row[static_cast<int>(i) + 1];
        std::string_view& value = m_values[i];
        value = {};
        bool isNull = true;
        // A long column's row value is a placeholder; its BLOB block carries
        // the value.
        char& inBlock = m_inBlock[i + 1];
        inBlock = m_isLong[i];
        if (!m_isLong[i] && !values[i].nullFlag && values[i].data) {
            isNull = false;
            value = {values[i].data, values[i].length};
            if (m_rules[i] != EValueRule::kSame) {
                std::string& ruled = m_ruled[i];
                ruled.assign(value);
                ApplyValueRule(m_rules[i], ruled);
                value = ruled;
            }
            if (value.empty() && m_options.emptyAsNull) {
                ++m_totals.emptyAsNull;
                isNull = true;
            }
        }
        if (!isNull) {
            const CDbValueKind& kind = kinds ? kinds[i] : asColumn;
            // For another engine, whose columns have one type each, a
            // value's own type matters only when it is bytes. A column that
            // the target stores as bytes takes every value as the bytes of
            // its text, which only a block carries.
            const bool kept = kind.kept || (m_target && kind.kind != DB_VALUE_BINARY);
            inBlock = !kept || m_rules[i] == EValueRule::kBytes ||
                      (m_type == TAVRIN_ENCRYPTION_NONE && !FitsPlainLine(value, i + 1 == count));
            m_totals.bytes += value.size();
        }
        // The writer only reads the values it is given.
        column.data = isNull ? nullptr : const_cast<char*>(value.data());
        column.length = static_cast<uint32_t>(value.size());
        column.nullFlag = isNull;
    }
    FitRowLine(m_row, m_inBlock);
    for (uint32_t i = 0; i < count; ++i) {
        if (!m_inBlock[i + 1] || m_isLong[i]) continue;
        // The block replaces the placeholder: an empty value takes the least room.
        CTavrinColumnData& column = m_row[static_cast<int>(i) + 1];
        column.data = m_empty;
        column.length = 0;
        column.nullFlag = 0;
        blocks = true;
    }
}

bool CTableDumper::WriteBlocks(CDbCursor1& cursor, std::string& error) {
    for (uint32_t i = 0; i < m_columns.size(); ++i) {
        if (!m_inBlock[i + 1]) continue;
        if (!m_isLong[i]) {
            const std::string_view value = m_values[i];
            const char* const type = m_kinds ? BlockTypeName(m_kinds[i].kind) : nullptr;
            if (!m_sink.WriteBlob(m_columns[i].c_str(), type, value.data(), nullptr,
                                  value.size(), error)) {
                return false;
            }
            m_totals.blobBytes += value.size();
            continue;
        }
        ISequentialStream* opened = nullptr;
        uint64_t size = 0;
        int kind = DB_VALUE_AS_COLUMN;
        int kept = 1;
        if (!cursor.GetValueKindAt(i, kind, kept) || !cursor.OpenLongValueAt(i, &opened, size)) {
            error = DatabaseError(m_table);
            return false;
        }
        if (!opened) continue;  // NULL: the placeholder stands
        CTavrinRef<ISequentialStream> stream(opened);
        const std::string databaseErrorBefore = m_session.GetLastError();
        if (!m_sink.WriteBlob(m_columns[i].c_str(), kept ? nullptr : BlockTypeName(kind), nullptr,
                              stream.Get(), size, error)) {
            // A value the database could not give (the server went away, say)
            // is the database's failure, in its words.
            if (m_session.GetLastError() != databaseErrorBefore) error = DatabaseError(m_table);
            return false;
        }
        m_totals.blobBytes += size;
        m_totals.bytes += size;
    }
    return true;
}

// Whether the session can read table: a name GetTableNames gives, or one
// it leaves out but the database finds (such as a schema-qualified name).
bool TableExists(CDbSession1& session, const std::vector<std::string>& existing,
                 const std::string& table) {
    if (std::find(existing.begin(), existing.end(), table) != existing.end()) return true;
    CDbCursor1* cursor = nullptr;
    if (!session.OpenCursor(table.c_str(), &cursor)) return false;
    cursor->Release();
    return true;
}

// plan := what to dump, or false having printed why.
bool PlanDump(CDbSession1& session, const CDumpOptions& options, CDumpPlan& plan) {
    std::vector<std::string> existing;
    if (!session.GetTableNames(existing)) {
        PrintError(session.GetLastError());
        return false;
    }
    for (const std::string& table : options.tables) {
        if (!TableExists(session, existing, table)) {
            PrintError(Format(ToolText::kNoSuchTable, {DisplayText(table)}));
            return false;
        }
    }
    CTargetRequest target;
    if (DumpTranslates(options, target)) {
        plan.translating = true;
        if (PlanTargetDump(session, options, target, plan.target) != kExitOk) return false;
        const CDbSchemaScript& schema = plan.target.schema;
        plan.contents.tables = plan.target.tables;
        plan.contents.beforeRows = schema.drop;
        plan.contents.beforeRows.insert(plan.contents.beforeRows.end(), schema.create.begin(),
                                        schema.create.end());
        plan.contents.afterRows = schema.finish;
        return true;
    }
    CDbDumpRequest request;
    request.schemas = options.schemas;
    request.tables = options.tables;
    request.schema = !options.dataOnly;
    request.clean = options.clean;
    request.owners = options.owners;
    request.privileges = options.privileges;
    request.schemaProgram = options.pgDump;
    CDbDumpContents& contents = plan.contents;
    if (session.BeginDump(request, contents)) {
        plan.snapshot = true;
        return true;
    }
    const std::string why = session.GetLastError();
    if (why.empty()) {
        PrintError(ToolText::kDumpUnsupported);
    } else {
        // pg_dump missing or too old: what else a user may do.
        PrintError(Format(ToolText::kDumpReadFailed, {DisplayText(why)}) +
                   (LocalDatabaseFile(options.db).empty() ? ToolText::kPgDumpHint : ""));
    }
    return false;
}

// A name for a section of statements that no table's section has.
std::string SectionName(const std::string& wanted, const std::vector<std::string>& tables) {
    std::string name = wanted;
    for (int n = 2; std::find(tables.begin(), tables.end(), name) != tables.end(); ++n) {
        name = wanted + " " + std::to_string(n);
    }
    return name;
}

// Writes a section of statements alone (none: no section).
bool WriteStatementSection(CScriptOutput& output, TAVRIN_ENCRYPTION_TYPE type,
                           const std::string& name, const char* part,
                           const std::vector<std::string>& statements, std::string& error) {
    if (statements.empty()) return true;
    return output.Write(CColumnLine{"Section", name}.Get(), nullptr, error) &&
           output.Write(CColumnLine{"Property", kPartProperty, part}.Get(), nullptr, error) &&
           WriteCommands(output, type, statements, error) &&
           output.Write(CColumnLine{"/Section"}.Get(), nullptr, error);
}

// A dump reads a database and never makes one: an SQLite file that does not
// exist is an error, not an empty database.
bool CheckDatabaseFile(const std::string& file) {
    struct stat status {};
    if (file.empty() || file == ":memory:" || ::stat(file.c_str(), &status) == 0) return true;
    PrintError(Format(ToolText::kNoDatabaseFile, {DisplayText(file), std::strerror(errno)}));
    return false;
}

}  // namespace

int DumpCommand(const CDumpOptions& options) {
    if (options.clean && options.dataOnly) {
        PrintError(ToolText::kCleanWithDataOnly);
        return kExitUsage;
    }
    if (!options.schemas.empty() && !options.tables.empty()) {
        PrintError(ToolText::kSchemaWithTable);
        return kExitUsage;
    }
    SetStopNote(ToolText::kDumpInterruptedBefore + LeftOutNote(options));
    EndOnStopSignals();
    TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_NONE;
    const bool formChosen = !options.to.empty();
    if (formChosen) ParseFormName(options.to, type);
    CEncryptionKey key;
    if (const int status = LoadOutputKey(type, options.keyFile, key); status != kExitOk) {
        return status;
    }
    // Renaming the finished dump over the database it reads would destroy it.
    struct stat database {}, target {};
    const std::string databaseFile = LocalDatabaseFile(options.db);
    if (!databaseFile.empty() && ::stat(databaseFile.c_str(), &database) == 0 &&
        ::stat(options.output.c_str(), &target) == 0 && database.st_dev == target.st_dev &&
        database.st_ino == target.st_ino) {
        PrintError(Format(ToolText::kOutputIsDatabase, {DisplayText(options.output)}));
        return kExitUsage;
    }
    if (!CheckDatabaseFile(databaseFile)) return kExitFailed;
    CDbConnection connection;
    if (const int status = OpenDatabase(options.db, options.passwordFile, connection);
        status != kExitOk) {
        return status;
    }
    CDumpPlan plan;
    if (!PlanDump(*connection.session, options, plan)) return kExitFailed;
    // Several connections read where the provider lets them share the dump's
    // picture of the database (a translating dump reads none).
    const unsigned jobs = plan.contents.snapshot.empty() ? 1 : options.jobs;
    if (options.jobs > 1 && jobs == 1 && !options.quiet) {
        PrintNote(Format(ToolText::kDumpOneConnection, {std::to_string(options.jobs)}));
    }
    // Rows fit any form (BLOB blocks carry every byte); a statement with a
    // line break inside quoted text fits only a form that carries it.
    if (!formChosen && !FitsPlainLines(plan.contents)) type = TAVRIN_ENCRYPTION_CODEC;

    std::string error;
    CScriptOutput output;
    output.Writer().SetCompression(options.compress.WriterLevel());
    if (!output.Open(options.output, type, key, error)) {
        PrintError(error);
        return kExitFailed;
    }
    output.Writer().SetEmptyAsQuoted(options.emptyAsNull ? 0 : 1);
    if (type == TAVRIN_ENCRYPTION_CODEC) {
        const int plain = 0;
        if (!output.Write(CColumnLine{"Encode"}.Get(), &plain, error)) {
            PrintError(error);
            return kExitFailed;
        }
    }
    if (plan.translating) {
        for (const std::string& comment : TargetComments(plan.target)) {
            if (!output.Write(CColumnLine{"Comment", comment}.Get(), nullptr, error)) {
                PrintError(error);
                return kExitFailed;
            }
        }
    }
    CDumpTotals totals;
    CProgressBar bar(0, WantProgressBar(options.quiet));
    CScriptSink script(output, options, bar);
    CTableDumper dumper(*connection.session, script, options, type, totals);
    if (plan.translating) dumper.SetTarget(&plan.target);
    // One connection's dump reads the rows beside writing them (jobs are
    // beside each other already).
    dumper.SetReadAhead(true);
    const CDbDumpContents& contents = plan.contents;
    bool written = WriteStatementSection(output, type, SectionName(kPartPreData, contents.tables),
                                         kPartPreData, contents.beforeRows, error);
    // One table gains nothing from jobs.
    const bool parallel = jobs > 1 && contents.tables.size() > 1;
    if (written && parallel) {
        const DumpTableFunction dumpTable = [&](CDbSession1& session, IDumpSink& sink,
                                                const std::string& table, CDumpTotals& tableTotals,
                                                std::string& why) {
            return CTableDumper(session, sink, options, type, tableTotals).Dump(table, why);
        };
        written = DumpTablesInJobs(*connection.session, contents.snapshot, options, jobs,
                                   contents.tables, output, script, totals, dumpTable, error);
    }
    for (size_t i = 0; written && !parallel && i < contents.tables.size(); ++i) {
        written = dumper.Dump(contents.tables[i], error);
    }
    written = written &&
              WriteStatementSection(output, type, SectionName("sequences", contents.tables),
                                    kPartData, contents.sequences, error) &&
              WriteStatementSection(output, type, SectionName(kPartPostData, contents.tables),
                                    kPartPostData, contents.afterRows, error);
    if (written && plan.snapshot && !connection.session->EndDump()) {
        error = Format(ToolText::kDumpReadFailed, {DisplayText(connection.session->GetLastError())});
        written = false;
    }
    if (written) written = output.Commit(error);
    bar.Clear();
    if (!written) {
        PrintError(error);
        return kExitFailed;
    }
    if (totals.emptyAsNull) {
        PrintWarning(DisplayText(options.output),
                     Format(ToolText::kEmptyAsNull, {std::to_string(totals.emptyAsNull)}));
    }
    if (!options.quiet) {
        PrintNote(Format(ToolText::kDumpSummary,
                         {Counted(totals.tables, "table"), Counted(totals.rows, "row"),
                          FormatBytes(totals.blobBytes),
                          options.output == "-" ? std::string("the standard output")
                                                : DisplayText(options.output),
                          FormName(type)}));
    }
    return kExitOk;
}

CSubcommand AddDumpCommand(CLI::App& app) {
    const auto options = std::make_shared<CDumpOptions>();
    CLI::App* command =
        app.add_subcommand("dump", "write a script that recreates tables and their rows");
    command->add_option("--db", options->db, "sqlite:PATH (or a bare PATH), or postgresql://URI")
        ->required();
    command->add_option("--password-file", options->passwordFile,
                        "file holding the database password (mode 0600)");
    command->add_option("--table", options->tables, "a table to dump (repeatable; default all)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("-o,--output", options->output, "the script to write (- for stdout)")
        ->required();
    command->add_option("--to", options->to,
                        "plain, codec, aes2 or aes3 (default: plain, or codec when a "
                        "statement holds a line break inside quoted text)")
        ->check(CLI::IsMember(kAllForms));
    command->add_option("--key-file", options->keyFile, "key for aes2 and aes3");
    command->add_flag("--empty-as-null", options->emptyAsNull,
                      "store empty text values as NULL (by default they stay empty text)");
    command->add_flag("--data-only", options->dataOnly,
                      "only the rows, for tables that exist already (no definitions)");
    command->add_flag("--clean", options->clean,
                      "first drop (IF EXISTS) the tables, indexes, triggers and views it creates");
    command->add_option("--schema", options->schemas,
                        "a PostgreSQL schema to dump (repeatable; default every one but the system's)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--pg-dump", options->pgDump,
                        "the pg_dump that writes PostgreSQL's definitions (default: the one on the PATH)");
    command->add_flag("--owners", options->owners, "also set each object's owner (PostgreSQL)");
    command->add_flag("--privileges", options->privileges, "also grant each object's privileges (PostgreSQL)");
    AddCompressOptions(*command, options->compress);
    command->add_option("-j,--jobs", options->jobs,
                        "read the tables on this many connections at once (PostgreSQL; default 1)")
        ->check(CLI::Range(1, 64));
    command->add_flag("-q,--quiet", options->quiet, "no progress bar and no summary");
    command->add_option("--target", options->target,
                        "write the definitions for this engine: postgresql or sqlite (default: "
                        "the source's own; the types map as below)")
        ->check(CLI::IsMember({"postgresql", "sqlite"}));
    command->add_flag("--skip-untranslatable", options->skipUntranslatable,
                      "with --target, leave out (and list) what the target engine cannot take "
                      "instead of failing");
    command->footer("\n" + TypeMapText());
    return {command, [options](const std::vector<std::string>&) {
        return DumpCommand(*options);
    }};
}
