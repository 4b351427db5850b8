// The row buffer that every provider's rowset is built on: the table's
// columns and how a name finds one, the cells of the row being set, the
// NULL rule, long values (a stream, or bytes read in whole), the update key
// check and the reading of small long values. A provider derives from it and
// stores the buffered row in CommitRow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tavrinscript/DbAccess.h>

#include "DbStreamPull.h"
#include "HeapStream.h"

// One column of the table, as the buffer needs to know it.
struct CDbBufferColumn {
    std::string name;
    bool isLong = false;  // values are streamed (see CDbRowset1)
};

class CDbRowBuffer : public CDbRowset1 {
public:
    // Long values up to this many bytes are read into their cell before the
    // row is stored (ReadInlineValues); larger ones stay streams.
    static constexpr uint32_t kInlineLongBytes = 64 * 1024;

    int GetColumnCount(uint32_t& count) final;
    int GetColumnNameAt(uint32_t index, std::string& name) final;
    // Exactly, else ignoring ASCII case as an unquoted SQL name would.
    int GetColumnOrdinal(const char* column, uint32_t& ordinal) final;
    int IsLongColumn(const char* column, int& isLong) final;
    // The NULL rule, the same for every call that sets a value: a non-zero
    // nullFlag or a null value stores NULL (whatever length says); any
    // other value, also one of length 0, is stored as its bytes.
    int SetColumnValue(const char* column, const char* value, int nullFlag) final;
    int SetColumnValueAt(uint32_t ordinal, const char* value, int nullFlag) final;
    int SetColumnBytes(const char* column, const char* value, uint32_t length, int nullFlag) final;
    // Finds each column where it was found for the same place of the row
    // before (checked by name, without a search).
    int SetRowBytes(const char* const* columns, const CDbRowValue* values, uint32_t count,
                    uint32_t first, uint32_t& next) final;
    int SetLongColumn(const char* column, ISequentialStream* stream, uint32_t size,
                      int nullFlag) final;
    int PrepareNewRow() final;

protected:
    // One column of the row being set.
    struct CCell {
        bool set = false;
        bool null = false;
        // bytes (or stream) are the binary value itself, not a text that the
        // column's type converts: set by SetLongColumn, and by SetColumnBytes
        // for a long column where the provider says so.
        bool longValue = false;
        // The type the value is stored as, where the column holds any
        // (a DB_VALUE_KIND; see SetLongColumnAs).
        int kind = DB_VALUE_AS_COLUMN;
        std::string bytes;        // the text, or a long value read in whole
        tavrin::CStreamReference stream;  // a long value still to be pulled
        uint64_t size = 0;        // the long value's announced size in bytes
    };

    // binaryByColumn: a value is the binary value itself exactly where its
    // column is long, from SetColumnBytes and SetLongColumn alike, and text
    // for the column's type elsewhere (PostgreSQL's bytea). Otherwise what
    // SetLongColumn gives is binary in any column, and what SetColumnBytes
    // gives a text (SQLite's BLOB affinity keeps a text as it is).
    // keyOrdinals: the primary key's columns, in key order.
    CDbRowBuffer(std::vector<CDbBufferColumn> columns, std::vector<uint32_t> keyOrdinals,
                 bool binaryByColumn);
    ~CDbRowBuffer() override;

    // Where the buffer's failures are told: the provider's session.
    virtual void SetLastError(std::string text) = 0;

    uint32_t ColumnCount() const { return static_cast<uint32_t>(m_columns.size()); }
    const CDbBufferColumn& Column(uint32_t ordinal) const { return m_columns[ordinal]; }
    CCell& Cell(uint32_t ordinal) { return m_row[ordinal]; }
    const CCell& Cell(uint32_t ordinal) const { return m_row[ordinal]; }
    // The row's shape: per column '1' when set, else '0'.
    const std::string& SetColumns() const { return m_setColumns; }
    bool AnySet() const { return !m_rowClear; }
    // Whether the row is an insert (PrepareNewRow was called for it); the
    // next row is an update unless PrepareNewRow is called again.
    bool TakeInsert() {
        const bool insert = m_newRow;
        m_newRow = false;
        return insert;
    }
    // Gives the row's values up (streams released); CommitRow calls it
    // whatever the result.
    void ClearRow();

    // An update row needs every key column set, not NULL and not a long
    // value; the table needs a primary key. Records why not and returns 0.
    int CheckUpdateKey();
    // Reads every long value of at most limit bytes into its cell's bytes
    // (the stream released). streamed := a larger one is left.
    int ReadInlineValues(uint64_t limit, bool& streamed);

    // The column named column (again: the one found last is the likely
    // one), or 0 with the failure recorded.
    int FindColumn(const char* column, uint32_t& ordinal, bool again);
    // The column's cell, set and emptied for a new value.
    CCell& ResetCell(uint32_t ordinal);

private:
    int SetBytes(uint32_t ordinal, const char* value, size_t length, int nullFlag, bool asBytes);

    struct CNameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>()(name);
        }
    };

    std::vector<CDbBufferColumn> m_columns;
    std::vector<uint32_t> m_keyOrdinals;
    bool m_binaryByColumn;
    std::unordered_map<std::string, uint32_t, CNameHash, std::equal_to<>> m_ordinals;
    std::vector<CCell> m_row;
    std::string m_setColumns;
    bool m_rowClear = true;      // no cell is set
    bool m_newRow = false;
    uint32_t m_lastOrdinal = 0;  // the column found last
    // For SetRowBytes: the ordinal of the column named at each place of the
    // row before.
    std::vector<uint32_t> m_rowOrdinals;
};
