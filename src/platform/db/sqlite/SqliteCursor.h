// A forward-only read of one table, and the stream over one long value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include "SqliteCommon.h"

class CSqliteSession;

class CSqliteCursor final : public CDbCursor1 {
public:
    // Opens a cursor over every row of table, in primary key order, else in
    // rowid order.
    static int Open(CSqliteSession* session, const char* table, CDbCursor1** cursor);

    int GetColumnCount(uint32_t& count) override;
    int GetColumnNameAt(uint32_t index, std::string& name) override;
    int IsLongColumnAt(uint32_t index, int& isLong) override;
    int Next(int& hasRow) override;
    int GetValueAt(uint32_t index, std::string& value, int& nullFlag) override;
    int OpenLongValueAt(uint32_t index, ISequentialStream** stream, uint64_t& size) override;
    int GetValueKindAt(uint32_t index, int& kind, int& kept) override;
    int GetRowValues(const CDbRowValue*& values, const CDbValueKind*& kinds) override;

private:
    CSqliteCursor(CSqliteSession* session, CSqliteTable table);
    ~CSqliteCursor() override;

    int CheckIndex(uint32_t index);
    // The current row's value's type, as GetValueKindAt tells it.
    CDbValueKind KindOf(uint32_t index) const;

    CSqliteSession* m_session;  // one reference held
    CSqliteTable m_table;
    CSqliteStatement m_statement;
    // Per column, its first result column. A long column of a table with a
    // rowid has two: its type and, for a number, its value; the value itself
    // is reached through a blob handle on the row's rowid (the last result).
    std::vector<int> m_results;
    bool m_longByHandle = false;
    int m_rowidResult = -1;
    bool m_hasRow = false;
    // GetRowValues' views of the current row, and the text of its numbers
    // and BLOB bytes (which SQLite gives without a NUL after them), per column.
    std::vector<CDbRowValue> m_rowValues;
    std::vector<CDbValueKind> m_kinds;
    std::vector<std::string> m_texts;
};
