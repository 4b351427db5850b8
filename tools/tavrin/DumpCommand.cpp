// dump: writes a script that, run against an empty database of the same
// schema, recreates the rows of the tables exactly. One section per table;
// rows without long columns as "ColumnData", rows of tables with long
// columns as "ColumnDataBlock" with a BLOB block per non-NULL long value.
// Rows are read and written one at a time, and long values in pieces, so the
// memory used does not grow with the table.
//
// An empty text value cannot be carried by a row line (the writer writes it
// as nothing, which reads back as NULL), so the dump refuses such a value
// unless --empty-as-null says to store it as NULL.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "DbUrl.h"
#include "ScriptOutput.h"
#include "ScriptScanner.h"
#include "ToolText.h"

namespace {

struct CDumpTotals {
    uint64_t tables = 0;
    uint64_t rows = 0;
    uint64_t blobBytes = 0;
    uint64_t emptyAsNull = 0;
};

class CTableDumper {
public:
    CTableDumper(CDbSession1& session, CScriptOutput& output, const CDumpOptions& options,
                 TAVRIN_ENCRYPTION_TYPE type, CDumpTotals& totals)
        : m_session(session), m_output(output), m_options(options), m_type(type),
          m_totals(totals) {}

    bool Dump(const std::string& table, std::string& error);

private:
    bool Write(const CColumnLine& line, std::string& error) {
        return m_output.Write(line.Get(), nullptr, error);
    }
    std::string DatabaseError(const std::string& table) const {
        return Format(ToolText::kDatabaseError,
                      {DisplayText(table), DisplayText(m_session.GetLastError())});
    }
    // Adds the value of column index of the current row to line.
    bool AddValue(CDbCursor1& cursor, uint32_t index, uint64_t row, CColumnLine& line,
                  std::string& error);
    bool WriteLongValues(CDbCursor1& cursor, std::string& error);

    CDbSession1& m_session;
    CScriptOutput& m_output;
    const CDumpOptions& m_options;
    TAVRIN_ENCRYPTION_TYPE m_type;
    CDumpTotals& m_totals;

    std::string m_table;
    std::vector<std::string> m_columns;
    std::vector<bool> m_isLong;
};

bool CTableDumper::Dump(const std::string& table, std::string& error) {
    m_table = table;
    CDbCursor1* opened = nullptr;
    if (!m_session.OpenCursor(table.c_str(), &opened)) {
        error = DatabaseError(table);
        return false;
    }
    CTavrinRef<CDbCursor1> cursor(opened);
    uint32_t count = 0;
    cursor->GetColumnCount(count);
    m_columns.assign(count, "");
    m_isLong.assign(count, false);
    CColumnLine names{"ColumnName"};
    for (uint32_t i = 0; i < count; ++i) {
        int isLong = 0;
        if (!cursor->GetColumnNameAt(i, m_columns[i]) || !cursor->IsLongColumnAt(i, isLong)) {
            error = DatabaseError(table);
            return false;
        }
        m_isLong[i] = isLong != 0;
        names.Add(m_columns[i]);
    }
    const bool hasLong = std::find(m_isLong.begin(), m_isLong.end(), true) != m_isLong.end();
    if (!Write({"Section", table}, error) || !Write({"InsertTable", table}, error) ||
        !Write(names, error)) {
        return false;
    }
    for (uint64_t row = 1;; ++row) {
        int hasRow = 0;
        if (!cursor->Next(hasRow)) {
            error = DatabaseError(table);
            return false;
        }
        if (!hasRow) break;
        CColumnLine line{hasLong ? "ColumnDataBlock" : "ColumnData"};
        for (uint32_t i = 0; i < count; ++i) {
            if (!AddValue(*cursor, i, row, line, error)) return false;
        }
        if (!Write(line, error)) return false;
        if (hasLong && (!WriteLongValues(*cursor, error) || !Write({"/ColumnDataBlock"}, error))) {
            return false;
        }
        ++m_totals.rows;
    }
    if (!Write({"/InsertTable"}, error) || !Write({"/Section"}, error)) return false;
    ++m_totals.tables;
    return true;
}

bool CTableDumper::AddValue(CDbCursor1& cursor, uint32_t index, uint64_t row, CColumnLine& line,
                            std::string& error) {
    if (m_isLong[index]) {
        // The row line holds a placeholder; the BLOB block carries the value.
        line.AddNull();
        return true;
    }
    std::string value;
    int isNull = 0;
    if (!cursor.GetValueAt(index, value, isNull)) {
        error = DatabaseError(m_table);
        return false;
    }
    const std::string where[] = {DisplayText(m_table), std::to_string(row),
                                 DisplayText(m_columns[index])};
    if (isNull) {
        line.AddNull();
    } else if (value.empty()) {
        if (!m_options.emptyAsNull) {
            error = Format(ToolText::kEmptyText, {where[0], where[1], where[2]});
            return false;
        }
        ++m_totals.emptyAsNull;
        line.AddNull();
    } else if (value.find('\0') != std::string::npos) {
        // Values reach the database as NUL-terminated texts.
        error = Format(ToolText::kNulInText, {where[0], where[1], where[2]});
        return false;
    } else if (m_type == TAVRIN_ENCRYPTION_NONE && !FitsPlainLine(value)) {
        error = Format(ToolText::kLineBreakInPlain, {where[0], where[1], where[2]});
        return false;
    } else {
        line.Add(value);
    }
    return true;
}

bool CTableDumper::WriteLongValues(CDbCursor1& cursor, std::string& error) {
    for (uint32_t i = 0; i < m_columns.size(); ++i) {
        if (!m_isLong[i]) continue;
        ISequentialStream* opened = nullptr;
        uint64_t size = 0;
        if (!cursor.OpenLongValueAt(i, &opened, size)) {
            error = DatabaseError(m_table);
            return false;
        }
        if (!opened) continue;  // NULL: the placeholder stands
        CTavrinRef<ISequentialStream> stream(opened);
        if (!WriteBlobValue(m_output.Writer(), m_columns[i].c_str(), stream.Get(), size, false)) {
            error = m_output.DescribeFailure();
            return false;
        }
        m_totals.blobBytes += size;
    }
    return true;
}

}  // namespace

int DumpCommand(const CDumpOptions& options) {
    TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_NONE;
    ParseFormName(options.to, type);
    CEncryptionKey key;
    if (const int status = LoadKeyForForm(type, options.keyFile, key); status != kExitOk) {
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
    CDbConnection connection;
    if (const int status = OpenDatabase(options.db, options.passwordFile, connection);
        status != kExitOk) {
        return status;
    }
    std::string error;
    std::vector<std::string> existing;
    if (!connection.session->GetTableNames(existing)) {
        PrintError(DisplayText(connection.session->GetLastError()));
        return kExitFailed;
    }
    for (const std::string& table : options.tables) {
        if (std::find(existing.begin(), existing.end(), table) == existing.end()) {
            PrintError(Format(ToolText::kNoSuchTable, {DisplayText(table)}));
            return kExitFailed;
        }
    }
    const std::vector<std::string>& tables = options.tables.empty() ? existing : options.tables;

    CScriptOutput output;
    if (!output.Open(options.output, type, key, error)) {
        PrintError(error);
        return kExitFailed;
    }
    if (type == TAVRIN_ENCRYPTION_CODEC) {
        const int plain = 0;
        if (!output.Write(CColumnLine{"Encode"}.Get(), &plain, error)) {
            PrintError(error);
            return kExitFailed;
        }
    }
    CDumpTotals totals;
    CTableDumper dumper(*connection.session, output, options, type, totals);
    for (const std::string& table : tables) {
        if (!dumper.Dump(table, error)) {
            PrintError(error);
            return kExitFailed;
        }
    }
    if (!output.Commit(error)) {
        PrintError(error);
        return kExitFailed;
    }
    if (totals.emptyAsNull) {
        PrintWarning(DisplayText(options.output),
                     Format(ToolText::kEmptyAsNull, {std::to_string(totals.emptyAsNull)}));
    }
    std::fprintf(stderr, "%s\n",
                 Format(ToolText::kDumpSummary,
                        {Counted(totals.tables, "table"), Counted(totals.rows, "row"),
                         FormatBytes(totals.blobBytes),
                         options.output == "-" ? std::string("the standard output")
                                               : DisplayText(options.output)})
                     .c_str());
    return kExitOk;
}
