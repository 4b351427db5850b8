// What a dump of an SQLite file holds, read in one read transaction: the
// tables' definitions (SqliteSchema.cpp), their rows, and the counters that
// AUTOINCREMENT tables keep in sqlite_sequence, set after the rows.
#include "DbMessages.h"
#include "SqliteSession.h"

namespace {

std::string QuoteLiteral(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

}  // namespace

int CSqliteSession::BeginDump(const CDbDumpRequest& request, CDbDumpContents& contents) {
    contents = CDbDumpContents();
    if (!request.schemas.empty() || !request.schemaProgram.empty() || request.owners || request.privileges) {
        m_lastError = DbMessage::kDbNoSchemas;
        return 0;
    }
    if (!CommitBatch()) return 0;
    if (m_dumpOpen || !sqlite3_get_autocommit(m_db)) {
        m_lastError = DbMessage::kDbTransactionOpen;
        return 0;
    }
    // Its first read fixes what every later read of the dump sees.
    const int begun = sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) return RecordDatabaseError(begun);
    m_dumpOpen = true;
    if (ReadDump(request, contents)) return 1;
    m_dumpOpen = false;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
}

int CSqliteSession::ReadDump(const CDbDumpRequest& request, CDbDumpContents& contents) {
    CDbSchemaScript schema;
    if (!GetSchemaScript(request.tables, schema)) return 0;
    contents.tables = std::move(schema.tables);
    if (request.schema) {
        if (request.clean) contents.beforeRows = std::move(schema.drop);
        contents.beforeRows.insert(contents.beforeRows.end(), schema.create.begin(), schema.create.end());
        contents.afterRows = std::move(schema.finish);
    }
    // sqlite_sequence exists once a table with AUTOINCREMENT was made.
    if (sqlite3_table_column_metadata(m_db, "main", "sqlite_sequence", "seq", nullptr, nullptr, nullptr,
                                      nullptr, nullptr) != SQLITE_OK) {
        return 1;
    }
    CSqliteStatement counter;
    if (!Prepare("SELECT seq FROM sqlite_sequence WHERE name = ?1", counter)) return 0;
    for (const std::string& table : contents.tables) {
        sqlite3_bind_text(counter.get(), 1, table.c_str(), -1, SQLITE_STATIC);
        CSqliteResetOnExit reset(counter.get());
        const int step = sqlite3_step(counter.get());
        if (step == SQLITE_DONE) continue;
        if (step != SQLITE_ROW) return RecordDatabaseError(step);
        // The rows stored set the counter to their largest key; it may have
        // stood higher.
        contents.sequences.push_back("DELETE FROM sqlite_sequence WHERE name = " + QuoteLiteral(table));
        contents.sequences.push_back("INSERT INTO sqlite_sequence (name, seq) VALUES (" + QuoteLiteral(table) +
                                     ", " + std::to_string(sqlite3_column_int64(counter.get(), 0)) + ")");
    }
    return 1;
}

int CSqliteSession::EndDump() {
    if (!m_dumpOpen) return 1;
    m_dumpOpen = false;
    const int committed = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    return committed == SQLITE_OK ? 1 : RecordDatabaseError(committed);
}
