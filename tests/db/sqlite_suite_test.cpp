// The provider suite on SQLite.
#include <sqlite3.h>

#include "ProviderSuite.h"
#include "sqlite/SqliteSession.h"

namespace {

std::string SqliteIntegrity(const CConnectStrings& database) {
    sqlite3* db = nullptr;
    std::string report;
    // Read-write, though it changes nothing itself: a process killed inside
    // a commit leaves a hot journal, which the next connection rolls back
    // and a read-only one cannot ("attempt to write a readonly database").
    if (sqlite3_open_v2(database.source.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        report = sqlite3_errmsg(db);
    } else {
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) != SQLITE_OK) {
            report = sqlite3_errmsg(db);
        } else {
            while (sqlite3_step(check) == SQLITE_ROW) {
                const std::string line = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
                if (line != "ok") report += line + "\n";
            }
        }
        sqlite3_finalize(check);
    }
    sqlite3_close(db);
    return report;
}

CProviderSetup SqliteSetup() {
    CProviderSetup setup;
    setup.name = "sqlite";
    setup.freshDatabase = [](const CTempDir& dir) {
        return CConnectStrings{"sqlite", dir.Path("suite.db"), "", ""};
    };
    setup.checkIntegrity = &SqliteIntegrity;
    setup.foreignKeysOn = "PRAGMA foreign_keys = ON";
    setup.largestValue = [](CDbSession1* session) {
        sqlite3* db = static_cast<CSqliteSession*>(session)->Database();
        return static_cast<uint64_t>(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1));
    };
    setup.tooBigError = sqlite3_errstr(SQLITE_TOOBIG);
    return setup;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Providers, ProviderSuite, ::testing::Values(SqliteSetup()), ProviderName);
