#include "PgTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "DbTestSupport.h"

std::string PgTestServer() {
    const char* uri = std::getenv("TAVRIN_TEST_POSTGRESQL");
    return uri ? uri : "";
}

std::string PgFreshSchema(std::string* schema) {
    // Process ids come round again; the random part keeps names apart on a
    // server that outlives many runs.
    static std::mt19937_64 random{std::random_device{}()};
    const std::string name = "test_" + std::to_string(getpid()) + "_" + std::to_string(random() % 1000000000);
    const std::string server = PgTestServer();
    {
        CConnection admin = Connect("postgresql", server);
        if (!admin.session) return "";
        // The shared tests write BLOB for a binary column, as SQLite names it.
        EXPECT_EQ(Execute(admin.session.Get(), "CREATE SCHEMA " + name + "; CREATE DOMAIN " +
                                                   name + ".blob AS bytea"),
                  1)
            << admin.session->GetLastError();
    }
    if (schema) *schema = name;
    const char separator = server.find('?') == std::string::npos ? '?' : '&';
    return server + separator + "options=-csearch_path%3D" + name + "&client_encoding=SJIS";
}
