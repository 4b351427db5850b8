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
                                    return std::toupper(static_cast<unsigned char>(a)) ==
                                           std::toupper(static_cast<unsigned char>(b));
                                });
    return it != text.end();
}

std::string ColumnText(sqlite3_stmt* statement, int index) {
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(statement, index)))
                : std::string();
}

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

}  // namespace

std::string SqliteErrorText(sqlite3* db, int code) {
    if (db && sqlite3_extended_errcode(db) == code) return sqlite3_errmsg(db);
    return sqlite3_errstr(code);
}

bool SqliteIsIntegerType(std::string_view declaredType) {
    return ContainsNoCase(declaredType, "INT");
}

bool SqliteIsLongType(std::string_view declaredType) {
    // The affinity rules in their order: INT, then CHAR/CLOB/TEXT, then BLOB.
    if (SqliteIsIntegerType(declaredType)) return false;
    if (ContainsNoCase(declaredType, "CHAR") || ContainsNoCase(declaredType, "CLOB") ||
        ContainsNoCase(declaredType, "TEXT"))
        return false;
    return ContainsNoCase(declaredType, "BLOB");
}

bool SqliteCanonicalInteger(std::string_view text, int64_t& value) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = text.substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 19) return false;
    if (digits.front() == '0' && (digits.size() > 1 || negative)) return false;
    // Up to 19 digits fit in 64 bits unsigned; the range is checked after.
    uint64_t number = 0;
    for (const char c : digits) {
        const unsigned digit = static_cast<unsigned char>(c) - '0';
        if (digit > 9) return false;
        number = number * 10 + digit;
    }
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (number > limit) return false;
    value = negative ? static_cast<int64_t>(0 - number) : static_cast<int64_t>(number);
    return true;
}

int SqliteLoadTable(sqlite3* db, const char* table, CSqliteTable& description,
                    std::string& error) {
    description = CSqliteTable();
    description.name = table;
    description.quotedName = SqliteQuoteIdentifier(description.name);

    // Unqualified names resolve to the temporary schema first, then main,
    // then attached databases.
    CSqliteStatement find;
    if (!Prepare(db,
                 "SELECT schema, type, wr FROM pragma_table_list(?1) "
                 "ORDER BY schema <> 'temp', schema <> 'main' LIMIT 1",
                 find, error))
        return 0;
    sqlite3_bind_text(find.get(), 1, table, -1, SQLITE_STATIC);
    const int found = sqlite3_step(find.get());
    if (found != SQLITE_ROW) {
        if (found != SQLITE_DONE) {
            error = SqliteErrorText(db, found);
            return 0;
        }
        // Let the database word its own refusal.
        CSqliteStatement probe;
        const std::string sql = "SELECT 1 FROM " + description.quotedName;
        if (!Prepare(db, sql.c_str(), probe, error)) return 0;
        error = DbMessage::kDbNoSuchTable + description.name;
        return 0;
    }
    description.schema = ColumnText(find.get(), 0);
    const bool isTable = ColumnText(find.get(), 1) == "table";
    const bool withoutRowid = sqlite3_column_int(find.get(), 2) != 0;

    CSqliteStatement info;
    if (!Prepare(db, "SELECT name, type, pk FROM pragma_table_info(?1, ?2) ORDER BY cid", info,
                 error))
        return 0;
    sqlite3_bind_text(info.get(), 1, table, -1, SQLITE_STATIC);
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
