// A forward-only read of one table. Without long columns the rows stream
// through COPY (SELECT ...) TO STDOUT, one row in memory at a time; a
// table with long (bytea) columns is read through a server-side cursor, a
// block of rows at a time, its long values in pieces from the row itself,
// so that neither a table nor a value is held whole.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include "PgCommon.h"

class CPgSession;

// A row that PQgetCopyData allocated, freed with PQfreemem.
struct CPgFreeMemory {
    void operator()(char* bytes) const { PQfreemem(bytes); }
};
using CPgCopyRow = std::unique_ptr<char, CPgFreeMemory>;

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
    // Every value has its column's type: kinds := null.
    int GetRowValues(const CDbRowValue*& values, const CDbValueKind*& kinds) override;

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
    // Decodes one COPY text row in place, each value ended by a NUL, and
    // points m_rowValues at the values; false when it does not match the
    // columns. row holds length bytes and a NUL after them.
    bool DecodeRow(char* row, int length);
    // Decides m_binaryForms: a form per column where every column has one
    // (BinaryFormOf), else none and the rows come as text. 0 when the
    // server could not be asked how it writes doubles.
    int ChooseBinaryForms();
    enum ERowRead { kRowRead, kNoRow, kRowBad };
    // Decodes one message of a binary COPY: a row (its text values ended by
    // a NUL in place, its numbers' text made in m_numberTexts) into
    // m_rowValues, or the header or trailer alone (kNoRow), or kRowBad when
    // it does not match the columns. row holds length bytes and a NUL.
    ERowRead DecodeBinaryRow(char* row, int length);
    // Points value at the number's text that m_numberTexts[index] holds up
    // to end.
    void ViewNumberText(uint32_t index, char* end, CDbRowValue& value);
    // Points m_rowValues[index] at the current fetched row's value.
    void ViewFetchedValue(uint32_t index);
    // value is a real's text: points it at the text that reads back as a
    // real (".0" after an integral one), made in the column's buffer.
    void ViewRealText(uint32_t index, CDbRowValue& value);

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
    CPgCopyRow m_copyRow;          // the streamed row, decoded in place
    // Per column, its EBinaryForm where the rows come in COPY's binary form
    // (empty for the text form), whose header has been read; and the text
    // made for each column's number.
    std::vector<uint8_t> m_binaryForms;
    bool m_headerRead = false;
    std::vector<std::array<char, 40>> m_numberTexts;  // with room for kPgDoubleTextSize
    bool m_hasRow = false;
    // The current row's values: into m_copyRow, the fetched block, or
    // m_realTexts (a real's text with ".0" added, per column).
    std::vector<CDbRowValue> m_rowValues;
    std::vector<std::string> m_realTexts;
};
