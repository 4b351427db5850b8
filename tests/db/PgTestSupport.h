// The PostgreSQL test server, as the test command hands it over: a URI in
// TAVRIN_TEST_POSTGRESQL; tests that need it skip when it is not set.
#pragma once

#include <string>

// The server's URI, or empty when no server is given.
std::string PgTestServer();

// Tests that hold every commit on the server (synchronous_standby_names)
// take this session lock first, so that one's reset never ends another's
// hold; they may run at once in separate processes.
inline constexpr char kPgTakeCommitHoldLock[] = "SELECT pg_advisory_lock(7261001)";

// The message a skipped test gives.
inline constexpr char kPgNoServer[] =
    "no PostgreSQL test server: TAVRIN_TEST_POSTGRESQL is not set (scripts/test.sh sets it)";

// A new, empty schema on the test server, and a connection string whose
// search path is that schema alone and whose client encoding is the
// scripts' (SJIS), so that every test works on tables of its own. The
// schema has a type blob (a domain over bytea), so that the shared tests'
// BLOB columns are long columns here too.
std::string PgFreshSchema(std::string* schema = nullptr);
