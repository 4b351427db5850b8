// The provider suite on PostgreSQL, each test in a schema of its own on the
// test server; skipped when no server is given.
#include "DbMessages.h"
#include "DbTestSupport.h"
#include "PgTestSupport.h"
#include "ProviderSuite.h"
#include "postgresql/PgCommon.h"

namespace {

std::string PgReachable(const CConnectStrings& database) {
    CConnection connection = Connect(database.provider.c_str(), database.source);
    if (!connection.session) return "cannot connect";
    if (!Execute(connection.session.Get(), "SELECT 1")) return connection.session->GetLastError();
    return "";
}

std::vector<CProviderSetup> PgSetups() {
    if (PgTestServer().empty()) return {};
    CProviderSetup setup;
    setup.name = "postgresql";
    setup.freshDatabase = [](const CTempDir&) {
        return CConnectStrings{"postgresql", PgFreshSchema(), "", ""};
    };
    // The server keeps its own files consistent; what is checked here is
    // that it still answers after a client was killed mid-load.
    setup.checkIntegrity = &PgReachable;
    setup.textHoldsNul = false;
    setup.quoteInTableName = false;
    setup.infinity = "Infinity";
    setup.largestValue = [](CDbSession1*) { return static_cast<uint64_t>(kPgMaxFieldBytes); };
    setup.tooBigError = std::string(DbMessage::kDbValueTooBig) + "data";
    setup.referenceCycle = {
        "CREATE TABLE cycle_a(id INTEGER PRIMARY KEY, b INTEGER)",
        "CREATE TABLE cycle_b(id INTEGER PRIMARY KEY, a INTEGER REFERENCES cycle_a(id))",
        "ALTER TABLE cycle_a ADD FOREIGN KEY (b) REFERENCES cycle_b(id)"};
    return {setup};
}

}  // namespace

TEST(PostgresqlSuite, RunsAgainstTheTestServer) {
    if (PgTestServer().empty()) GTEST_SKIP() << kPgNoServer;
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, ProviderSuite, ::testing::ValuesIn(PgSetups()), ProviderName);
