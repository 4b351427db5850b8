// The statements that recreate SQLite tables for a dump: the tables in an
// order their foreign keys allow, then their indexes, views and triggers as
// the schema table holds them, and the drops that undo them.
#include "SqliteSession.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "DbMessages.h"
#include "DbTableOrder.h"

namespace {

std::string StatementText(sqlite3_stmt* statement, int index) {
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(statement, index)))
                : std::string();
}

bool SameName(const std::string& a, const std::string& b) {
    return sqlite3_stricmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

int CSqliteSession::GetSchemaScript(const std::vector<std::string>& tables,
                                    CDbSchemaScript& script) {
    script = CDbSchemaScript();
    std::vector<std::string> all;
    if (!GetTableNames(all)) return 0;
    // The stored spelling of each name asked for (SQL names ignore case).
    std::vector<std::string> names;
    for (const std::string& table : tables.empty() ? all : tables) {
        const auto found = std::find_if(all.begin(), all.end(), [&](const std::string& name) {
            return name == table;
        });
        const auto folded = std::find_if(all.begin(), all.end(), [&](const std::string& name) {
            return SameName(name, table);
        });
        auto stored = found != all.end() ? found : folded;
        // Else a name as SQL writes one (main.t, "t"): the main table it names.
        CSqliteTable named;
        std::string unused;
        if (stored == all.end() && SqliteLoadTable(m_db, table.c_str(), named, unused) &&
            named.schema == "main")
            stored = std::find(all.begin(), all.end(), named.name);
        if (stored == all.end()) {
            m_lastError = DbMessage::kDbNoSuchTable + table;
            return 0;
        }
        if (std::find(names.begin(), names.end(), *stored) == names.end()) names.push_back(*stored);
    }
    const bool wholeDatabase = names.size() == all.size();

    // A referenced table comes before the tables that refer to it, by the
    // rule of DbOrderByReferences, from the order asked for (or the names').
    CSqliteStatement references;
    if (!Prepare("SELECT \"table\" FROM pragma_foreign_key_list(?1)", references)) return 0;
    std::vector<std::vector<size_t>> dependsOn(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        sqlite3_bind_text(references.get(), 1, names[i].c_str(), -1, SQLITE_STATIC);
        CSqliteResetOnExit reset(references.get());
        int step;
        while ((step = sqlite3_step(references.get())) == SQLITE_ROW) {
            const std::string target = StatementText(references.get(), 0);
            for (size_t j = 0; j < names.size(); ++j)
                if (SameName(names[j], target)) dependsOn[i].push_back(j);
        }
        if (step != SQLITE_DONE) return RecordDatabaseError(step);
    }
    for (const size_t table : DbOrderByReferences(dependsOn)) script.tables.push_back(names[table]);

    CSqliteStatement definition;
    if (!Prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", definition))
        return 0;
    for (const std::string& table : script.tables) {
        sqlite3_bind_text(definition.get(), 1, table.c_str(), -1, SQLITE_STATIC);
        CSqliteResetOnExit reset(definition.get());
        const int step = sqlite3_step(definition.get());
        if (step != SQLITE_ROW) return RecordDatabaseError(step);
        script.create.push_back(StatementText(definition.get(), 0));
    }

    // Indexes (those SQLite makes for constraints have no SQL and come with
    // their tables), then views, then triggers, each in the order they were
    // made. Views come with the whole database only, as they may read any
    // table; triggers with their table or view.
    CSqliteStatement objects;
    if (!Prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema "
                 "WHERE type IN ('index', 'view', 'trigger') AND sql IS NOT NULL "
                 "ORDER BY CASE type WHEN 'index' THEN 0 WHEN 'view' THEN 1 ELSE 2 END, rowid",
                 objects))
        return 0;
    std::vector<std::string> views;
    std::vector<std::pair<std::string, std::string>> made;  // kind and name, in order
    int step;
    while ((step = sqlite3_step(objects.get())) == SQLITE_ROW) {
        const std::string type = StatementText(objects.get(), 0);
        const std::string name = StatementText(objects.get(), 1);
        const std::string owner = StatementText(objects.get(), 2);
        const auto covers = [&](const std::vector<std::string>& list) {
            return std::any_of(list.begin(), list.end(),
                               [&](const std::string& n) { return SameName(n, owner); });
        };
        const bool wanted = type == "view" ? wholeDatabase
                                           : covers(script.tables) || (type == "trigger" && covers(views));
        if (!wanted) continue;
        if (type == "view") views.push_back(name);
        script.finish.push_back(StatementText(objects.get(), 3));
        made.emplace_back(type == "index" ? "INDEX" : type == "view" ? "VIEW" : "TRIGGER", name);
    }
    if (step != SQLITE_DONE) return RecordDatabaseError(step);

    // Dropped in the reverse order of making: triggers, views, indexes, then
    // the tables that refer to others before those they refer to.
    for (auto object = made.rbegin(); object != made.rend(); ++object)
        script.drop.push_back("DROP " + object->first + " IF EXISTS " +
                              SqliteQuoteIdentifier(object->second));
    for (auto table = script.tables.rbegin(); table != script.tables.rend(); ++table)
        script.drop.push_back("DROP TABLE IF EXISTS " + SqliteQuoteIdentifier(*table));
    return 1;
}
