// A table opened for writing. Each committed row is one prepared INSERT or
// UPDATE, taken from a cache keyed by the set of columns the row sets, with
// the values bound; long values are pulled from their streams.
//
// Insert rows without long values are kept, as bound, until kGroupRows of
// them set the same columns, and then stored by one INSERT of that many
// rows, which costs SQLite far less than as many statements. The kept rows
// are stored before anything else reaches the database (another row of a
// different shape, an update, Finish, the session's commands, cursors and
// batch commits). A group that fails is undone and its rows stored one by
// one, so that the first refused row is found: it fails a later CommitRow
// or Finish with its own error, GetFailedRowTag names it, the rows before it
// are stored and none from it on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include "DbStreamPull.h"
#include "SqliteCommon.h"

class CSqliteSession;

class CSqliteRowset final : public CDbRowset1 {
public:
    // Long values up to this many bytes are read into the row and bound;
    // larger ones are written into the stored row through a blob handle.
    static constexpr uint32_t kInlineLongBytes = 64 * 1024;
    // Insert rows stored by one statement; a batch holds a whole number of
    // groups.
    static constexpr uint32_t kGroupRows = 50;
    // The kept rows' bytes after which they are stored at once; a row bigger
    // than this is not kept.
    static constexpr size_t kGroupBytes = 256 * 1024;

    // Opens table; fails with the database's message when it does not exist.
    static int Open(CSqliteSession* session, const char* table, CDbRowset1** rowset);

    int GetColumnCount(uint32_t& count) override;
    int GetColumnNameAt(uint32_t index, std::string& name) override;
    int GetColumnOrdinal(const char* column, uint32_t& ordinal) override;
    int IsLongColumn(const char* column, int& isLong) override;
    int SetColumnValue(const char* column, const char* value, int nullFlag) override;
    int SetColumnValueAt(uint32_t ordinal, const char* value, int nullFlag) override;
    int SetColumnBytes(const char* column, const char* value, uint32_t length,
                       int nullFlag) override;
    int SetRowBytes(const char* const* columns, const CDbRowValue* values, uint32_t count,
                    uint32_t first, uint32_t& next) override;
    int SetLongColumnAs(const char* column, ISequentialStream* stream, uint32_t size,
                        int nullFlag, int kind) override;
    int SetLongColumn(const char* column, ISequentialStream* stream, uint32_t size,
                      int nullFlag) override;
    int PrepareNewRow() override;
    int CommitRow() override;
    int Finish() override;
    void SetRowTag(uint64_t tag) override { m_rowTag = tag; }
    int GetFailedRowTag(uint64_t& tag) override;

    // For the session: stores the kept rows before another statement runs.
    // When that fails, the next CommitRow or Finish reports it.
    int StoreKeptRowsForSession();

private:
    // One column of the row being built.
    struct CCell {
        bool set = false;
        bool null = false;
        bool longValue = false;   // bytes from SetLongColumn, bound as a BLOB
        int kind = DB_VALUE_AS_COLUMN;  // DB_VALUE_INTEGER or _REAL: bound as that number
        std::string bytes;        // the text, or a long value read in whole
        CStreamReference stream;  // a long value still to be written in pieces
        uint64_t size = 0;        // the long value's announced size in bytes
    };
    // A prepared statement and the ordinals of its parameters, in order.
    struct CCachedStatement {
        CSqliteStatement statement;
        std::vector<uint32_t> parameters;
        // For an insert: the same for kGroupRows rows, prepared on first use.
        CSqliteStatement group;
    };
    // One parameter of a kept row, as it is bound.
    struct CKeptValue {
        enum class CKind : uint8_t { kNull, kInteger, kText };
        CKind kind = CKind::kNull;
        uint32_t length = 0;  // of a text
        int64_t number = 0;   // an integer, or where a text starts in m_keptBytes
    };
    struct CNameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>()(name);
        }
    };

    CSqliteRowset(CSqliteSession* session, CSqliteTable table);
    ~CSqliteRowset() override;

    // Finds a column by name: exactly, else ignoring ASCII case as SQL does.
    // again: the caller expects the column found last (a value for the
    // column just asked about), else the one after it. Records an error
    // when there is none.
    int FindColumn(const char* column, uint32_t& ordinal, bool again);
    CCell& ResetCell(uint32_t ordinal);
    int SetBytes(uint32_t ordinal, const char* value, size_t length, int nullFlag);
    void ClearRow();

    // Stores the row now, on its own statement; RowFailed on failure.
    int StoreRow(bool insert);
    int Store(bool insert);
    // Whether the insert row being committed may wait in the group.
    bool Keepable() const;
    int KeepRow();
    // Stores the kept rows: 1 when every one is stored.
    int StoreKeptRows();
    int StoreGroup(CCachedStatement& statement);
    int StoreKeptOneByOne(CCachedStatement& statement);
    int BindKept(sqlite3_stmt* prepared, int firstIndex, size_t row, size_t parameters);
    void ForgetKeptRows();
    // Reports a failure of the kept rows that the session met; returns 0.
    int ReportUntoldFailure();
    int CheckUpdateKey();
    int ReadInline(CCell& cell, const std::string& column);
    int BindCell(sqlite3_stmt* prepared, int index, uint32_t ordinal);
    CCachedStatement* Statement(bool insert, bool streamed);
    CCachedStatement* Remember(bool insert, CCachedStatement* statement);
    int Bind(const CCachedStatement& statement);
    int RunInsert(CCachedStatement& statement, int64_t& rowid);
    int RunUpdate(CCachedStatement& statement, bool streamed, int64_t& rowid);
    int WriteStreams(int64_t rowid);

    CSqliteSession* m_session;  // one reference held
    CSqliteTable m_table;
    std::unordered_map<std::string, uint32_t, CNameHash, std::equal_to<>> m_ordinals;
    std::vector<CCell> m_row;
    bool m_rowClear = true;  // no cell is set
    uint32_t m_lastOrdinal = 0;  // the column found last
    // For SetRowBytes: the ordinal of the column named at each place of the
    // row before (checked by name before it is used again).
    std::vector<uint32_t> m_rowOrdinals;

    uint64_t m_rowTag = 0;
    // The statement cache key: per column '1' when set, else '0', then one
    // more '1' for an update that returns the rowid of a streamed row.
    std::string m_setColumns;
    bool m_newRow = false;
    std::map<std::string, CCachedStatement> m_inserts;
    std::map<std::string, CCachedStatement> m_updates;
    // The statement of the previous row, reused while rows set the same columns.
    std::string m_lastKey;
    bool m_lastInsert = false;
    CCachedStatement* m_lastStatement = nullptr;
    CStreamPullBuffer m_pullBuffer;  // for long values written in pieces

    // The kept insert rows: all of the shape of m_keptStatement, row after
    // row, one value per parameter.
    CCachedStatement* m_keptStatement = nullptr;
    std::vector<CKeptValue> m_keptValues;
    std::vector<uint64_t> m_keptTags;
    std::string m_keptBytes;
    size_t m_variableLimit = 0;  // parameters one statement may have, asked on first use
    bool m_failureUntold = false;
    std::string m_untoldError;
};
