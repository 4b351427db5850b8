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

private:
    CPgRowset(CPgSession* session, CPgTable table);
    ~CPgRowset() override;

    void SetLastError(std::string text) override;
    int Store(bool insert);
    const std::string& CopySql();
    int InsertDefaults();
    int Update();
    int Staged(bool insert);
    int SendStaged();

    CPgSession* m_session;  // one reference held
    CPgTable m_table;
    int m_encoding;  // PgAsciiEmbeddingEncoding when the rowset opened
    uint64_t m_tag = 0;
    std::map<std::string, std::string> m_copySql;  // by SetColumns()
    std::string m_line;
    CStreamPullBuffer m_pullBuffer;  // for long values streamed in pieces
};
