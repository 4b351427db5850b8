// A table opened for writing. A plain insert row becomes one line of the
// session's COPY; an update runs as one UPDATE with text parameters; a row
// with a long value larger than kInlineLongBytes goes through a binary COPY
// into a temporary table, its bytes sent as the stream delivers them, and
// from there into the table with one INSERT (or UPDATE) that converts each
// value by its column's type.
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
#include "PgCommon.h"

class CPgSession;

class CPgRowset final : public CDbRowset1 {
public:
    // Long values up to this many bytes are read into the row and go with
    // it through the text COPY (as hex); larger ones are streamed.
    static constexpr uint32_t kInlineLongBytes = 64 * 1024;

    // Opens table; fails with the server's message when it does not exist.
    static int Open(CPgSession* session, const char* table, CDbRowset1** rowset);

    int GetColumnCount(uint32_t& count) override;
    int GetColumnNameAt(uint32_t index, std::string& name) override;
    int GetColumnOrdinal(const char* column, uint32_t& ordinal) override;
    int IsLongColumn(const char* column, int& isLong) override;
    int SetColumnValue(const char* column, const char* value, int nullFlag) override;
    int SetColumnValueAt(uint32_t ordinal, const char* value, int nullFlag) override;
    int SetColumnBytes(const char* column, const char* value, uint32_t length,
                       int nullFlag) override;
    int SetLongColumn(const char* column, ISequentialStream* stream, uint32_t size,
                      int nullFlag) override;
    int PrepareNewRow() override;
    int CommitRow() override;
    int Finish() override;
    void SetRowTag(uint64_t tag) override { m_tag = tag; }
    int GetFailedRowTag(uint64_t& tag) override;

private:
    struct CCell {
        bool set = false;
        bool null = false;
        bool longValue = false;   // bytes of a long value, stored as bytea
        std::string bytes;        // the text, or a long value read in whole
        CStreamReference stream;  // a long value still to be streamed
        uint64_t size = 0;        // the long value's announced size in bytes
    };
    struct CNameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>()(name);
        }
    };

    CPgRowset(CPgSession* session, CPgTable table);
    ~CPgRowset() override;

    int FindColumn(const char* column, uint32_t& ordinal);
    CCell& ResetCell(uint32_t ordinal);
    void ClearRow();

    int Store(bool insert);
    int CheckUpdateKey();
    int ReadInline(CCell& cell, const std::string& column);
    const std::string& CopySql();
    int InsertDefaults();
    int Update();
    int Staged(bool insert);
    int SendStaged();

    CPgSession* m_session;  // one reference held
    CPgTable m_table;
    int m_encoding;  // PgAsciiEmbeddingEncoding when the rowset opened
    std::unordered_map<std::string, uint32_t, CNameHash, std::equal_to<>> m_ordinals;
    std::vector<CCell> m_row;
    uint32_t m_lastOrdinal = 0;
    std::string m_setColumns;  // per column '1' when set, else '0'
    bool m_newRow = false;
    uint64_t m_tag = 0;
    std::map<std::string, std::string> m_copySql;  // by m_setColumns
    std::string m_line;
    CStreamPullBuffer m_pullBuffer;  // for long values streamed in pieces
};
