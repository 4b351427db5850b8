// The provider suite: one set of tests, written against the database access
// interface and the operator, that every provider runs unchanged. A provider
// joins by instantiating ProviderSuite with its CProviderSetup.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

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
};

class ProviderSuite : public ::testing::TestWithParam<CProviderSetup> {
protected:
    void SetUp() override;

    // A connection of the test's own to the database.
    CDbSession1* Session() { return m_connection.session.Get(); }
    void Exec(const std::string& sql);

    CTempDir m_dir;
    CConnectStrings m_database;
    CConnection m_connection;
};

inline void PrintTo(const CProviderSetup& setup, std::ostream* out) { *out << setup.name; }

// Names the instantiations after the provider.
inline std::string ProviderName(const ::testing::TestParamInfo<CProviderSetup>& info) {
    return info.param.name;
}
