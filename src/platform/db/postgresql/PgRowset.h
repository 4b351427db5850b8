// A table opened for writing. A plain insert row becomes one row of the
// session's COPY: in binary form where every value set has one that the
// client can give (see PgAppendCopyBinaryField), which spares the server
// its parsing, else in text form; once a row of a column set goes as text,
// the rest of that set's rows do too, so that the forms do not take turns
// (each switch ends the COPY in progress). An update runs as one UPDATE with text parameters. An
// insert row with a long value larger than kInlineLongBytes goes as one row
// of a binary COPY into the table, its bytes sent as the stream delivers
// them, its other values converted to binary by the server first. Where
// that cannot be (an update, a long text, a type without a binary form) the
// row goes through a binary COPY into a temporary table, and from there
// into the table with one INSERT (or UPDATE) that converts each value by
// its column's type.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include "DbRowBuffer.h"
#include "DbStreamPull.h"
#include "PgCommon.h"

class CPgSession;

class CPgRowset final : public CDbRowBuffer {
public:
    // Long values up to kInlineLongBytes are read into the row and go with
    // it through the text COPY (as hex); larger ones are streamed.

    // Opens table; fails with the server's message when it does not exist.
    static int Open(CPgSession* session, const char* table, CDbRowset1** rowset);

    int CommitRow() override;
    int Finish() override;
    void SetRowTag(uint64_t tag) override { m_tag = tag; }
    int GetFailedRowTag(uint64_t& tag) override;
    // The session's batch holds the rows of all its rowsets.
    int LeaveRowsPending() override {
        m_leftPending = true;
        return 1;
    }

private:
    CPgRowset(CPgSession* session, CPgTable table);
    ~CPgRowset() override;

    void SetLastError(std::string text) override;
    // The COPY statements for the rows of one column set.
    struct CCopyTarget {
        std::string textSql;
        std::string binarySql;
        bool binary = false;  // its rows go in binary form while they can
        uint16_t fields = 0;  // columns set
    };

    int Store(bool insert);
    CCopyTarget& Target();
    // The row in m_line: in COPY's text form; in its binary form of fields
    // fields, or false when a value has none that the client can give.
    void TextLine();
    bool BinaryLine(uint16_t fields);
    int InsertDefaults();
    int Update();
    int Staged(bool insert);
    // Whether the insert row can go as one row of a binary COPY into the
    // table: every value set has a binary form, and every value streamed is
    // a long (bytea) one.
    bool CopiesBinary() const;
    int CopyBinary();
    // Sends the row of a binary COPY that has begun and takes its result:
    // the set columns in table order, fields[i] the bytes of a value that
    // is not streamed, a stream's bytes as it delivers them. 1 when stored.
    int SendBinaryRow(const std::vector<std::string_view>& fields);

    CPgSession* m_session;  // one reference held
    CPgTable m_table;
    int m_encoding;  // PgAsciiEmbeddingEncoding when the rowset opened
    uint64_t m_tag = 0;
    bool m_leftPending = false;  // LeaveRowsPending: the release commits nothing
    std::map<std::string, CCopyTarget> m_targets;  // by SetColumns()
    std::string m_line;
    // For long values streamed in pieces. A COPY takes them 64 KiB at a
    // time: the socket still holds what the server has to read while the
    // next piece is decoded, where a larger piece leaves the server waiting
    // (and works it through buffers that no longer fit its cache).
    CStreamPullBuffer m_pullBuffer{.pieceBytes = 64 * 1024, .bytes = {}};
};
