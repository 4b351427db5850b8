// Owners of libpq results, the server's error text, the quoting of names and
// the description of a table, shared by the PostgreSQL provider's objects.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HeapStream.h"

struct CPgResultClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using CPgResult = std::unique_ptr<PGresult, CPgResultClear>;

// The server's words for a failed result: its message, its SQLSTATE and its
// detail, e.g. "duplicate key value violates unique constraint "t_pkey"
// (SQLSTATE 23505): Key (id)=(7) already exists.". Without a result (a lost
// connection), the connection's own message.
std::string PgErrorText(PGconn* connection, const PGresult* result);

// True when result says the statement ran: a command done or rows returned.
// Every other status (an error, an empty query, a COPY left open) is not.
bool PgResultOk(const PGresult* result);

// name as an SQL identifier: in double quotes, inner double quotes doubled.
std::string PgQuoteIdentifier(std::string_view name);
// text as an SQL string literal (standard_conforming_strings on, as every
// supported server has it): in single quotes, inner quotes doubled.
std::string PgQuoteLiteral(std::string_view text);

// The relation that a table name as a script writes it names. A relation of
// the search path whose name is the name as it stands (dots and double
// quotes included) is that one; else the name is read as SQL: split at its
// first dot into schema and table, each part quoted, or, when it holds a
// double quote, as the user's own SQL ("s"."a.b"). oid := the relation's;
// nameSql := SQL that names it the same way (unqualified when the name is).
// On failure returns 0 with the server's text in error.
int PgFindTable(PGconn* connection, std::string_view name, std::string& oid, std::string& nameSql,
                std::string& error);

// The largest value a bytea field takes in one piece.
inline constexpr uint64_t kPgMaxFieldBytes = 1073741767;

// COPY's binary form: the signature, the flags and the header extension's
// length (both 0) that open the data, and the field count of -1 that ends
// it. Each row between is a 16-bit field count, then per field a 32-bit
// length (-1 for NULL) and that many bytes, all big-endian.
inline constexpr std::string_view kPgCopyBinaryHeader{"PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19};
inline constexpr std::string_view kPgCopyBinaryTrailer{"\377\377", 2};

// How a column's values go in a row of COPY's binary form that the client
// builds itself. kParsed: only the server's text input gives the value
// (the row goes as text). kText: the bytes as they are (text, varchar,
// bpchar: the server's binary input checks the encoding and the length as
// its text input does). kBytea: the value's own bytes. The numbers: the
// value written the plain way, converted as the server's text input would.
enum class EPgCopyForm { kParsed, kText, kBytea, kInt2, kInt4, kInt8, kFloat4, kFloat8 };

struct CPgColumn {
    std::string name;
    std::string quotedName;
    // The type without its modifiers, in a form that implies none ("bpchar",
    // not "character", which is character(1)): a value cast to it keeps
    // every byte, and storing it in the column then checks the length as
    // a value sent as text would be checked.
    std::string typeName;
    bool isLong = false;   // of type bytea (or a domain over it)
    bool isReal = false;   // float4 or float8
    bool hasBinaryForm = false;  // the type is sent and received in binary (COPY's binary form)
    EPgCopyForm copyForm = EPgCopyForm::kParsed;
    int keyPosition = 0;   // 1-based position in the primary key, 0 when not a key column
    bool isGenerated = false;  // a stored generated column, which takes no value
    // A text column whose values a cursor reads in pieces, as long values
    // (set by the cursor, for values too large to hold whole).
    bool isTextInPieces = false;
};

// What the provider needs to know of one table (or view), read from the
// catalogue once when the rowset or cursor opens.
struct CPgTable {
    std::string name;        // as the caller gave it
    std::string quotedName;  // schema-qualified and quoted
    bool isTable = false;    // an ordinary or partitioned table (rows have a ctid)
    bool isOrdinary = false;  // an ordinary table, which inheritance children may extend
    std::vector<CPgColumn> columns;    // in table order
    std::vector<uint32_t> keyOrdinals;  // primary key columns, in key order
};

// Resolves table as the server does (search path, schema-qualified names)
// and reads its columns. On failure returns 0 with the server's message.
int PgLoadTable(PGconn* connection, std::string_view table, CPgTable& description,
                std::string& error);

// Appends bytes to line in COPY's text form: backslash, tab, newline and
// carriage return escaped. encoding is PgAsciiEmbeddingEncoding's: when not
// -1, multi-byte characters are copied whole, as they may hold bytes that
// look like a backslash.
void PgAppendCopyText(std::string& line, std::string_view bytes, int encoding);
// The connection's client encoding when its multi-byte characters may hold
// ASCII bytes (SJIS, BIG5, GBK, UHC, GB18030 and the like), else -1.
int PgAsciiEmbeddingEncoding(PGconn* connection);
// Appends bytes as a bytea value in COPY's text form (hex).
void PgAppendCopyBytea(std::string& line, std::string_view bytes);
// Appends value (not NULL) as one field of a row in COPY's binary form for
// a column of form. Returns false, row as it was, where the client cannot
// be sure to give the value that the server's text input would: a form of
// kParsed; a value longer than kPgMaxFieldBytes; a text with a NUL byte; a
// number not written as an optional minus, digits and (for a real) a
// fraction and an exponent, or out of the type's range, or a real that
// rounds to infinity, to zero from digits that are not all zero, or below
// the normal range. The server then reads the value's text, and accepts or
// refuses it as it always does.
bool PgAppendCopyBinaryField(std::string& row, EPgCopyForm form, std::string_view value);
// Appends value as a big-endian 16- or 32-bit integer.
void PgAppendInt16(std::string& out, uint16_t value);
void PgAppendInt32(std::string& out, uint32_t value);

// The first word of the first statement in sql that begins, ends or rolls
// back a transaction (BEGIN, START, COMMIT, END, ROLLBACK but not ROLLBACK
// TO a savepoint, ABORT, PREPARE TRANSACTION), upper-cased; empty when there
// is none. Strings, quoted
// names, dollar-quoted bodies and comments are skipped.
std::string PgTransactionWord(std::string_view sql);
