#include "PgCommon.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

std::string PgErrorText(PGconn* connection, const PGresult* result) {
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (!primary) {
        // No report from the server: libpq's own text (a lost connection,
        // a refused login). It never repeats the password.
        std::string text = result ? PQresultErrorMessage(result) : "";
        // A result can lack a text of its own; the connection's last message is then the next
        // best.
        if (text.empty()) text = PQerrorMessage(connection);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // A status such as PGRES_EMPTY_QUERY may come with no message at all; its name keeps the
        // error from being blank.
        if (text.empty() && result) text = PQresStatus(PQresultStatus(result));
        return text;
    }
    std::string text = primary;
    if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE))
        text += std::string(" (SQLSTATE ") + state + ")";
    if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL))
        text += std::string(": ") + detail;
    return text;
}

bool PgResultOk(const PGresult* result) {
    if (!result) return false;
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

namespace {

// Doubles inner quotes so that the text cannot end the quoted part early: it's in single quotes
// gives 'it''s'. Backslashes pass through unchanged. The reserve fits text without inner quotes;
// with some, the string grows.
std::string Quote(std::string_view text, char quote) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += quote;
    for (const char c : text) {
        if (c == quote) quoted += quote;
        quoted += c;
    }
    quoted += quote;
    return quoted;
}

}  // namespace

std::string PgQuoteIdentifier(std::string_view name) { return Quote(name, '"'); }

std::string PgQuoteLiteral(std::string_view text) { return Quote(text, '\''); }

int PgFindTable(PGconn* connection, std::string_view name, std::string& oid, std::string& nameSql,
                std::string& error) {
    // The server resolves the name (search path, schema) and words its own
    // refusal when there is no such relation.
    const auto find = [&](const char* sql) {
        const char* values[] = {nameSql.c_str()};
        CPgResult found(PQexecParams(connection, sql, 1, nullptr, values, nullptr, nullptr, 0));
        if (!PgResultOk(found.get()) || PQntuples(found.get()) != 1) {
            error = PgErrorText(connection, found.get());
            return -1;
        }
        if (PQgetisnull(found.get(), 0, 0)) return 0;
        oid = PQgetvalue(found.get(), 0, 0);
        return 1;
    };
    nameSql = PgQuoteIdentifier(name);
    const int asItStands = find("SELECT to_regclass($1)::oid");
    if (asItStands != 0) return asItStands > 0 ? 1 : 0;
    if (name.find('"') != std::string_view::npos) {
        nameSql = name;
    } else if (const size_t dot = name.find('.'); dot != std::string_view::npos) {
        nameSql = PgQuoteIdentifier(name.substr(0, dot)) + "." + PgQuoteIdentifier(name.substr(dot + 1));
    }
    return find("SELECT $1::regclass::oid") > 0 ? 1 : 0;
}

namespace {

// PgLoadTable's letter for a column's EPgCopyForm.
EPgCopyForm CopyForm(char letter) {
    switch (letter) {
        case 't': return EPgCopyForm::kText;
        case 'b': return EPgCopyForm::kBytea;
        case '2': return EPgCopyForm::kInt2;
        case '4': return EPgCopyForm::kInt4;
        case '8': return EPgCopyForm::kInt8;
        case 'f': return EPgCopyForm::kFloat4;
        case 'd': return EPgCopyForm::kFloat8;
        default: return EPgCopyForm::kParsed;
    }
}

}  // namespace

int PgLoadTable(PGconn* connection, std::string_view table, CPgTable& description,
                std::string& error) {
    description = CPgTable();
    description.name = table;
    std::string oid;
    std::string nameSql;
    if (!PgFindTable(connection, table, oid, nameSql, error)) return 0;
    const char* values[] = {oid.c_str()};
    CPgResult found(PQexecParams(connection,
                                 "SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname), "
                                 "c.relkind IN ('r', 'p'), c.relkind = 'r' "
                                 "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                 "WHERE c.oid = $1::oid",
                                 1, nullptr, values, nullptr, nullptr, 0));
    if (!PgResultOk(found.get()) || PQntuples(found.get()) != 1) {
        error = PgErrorText(connection, found.get());
        return 0;
    }
    description.quotedName = PQgetvalue(found.get(), 0, 0);
    description.isTable = PQgetvalue(found.get(), 0, 1)[0] == 't';
    description.isOrdinary = PQgetvalue(found.get(), 0, 2)[0] == 't';

    const char* oidValue[] = {oid.c_str()};
    CPgResult columns(PQexecParams(
        connection,
        "SELECT a.attname, format_type(a.atttypid, -1), "
        "a.atttypid = 'bytea'::regtype OR t.typbasetype = 'bytea'::regtype, "
        "a.atttypid IN ('float4'::regtype, 'float8'::regtype), "
        "coalesce((SELECT k.n FROM unnest(i.indkey) WITH ORDINALITY k(attnum, n) "
        "WHERE k.attnum = a.attnum), 0), a.attgenerated <> '', "
        "t.typreceive::oid <> 0 AND t.typsend::oid <> 0, "
        "CASE a.atttypid WHEN 'pg_catalog.text'::regtype THEN 't' "
        "WHEN 'pg_catalog.varchar'::regtype THEN 't' WHEN 'pg_catalog.bpchar'::regtype THEN 't' "
        "WHEN 'pg_catalog.bytea'::regtype THEN 'b' WHEN 'pg_catalog.int2'::regtype THEN '2' "
        "WHEN 'pg_catalog.int4'::regtype THEN '4' WHEN 'pg_catalog.int8'::regtype THEN '8' "
        "WHEN 'pg_catalog.float4'::regtype THEN 'f' "
        "WHEN 'pg_catalog.float8'::regtype THEN 'd' ELSE '' END "
        "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
        "LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
        "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        1, nullptr, oidValue, nullptr, nullptr, 0));
    if (!PgResultOk(columns.get())) {
        error = PgErrorText(connection, columns.get());
        return 0;
    }
    for (int row = 0; row < PQntuples(columns.get()); ++row) {
        CPgColumn column;
        column.name = PQgetvalue(columns.get(), row, 0);
        column.quotedName = PgQuoteIdentifier(column.name);
        column.typeName = PQgetvalue(columns.get(), row, 1);
        column.isLong = PQgetvalue(columns.get(), row, 2)[0] == 't';
        column.isReal = PQgetvalue(columns.get(), row, 3)[0] == 't';
        column.keyPosition = std::atoi(PQgetvalue(columns.get(), row, 4));
        column.isGenerated = PQgetvalue(columns.get(), row, 5)[0] == 't';
        column.hasBinaryForm = PQgetvalue(columns.get(), row, 6)[0] == 't';
        column.copyForm = CopyForm(PQgetvalue(columns.get(), row, 7)[0]);
        description.columns.push_back(std::move(column));
    }
    for (uint32_t i = 0; i < description.columns.size(); ++i) {
        if (description.columns[i].keyPosition > 0) description.keyOrdinals.push_back(i);
    }
    std::sort(description.keyOrdinals.begin(), description.keyOrdinals.end(),
              [&](uint32_t a, uint32_t b) {
                  return description.columns[a].keyPosition < description.columns[b].keyPosition;
              });
    return 1;
}

// Alternates between copying a run of plain bytes and handling the one character that stopped it.
// With encoding -1, bytes from 0x80 up belong to the run.
void PgAppendCopyText(std::string& line, std::string_view bytes, int encoding) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        // The run of bytes that go as they are.
        const char* run = p;
        while (p < end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\\' || c == '\t' || c == '\n' || c == '\r' || (c >= 0x80 && encoding >= 0))
                break;
            ++p;
        }
        line.append(run, p);
        if (p == end) break;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            // A multi-byte character goes whole, whatever bytes it holds.
            const int length = std::max(1, PQmblen(p, encoding));
            // A character cut off at the end of bytes may announce more than remain; the smaller
            // count keeps the copy within them.
            const size_t n = std::min<size_t>(static_cast<size_t>(length), end - p);
            line.append(p, n);
            p += n;
            continue;
        }
        line += '\\';
        line += c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
        ++p;
    }
}

// COPY removes one level of backslashes, so two are written for the one that bytea's input
// expects: the bytes 01 AB become \\x01ab. The line is resized once, by two digits for each byte,
// and filled in place.
void PgAppendCopyBytea(std::string& line, std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    line += "\\\\x";
    const size_t start = line.size();
    line.resize(start + 2 * bytes.size());
    char* out = line.data() + start;
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 15];
    }
}

void PgAppendInt16(std::string& out, uint16_t value) {
    const char bytes[] = {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    out.append(bytes, sizeof bytes);
}

void PgAppendInt32(std::string& out, uint32_t value) {
    const char bytes[] = {static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
                          static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
    out.append(bytes, sizeof bytes);
}

namespace {

// The field of an integer of size bytes (2, 4 or 8) written as an optional
// minus and decimal digits, within the type's range.
bool AppendInteger(std::string& row, std::string_view value, int size) {
    int64_t number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (error != std::errc() || stop != end) return false;
    const int64_t limit = size == 8 ? INT64_MAX : size == 4 ? INT32_MAX : INT16_MAX;
    if (number > limit || number < -limit - 1) return false;
    PgAppendInt32(row, static_cast<uint32_t>(size));
    const uint64_t bits = static_cast<uint64_t>(number);
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        row += static_cast<char>((bits >> shift) & 0xFF);
    return true;
}

// The field of a real (float or double) written as an optional minus,
// digits with an optional point and an optional exponent: no infinity, no
// NaN, no hexadecimal, no white space, which the server's text input takes
// too but this conversion leaves to it. Rounded to nearest, as the
// server's text input rounds it.
template <typename Real>
bool AppendReal(std::string& row, std::string_view value) {
    size_t i = !value.empty() && value[0] == '-' ? 1 : 0;
    bool digits = false;
    bool nonZero = false;
    for (; i < value.size() && value[i] != 'e' && value[i] != 'E'; ++i) {
        const char c = value[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            nonZero = nonZero || c != '0';
        } else if (c != '.') {
            return false;
        }
    }
    if (!digits) return false;
    Real number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number, std::chars_format::general);
    if (error != std::errc() || stop != end) return false;
    // Out of the normal range: the server refuses some of these and keeps
    // others; its text input decides.
    const int kind = std::fpclassify(number);
    if (kind != FP_NORMAL && !(kind == FP_ZERO && !nonZero)) return false;
    PgAppendInt32(row, sizeof(Real));
    if constexpr (sizeof(Real) == 8) {
        const uint64_t bits = std::bit_cast<uint64_t>(number);
        for (int shift = 56; shift >= 0; shift -= 8) row += static_cast<char>((bits >> shift) & 0xFF);
    } else {
        PgAppendInt32(row, std::bit_cast<uint32_t>(number));
    }
    return true;
}

}  // namespace

bool PgAppendCopyBinaryField(std::string& row, EPgCopyForm form, std::string_view value) {
    switch (form) {
        case EPgCopyForm::kParsed:
            return false;
        case EPgCopyForm::kText:
        case EPgCopyForm::kBytea:
            // A length past the largest field may not fit the field's
            // length word (all ones is NULL): the server refuses the text.
            if (value.size() > kPgMaxFieldBytes) return false;
            // The text form sends a NUL byte as it is, and what the server
            // makes of one depends on its encoding: it is left to decide.
            if (form == EPgCopyForm::kText && value.find('\0') != std::string_view::npos)
                return false;
            PgAppendInt32(row, static_cast<uint32_t>(value.size()));
            row += value;
            return true;
        case EPgCopyForm::kInt2:
            return AppendInteger(row, value, 2);
        case EPgCopyForm::kInt4:
            return AppendInteger(row, value, 4);
        case EPgCopyForm::kInt8:
            return AppendInteger(row, value, 8);
        case EPgCopyForm::kFloat4:
            return AppendReal<float>(row, value);
        case EPgCopyForm::kFloat8:
            return AppendReal<double>(row, value);
    }
    return false;
}

namespace {

// Bytes from 0x80 up count as letters, so that a word with a non-ASCII letter is read whole and
// not taken for a keyword it starts with.
bool IsWordByte(char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return std::isalnum(b) || c == '_' || b >= 0x80;
}

// Leaves i behind the word. When no word starts at i, the result is empty and i stays.
std::string UpperWord(std::string_view sql, size_t& i) {
    std::string word;
    while (i < sql.size() && IsWordByte(sql[i]))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
    return word;
}

// Skips white space and comments from i.
void SkipSpace(std::string_view sql, size_t& i) {
    while (i < sql.size()) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (sql.compare(i, 2, "/*") == 0) {
            // PostgreSQL nests block comments, so the depth is counted: one comment inside another
            // takes it through 1, 2, 1, 0. A comment left open runs to the end of sql.
            int depth = 0;
            do {
                if (sql.compare(i, 2, "/*") == 0) {
                    ++depth;
                    i += 2;
                } else if (sql.compare(i, 2, "*/") == 0) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < sql.size());
        } else {
            return;
        }
    }
}

// Skips one token that may hide a semicolon: a string, a quoted name, a
// dollar-quoted body. Returns false when sql[i] starts none.
bool SkipQuoted(std::string_view sql, size_t& i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
        // E'...' strings escape with backslashes.
        const bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e');
        for (++i; i < sql.size(); ++i) {
            if (escapes && sql[i] == '\\') {
                ++i;
            } else if (sql[i] == c) {
                // A doubled quote is a character of the text and not its end, so 'a'';b' is
                // skipped as a whole.
                if (i + 1 < sql.size() && sql[i + 1] == c) {
                    ++i;
                } else {
                    ++i;
                    return true;
                }
            }
        }
        return true;
    }
    if (c == '$') {
        size_t end = i + 1;
        while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) ||
                                    sql[end] == '_'))
            ++end;
        // The tag may be empty, as in $$, but cannot start with a digit, which keeps the parameter
        // $1 from opening a body. i has not moved, so the caller steps over the dollar sign
        // itself.
        if (end >= sql.size() || sql[end] != '$' ||
            (end > i + 1 && std::isdigit(static_cast<unsigned char>(sql[i + 1]))))
            return false;
        const std::string_view tag = sql.substr(i, end - i + 1);
        // Another tag inside the body does not close it: $$ within $f$ is plain text. Without a
        // closing tag the rest of sql belongs to the body.
        const size_t close = sql.find(tag, end + 1);
        i = close == std::string_view::npos ? sql.size() : close + tag.size();
        return true;
    }
    return false;
}

}  // namespace

std::string PgTransactionWord(std::string_view sql) {
    size_t i = 0;
    while (i < sql.size()) {
        SkipSpace(sql, i);
        std::string word = UpperWord(sql, i);
        if (word == "PREPARE") {
            SkipSpace(sql, i);
            size_t next = i;
            if (UpperWord(sql, next) == "TRANSACTION") return word + " TRANSACTION";
        } else if (word == "ROLLBACK") {
            // ROLLBACK TO a savepoint stays inside the transaction.
            SkipSpace(sql, i);
            size_t next = i;
            if (UpperWord(sql, next) != "TO") return word;
        } else if (word == "BEGIN" || word == "START" || word == "COMMIT" || word == "END" ||
                   word == "ABORT") {
            return word;
        }
        // On to the next statement. The body of a CREATE FUNCTION or
        // PROCEDURE written BEGIN ATOMIC ... END holds statements of its
        // own, whose semicolons and END (and the END of a CASE inside) do
        // not end this one.
        const bool create = word == "CREATE";
        int depth = 0;
        std::string previous;
        while (i < sql.size() && (sql[i] != ';' || depth > 0)) {
            if (sql.compare(i, 2, "--") == 0 || sql.compare(i, 2, "/*") == 0) {
                SkipSpace(sql, i);
            } else if (create && IsWordByte(sql[i]) && (i == 0 || !IsWordByte(sql[i - 1]))) {
                const std::string next = UpperWord(sql, i);
                if (next == "ATOMIC" && previous == "BEGIN" && depth == 0) {
                    depth = 1;
                } else if (depth > 0 && next == "CASE") {
                    ++depth;
                } else if (depth > 0 && next == "END") {
                    --depth;
                }
                previous = next;
            } else if (!SkipQuoted(sql, i)) {
                ++i;
            }
        }
        if (i < sql.size()) ++i;
    }
    return std::string();
}

// In UTF-8 the bytes of a multi-byte character are all 0x80 or above, so it can be scanned byte by
// byte and gives -1, as does a client_encoding that was not reported. The number returned
// otherwise is the one PQmblen takes.
int PgAsciiEmbeddingEncoding(PGconn* connection) {
    const char* name = PQparameterStatus(connection, "client_encoding");
    for (const char* embedding : {"SJIS", "SHIFT_JIS_2004", "BIG5", "GBK", "UHC", "GB18030"}) {
        if (name && std::strcmp(name, embedding) == 0) return PQclientEncoding(connection);
    }
    return -1;
}
