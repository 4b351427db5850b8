// Owners of SQLite handles, the quoting of identifiers and the description
// of a table, shared by the SQLite provider's objects.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HeapStream.h"

struct CSqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using CSqliteStatement = std::unique_ptr<sqlite3_stmt, CSqliteStatementFinalizer>;

struct CSqliteBlobCloser {
    void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
};
using CSqliteBlob = std::unique_ptr<sqlite3_blob, CSqliteBlobCloser>;

// Resets a statement when the scope ends, so that it holds no lock and no
// pending result between uses. Bindings stay.
class CSqliteResetOnExit {
public:
    explicit CSqliteResetOnExit(sqlite3_stmt* statement) : m_statement(statement) {}
    CSqliteResetOnExit(const CSqliteResetOnExit&) = delete;
    CSqliteResetOnExit& operator=(const CSqliteResetOnExit&) = delete;
    ~CSqliteResetOnExit() { sqlite3_reset(m_statement); }

private:
    sqlite3_stmt* m_statement;
};

// name as an SQL identifier: in double quotes, inner double quotes doubled.
std::string SqliteQuoteIdentifier(std::string_view name);

// The text of a failed call's result code: the connection's own message
// when the connection recorded that failure, else the code's own text (a
// call can fail before it touches the connection, e.g. a bind of a value
// too big, and the connection's message then belongs to an older call).
std::string SqliteErrorText(sqlite3* db, int code);

// True when a column of this declared type holds binary data: its type
// names BLOB and no integer or text type, so it has BLOB affinity. A column
// without a declared type also has BLOB affinity but holds any value, and is
// not long.
bool SqliteIsLongType(std::string_view declaredType);
// True when a column of this declared type has INTEGER affinity (its type
// contains INT).
bool SqliteIsIntegerType(std::string_view declaredType);
// True when text is the canonical decimal form of a 64-bit integer ("0",
// or an optional '-' and digits without a leading zero, not "-0", within
// range): exactly the texts that SQLite's INTEGER affinity turns into that
// integer and that the integer's own text form gives back. value := it.
bool SqliteCanonicalInteger(std::string_view text, int64_t& value);

struct CSqliteColumn {
    std::string name;
    std::string quotedName;  // SqliteQuoteIdentifier(name)
    bool isLong = false;
    bool isInteger = false;  // INTEGER affinity
    bool untyped = false;    // no declared type: holds any value as it is given
    int keyPosition = 0;     // 1-based position in the primary key, 0 when not a key column
};

// What the provider needs to know of one table.
struct CSqliteTable {
    std::string name;         // as the schema holds it
    std::string quotedName;   // "schema"."name"
    std::string schema;       // "main", "temp" or an attached database's name
    std::vector<CSqliteColumn> columns;  // in table order
    std::vector<uint32_t> keyOrdinals;   // primary key columns, in key order
    std::string rowidName;    // a name that reaches the rowid, empty without one
};

// Reads the description of table. On failure returns 0 with the database's
// own message in error (e.g. "no such table: t").
int SqliteLoadTable(sqlite3* db, const char* table, CSqliteTable& description,
                    std::string& error);
