/* The floor for loading rows into SQLite: a minimal C loop of prepared
 * inserts in one transaction, binding the same values that compare.py
 * writes into its row script (integers as integers, the rest as text).
 *
 *   sqlite_insert_loop DATABASE ROWS
 *
 * The database must hold the table t(id, name, n, r, note) already.
 */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

static int fail(sqlite3* db, const char* what) {
    fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DATABASE ROWS\n", argv[0]);
        return 2;
    }
    const long long rows = atoll(argv[2]);
    sqlite3* db = NULL;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return fail(db, "open");
    sqlite3_stmt* insert = NULL;
    if (sqlite3_exec(db, "BEGIN", NULL, NULL, NULL) != SQLITE_OK) return fail(db, "begin");
    if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?)", -1, &insert, NULL) != SQLITE_OK) {
        return fail(db, "prepare");
    }
    char name[32], real[32], note[64];
    for (long long i = 1; i <= rows; ++i) {
        const int nameLength = snprintf(name, sizeof name, "name%lld", i % 1000);
        const int realLength = snprintf(real, sizeof real, "%lld.%02lld", i % 9973, i % 100);
        const int noteLength = snprintf(note, sizeof note, "note %lld, with a comma", i);
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, name, nameLength, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, i * 7);
        sqlite3_bind_text(insert, 4, real, realLength, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, note, noteLength, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) return fail(db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) return fail(db, "commit");
    return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}
