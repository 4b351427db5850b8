// The structure of tables, read from PostgreSQL's catalogue (pg_class,
// pg_attribute, pg_constraint, pg_index, pg_trigger and their kin).
#include <map>
#include <set>

#include "DbTableOrder.h"
#include "PgSession.h"

namespace {

// A table's name as GetTableNames gives it when its schema is on the search
// path, else schema-qualified.
const char kRelationName[] =
    "CASE WHEN pg_table_is_visible(%s.oid) THEN %s.relname "
    "ELSE (SELECT nspname FROM pg_namespace WHERE oid = %s.relnamespace) || '.' || %s.relname END";

std::string RelationName(const std::string& alias) {
    std::string sql = kRelationName;
    for (size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, alias);
    return sql;
}

std::string Value(PGresult* result, int row, int column) {
    return PQgetisnull(result, row, column) ? std::string() : std::string(PQgetvalue(result, row, column));
}

bool Flag(PGresult* result, int row, int column) { return PQgetvalue(result, row, column)[0] == 't'; }

const char* Action(char code) {
    switch (code) {
        case 'r':
            return "RESTRICT";
        case 'c':
            return "CASCADE";
        case 'n':
            return "SET NULL";
        case 'd':
            return "SET DEFAULT";
        default:
            return "NO ACTION";
    }
}

}  // namespace

int CPgSession::GetStructure(const std::vector<std::string>& tables, CDbStructure& structure) {
    structure = CDbStructure();
    std::vector<std::string> names = tables;
    if (names.empty() && !GetTableNames(names)) return 0;
    if (!CommitBatch()) return 0;

    struct CFound {
        std::string oid;
        std::set<std::string> references;
    };
    std::vector<CFound> found;
    std::map<std::string, size_t> byOid;
    for (const std::string& name : names) {
        CFound table;
        std::string nameSql;
        if (!FindTable(name, table.oid, nameSql)) return 0;
        CPgResult references = Query(
            "SELECT DISTINCT confrelid FROM pg_constraint WHERE conrelid = $1::oid AND contype = 'f' "
            "AND confrelid <> conrelid",
            {table.oid.c_str()});
        if (!references) return 0;
        for (int r = 0; r < PQntuples(references.get()); ++r)
            table.references.insert(PQgetvalue(references.get(), r, 0));
        byOid[table.oid] = found.size();
        found.push_back(std::move(table));
    }
    // Referenced tables first, by the rule every provider's dump follows.
    std::vector<std::vector<size_t>> references(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        for (const std::string& oid : found[i].references) {
            const auto it = byOid.find(oid);
            if (it != byOid.end()) references[i].push_back(it->second);
        }
    }
    const std::vector<size_t> order = DbOrderByReferences(references);

    for (const size_t i : order) {
        const char* oid = found[i].oid.c_str();
        CDbTableStructure table;
        table.name = names[i];
        CPgResult columns = Query(
            "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
            "pg_get_expr(d.adbin, d.adrelid), a.attidentity, a.attgenerated, "
            "(t.typnamespace <> 'pg_catalog'::regnamespace AND t.typtype <> 'p') "
            "OR COALESCE(e.typnamespace <> 'pg_catalog'::regnamespace, false) OR t.typtype = 'd', "
            "s.seq "
            "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
            "LEFT JOIN pg_type e ON e.oid = t.typelem AND t.typcategory = 'A' "
            "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
            "LEFT JOIN LATERAL (SELECT dep.objid::regclass AS seq FROM pg_depend dep "
            "  JOIN pg_class sc ON sc.oid = dep.objid AND sc.relkind = 'S' "
            "  WHERE dep.refobjid = a.attrelid AND dep.refobjsubid = a.attnum "
            "  AND dep.classid = 'pg_class'::regclass AND dep.deptype IN ('a', 'i') LIMIT 1) s ON true "
            "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
            {oid});
        if (!columns) return 0;
        for (int r = 0; r < PQntuples(columns.get()); ++r) {
            CDbColumnStructure column;
            column.name = Value(columns.get(), r, 0);
            column.type = Value(columns.get(), r, 1);
            column.notNull = Flag(columns.get(), r, 2);
            const std::string identity = Value(columns.get(), r, 4);
            const std::string generated = Value(columns.get(), r, 5);
            column.userType = Flag(columns.get(), r, 6);
            const bool ownsSequence = !PQgetisnull(columns.get(), r, 7);
            const std::string expression = Value(columns.get(), r, 3);
            if (!generated.empty()) {
                column.generated = expression;
            } else if (!PQgetisnull(columns.get(), r, 3)) {
                column.hasDefault = true;
                column.defaultSql = expression;
            }
            // A serial column: its default takes the next value of the
            // sequence it owns.
            const bool serial = ownsSequence && column.hasDefault && expression.rfind("nextval(", 0) == 0;
            if (!identity.empty() || serial) {
                column.identity = true;
                column.neverReused = true;
                column.hasDefault = false;
                column.defaultSql.clear();
                // The last value handed out: after setval(..., false) (as a
                // move leaves it) the sequence's own value is the next one.
                CPgResult position;
                if (ownsSequence) {
                    // The name as the server quotes it (a regclass's text).
                    const std::string sequence = Value(columns.get(), r, 7);
                    const std::string sql =
                        "SELECT CASE WHEN s.is_called THEN s.last_value ELSE s.last_value - p.seqincrement END "
                        "FROM " + sequence + " s, pg_sequence p WHERE p.seqrelid = $1::regclass";
                    position = Query(sql.c_str(), {sequence.c_str()});
                    if (!position) return 0;
                }
                if (position && PQntuples(position.get()) == 1 && !PQgetisnull(position.get(), 0, 0)) {
                    column.hasPosition = true;
                    column.position = std::stoll(PQgetvalue(position.get(), 0, 0));
                }
            }
            table.columns.push_back(std::move(column));
        }

        // Keys: the primary key and the unique constraints, their columns in
        // key order.
        CPgResult keys = Query(
            "SELECT c.conname, c.contype, a.attname FROM pg_constraint c "
            "CROSS JOIN LATERAL unnest(c.conkey) WITH ORDINALITY k(attnum, n) "
            "JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.attnum "
            "WHERE c.conrelid = $1::oid AND c.contype IN ('p', 'u') ORDER BY c.contype, c.conname, k.n",
            {oid});
        if (!keys) return 0;
        std::string lastName;
        int position = 0;
        for (int r = 0; r < PQntuples(keys.get()); ++r) {
            const std::string name = Value(keys.get(), r, 0);
            const std::string column = Value(keys.get(), r, 2);
            if (Value(keys.get(), r, 1) == "p") {
                table.primaryKeyName = name;
                for (CDbColumnStructure& c : table.columns)
                    if (c.name == column) c.keyPosition = ++position;
            } else {
                if (table.uniques.empty() || name != lastName) table.uniques.push_back({name, {}});
                table.uniques.back().columns.push_back(column);
            }
            lastName = name;
        }

        CPgResult foreign = Query(
            ("SELECT c.conname, " + RelationName("r") +
             ", c.confupdtype, c.confdeltype, c.condeferrable, c.condeferred, a.attname, ra.attname "
             "FROM pg_constraint c JOIN pg_class r ON r.oid = c.confrelid "
             "CROSS JOIN LATERAL unnest(c.conkey, c.confkey) WITH ORDINALITY k(attnum, refnum, n) "
             "JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.attnum "
             "JOIN pg_attribute ra ON ra.attrelid = c.confrelid AND ra.attnum = k.refnum "
             "WHERE c.conrelid = $1::oid AND c.contype = 'f' ORDER BY c.conname, k.n")
                .c_str(),
            {oid});
        if (!foreign) return 0;
        for (int r = 0; r < PQntuples(foreign.get()); ++r) {
            const std::string name = Value(foreign.get(), r, 0);
            if (table.foreignKeys.empty() || table.foreignKeys.back().name != name) {
                CDbForeignKeyStructure key;
                key.name = name;
                key.table = Value(foreign.get(), r, 1);
                key.onUpdate = Action(PQgetvalue(foreign.get(), r, 2)[0]);
                key.onDelete = Action(PQgetvalue(foreign.get(), r, 3)[0]);
                key.deferrable = Flag(foreign.get(), r, 4);
                key.initiallyDeferred = Flag(foreign.get(), r, 5);
                table.foreignKeys.push_back(std::move(key));
            }
            table.foreignKeys.back().columns.push_back(Value(foreign.get(), r, 6));
            table.foreignKeys.back().referenced.push_back(Value(foreign.get(), r, 7));
        }

        CPgResult checks = Query(
            "SELECT conname, pg_get_expr(conbin, conrelid, true) FROM pg_constraint "
            "WHERE conrelid = $1::oid AND contype = 'c' ORDER BY conname",
            {oid});
        if (!checks) return 0;
        for (int r = 0; r < PQntuples(checks.get()); ++r)
            table.checks.push_back({Value(checks.get(), r, 0), Value(checks.get(), r, 1)});

        // Indexes that no constraint made.
        CPgResult indexes = Query(
            "SELECT ic.relname, i.indisunique, am.amname, pg_get_expr(i.indpred, i.indrelid, true), "
            "k.n, CASE WHEN i.indkey[k.n - 1] = 0 THEN pg_get_indexdef(i.indexrelid, k.n, true) ELSE "
            "(SELECT attname FROM pg_attribute WHERE attrelid = i.indrelid AND attnum = i.indkey[k.n - 1]) END, "
            "i.indkey[k.n - 1] = 0, "
            "(i.indoption[k.n - 1] & 1) = 1 "
            "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_am am ON am.oid = ic.relam "
            "CROSS JOIN LATERAL generate_series(1, i.indnkeyatts::int) k(n) "
            "WHERE i.indrelid = $1::oid AND NOT EXISTS (SELECT 1 FROM pg_constraint c "
            "WHERE c.conindid = i.indexrelid AND c.conrelid = i.indrelid) ORDER BY i.indexrelid, k.n",
            {oid});
        if (!indexes) return 0;
        for (int r = 0; r < PQntuples(indexes.get()); ++r) {
            if (Value(indexes.get(), r, 4) == "1") {
                CDbIndexStructure index;
                index.name = Value(indexes.get(), r, 0);
                index.unique = Flag(indexes.get(), r, 1);
                index.method = Value(indexes.get(), r, 2);
                index.where = Value(indexes.get(), r, 3);
                table.indexes.push_back(std::move(index));
            }
            CDbIndexStructure& index = table.indexes.back();
            index.keys.push_back(Value(indexes.get(), r, 5));
            index.expression.push_back(Flag(indexes.get(), r, 6));
            index.descending.push_back(Flag(indexes.get(), r, 7));
        }

        CPgResult triggers = Query(
            "SELECT tgname, pg_get_triggerdef(oid) FROM pg_trigger WHERE tgrelid = $1::oid "
            "AND NOT tgisinternal ORDER BY tgname",
            {oid});
        if (!triggers) return 0;
        for (int r = 0; r < PQntuples(triggers.get()); ++r)
            table.triggers.push_back({Value(triggers.get(), r, 0), Value(triggers.get(), r, 1)});

        // Exclusion constraints have no counterpart among the structures.
        CPgResult exclusions = Query(
            "SELECT conname FROM pg_constraint WHERE conrelid = $1::oid AND contype = 'x' ORDER BY conname",
            {oid});
        if (!exclusions) return 0;
        for (int r = 0; r < PQntuples(exclusions.get()); ++r)
            structure.others.push_back({"exclusion constraint", table.name + "." + Value(exclusions.get(), r, 0)});
        structure.tables.push_back(std::move(table));
    }

    if (!tables.empty()) return 1;
    // The rest of what the search path's schemas hold.
    CPgResult views = Query(
        ("SELECT " + RelationName("c") + ", pg_get_viewdef(c.oid, true) FROM pg_class c "
         "WHERE c.relkind = 'v' AND c.relnamespace = ANY (current_schemas(false)::regnamespace[]) "
         "ORDER BY c.oid").c_str(),
        {});
    if (!views) return 0;
    for (int r = 0; r < PQntuples(views.get()); ++r) {
        std::string query = Value(views.get(), r, 1);
        while (!query.empty() && (query.back() == ';' || std::isspace(static_cast<unsigned char>(query.back()))))
            query.pop_back();
        structure.views.push_back({Value(views.get(), r, 0), query});
    }
    CPgResult others = Query(
        "SELECT kind, name FROM ("
        " SELECT 1 AS o, 'materialized view' AS kind, c.relname::text AS name FROM pg_class c"
        "  WHERE c.relkind = 'm' AND c.relnamespace = ANY (current_schemas(false)::regnamespace[])"
        " UNION ALL SELECT 2, 'sequence', c.relname FROM pg_class c"
        "  WHERE c.relkind = 'S' AND c.relnamespace = ANY (current_schemas(false)::regnamespace[])"
        "  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = c.oid"
        "   AND d.classid = 'pg_class'::regclass AND d.deptype IN ('a', 'i'))"
        " UNION ALL SELECT 3, 'function', p.proname || '(' || pg_get_function_identity_arguments(p.oid) || ')'"
        "  FROM pg_proc p WHERE p.pronamespace = ANY (current_schemas(false)::regnamespace[])"
        "  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = p.oid AND d.deptype = 'e')"
        " UNION ALL SELECT 4, 'type', t.typname FROM pg_type t"
        "  WHERE t.typnamespace = ANY (current_schemas(false)::regnamespace[])"
        "  AND t.typtype IN ('e', 'd', 'r', 'm') "
        "  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = t.oid AND d.deptype = 'e')"
        " UNION ALL SELECT 4, 'type', t.typname FROM pg_type t JOIN pg_class c ON c.oid = t.typrelid"
        "  WHERE t.typnamespace = ANY (current_schemas(false)::regnamespace[]) AND c.relkind = 'c'"
        ") o ORDER BY o, name",
        {});
    if (!others) return 0;
    for (int r = 0; r < PQntuples(others.get()); ++r)
        structure.others.push_back({Value(others.get(), r, 0), Value(others.get(), r, 1)});
    return 1;
}
