// The structure of tables, read from SQLite's catalogue: the table_xinfo,
// index_list, index_xinfo and foreign_key_list pragmas and sqlite_schema.
// SQLite keeps some parts only in the text of a definition: CHECK
// constraints, AUTOINCREMENT, generated columns' expressions, index
// expressions and partial indexes' conditions. Those are cut out of the
// stored text with the tokens below; nothing else is taken from SQL text.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "SqliteSession.h"

namespace {

// One token of SQLite's SQL: a word, a quoted name or string, a number or
// one punctuation character. White space and comments are dropped.
struct CToken {
    enum EKind { kWord, kQuoted, kString, kOther } kind;
    size_t begin;
    size_t end;
};

std::vector<CToken> Tokenize(std::string_view sql) {
    std::vector<CToken> tokens;
    size_t i = 0;
    const auto closeAt = [&](size_t from, char close) {
        size_t at = from + 1;
        while (at < sql.size()) {
            if (sql[at] == close) {
                // A doubled quote stands for itself (not so for a bracket).
                if (close != ']' && at + 1 < sql.size() && sql[at + 1] == close) {
                    at += 2;
                    continue;
                }
                return at + 1;
            }
            ++at;
        }
        return sql.size();
    };
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            const size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end;
        } else if (sql.compare(i, 2, "/*") == 0) {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '\'') {
            const size_t end = closeAt(i, '\'');
            tokens.push_back({CToken::kString, i, end});
            i = end;
        } else if (c == '"' || c == '`' || c == '[') {
            const size_t end = closeAt(i, c == '[' ? ']' : static_cast<char>(c));
            tokens.push_back({CToken::kQuoted, i, end});
            i = end;
        } else if (std::isalnum(c) || c == '_' || c == '$' || c >= 0x80) {
            size_t end = i + 1;
            while (end < sql.size()) {
                const unsigned char d = static_cast<unsigned char>(sql[end]);
                if (!(std::isalnum(d) || d == '_' || d == '$' || d >= 0x80)) break;
                ++end;
            }
            tokens.push_back({CToken::kWord, i, end});
            i = end;
        } else {
            tokens.push_back({CToken::kOther, i, i + 1});
            ++i;
        }
    }
    return tokens;
}

bool IsWord(std::string_view sql, const CToken& token, const char* word) {
    return token.kind == CToken::kWord && token.end - token.begin == std::strlen(word) &&
           sqlite3_strnicmp(sql.data() + token.begin, word, static_cast<int>(token.end - token.begin)) == 0;
}

bool IsChar(std::string_view sql, const CToken& token, char c) {
    return token.kind == CToken::kOther && sql[token.begin] == c;
}

// The name a word or quoted token stands for.
std::string NameOf(std::string_view sql, const CToken& token) {
    std::string_view text = sql.substr(token.begin, token.end - token.begin);
    if (token.kind != CToken::kQuoted && token.kind != CToken::kString) return std::string(text);
    const char close = text[0] == '[' ? ']' : text[0];
    std::string name;
    for (size_t i = 1; i + 1 < text.size() || (i < text.size() && text.back() != close); ++i) {
        name += text[i];
        if (close != ']' && text[i] == close) ++i;  // a doubled quote
    }
    return name;
}

// The index of the token that closes the parenthesis at open, or the end.
size_t Closing(std::string_view sql, const std::vector<CToken>& tokens, size_t open) {
    int depth = 0;
    for (size_t i = open; i < tokens.size(); ++i) {
        if (IsChar(sql, tokens[i], '(')) ++depth;
        if (IsChar(sql, tokens[i], ')') && --depth == 0) return i;
    }
    return tokens.size();
}

std::string Span(std::string_view sql, const std::vector<CToken>& tokens, size_t first, size_t last) {
    if (first > last || last >= tokens.size()) return std::string();
    return std::string(sql.substr(tokens[first].begin, tokens[last].end - tokens[first].begin));
}

// The parts of a CREATE TABLE text that SQLite keeps nowhere else.
struct CTableText {
    std::vector<CDbCheckStructure> checks;
    std::vector<std::string> autoincrement;                    // column names
    std::vector<std::pair<std::string, std::string>> generated;  // column, expression
};

CTableText ReadTableText(std::string_view sql) {
    CTableText text;
    const std::vector<CToken> tokens = Tokenize(sql);
    size_t open = 0;
    while (open < tokens.size() && !IsChar(sql, tokens[open], '(')) ++open;
    const size_t close = Closing(sql, tokens, open);
    // Each definition between the commas at the top level of the list.
    size_t first = open + 1;
    while (first < close) {
        size_t last = first;
        int depth = 0;
        while (last < close) {
            if (IsChar(sql, tokens[last], '(')) ++depth;
            if (IsChar(sql, tokens[last], ')')) --depth;
            if (depth == 0 && IsChar(sql, tokens[last], ',')) break;
            ++last;
        }
        const bool tableConstraint =
            IsWord(sql, tokens[first], "CONSTRAINT") || IsWord(sql, tokens[first], "CHECK") ||
            IsWord(sql, tokens[first], "PRIMARY") || IsWord(sql, tokens[first], "UNIQUE") ||
            IsWord(sql, tokens[first], "FOREIGN");
        const std::string column = tableConstraint ? std::string() : NameOf(sql, tokens[first]);
        std::string constraintName;
        for (size_t i = first + (tableConstraint ? 0 : 1); i < last; ++i) {
            if (IsWord(sql, tokens[i], "CONSTRAINT") && i + 1 < last) {
                constraintName = NameOf(sql, tokens[i + 1]);
                ++i;
            } else if (IsWord(sql, tokens[i], "CHECK") && i + 1 < last &&
                       IsChar(sql, tokens[i + 1], '(')) {
                const size_t end = Closing(sql, tokens, i + 1);
                text.checks.push_back({constraintName, Span(sql, tokens, i + 2, end - 1)});
                constraintName.clear();
                i = end;
            } else if (IsWord(sql, tokens[i], "AUTOINCREMENT") && !column.empty()) {
                text.autoincrement.push_back(column);
            } else if (IsWord(sql, tokens[i], "AS") && !column.empty() && i + 1 < last &&
                       IsChar(sql, tokens[i + 1], '(')) {
                const size_t end = Closing(sql, tokens, i + 1);
                text.generated.emplace_back(column, Span(sql, tokens, i + 2, end - 1));
                i = end;
            } else if (IsWord(sql, tokens[i], "DEFAULT") && i + 1 < last &&
                       IsChar(sql, tokens[i + 1], '(')) {
                // A parenthesised default may hold words such as AS.
                i = Closing(sql, tokens, i + 1);
            }
        }
        first = last + 1;
    }
    return text;
}

// The key texts and the WHERE condition of a CREATE INDEX text.
void ReadIndexText(std::string_view sql, std::vector<std::string>& keys, std::string& where) {
    const std::vector<CToken> tokens = Tokenize(sql);
    size_t on = 0;
    while (on < tokens.size() && !IsWord(sql, tokens[on], "ON")) ++on;
    size_t open = on;
    while (open < tokens.size() && !IsChar(sql, tokens[open], '(')) ++open;
    const size_t close = Closing(sql, tokens, open);
    size_t first = open + 1;
    while (first < close) {
        size_t last = first;
        int depth = 0;
        while (last < close) {
            if (IsChar(sql, tokens[last], '(')) ++depth;
            if (IsChar(sql, tokens[last], ')')) --depth;
            if (depth == 0 && IsChar(sql, tokens[last], ',')) break;
            ++last;
        }
        // The key without its order and collation (the pragmas give those).
        size_t end = last;
        while (end > first + 1 && (IsWord(sql, tokens[end - 1], "ASC") || IsWord(sql, tokens[end - 1], "DESC")))
            --end;
        if (end > first + 2 && IsWord(sql, tokens[end - 2], "COLLATE")) end -= 2;
        keys.push_back(Span(sql, tokens, first, end - 1));
        first = last + 1;
    }
    if (close + 1 < tokens.size() && IsWord(sql, tokens[close + 1], "WHERE"))
        where = Span(sql, tokens, close + 2, tokens.size() - 1);
}

std::string ColumnText(sqlite3_stmt* statement, int index) {
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(statement, index)))
                : std::string();
}

}  // namespace

int CSqliteSession::GetStructure(const std::vector<std::string>& tables, CDbStructure& structure) {
    structure = CDbStructure();
    // The tables and their order are the schema script's.
    CDbSchemaScript script;
    if (!GetSchemaScript(tables, script)) return 0;
    std::vector<std::string> all;
    if (!GetTableNames(all)) return 0;
    const bool wholeDatabase = script.tables.size() == all.size();

    CSqliteStatement definition, columns, indexes, indexColumns, keys, triggers, sequence;
    if (!Prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", definition) ||
        !Prepare("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1) "
                 "ORDER BY cid", columns) ||
        !Prepare("SELECT l.name, l.\"unique\", l.origin, l.partial, s.sql FROM pragma_index_list(?1) l "
                 "LEFT JOIN sqlite_schema s ON s.type = 'index' AND s.name = l.name ORDER BY l.seq DESC",
                 indexes) ||
        !Prepare("SELECT cid, name, \"desc\" FROM pragma_index_xinfo(?1) WHERE key ORDER BY seqno",
                 indexColumns) ||
        !Prepare("SELECT id, \"table\", \"from\", \"to\", on_update, on_delete FROM "
                 "pragma_foreign_key_list(?1) ORDER BY id, seq", keys) ||
        !Prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ?1 "
                 "ORDER BY rowid", triggers))
        return 0;
    // sqlite_sequence exists once a table with AUTOINCREMENT was made.
    const bool hasSequences =
        sqlite3_table_column_metadata(m_db, "main", "sqlite_sequence", "seq", nullptr, nullptr,
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
    if (hasSequences && !Prepare("SELECT seq FROM sqlite_sequence WHERE name = ?1", sequence)) return 0;

    for (const std::string& name : script.tables) {
        CDbTableStructure table;
        table.name = name;
        const char* tableName = table.name.c_str();

        sqlite3_bind_text(definition.get(), 1, tableName, -1, SQLITE_TRANSIENT);
        std::string sql;
        {
            CSqliteResetOnExit reset(definition.get());
            if (sqlite3_step(definition.get()) == SQLITE_ROW) sql = ColumnText(definition.get(), 0);
        }
        const CTableText text = ReadTableText(sql);
        table.checks = text.checks;
        {
            const std::vector<CToken> tokens = Tokenize(sql);
            for (size_t i = 0; i + 1 < tokens.size(); ++i)
                if (IsWord(sql, tokens[i], "WITHOUT") && IsWord(sql, tokens[i + 1], "ROWID"))
                    table.withoutRowid = true;
        }

        sqlite3_bind_text(columns.get(), 1, tableName, -1, SQLITE_TRANSIENT);
        {
            CSqliteResetOnExit reset(columns.get());
            int step;
            while ((step = sqlite3_step(columns.get())) == SQLITE_ROW) {
                CDbColumnStructure column;
                column.name = ColumnText(columns.get(), 0);
                column.type = ColumnText(columns.get(), 1);
                column.notNull = sqlite3_column_int(columns.get(), 2) != 0;
                column.hasDefault = sqlite3_column_type(columns.get(), 3) != SQLITE_NULL;
                column.defaultSql = ColumnText(columns.get(), 3);
                column.keyPosition = sqlite3_column_int(columns.get(), 4);
                const int hidden = sqlite3_column_int(columns.get(), 5);
                if (hidden == 1) continue;  // a virtual table's hidden column
                if (hidden == 2 || hidden == 3) {
                    for (const auto& [owner, expression] : text.generated)
                        if (sqlite3_stricmp(owner.c_str(), column.name.c_str()) == 0)
                            column.generated = expression;
                }
                table.columns.push_back(std::move(column));
            }
            if (step != SQLITE_DONE) return RecordDatabaseError(step);
        }

        // Indexes: those of PRIMARY KEY and UNIQUE constraints give the
        // constraints; those made by CREATE INDEX are indexes.
        bool keyHasIndex = false;
        sqlite3_bind_text(indexes.get(), 1, tableName, -1, SQLITE_TRANSIENT);
        {
            CSqliteResetOnExit reset(indexes.get());
            int step;
            while ((step = sqlite3_step(indexes.get())) == SQLITE_ROW) {
                const std::string indexName = ColumnText(indexes.get(), 0);
                const std::string origin = ColumnText(indexes.get(), 2);
                if (origin == "pk") {
                    keyHasIndex = true;
                    continue;
                }
                std::vector<std::string> texts;
                std::string where;
                if (origin == "c") ReadIndexText(ColumnText(indexes.get(), 4), texts, where);
                CDbIndexStructure index;
                index.name = indexName;
                index.unique = sqlite3_column_int(indexes.get(), 1) != 0;
                index.where = where;
                sqlite3_bind_text(indexColumns.get(), 1, indexName.c_str(), -1, SQLITE_TRANSIENT);
                CSqliteResetOnExit resetColumns(indexColumns.get());
                int columnStep;
                while ((columnStep = sqlite3_step(indexColumns.get())) == SQLITE_ROW) {
                    const int cid = sqlite3_column_int(indexColumns.get(), 0);
                    const size_t at = index.keys.size();
                    const bool isExpression = cid == -2;
                    index.keys.push_back(isExpression ? (at < texts.size() ? texts[at] : std::string())
                                                      : ColumnText(indexColumns.get(), 1));
                    index.expression.push_back(isExpression);
                    index.descending.push_back(sqlite3_column_int(indexColumns.get(), 2) != 0);
                }
                if (columnStep != SQLITE_DONE) return RecordDatabaseError(columnStep);
                if (origin == "u") {
                    table.uniques.push_back({std::string(), index.keys});
                } else {
                    table.indexes.push_back(std::move(index));
                }
            }
            if (step != SQLITE_DONE) return RecordDatabaseError(step);
        }
        // The rowid alias: a table's only key column, declared INTEGER, that
        // no index of its own serves.
        const auto keyCount = std::count_if(table.columns.begin(), table.columns.end(),
                                            [](const CDbColumnStructure& c) { return c.keyPosition > 0; });
        for (CDbColumnStructure& column : table.columns) {
            if (column.keyPosition == 1 && keyCount == 1 && !keyHasIndex && !table.withoutRowid &&
                sqlite3_stricmp(column.type.c_str(), "INTEGER") == 0) {
                column.identity = true;
                for (const std::string& owner : text.autoincrement)
                    if (sqlite3_stricmp(owner.c_str(), column.name.c_str()) == 0) column.neverReused = true;
                if (column.neverReused && hasSequences) {
                    sqlite3_bind_text(sequence.get(), 1, tableName, -1, SQLITE_TRANSIENT);
                    CSqliteResetOnExit reset(sequence.get());
                    if (sqlite3_step(sequence.get()) == SQLITE_ROW) {
                        column.hasPosition = true;
                        column.position = sqlite3_column_int64(sequence.get(), 0);
                    }
                }
            }
        }

        sqlite3_bind_text(keys.get(), 1, tableName, -1, SQLITE_TRANSIENT);
        {
            CSqliteResetOnExit reset(keys.get());
            int step;
            int id = -1;
            while ((step = sqlite3_step(keys.get())) == SQLITE_ROW) {
                if (sqlite3_column_int(keys.get(), 0) != id) {
                    id = sqlite3_column_int(keys.get(), 0);
                    CDbForeignKeyStructure key;
                    key.table = ColumnText(keys.get(), 1);
                    key.onUpdate = ColumnText(keys.get(), 4);
                    key.onDelete = ColumnText(keys.get(), 5);
                    table.foreignKeys.push_back(std::move(key));
                }
                CDbForeignKeyStructure& key = table.foreignKeys.back();
                key.columns.push_back(ColumnText(keys.get(), 2));
                // No "to" column: the key refers to the other table's primary key.
                key.referenced.push_back(sqlite3_column_type(keys.get(), 3) == SQLITE_NULL
                                             ? std::string()
                                             : ColumnText(keys.get(), 3));
            }
            if (step != SQLITE_DONE) return RecordDatabaseError(step);
        }
        for (CDbForeignKeyStructure& key : table.foreignKeys) {
            if (std::all_of(key.referenced.begin(), key.referenced.end(),
                            [](const std::string& c) { return !c.empty(); }))
                continue;
            CSqliteTable parent;
            std::string error;
            if (!SqliteLoadTable(m_db, key.table.c_str(), parent, error)) {
                m_lastError = error;
                return 0;
            }
            key.referenced.clear();
            for (const uint32_t ordinal : parent.keyOrdinals)
                key.referenced.push_back(parent.columns[ordinal].name);
        }
        // The deferral of a foreign key is kept in the text only.
        {
            const std::vector<CToken> tokens = Tokenize(sql);
            size_t key = 0;
            std::vector<size_t> starts;  // REFERENCES tokens, in text order
            for (size_t i = 0; i < tokens.size(); ++i)
                if (IsWord(sql, tokens[i], "REFERENCES")) starts.push_back(i);
            // pragma_foreign_key_list numbers the keys from the last one.
            for (auto it = starts.rbegin(); it != starts.rend() && key < table.foreignKeys.size(); ++it, ++key) {
                for (size_t i = *it + 1; i + 1 < tokens.size(); ++i) {
                    if (IsChar(sql, tokens[i], ',') || IsWord(sql, tokens[i], "REFERENCES")) break;
                    if (IsWord(sql, tokens[i], "NOT") && IsWord(sql, tokens[i + 1], "DEFERRABLE")) break;
                    if (IsWord(sql, tokens[i], "DEFERRABLE")) {
                        table.foreignKeys[key].deferrable = true;
                        if (i + 2 < tokens.size() && IsWord(sql, tokens[i + 1], "INITIALLY") &&
                            IsWord(sql, tokens[i + 2], "DEFERRED"))
                            table.foreignKeys[key].initiallyDeferred = true;
                        break;
                    }
                }
            }
        }

        sqlite3_bind_text(triggers.get(), 1, tableName, -1, SQLITE_TRANSIENT);
        {
            CSqliteResetOnExit reset(triggers.get());
            while (sqlite3_step(triggers.get()) == SQLITE_ROW)
                table.triggers.push_back({ColumnText(triggers.get(), 0), ColumnText(triggers.get(), 1)});
        }

        structure.tables.push_back(std::move(table));
    }

    if (wholeDatabase) {
        CSqliteStatement views;
        if (!Prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'view' ORDER BY rowid", views))
            return 0;
        int step;
        while ((step = sqlite3_step(views.get())) == SQLITE_ROW) {
            CDbViewStructure view;
            view.name = ColumnText(views.get(), 0);
            const std::string sql = ColumnText(views.get(), 1);
            const std::vector<CToken> tokens = Tokenize(sql);
            // The query follows the first AS outside parentheses.
            int depth = 0;
            for (size_t i = 0; i < tokens.size(); ++i) {
                if (IsChar(sql, tokens[i], '(')) ++depth;
                if (IsChar(sql, tokens[i], ')')) --depth;
                if (depth == 0 && IsWord(sql, tokens[i], "AS") && i + 1 < tokens.size()) {
                    view.query = sql.substr(tokens[i + 1].begin);
                    break;
                }
            }
            structure.views.push_back(std::move(view));
        }
        if (step != SQLITE_DONE) return RecordDatabaseError(step);
        // Triggers on views belong to no table.
        CSqliteStatement viewTriggers;
        if (!Prepare("SELECT t.name FROM sqlite_schema t JOIN sqlite_schema v ON v.type = 'view' "
                     "AND v.name = t.tbl_name WHERE t.type = 'trigger' ORDER BY t.rowid", viewTriggers))
            return 0;
        while ((step = sqlite3_step(viewTriggers.get())) == SQLITE_ROW)
            structure.others.push_back({"trigger", ColumnText(viewTriggers.get(), 0)});
        if (step != SQLITE_DONE) return RecordDatabaseError(step);
    }
    return 1;
}

int CSqliteSession::GetValueSummary(const std::string& table, const std::vector<std::string>& columns,
                                    std::vector<CDbValueSummary>& values) {
    values.assign(columns.size(), CDbValueSummary());
    if (columns.empty()) return 1;
    // SQLite takes any value into any column. A first pass counts each
    // column's values and integers and finds their least and greatest,
    // which tells a column of integers only (NULL aside) completely; the
    // other columns are counted by storage class and texts by their form in
    // a second pass.
    std::string query = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string c = SqliteQuoteIdentifier(columns[i]);
        query += (i ? ", " : "") + std::string("count(") + c + "), count(CASE typeof(" + c +
                 ") WHEN 'integer' THEN 1 END), min(" + c + "), max(" + c + ")";
    }
    query += " FROM " + SqliteQuoteIdentifier(table);
    std::vector<size_t> rest;
    {
        CSqliteStatement first;
        if (!Prepare(query, first)) return 0;
        const int step = sqlite3_step(first.get());
        if (step != SQLITE_ROW) return RecordDatabaseError(step);
        for (size_t i = 0; i < columns.size(); ++i) {
            const int at = static_cast<int>(i) * 4;
            const int64_t count = sqlite3_column_int64(first.get(), at);
            const int64_t integers = sqlite3_column_int64(first.get(), at + 1);
            if (integers < count) {
                rest.push_back(i);
                continue;
            }
            values[i].integers = static_cast<uint64_t>(integers);
            values[i].minInteger = sqlite3_column_int64(first.get(), at + 2);
            values[i].maxInteger = sqlite3_column_int64(first.get(), at + 3);
        }
    }
    if (rest.empty()) return 1;

    query = "SELECT ";
    for (size_t n = 0; n < rest.size(); ++n) {
        const std::string c = SqliteQuoteIdentifier(columns[rest[n]]);
        const std::string date =
            "typeof(" + c + ") = 'text' AND " + c + " GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]*'";
        if (n > 0) query += ", ";
        query += "count(CASE typeof(" + c + ") WHEN 'integer' THEN 1 END), "
                 "count(CASE typeof(" + c + ") WHEN 'real' THEN 1 END), "
                 "count(CASE typeof(" + c + ") WHEN 'text' THEN 1 END), "
                 "count(CASE typeof(" + c + ") WHEN 'blob' THEN 1 END), "
                 "min(CASE typeof(" + c + ") WHEN 'integer' THEN " + c + " END), "
                 "max(CASE typeof(" + c + ") WHEN 'integer' THEN " + c + " END), "
                 "count(CASE WHEN " + date + " AND length(" + c + ") = 10 AND date(" + c + ") = " + c +
                 " THEN 1 END), "
                 "count(CASE WHEN " + date + " AND " + c + " GLOB '??????????[ T][0-2][0-9]:[0-5][0-9]*' AND " +
                 c + " NOT GLOB '*[zZ+]*' AND substr(" + c + ", 20) NOT GLOB '*-*' AND julianday(" + c +
                 ") IS NOT NULL THEN 1 END), "
                 "max(CASE typeof(" + c + ") WHEN 'text' THEN length(CAST(" + c + " AS BLOB)) END)";
    }
    query += " FROM " + SqliteQuoteIdentifier(table);
    CSqliteStatement summary;
    if (!Prepare(query, summary)) return 0;
    const int step = sqlite3_step(summary.get());
    if (step != SQLITE_ROW) return RecordDatabaseError(step);
    for (size_t n = 0; n < rest.size(); ++n) {
        const int at = static_cast<int>(n) * 9;
        CDbValueSummary& column = values[rest[n]];
        column.integers = static_cast<uint64_t>(sqlite3_column_int64(summary.get(), at));
        column.reals = static_cast<uint64_t>(sqlite3_column_int64(summary.get(), at + 1));
        column.texts = static_cast<uint64_t>(sqlite3_column_int64(summary.get(), at + 2));
        column.blobs = static_cast<uint64_t>(sqlite3_column_int64(summary.get(), at + 3));
        column.minInteger = sqlite3_column_int64(summary.get(), at + 4);
        column.maxInteger = sqlite3_column_int64(summary.get(), at + 5);
        column.dates = static_cast<uint64_t>(sqlite3_column_int64(summary.get(), at + 6));
        column.timestamps = static_cast<uint64_t>(sqlite3_column_int64(summary.get(), at + 7));
        column.maxTextBytes = static_cast<uint64_t>(sqlite3_column_int64(summary.get(), at + 8));
    }
    return 1;
}
