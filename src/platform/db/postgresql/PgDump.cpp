// What a dump holds, read in one picture of the database: the tables whose
// rows are their own, the sequences' positions, and the definitions, which
// come from pg_dump (the one exact account of a schema for every server
// version), run with the snapshot that the rows are read in.
#include <cctype>
#include <map>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "DbMessages.h"
#include "DbTableOrder.h"
#include "PgSession.h"
#include "Process.h"

namespace {

// A name as a pg_dump pattern that matches it alone: in double quotes, where
// no character is special and a double quote is doubled.
std::string ExactPattern(const std::string& name) {
    std::string pattern = "\"";
    for (const char c : name) pattern += c == '"' ? std::string("\"\"") : std::string(1, c);
    return pattern + "\"";
}

// The tables of a whole dump that hold rows of their own: ordinary tables
// and partitions (a partitioned table's rows are its partitions'), not
// temporary, not an extension's, in the schemas that are not the system's.
// $1: the schemas named, or NULL for every one.
constexpr char kTablesSql[] =
    "SELECT c.oid, quote_ident(n.nspname) || '.' || quote_ident(c.relname) "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind = 'r' AND c.relpersistence <> 't' "
    "AND n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg\\_%' "
    "AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass "
    "AND d.objid = c.oid AND d.deptype = 'e') "
    "AND ($1::text[] IS NULL OR n.nspname = ANY ($1::text[])) "
    "ORDER BY n.nspname COLLATE \"C\", c.relname COLLATE \"C\"";

// The partitions of a partitioned table named, which hold its rows.
constexpr char kPartitionsSql[] =
    "SELECT c.oid, quote_ident(n.nspname) || '.' || quote_ident(c.relname), n.nspname, c.relname "
    "FROM pg_partition_tree($1::oid) t JOIN pg_class c ON c.oid = t.relid "
    "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE t.isleaf AND c.relkind = 'r' "
    "ORDER BY n.nspname COLLATE \"C\", c.relname COLLATE \"C\"";

// The sequences whose positions the dump sets: those of the schemas, or
// those that the tables named own (serial and identity columns).
constexpr char kSequencesSql[] =
    "SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname) FROM pg_class c "
    "JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind = 'S' AND c.relpersistence <> 't' "
    "AND n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg\\_%' "
    "AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass "
    "AND d.objid = c.oid AND d.deptype = 'e') "
    "AND ($1::text[] IS NULL OR n.nspname = ANY ($1::text[])) "
    "AND ($2::oid[] IS NULL OR EXISTS (SELECT 1 FROM pg_depend d WHERE "
    "d.classid = 'pg_class'::regclass AND d.objid = c.oid AND d.refclassid = 'pg_class'::regclass "
    "AND d.deptype IN ('a', 'i') AND d.refobjid = ANY ($2::oid[]))) "
    "ORDER BY n.nspname COLLATE \"C\", c.relname COLLATE \"C\"";

// The materialized views of the dump that hold rows: those of the schemas
// ($1), or the views named ($2).
constexpr char kPopulatedViewsSql[] =
    "SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname) FROM pg_class c "
    "JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relkind = 'm' AND c.relispopulated "
    "AND n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg\\_%' "
    "AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass "
    "AND d.objid = c.oid AND d.deptype = 'e') "
    "AND ($1::text[] IS NULL OR n.nspname = ANY ($1::text[])) "
    "AND ($2::oid[] IS NULL OR c.oid = ANY ($2::oid[])) ORDER BY c.oid";

// A text array literal of values, for a parameter.
std::string ArrayLiteral(const std::vector<std::string>& values) {
    std::string out = "{";
    for (const std::string& value : values) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (const char c : value) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

bool IsWordByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80) != 0;
}

// The end of the quoted text or comment that starts at text[i], or i when
// none starts there: strings ('...', E'...' with backslash escapes), quoted
// names, dollar quotes and comments (-- to the end of the line, /* */ nested).
size_t SkipQuoted(const std::string& text, size_t i) {
    const size_t n = text.size();
    const char c = text[i];
    if (c == '\'' || c == '"') {
        const bool escapes = c == '\'' && i > 0 && (text[i - 1] == 'E' || text[i - 1] == 'e') &&
                             (i < 2 || !IsWordByte(text[i - 2]));
        for (size_t k = i + 1; k < n; ++k) {
            if (escapes && text[k] == '\\') {
                ++k;
            } else if (text[k] == c) {
                return k + 1;  // a doubled quote opens again at the next call
            }
        }
        return n;
    }
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
        const size_t end = text.find('\n', i);
        return end == std::string::npos ? n : end + 1;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
        int depth = 0;
        for (size_t k = i; k + 1 < n; ++k) {
            if (text[k] == '/' && text[k + 1] == '*') {
                ++depth;
                ++k;
            } else if (text[k] == '*' && text[k + 1] == '/') {
                ++k;
                if (--depth == 0) return k + 1;
            }
        }
        return n;
    }
    if (c == '$' && (i == 0 || !IsWordByte(text[i - 1]))) {
        size_t end = i + 1;
        while (end < n && IsWordByte(text[end])) ++end;
        if (end < n && text[end] == '$' && !(end > i + 1 && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            const std::string tag = text.substr(i, end - i + 1);
            const size_t close = text.find(tag, end + 1);
            return close == std::string::npos ? n : close + tag.size();
        }
    }
    return i;
}

// pg_dump's plain output split into its statements. drops := those that
// come before its first entry (what --clean writes), settings := the
// session settings of its header, statements := the rest, in order.
// Comments and psql's own commands (lines starting with a backslash) go.
void SplitDumpOutput(const std::string& text, std::vector<std::string>& settings,
                     std::vector<std::string>& drops, std::vector<std::string>& statements) {
    bool inEntries = false;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '\\') {  // a psql command, such as \restrict
            const size_t end = text.find('\n', i);
            i = end == std::string::npos ? n : end + 1;
            continue;
        }
        if (text.compare(i, 2, "--") == 0 || text.compare(i, 2, "/*") == 0) {
            // Each entry opens with a comment "-- Name: ...; Type: ...".
            if (text.compare(i, 9, "-- Name: ") == 0) inEntries = true;
            i = SkipQuoted(text, i);
            continue;
        }
        size_t k = i;
        while (k < n && text[k] != ';') {
            const size_t skipped = SkipQuoted(text, k);
            k = skipped == k ? k + 1 : skipped;
        }
        std::string statement = text.substr(i, k - i);
        while (!statement.empty() && std::isspace(static_cast<unsigned char>(statement.back())))
            statement.pop_back();
        i = k + 1;
        const bool setting = statement.rfind("SET ", 0) == 0 ||
                             statement.rfind("SELECT pg_catalog.set_config(", 0) == 0;
        if (inEntries) {
            statements.push_back(std::move(statement));
        } else if (!setting) {
            drops.push_back(std::move(statement));
        } else if (statement.rfind("SET lock_timeout ", 0) != 0) {
            // The run that loads the dump sets its own lock wait.
            settings.push_back(std::move(statement));
        }
    }
}

// The major version of a server_version_num, in the same numbering
// (150004 is 150000, 90624 is 90600).
int MajorVersion(int number) { return number >= 100000 ? number / 10000 * 10000 : number / 100 * 100; }

// The major version that "pg_dump (PostgreSQL) 15.18 (Debian ...)" or
// "... 9.6.24" names, numbered as the server's; 0 when it names none.
int ProgramMajorVersion(const std::string& text) {
    const size_t digits = text.find_first_of("0123456789");
    if (digits == std::string::npos) return 0;
    const char* p = text.c_str() + digits;
    char* end = nullptr;
    const long major = std::strtol(p, &end, 10);
    if (major >= 10) return static_cast<int>(major) * 10000;
    const long minor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
    return static_cast<int>(major * 10000 + minor * 100);
}

// A version number as people write it: 150000 is 15, 90600 is 9.6.
std::string VersionText(int number) {
    return number >= 100000 ? std::to_string(number / 10000)
                            : std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100);
}

}  // namespace

int CPgSession::OrderByReferences(const std::vector<std::string>& oids,
                                  std::vector<std::string>& tables) {
    // Rows go in an order their foreign keys allow, for a dump of the rows
    // alone into tables that have their keys already.
    const std::string list = ArrayLiteral(oids);
    CPgResult keys = Query(
        "SELECT DISTINCT conrelid, confrelid FROM pg_constraint WHERE contype = 'f' "
        "AND conrelid = ANY ($1::oid[]) AND confrelid = ANY ($1::oid[])",
        {list.c_str()});
    if (!keys) return 0;
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < oids.size(); ++i) index[oids[i]] = i;
    std::vector<std::vector<size_t>> references(oids.size());
    for (int row = 0; row < PQntuples(keys.get()); ++row) {
        references[index[PQgetvalue(keys.get(), row, 0)]].push_back(index[PQgetvalue(keys.get(), row, 1)]);
    }
    std::vector<std::string> ordered;
    for (const size_t i : DbOrderByReferences(references)) ordered.push_back(std::move(tables[i]));
    tables = std::move(ordered);
    return 1;
}

std::string CPgSession::ConnectionForProgram() const {
    // What the connection was made with, as a connection string, but the
    // password, which goes through the environment.
    std::string out;
    PQconninfoOption* options = PQconninfo(m_connection);
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (!option->val || !*option->val || std::strcmp(option->keyword, "password") == 0) continue;
        out += out.empty() ? "" : " ";
        out += option->keyword;
        out += "='";
        for (const char* p = option->val; *p; ++p) {
            if (*p == '\'' || *p == '\\') out += '\\';
            out += *p;
        }
        out += '\'';
    }
    PQconninfoFree(options);
    return out;
}

int CPgSession::RunPgDump(const CDbDumpRequest& request, const std::vector<std::string>& tables,
                          const std::string& snapshot, CDbDumpContents& contents) {
    const std::string program = request.schemaProgram.empty() ? "pg_dump" : request.schemaProgram;
    std::vector<std::string> environment;
    if (PQconnectionUsedPassword(m_connection) && PQpass(m_connection)) {
        environment.push_back(std::string("PGPASSWORD=") + PQpass(m_connection));
    }
    std::vector<std::string> common = {"--schema-only", "--snapshot=" + snapshot,
                                       std::string("--encoding=") +
                                           pg_encoding_to_char(PQclientEncoding(m_connection))};
    if (!request.owners) common.push_back("--no-owner");
    if (!request.privileges) common.push_back("--no-privileges");
    if (request.clean) {
        common.push_back("--clean");
        common.push_back("--if-exists");
    }
    for (const std::string& schema : request.schemas) common.push_back("--schema=" + ExactPattern(schema));
    for (const std::string& table : tables) common.push_back("--table=" + table);
    common.push_back("--dbname=" + ConnectionForProgram());
    // Each section on its own, as pg_dump divides them, both at once (they
    // share the snapshot), and at the same time its version, which is
    // judged first: a pg_dump older than the server does not know all that
    // it may hold. The drops of what follows the rows (foreign keys among
    // them) come first, so that the tables they tie can be dropped.
    const char* const sections[2] = {"pre-data", "post-data"};
    CProgramOutput version;
    std::string versionError;
    CProgramOutput outputs[2];
    std::string errors[2];
    bool started[2] = {false, false};
    const auto run = [&](int i) {
        std::vector<std::string> arguments = common;
        arguments.insert(arguments.begin(), std::string("--section=") + sections[i]);
        started[i] = RunProgram(program, arguments, environment, outputs[i], errors[i]);
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    const bool versionStarted = RunProgram(program, {"--version"}, environment, version, versionError);
    first.join();
    second.join();
    if (!versionStarted) {
        m_lastError = DbMessage::kDbSchemaProgramMissing + program + " (" + versionError + ")";
        return 0;
    }
    const int serverMajor = MajorVersion(PQserverVersion(m_connection));
    if (version.exitStatus != 0 || ProgramMajorVersion(version.out) < serverMajor) {
        m_lastError = DbMessage::kDbSchemaProgramOld + program + " (" +
                      (version.exitStatus != 0 ? version.err : version.out.substr(0, version.out.find('\n'))) +
                      ", server " + VersionText(serverMajor) + ")";
        return 0;
    }
    std::vector<std::string> preDrops, postDrops, settings, preData, postData;
    for (int i = 0; i < 2; ++i) {
        if (!started[i]) {
            m_lastError = DbMessage::kDbSchemaProgramMissing + program + " (" + errors[i] + ")";
            return 0;
        }
        std::string& err = outputs[i].err;
        if (outputs[i].exitStatus != 0) {
            while (!err.empty() && err.back() == '\n') err.pop_back();
            m_lastError = DbMessage::kDbSchemaProgramFailed + err;
            return 0;
        }
        settings.clear();
        SplitDumpOutput(outputs[i].out, settings, i == 0 ? preDrops : postDrops, i == 0 ? preData : postData);
    }
    contents.beforeRows = settings;
    contents.beforeRows.insert(contents.beforeRows.end(), postDrops.begin(), postDrops.end());
    contents.beforeRows.insert(contents.beforeRows.end(), preDrops.begin(), preDrops.end());
    contents.beforeRows.insert(contents.beforeRows.end(), preData.begin(), preData.end());
    if (!postData.empty()) {
        contents.afterRows.insert(contents.afterRows.end(), settings.begin(), settings.end());
        contents.afterRows.insert(contents.afterRows.end(), postData.begin(), postData.end());
    }
    return 1;
}

int CPgSession::BeginDumpTransaction() {
    if (!CommitBatch()) return 0;
    if (m_dumpOpen || PQtransactionStatus(m_connection) != PQTRANS_IDLE) {
        m_lastError = DbMessage::kDbTransactionOpen;
        return 0;
    }
    if (!Run("BEGIN ISOLATION LEVEL REPEATABLE READ")) return 0;
    m_dumpOpen = true;
    return 1;
}

int CPgSession::BeginDump(const CDbDumpRequest& request, CDbDumpContents& contents) {
    contents = CDbDumpContents();
    // One repeatable-read transaction for every read, whose snapshot pg_dump
    // and the sessions that join the dump take too: the rows, the sequences
    // and the definitions agree.
    if (!BeginDumpTransaction()) return 0;
    if (ReadDump(request, contents)) return 1;
    m_dumpOpen = false;
    CPgResult ignored(PQexec(m_connection, "ROLLBACK"));
    return 0;
}

int CPgSession::JoinDump(const std::string& snapshot) {
    if (!BeginDumpTransaction()) return 0;
    // The snapshot must be set before the transaction's first query.
    const std::string set = "SET TRANSACTION SNAPSHOT " + PgQuoteLiteral(snapshot);
    if (Run(set.c_str())) return 1;
    m_dumpOpen = false;
    CPgResult ignored(PQexec(m_connection, "ROLLBACK"));
    return 0;
}

int CPgSession::ReadDump(const CDbDumpRequest& request, CDbDumpContents& contents) {
    CPgResult exported = Query("SELECT pg_export_snapshot()", {});
    if (!exported) return 0;
    const std::string snapshot = PQgetvalue(exported.get(), 0, 0);
    contents.snapshot = snapshot;

    // A partitioned table named stands for its partitions, in the
    // definitions too. A view or foreign table named has
    // a definition and no rows.
    std::vector<std::string> tableOids;     // of the tables named
    std::vector<std::string> tablePatterns;  // pg_dump's patterns for them
    std::vector<std::string> rowOids;       // of contents.tables
    for (const std::string& name : request.tables) {
        std::string foundOid, nameSql, error;
        if (!PgFindTable(m_connection, name, foundOid, nameSql, error)) {
            m_lastError = error;
            return 0;
        }
        CPgResult found = Query(
            "SELECT c.oid, n.nspname, c.relname, c.relkind, "
            "quote_ident(n.nspname) || '.' || quote_ident(c.relname) FROM pg_class c "
            "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = $1::oid",
            {foundOid.c_str()});
        if (!found) return 0;
        const std::string oid = PQgetvalue(found.get(), 0, 0);
        const char kind = PQgetvalue(found.get(), 0, 3)[0];
        tableOids.push_back(oid);
        tablePatterns.push_back(ExactPattern(PQgetvalue(found.get(), 0, 1)) + "." +
                                ExactPattern(PQgetvalue(found.get(), 0, 2)));
        if (kind == 'r') {
            // With pg_dump's definitions, which leave the search path empty,
            // schema-qualified; the rows alone keep the name given, for
            // tables that exist wherever that name finds them.
            contents.tables.push_back(request.schema ? std::string(PQgetvalue(found.get(), 0, 4)) : name);
            rowOids.push_back(oid);
        } else if (kind == 'p') {
            CPgResult partitions = Query(kPartitionsSql, {oid.c_str()});
            if (!partitions) return 0;
            for (int row = 0; row < PQntuples(partitions.get()); ++row) {
                rowOids.emplace_back(PQgetvalue(partitions.get(), row, 0));
                contents.tables.emplace_back(PQgetvalue(partitions.get(), row, 1));
                tablePatterns.push_back(ExactPattern(PQgetvalue(partitions.get(), row, 2)) + "." +
                                        ExactPattern(PQgetvalue(partitions.get(), row, 3)));
            }
        }
    }
    for (const std::string& schema : request.schemas) {
        CPgResult found = Query("SELECT 1 FROM pg_namespace WHERE nspname = $1", {schema.c_str()});
        if (!found) return 0;
        if (PQntuples(found.get()) == 0) {
            m_lastError = DbMessage::kDbNoSuchSchema + schema;
            return 0;
        }
    }
    const std::string schemas = ArrayLiteral(request.schemas);
    const std::string oids = ArrayLiteral(tableOids);
    const std::vector<const char*> choice = {request.schemas.empty() ? nullptr : schemas.c_str(),
                                             request.tables.empty() ? nullptr : oids.c_str()};
    if (request.tables.empty()) {
        CPgResult tables = Query(kTablesSql, {choice[0]});
        if (!tables) return 0;
        for (int row = 0; row < PQntuples(tables.get()); ++row) {
            rowOids.emplace_back(PQgetvalue(tables.get(), row, 0));
            contents.tables.emplace_back(PQgetvalue(tables.get(), row, 1));
        }
    }
    if (!OrderByReferences(rowOids, contents.tables)) return 0;

    CPgResult sequences = Query(kSequencesSql, choice);
    if (!sequences) return 0;
    for (int row = 0; row < PQntuples(sequences.get()); ++row) {
        const std::string name = PQgetvalue(sequences.get(), row, 0);
        const std::string read = "SELECT last_value, is_called FROM " + name;
        CPgResult position = Query(read.c_str(), {});
        if (!position) return 0;
        contents.sequences.push_back("SELECT pg_catalog.setval(" + PgQuoteLiteral(name) + ", " +
                                     PQgetvalue(position.get(), 0, 0) + ", " +
                                     (PQgetvalue(position.get(), 0, 1)[0] == 't' ? "true" : "false") +
                                     ")");
    }
    // Large objects live outside every table; a dump that left them out
    // would not be the whole database.
    if (request.tables.empty()) {
        CPgResult objects = Query("SELECT count(*) FROM pg_largeobject_metadata", {});
        if (!objects) return 0;
        if (std::string(PQgetvalue(objects.get(), 0, 0)) != "0") {
            m_lastError = DbMessage::kDbLargeObjects + std::string(PQgetvalue(objects.get(), 0, 0));
            return 0;
        }
    }
    if (!request.schema) return 1;
    if (!RunPgDump(request, tablePatterns, snapshot, contents)) return 0;
    // pg_dump makes materialized views empty and fills them with their
    // data, which a dump of the definitions leaves out: those that hold
    // rows are filled once everything else is made, in the order made.
    CPgResult views = Query(kPopulatedViewsSql, choice);
    if (!views) return 0;
    for (int row = 0; row < PQntuples(views.get()); ++row) {
        contents.afterRows.push_back(std::string("REFRESH MATERIALIZED VIEW ") + PQgetvalue(views.get(), row, 0));
    }
    return 1;
}

int CPgSession::EndDump() {
    if (!m_dumpOpen) return 1;
    m_dumpOpen = false;
    return Run("COMMIT");
}
