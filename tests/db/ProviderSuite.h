// The provider suite: one set of tests, written against the database access
// interface and the operator, that every provider runs unchanged. A provider
// joins by instantiating ProviderSuite with its CProviderSetup.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DbTestSupport.h"

struct CConnectStrings {
    std::string provider;
    std::string source;
    std::string user;
    std::string password;
};

struct CProviderSetup {
    std::string name;
    // The connection strings of a fresh, empty database; dir is the test's
    // own directory, removed after the test.
    std::function<CConnectStrings(const CTempDir& dir)> freshDatabase;
    // The database's own consistency check (for SQLite: integrity_check);
    // empty text when it passes, else what it reported.
    std::function<std::string(const CConnectStrings& database)> checkIntegrity;

    // What really differs by engine, asked by the tests instead of leaving
    // a case out (the interface allows each of these).
    //
    // A text column holds NUL bytes (PostgreSQL's text cannot).
    bool textHoldsNul = true;
    // A table name that holds a double quote names that table (PostgreSQL
    // takes such a name as SQL of the user's own, schema and all).
    bool quoteInTableName = true;
    // The statement that makes the session check foreign keys, if it needs
    // one (SQLite checks them only when asked).
    std::string foreignKeysOn;
    // How a cursor writes an infinite double, so that it reads back.
    std::string infinity = "1e999";
    // The largest long value the session's database takes, in bytes, and
    // what a larger one in column data fails with.
    std::function<uint64_t(CDbSession1* session)> largestValue;
    std::string tooBigError;
    // The statements that make tables cycle_a(id, b) and cycle_b(id, a)
    // whose foreign keys refer to each other (SQLite names a table before it
    // exists; PostgreSQL adds the second key afterwards).
    std::vector<std::string> referenceCycle = {
        "CREATE TABLE cycle_a(id INTEGER PRIMARY KEY, b INTEGER REFERENCES cycle_b(id))",
        "CREATE TABLE cycle_b(id INTEGER PRIMARY KEY, a INTEGER REFERENCES cycle_a(id))"};
};

class ProviderSuite : public ::testing::TestWithParam<CProviderSetup> {
protected:
    void SetUp() override;

    // A connection of the test's own to the database.
    CDbSession1* Session() { return m_connection.session.Get(); }
    void Exec(const std::string& sql);
    // A rowset on table, through a command of the test's session.
    CTavrinRef<CDbRowset1> OpenRowset(const char* table);
    // Inserts one row of (column, value) pairs (null: NULL); returns
    // CommitRow's result.
    int Insert(CDbRowset1* rowset, const std::vector<std::pair<const char*, const char*>>& values);
    // The same, then Finish: 1 when the row is stored.
    int InsertNow(CDbRowset1* rowset,
                  const std::vector<std::pair<const char*, const char*>>& values);
    // The table as another connection reads it.
    std::vector<CRow> ReadFromOutside(const std::string& table);

    CTempDir m_dir;
    CConnectStrings m_database;
    CConnection m_connection;
};

inline void PrintTo(const CProviderSetup& setup, std::ostream* out) { *out << setup.name; }

// Names the instantiations after the provider.
inline std::string ProviderName(const ::testing::TestParamInfo<CProviderSetup>& info) {
    return info.param.name;
}
