// The command line: exit statuses, key files and passwords.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <tavrinscript/TavrinScript.h>

#include "ToolHarness.h"

using namespace std::string_literals;

// Runs the tool with given arguments and compares its exit status, stdout and stderr with tables
// of expected results. A test writes small scripts or key files, then loops over its cases, hands
// the arguments to Tavrin and checks the CToolResult that comes back. The cases of one test share
// its files, so what an earlier case leaves behind is there for later ones, and their order can
// matter. Across the tests status 0 means success, 1 work that failed and 2 a command line that
// was refused.
class CliTest : public CToolTest {};

TEST_F(CliTest, ExitStatuses) {
    // An empty section is a valid script that stores no rows, so the well-formed run and check
    // cases succeed without any table in the database.
    WriteFile("s.csv", "Section,s\r\n/Section\r\n");
    struct {
        std::vector<std::string> args;
        // 2 is expected where the arguments themselves are wrong, even though s.csv exists and is
        // valid; 1 where the arguments are fine but the work cannot be done, as with missing.csv.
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
        // The arguments are joined for the failure text because the first case has none, so
        // c.args[0] would read past the end of an empty vector.
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.err;
    }
}

TEST_F(CliTest, KeyFiles) {
    // 64 hex digits stand for 32 key bytes, and the line break at the end must not count as part
    // of the key.
    const std::string hex32 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";
    struct {
        const char* what;
        std::string content;
        // The permission bits decide before the content matters: 0600 and 0400 give group and
        // others nothing, while 0644 leaves them 044 and 0620 leaves 020. Both loose cases hold a
        // valid key, so the mode alone makes them fail.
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
        // The same name is written anew for each case, so the mode must be set along with the
        // content.
        WriteFile("key", c.content, c.mode);
        const CToolResult result =
            Tavrin({"convert", ExamplePath("shop.csv"), "out.aes", "--to", "aes2", "--key-file", "key"});
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
        // For the accepted keys c.err is empty and find returns 0, so this check holds whatever
        // stderr says; the status check decides those cases.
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
    WriteFile("s.csv", "Section,s\r\n/Section\r\n");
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
        // In the query too, however the name is written, and with --json.
        {"password in the query", {"--db", std::string("postgresql://u@h/db?password=") + kSecret},
         {}, 2, "must not hold a password"},
        {"escaped name in the query",
         {"--json", "--db", std::string("postgresql:///db?host=h&pass%77ord=") + kSecret}, {}, 2,
         "must not hold a password"},
        {"key passphrase in the query",
         {"--db", std::string("postgres://h/db?sslpassword=") + kSecret}, {}, 2,
         "must not hold a password"},
        {"secret in an unknown URL",
         {"--db", std::string("mysql://u:") + kSecret + "@h/db?a=1&password=" + kSecret}, {}, 2,
         "unknown database URL scheme in mysql://h/db?a=1&password=***"},
        // The password file is libpq's to find and to judge.
        {"loose ~/.pgpass", {"--db", "postgresql://u@h/db"}, {"HOME=" + Path(".")}, 1,
         "Cannot connect to the database"},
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

TEST_F(CliTest, UsageErrorsNameTheCulprit) {
    WriteFile("s.csv", "Section,s\r\n/Section\r\n");
    struct {
        std::vector<std::string> args;
        // The text stderr must start with, not the whole of it. A near miss such as "rnu" gets a
        // suggestion, "frobnicate" gets none, and for "--skp=a" the message names the option
        // without its value.
        std::string err;
    } const cases[] = {
        {{"rnu", "s.csv"}, "tavrin: unknown subcommand \"rnu\"; did you mean \"run\"?\n"},
        {{"chekc", "s.csv"}, "tavrin: unknown subcommand \"chekc\"; did you mean \"check\"?\n"},
        {{"frobnicate"},
         "tavrin: unknown subcommand \"frobnicate\" (subcommands: run, check, list, cat, convert, "
         "dump"},
        {{"run", "s.csv", "--dbb", "x.db"}, "tavrin: unknown option \"--dbb\" for run; did you mean \"--db\"?\n"},
        {{"run", "s.csv", "--db=x.db", "--skp=a"},
         "tavrin: unknown option \"--skp\" for run; did you mean \"--skip\"?\n"},
        {{"list", "--jsno", "s.csv"}, "tavrin: unknown option \"--jsno\" for list; did you mean \"--json\"?\n"},
        {{"check", "s.csv", "--frobnicate"}, "tavrin: unknown option \"--frobnicate\" for check\n"},
        {{"--bogus"}, "tavrin: unknown option \"--bogus\"\n"},
        // The form that needs the key, whichever option names it.
        {{"dump", "--db", "x.db", "-o", "o.aes", "--to", "aes2"}, "tavrin: an aes2 script needs --key-file\n"},
        {{"convert", "s.csv", "o.aes", "--to", "aes3"}, "tavrin: an aes3 script needs --key-file\n"},
        {{"convert", "o.aes", "o.csv", "--from", "aes2", "--to", "plain"},
         "tavrin: an aes2 script needs --key-file\n"},
        // A key for an output that is not encrypted would leave a plain file
        // that its maker takes for an encrypted one.
        {{"dump", "--db", "x.db", "-o", "o.csv", "--key-file", "k.key"},
         "tavrin: --key-file needs an encrypted form (aes2 or aes3)\n"},
        {{"from-csv", "s.csv", "--table", "t", "-o", "o.csv", "--key-file", "k.key"},
         "tavrin: --key-file needs an encrypted form (aes2 or aes3)\n"},
        {{"run", "s.csv", "--db", "x.db", "--resume-after", "-1"}, "--resume-after: needs a whole number of 0 or more, got -1\n"},
        {{"run", "s.csv", "--db", "x.db", "--busy-timeout", "-5"}, "--busy-timeout: needs a whole number of 0 or more, got -5\n"},
    };
    // The test creates none of x.db, k.key or o.aes, yet these cases expect a complaint about the
    // arguments and not about a file. The command line must therefore be judged before such files
    // are opened.
    for (const auto& c : cases) {
        const CToolResult result = Tavrin(c.args);
        EXPECT_EQ(result.status, 2) << c.args[0];
        // Comparing a prefix leaves room for more text after the message. substr shortens the
        // length when stderr is shorter than c.err, so a short message fails the comparison
        // instead of throwing.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
    }
}

// A missing script and a missing key file are the same kind of failure, and
// each says what the system said.
TEST_F(CliTest, MissingFilesFailAlikeWithTheSystemsReason) {
    WriteFile("s.csv", "Section,s\r\n/Section\r\n");
    struct {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"check", "nosuch.csv"}, "tavrin: cannot open script nosuch.csv: No such file or directory\n"},
        {{"list", "s.csv", "--key-file", "nokey"},
         "tavrin: cannot read key file nokey: No such file or directory\n"},
        {{"run", "nosuch.csv", "--db", "x.db"},
         "tavrin: cannot open script nosuch.csv: No such file or directory\n"},
        {{"run", "nosuch.csv", "--db", "x.db", "--single-transaction"},
         "tavrin: cannot open script nosuch.csv: No such file or directory\n"},
        {{"check", "."}, "tavrin: cannot open script .: Is a directory\n"},
        {{"convert", "s.csv", "o.aes", "--to", "aes2", "--key-file", "nokey"},
         "tavrin: cannot read key file nokey: No such file or directory\n"},
        {{"convert", "s.csv", "o.aes", "--to", "aes2", "--key-file", "nokey", "--to-key-file", "nokey2"},
         "tavrin: cannot read key file nokey2: No such file or directory\n"},
        {{"dump", "--db", "x.db", "-o", "o.aes", "--to", "aes2", "--key-file", "nokey"},
         "tavrin: cannot read key file nokey: No such file or directory\n"},
        {{"from-csv", "s.csv", "--table", "t", "-o", "o.aes", "--to", "aes3", "--key-file", "nokey"},
         "tavrin: cannot read key file nokey: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const CToolResult result = Tavrin(c.args);
        EXPECT_EQ(result.status, 1) << c.args[1];
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_FALSE(std::ifstream(Path("x.db")).good());
    // The standard input is kept in TMPDIR while it is read.
    const CToolResult spool = Tavrin({"check", "-"}, "", {"TMPDIR=" + Path("nosuch")});
    EXPECT_EQ(spool.status, 1);
    EXPECT_EQ(spool.err, "tavrin: cannot keep the script from the standard input in " + Path("nosuch") +
                             " (TMPDIR): No such file or directory\n");
    // A TMPDIR with too little room is TMPDIR's fault, not the input's: a
    // file size limit makes the copy's writes fail as a full disk would.
    std::string script;
    while (script.size() < 256 * 1024) script += "Comment,a comment that fills the script\r\n";
    WriteFile("big.csv", script);
    std::filesystem::create_directory(Path("tmp"));
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    struct rlimit small = before;
    small.rlim_cur = 64 * 1024;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of killing
    ::setrlimit(RLIMIT_FSIZE, &small);
    const CToolResult full = TavrinWithInput({"check", "-"}, Path("big.csv"), {"TMPDIR=" + Path("tmp")});
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "tavrin: cannot keep the script from the standard input in " + Path("tmp") +
                            " (TMPDIR): File too large\n");
}

namespace {

// An encrypted script of the older form, as writers before bound records
// wrote it: each record of lines encrypted on its own, no end record.
std::string OlderCipherScript(const std::string& keyBytes, const std::vector<std::string>& lines) {
    const CEncryptionKey key(keyBytes.data(), keyBytes.size());
    std::string file;
    for (const std::string& line : lines) {
        CInitialVector vector;
        EXPECT_NE(vector.Generate(), 0);
        std::string body(16 + line.size() + tavrin::kCipherTagSize, '\0');
        for (int i = 0; i < 16; ++i) body[i] = static_cast<char>(CCodec().EncodeByte(vector.GetBytes()[i]));
        uint32_t length = 0;
        EXPECT_EQ(KeyEncrypt(reinterpret_cast<const unsigned char*>(line.data()), static_cast<uint32_t>(line.size()),
                             key, vector, reinterpret_cast<unsigned char*>(body.data()) + 16, length),
                  1);
        file += std::string{static_cast<char>(body.size() & 0xFF), static_cast<char>(body.size() >> 8)} + body;
    }
    return file;
}

}  // namespace

TEST_F(CliTest, SaysWhatKindOfFileItIs) {
    WriteFile("s.csv", "Section,s\r\nInsertTable,t\r\nColumnData,1\r\n/InsertTable\r\n/Section\r\n");
    // A plain script with a byte order mark is still plain.
    WriteFile("bom.csv", "\xEF\xBB\xBFSection,s\r\n/Section\r\n");
    const std::string key = MakeKeyFile("key");
    const std::string other = MakeKeyFile("other");
    ASSERT_EQ(Tavrin({"convert", "s.csv", "s.aes", "--to", "aes3", "--key-file", key}).status, 0);
    ASSERT_EQ(Tavrin({"convert", "s.csv", "s.codec", "--to", "codec"}).status, 0);
    WriteFile("old.aes", OlderCipherScript(ReadFile(key), {"Section,s", "/Section"}));
    const std::string older = "old.aes: warning: "s + "an encrypted script of the older form: its records are "
                              "not bound to their order or to the end of the file, so records removed, repeated, "
                              "reordered or copied in from another file cannot be detected (tavrin convert writes "
                              "it anew in the bound form)";
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string out;  // the start of stdout
    } const cases[] = {
        {{"list", "s.aes"}, 1, "tavrin: s.aes: this looks like an encrypted script: give --key-file\n", ""},
        {{"check", "s.aes", "--key-file", other}, 1,
         "tavrin: s.aes: the key does not open this file (wrong key, or the file is damaged)\n", ""},
        {{"list", "s.csv", "--key-file", key}, 1, "tavrin: s.csv: this is a plain script: drop --key-file\n", ""},
        {{"list", "bom.csv", "--key-file", key}, 1, "tavrin: bom.csv: this is a plain script: drop --key-file\n", ""},
        {{"list", "s.codec", "--key-file", key}, 1,
         "tavrin: s.codec: this is a codec script, which takes no key: drop --key-file\n", ""},
        // The records are bound to their type: without --type it is the
        // file's, and another one is refused, naming the file's.
        {{"list", "s.aes", "--key-file", key}, 0, "", "s.aes: aes3, 5 lines"},
        {{"list", "s.aes", "--key-file", key, "--type", "aes3"}, 0, "", "s.aes: aes3, 5 lines"},
        {{"check", "s.aes", "--key-file", key, "--type", "aes2"}, 1,
         "tavrin: s.aes record 1 (byte 0): the record cannot be read: The records were written for encryption "
         "type 3 (aes3), not for the type given. [ECS021]\n",
         ""},
        {{"check", "s.aes", "--key-file", key, "--json"}, 0, "",
         "{\"ok\":true,\"lines\":5,\"sections\":1,\"tables\":1,\"rows\":1,\"blobs\":0,\"blobBytes\":0,"
         "\"recordsBound\":true}"},
        // An older file's records are alike in both types, and bound to
        // nothing: list and check say so.
        {{"list", "old.aes", "--key-file", key}, 0, "",
         "old.aes: aes2 or aes3, older form, 2 lines, 85 B\nsection \"s\" (line 1)\n"
         "warning: " + older.substr(older.find("an encrypted"))},
        {{"list", "old.aes", "--key-file", key, "--type", "aes3"}, 0, "", "old.aes: aes3, 2 lines"},
        {{"check", "old.aes", "--key-file", key, "--type", "aes3"}, 0, older + "\n", "ok: 2 lines"},
        {{"check", "old.aes", "--key-file", key, "--json"}, 0, older + "\n",
         "{\"ok\":true,\"lines\":2,\"sections\":1,\"tables\":0,\"rows\":0,\"blobs\":0,\"blobBytes\":0,"
         "\"recordsBound\":false}"},
        {{"cat", "old.aes", "--key-file", key}, 0, older + "\n", "Section,s\r\n/Section\r\n"},
        {{"run", "old.aes", "--key-file", key, "--db", "old.db"}, 0, older + "\n", "done: "},
        {{"run", "old.aes", "--key-file", key, "--db", "old1.db", "--single-transaction"}, 0, older + "\n", "done: "},
        // convert renews it, saying what it read.
        {{"convert", "old.aes", "renewed.aes", "--from", "aes3", "--to", "aes3", "--key-file", key}, 0,
         older + "\n", ""},
        {{"list", "renewed.aes", "--key-file", key}, 0, "", "renewed.aes: aes3, 2 lines"},
    };
    for (const auto& c : cases) {
        const CToolResult result = Tavrin(c.args);
        EXPECT_EQ(result.status, c.status) << c.args[1] << ": " << result.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
    }
}

// Output that cannot be written fails the command, whatever it printed.
TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
    WriteFile("s.csv", "Section,s\r\n/Section\r\n");
    // Each command prints little, and a short text can stay in a stream's buffer until it is
    // flushed. A write error may thus appear only at the very end, after the work has succeeded,
    // and must still turn the status into 1. The two run cases use separate databases.
    const std::vector<std::string> cases[] = {
        {"list", "s.csv"},
        {"list", "--json", "s.csv"},
        {"check", "s.csv"},
        {"check", "--json", "s.csv"},
        {"run", "s.csv", "--db", "x.db"},
        {"run", "s.csv", "--db", "y.db", "--json"},
        {"--help"},
    };
    for (const auto& args : cases) {
        const CToolResult result = Tavrin(args, "/dev/full");
        EXPECT_EQ(result.status, 1) << args[0];
        // The comparison is exact, so the failed write has to be reported once and with nothing
        // else on stderr, also for --help, which runs no subcommand.
        EXPECT_EQ(result.err, "tavrin: cannot write the standard output: No space left on device\n")
            << args[0];
    }
}

TEST_F(CliTest, CheckAsJson) {
    WriteFile("good.csv", "Section,s\r\nInsertTable,t\r\nColumnData,1\r\nColumnData,2\r\n/InsertTable\r\n/Section\r\n");
    WriteFile("cut.csv", "Section,s\r\nInsertTable,t\r\nColumnData,1\r\n");
    WriteFile("bad.csv", "Section,s\r\nColumnData,1\r\n");
    struct {
        const char* script;
        int status;
        std::string out;
    } const cases[] = {
        {"good.csv", 0,
         "{\"ok\":true,\"lines\":6,\"sections\":1,\"tables\":1,\"rows\":2,\"blobs\":0,\"blobBytes\":0}\n"},
        {"cut.csv", 1,
         "{\"ok\":false,\"error\":\"cut.csv: the script ends inside the table block \\\"t\\\" of line 2 "
         "(the file may be cut short)\",\"lines\":3,\"sections\":1,\"tables\":1,\"rows\":1,\"blobs\":0,"
         "\"blobBytes\":0}\n"},
        {"bad.csv", 1,
         "{\"ok\":false,\"error\":\"bad.csv line 2 (byte 11): \\\"ColumnData\\\" is not allowed in a section "
         "outside a table block\",\"lines\":1,\"sections\":1,\"tables\":0,\"rows\":0,\"blobs\":0,"
         "\"blobBytes\":0}\n"},
        {"nosuch.csv", 1,
         "{\"ok\":false,\"error\":\"cannot open script nosuch.csv: No such file or directory\",\"lines\":0,"
         "\"sections\":0,\"tables\":0,\"rows\":0,\"blobs\":0,\"blobBytes\":0}\n"},
    };
    for (const auto& c : cases) {
        const CToolResult check = Tavrin({"check", "--json", c.script});
        EXPECT_EQ(check.status, c.status) << c.script;
        // The verdict goes to stdout on failure too, in the same shape, so a caller can parse it
        // without looking at the status first.
        EXPECT_EQ(check.out, c.out);
    }
}

// A run that fails prints its verdict as JSON whatever the failure: the
// script, the database or one of its lines.
TEST_F(CliTest, RunAsJsonSaysWhyItFailed) {
    WriteFile("s.csv", "Command,\"CREATE TABLE t (id INTEGER PRIMARY KEY)\"\r\nSection,s\r\nInsertTable,t\r\n"
                       "ColumnData,1\r\nColumnData,1\r\n/InsertTable\r\n/Section\r\n");
    // A directory cannot be opened as a database file, which gives a failure to connect without
    // any server.
    std::filesystem::create_directory(Path("dir"));
    struct {
        std::vector<std::string> args;
        std::string out;
    } const cases[] = {
        {{"nosuch.csv", "--db", "x.db"},
         "{\"ok\":false,\"error\":\"cannot open script nosuch.csv: No such file or directory\",\"line\":0,"
         "\"sections\":[],\"lastStoredLine\":0}\n"},
        {{"s.csv", "--db", "dir"},
         "{\"ok\":false,\"error\":\"cannot connect to dir: Cannot connect to the database: unable to open "
         "database file\",\"line\":0,\"sections\":[],\"lastStoredLine\":0}\n"},
        {{"s.csv", "--db", "x.db"},
         "{\"ok\":false,\"error\":\"Executing ColumnData failed. (UNIQUE constraint failed: t.id)\",\"line\":5,"
         "\"sections\":[],\"lastStoredLine\":4,\"resume\":\"tavrin run s.csv --db x.db --json --resume-after "
         "4\"}\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Added at the end, which is why the expected resume command shows --json after --db x.db
        // and before --resume-after.
        args.push_back("--json");
        const CToolResult run = Tavrin(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

// A reader that goes away (`| head`) ends the command quietly, killed by
// SIGPIPE as the shell expects (status 141), as sqlite3, psql and pg_dump
// end; other write errors still fail the command (see above).
TEST_F(CliTest, AReaderThatGoesAwayEndsTheCommandQuietly) {
    std::string script = "Command,\"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)\"\r\n"
                         "Section,s\r\nInsertTable,t\r\nColumnName,id,v\r\n";
    for (int row = 1; row <= 20000; ++row) {
        script += "ColumnData," + std::to_string(row) + ",some text to make the script long\r\n";
    }
    script += "/InsertTable\r\n/Section\r\n";
    WriteFile("big.csv", script);
    ASSERT_EQ(Tavrin({"run", "big.csv", "--db", "big.db"}).status, 0);
    const std::vector<std::string> cases[] = {
        {"cat", "big.csv"},
        {"convert", "big.csv", "-", "--to", "codec"},
        {"dump", "--db", "big.db", "-o", "-"},
        {"from-csv", "rows.csv", "--table", "t", "-o", "-"},
        {"list", "big.csv"},
    };
    std::string csv = "id,v\n";
    for (int row = 1; row <= 20000; ++row) csv += std::to_string(row) + ",text\n";
    WriteFile("rows.csv", csv);
    WriteFile("many.csv", [] {
        std::string sections;
        for (int i = 0; i < 20000; ++i) sections += "Section,s" + std::to_string(i) + "\r\n/Section\r\n";
        return sections;
    }());
    for (std::vector<std::string> args : cases) {
        if (args[0] == "list") args[1] = "many.csv";
        std::string command = "cd '" + Path("") + "' && '" TAVRIN_TOOL_PATH "'";
        for (const std::string& arg : args) command += " '" + arg + "'";
        WriteFile("pipe.sh", command + " 2>err.txt | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}\n");
        const int status = std::system(("bash '" + Path("pipe.sh") + "'").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << args[0];
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE) << args[0];
        EXPECT_EQ(ReadFile(Path("err.txt")), "") << args[0];
    }
}
