#include "SqliteCommon.h"

#include "TavrinMessages.h"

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
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return 0;
    }
    statement.reset(raw);
    return 1;
}

}  // namespace

bool SqliteIsLongType(std::string_view declaredType) {
    // The affinity rules in their order: INT, then CHAR/CLOB/TEXT, then BLOB
    // or no type at all.
    if (ContainsNoCase(declaredType, "INT")) return false;
    if (ContainsNoCase(declaredType, "CHAR") || ContainsNoCase(declaredType, "CLOB") ||
        ContainsNoCase(declaredType, "TEXT"))
        return false;
    return declaredType.empty() || ContainsNoCase(declaredType, "BLOB");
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
            error = sqlite3_errmsg(db);
            return 0;
        }
        // Let the database word its own refusal.
        CSqliteStatement probe;
        const std::string sql = "SELECT 1 FROM " + description.quotedName;
        if (!Prepare(db, sql.c_str(), probe, error)) return 0;
        error = TavrinMessage::kDbNoSuchTable + description.name;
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
        column.isLong = SqliteIsLongType(ColumnText(info.get(), 1));
        column.keyPosition = sqlite3_column_int(info.get(), 2);
        description.columns.push_back(std::move(column));
    }
    if (step != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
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
