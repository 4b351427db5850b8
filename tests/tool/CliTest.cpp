// The command line: exit statuses, key files and passwords.
#include "ToolHarness.h"

class CliTest : public CToolTest {};

TEST_F(CliTest, ExitStatuses) {
    WriteFile("s.csv", "Section,s\r\n");
    struct {
        std::vector<std::string> args;
        int status;
    } const cases[] = {
        {{}, 2},                                      // no subcommand
        {{"--version"}, 0},
        {{"--help"}, 0},
        {{"run", "--help"}, 0},
        {{"dump", "--help"}, 0},
        {{"frobnicate"}, 2},
        {{"run", "s.csv"}, 2},                         // no --db
        {{"run", "s.csv", "--db", "x.db", "--bogus"}, 2},
        {{"run", "s.csv", "--db", "x.db", "--set", "novalue"}, 2},
        {{"run", "s.csv", "--db", "mysql://host/db"}, 2},
        {{"convert", "s.csv", "o.csv", "--to", "rot13"}, 2},
        {{"convert", "s.csv", "o.csv", "--to", "aes2"}, 2},  // no key
        {{"cat", "s.csv", "--type", "aes2"}, 2},             // no key
        {{"check", "missing.csv"}, 1},                       // the work fails
        {{"run", "s.csv", "--db", "x.db"}, 0},
        {{"run", "--set", "a=1", "--skip", "s", "s.csv", "--db", "x.db"}, 0},  // one value each
        {{"check", "s.csv"}, 0},
    };
    for (const auto& c : cases) {
        const CToolResult result = Tavrin(c.args);
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.err;
    }
}

TEST_F(CliTest, KeyFiles) {
    const std::string hex32 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";
    struct {
        const char* what;
        std::string content;
        int mode;
        int status;
        std::string err;
    } const cases[] = {
        {"hex text", hex32, 0600, 0, ""},
        {"raw 16 bytes", std::string(16, '\x01'), 0400, 0, ""},
        {"readable by others", hex32, 0644, 1, "is accessible by group or others (mode 0644)"},
        {"writable by group", hex32, 0620, 1, "is accessible by group or others (mode 0620)"},
        {"ten bytes", "0123456789", 0600, 1, "must hold 16, 24 or 32 bytes"},
    };
    for (const auto& c : cases) {
        WriteFile("key", c.content, c.mode);
        const CToolResult result =
            Tavrin({"convert", ExamplePath("shop.csv"), "out.aes", "--to", "aes2", "--key-file", "key"});
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << c.what << ": " << result.err;
        if (c.status == 0) {
            // The same key reads it back; its bytes appear nowhere.
            const CToolResult cat = Tavrin({"cat", "out.aes", "--key-file", "key"});
            EXPECT_EQ(cat.status, 0) << c.what << ": " << cat.err;
            EXPECT_EQ(cat.out.find("00112233"), std::string::npos);
        }
    }
}

TEST_F(CliTest, PasswordsNeverComeFromTheCommandLineNorShowUp) {
    const char kSecret[] = "S3cr3t-pw";
    WriteFile("s.csv", "Section,s\r\n");
    WriteFile("pw", kSecret, 0644);
    WriteFile(".pgpass", std::string("h:*:db:u:") + kSecret + "\n", 0644);
    WriteFile("private/.pgpass", std::string("*:*:*:*:") + kSecret + "\n", 0600);
    struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int status;
        std::string err;
    } const cases[] = {
        {"password in the URL", {"--db", std::string("postgresql://u:") + kSecret + "@h/db"}, {}, 2,
         "must not hold a password"},
        {"loose password file", {"--db", "postgresql://u@h/db", "--password-file", "pw"}, {}, 1,
         "is accessible by group or others"},
        {"from the environment", {"--db", "postgresql://u@h/db"},
         {std::string("PGPASSWORD=") + kSecret}, 1, "Cannot connect to the database"},
        {"password file for SQLite", {"--db", "x.db", "--password-file", "pw"}, {}, 2,
         "applies to server databases only"},
        {"loose ~/.pgpass", {"--db", "postgresql://u@h/db"}, {"HOME=" + Path(".")}, 1,
         "/.pgpass is accessible by group or others"},
        {"private ~/.pgpass", {"--db", "postgresql://u@h/db"}, {"HOME=" + Path("private")}, 1,
         "Cannot connect to the database"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"run", "s.csv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CToolResult result = Tavrin(args, "", c.environment);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(result.err.find(kSecret), std::string::npos) << c.what;
        EXPECT_EQ(result.out.find(kSecret), std::string::npos) << c.what;
    }
}
