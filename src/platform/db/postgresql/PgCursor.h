// A forward-only read of one table. Without long columns the rows stream
// through COPY (SELECT ...) TO STDOUT, one row in memory at a time; a
// table with long (bytea) columns is read through a server-side cursor, a
// block of rows at a time, its long values in pieces from the row itself,
// so that neither a table nor a value is held whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include "PgCommon.h"

class CPgSession;

class CPgCursor final : public CDbCursor1 {
public:
    // Rows per fetch, and per fetch of a view whose long values come whole.
    static constexpr int kFetchRows = 1000;
    static constexpr int kFetchRowsWithValues = 16;
    // Compressed long values larger than this are decompressed once on the
    // server and handed out in pieces; smaller ones are cut piece by piece.
    static constexpr uint64_t kWholeBytes = 4 * 1024 * 1024;

    // Opens a cursor over every row of table, in primary key order where
    // there is one, else in the order the table holds them. A cursor reads
    // in a repeatable-read transaction of its own when the session is in
    // none, so that the pieces of a long value come from the same snapshot
    // as its row (the transaction only reads).
    static int Open(CPgSession* session, const char* table, CDbCursor1** cursor);

    int GetColumnCount(uint32_t& count) override;
    int GetColumnNameAt(uint32_t index, std::string& name) override;
    int IsLongColumnAt(uint32_t index, int& isLong) override;
    int Next(int& hasRow) override;
    // Ends a streaming read early (cancelled, its rest dropped), so that the
    // connection serves another statement; Next then fails.
    void Abandon();
    int GetValueAt(uint32_t index, std::string& value, int& nullFlag) override;
    int OpenLongValueAt(uint32_t index, ISequentialStream** stream, uint64_t& size) override;

private:
    CPgCursor(CPgSession* session, CPgTable table);
    ~CPgCursor() override;

    int CheckIndex(uint32_t index);
    int CheckRow();
    // compressed := whether the row's value of column is stored compressed
    // (true when the server cannot tell).
    int IsCompressed(const CPgColumn& column, const std::string& tableOid,
                     const std::string& rowAddress, bool& compressed);
    int NextStreamed(int& hasRow);
    // Splits one COPY text row into m_values; false when it does not match
    // the columns.
    bool DecodeRow(const char* row, int length);

    CPgSession* m_session;  // one reference held
    CPgTable m_table;
    std::string m_name;           // the server-side cursor's
    bool m_readTransaction = false;  // joined the session's read transaction
    bool m_declared = false;
    bool m_piecewise = false;     // long values are read in pieces by row address
    int m_fetchRows = kFetchRows;
    CPgResult m_rows;             // the block fetched last
    int m_current = -1;           // its current row
    bool m_done = false;
    // Streaming: the COPY is in progress, the current row's decoded values
    // and NULL flags, and PgAsciiEmbeddingEncoding's encoding.
    bool m_streaming = false;
    bool m_abandoned = false;
    int m_encoding = -1;
    // The bytes that end a run copied as it is: a field's tab, an escape's
    // backslash, and where m_encoding is set a multi-byte character's first.
    std::array<bool, 256> m_stops{};
    std::vector<std::string> m_values;
    std::vector<bool> m_nulls;
    bool m_hasRow = false;
};
