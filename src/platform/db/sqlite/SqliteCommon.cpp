#include "SqliteCommon.h"

#include "DbMessages.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

std::string SqliteQuoteIdentifier(std::string_view name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted += '"';
    for (const char c : name) {
        // The extra quote goes in before the character itself, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

namespace {

bool ContainsNoCase(std::string_view text, std::string_view word) {
    const auto it = std::search(text.begin(), text.end(), word.begin(), word.end(),
                                [](char a, char b) {
                                    // The casts matter: toupper is undefined for a negative char,
                                    // which a non-ASCII byte can be.
                                    return std::toupper(static_cast<unsigned char>(a)) ==
                                           std::toupper(static_cast<unsigned char>(b));
                                });
    return it != text.end();
}

std::string ColumnText(sqlite3_stmt* statement, int index) {
    // Text is fetched before the length, because this call may convert the value and the byte
    // count must describe the converted form. NULL becomes an empty string.
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(statement, index)))
                : std::string();
}

// On failure statement keeps what it held and error is set; only success replaces it.
int Prepare(sqlite3* db, const char* sql, CSqliteStatement& statement, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    if (prepared != SQLITE_OK) {
        error = SqliteErrorText(db, prepared);
        return 0;
    }
    statement.reset(raw);
    return 1;
}

// Reads one SQL name from text[at] on: "..." or `...` (a doubled quote
// stands for one), [...], or a bare name up to a dot or the end.
bool ReadSqlName(std::string_view text, size_t& at, std::string& name) {
    name.clear();
    if (at >= text.size()) return false;
    const char open = text[at];
    if (open != '"' && open != '`' && open != '[') {
        const size_t dot = std::min(text.find('.', at), text.size());
        name = text.substr(at, dot - at);
        at = dot;
        return !name.empty();
    }
    const char close = open == '[' ? ']' : open;
    for (++at; at < text.size(); ++at) {
        if (text[at] != close) {
            name += text[at];
        } else if (close != ']' && at + 1 < text.size() && text[at + 1] == close) {
            name += close;
            ++at;
        } else {
            ++at;
            return true;
        }
    }
    return false;  // no closing quote
}

// text as SQLite's SQL reads a table's name: [schema.]name, each part bare
// or quoted. False when it is no such name.
bool ParseTableName(std::string_view text, std::string& schema, std::string& name) {
    size_t at = 0;
    std::string first;
    if (!ReadSqlName(text, at, first)) return false;
    schema.clear();
    if (at == text.size()) {
        name = std::move(first);
        return true;
    }
    if (text[at] != '.') return false;
    ++at;
    if (!ReadSqlName(text, at, name) || at != text.size()) return false;
    schema = std::move(first);
    return true;
}

// Finds table name in schema (any schema when empty: temp first, then
// main, as SQLite resolves an unqualified name). found := whether it is
// there; schema := the schema that holds it, name := its stored spelling.
int FindTable(sqlite3* db, std::string& schema, std::string& name, bool& isTable,
              bool& withoutRowid, bool& found, std::string& error) {
    CSqliteStatement find;
    if (!Prepare(db,
                 "SELECT schema, name, type, wr FROM pragma_table_list(?1) "
                 "WHERE ?2 = '' OR schema = ?2 COLLATE NOCASE "
                 "ORDER BY schema <> 'temp', schema <> 'main' LIMIT 1",
                 find, error))
        return 0;
    sqlite3_bind_text(find.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(find.get(), 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    const int step = sqlite3_step(find.get());
    found = step == SQLITE_ROW;
    if (!found) {
        if (step == SQLITE_DONE) return 1;
        error = SqliteErrorText(db, step);
        return 0;
    }
    schema = ColumnText(find.get(), 0);
    name = ColumnText(find.get(), 1);
    isTable = ColumnText(find.get(), 2) == "table";
    withoutRowid = sqlite3_column_int(find.get(), 3) != 0;
    return 1;
}

}  // namespace

std::string SqliteErrorText(sqlite3* db, int code) {
    if (db && sqlite3_extended_errcode(db) == code) return sqlite3_errmsg(db);
    return sqlite3_errstr(code);
}

bool SqliteIsIntegerType(std::string_view declaredType) {
    // A plain substring test, as in SQLite's own affinity rule, so BIGINT matches and so does
    // POINT.
    return ContainsNoCase(declaredType, "INT");
}

bool SqliteIsLongType(std::string_view declaredType) {
    // The affinity rules in their order: INT, then CHAR/CLOB/TEXT, then BLOB.
    if (SqliteIsIntegerType(declaredType)) return false;
    if (ContainsNoCase(declaredType, "CHAR") || ContainsNoCase(declaredType, "CLOB") ||
        ContainsNoCase(declaredType, "TEXT"))
        return false;
    // An empty type ends up here and yields false; the cursor may still mark such a column long
    // after looking at its values.
    return ContainsNoCase(declaredType, "BLOB");
}

bool SqliteCanonicalInteger(std::string_view text, int64_t& value) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 19) return false;
    // Rejects "007", "-0" and "-07", but lets a lone "0" through.
    if (digits.front() == '0' && (digits.size() > 1 || negative)) return false;
    // Up to 19 digits fit in 64 bits unsigned; the range is checked after.
    uint64_t number = 0;
    for (const char c : digits) {
        // A character below '0' wraps to a huge unsigned number, so the single test against 9
        // catches both sides.
        const unsigned digit = static_cast<unsigned char>(c) - '0';
        if (digit > 9) return false;
        number = number * 10 + digit;
    }
    // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (number > limit) return false;
    // Negating while unsigned avoids signed overflow for the lowest value, whose magnitude has no
    // positive int64_t.
    value = negative ? static_cast<int64_t>(0 - number) : static_cast<int64_t>(number);
    return true;
}

int SqliteLoadTable(sqlite3* db, const char* table, CSqliteTable& description,
                    std::string& error) {
    description = CSqliteTable();
    // A table of that very name comes first (also one whose name holds a
    // dot or a quote, as the table list gives it); else the text is read as
    // SQLite's SQL reads it: main.t, temp.t, aux.t (an attached database)
    // or a quoted name. Unqualified names resolve to the temporary schema
    // first, then main, then attached databases.
    std::string schema, name = table;
    bool isTable = false, withoutRowid = false, found = false;
    if (!FindTable(db, schema, name, isTable, withoutRowid, found, error)) return 0;
    std::string quoted = SqliteQuoteIdentifier(table);
    std::string sqlSchema, sqlName;
    if (!found && ParseTableName(table, sqlSchema, sqlName) &&
        (!sqlSchema.empty() || sqlName != table)) {
        quoted = (sqlSchema.empty() ? "" : SqliteQuoteIdentifier(sqlSchema) + ".") +
                 SqliteQuoteIdentifier(sqlName);
        schema = std::move(sqlSchema);
        name = std::move(sqlName);
        if (!FindTable(db, schema, name, isTable, withoutRowid, found, error)) return 0;
    }
    if (!found) {
        // Let the database word its own refusal.
        CSqliteStatement probe;
        const std::string sql = "SELECT 1 FROM " + quoted;
        if (!Prepare(db, sql.c_str(), probe, error)) return 0;
        error = DbMessage::kDbNoSuchTable + std::string(table);
        return 0;
    }
    description.name = name;
    description.schema = schema;
    // Qualified, so that a temporary table of the same name hides nothing.
    description.quotedName = SqliteQuoteIdentifier(schema) + "." + SqliteQuoteIdentifier(name);

    CSqliteStatement info;
    if (!Prepare(db, "SELECT name, type, pk FROM pragma_table_info(?1, ?2) ORDER BY cid", info,
                 error))
        return 0;
    sqlite3_bind_text(info.get(), 1, description.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(info.get(), 2, description.schema.c_str(), -1, SQLITE_STATIC);
    int step;
    while ((step = sqlite3_step(info.get())) == SQLITE_ROW) {
        CSqliteColumn column;
        column.name = ColumnText(info.get(), 0);
        column.quotedName = SqliteQuoteIdentifier(column.name);
        const std::string declaredType = ColumnText(info.get(), 1);
        column.isLong = SqliteIsLongType(declaredType);
        column.isInteger = SqliteIsIntegerType(declaredType);
        column.untyped = declaredType.empty();
        column.keyPosition = sqlite3_column_int(info.get(), 2);
        description.columns.push_back(std::move(column));
    }
    if (step != SQLITE_DONE) {
        error = SqliteErrorText(db, step);
        return 0;
    }

    for (uint32_t i = 0; i < description.columns.size(); ++i) {
        if (description.columns[i].keyPosition > 0) description.keyOrdinals.push_back(i);
    }
    std::sort(description.keyOrdinals.begin(), description.keyOrdinals.end(),
              [&](uint32_t a, uint32_t b) {
                  return description.columns[a].keyPosition < description.columns[b].keyPosition;
              });

    if (isTable && !withoutRowid) {
        for (const char* alias : {"rowid", "_rowid_", "oid"}) {
            const bool shadowed = std::any_of(
                description.columns.begin(), description.columns.end(),
                [&](const CSqliteColumn& c) { return strcasecmp(c.name.c_str(), alias) == 0; });
            if (!shadowed) {
                description.rowidName = alias;
                break;
            }
        }
    }
    return 1;
}
