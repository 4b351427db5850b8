// --compress: dump, convert and from-csv write a compressed script, and
// every command that reads scripts reads it as the uncompressed one.
#include "ToolHarness.h"

namespace {

class CompressTest : public CToolTest {
protected:
    void SetUp() override {
        CToolTest::SetUp();
        Execute(Path("source.db"),
                "CREATE TABLE item(id INTEGER PRIMARY KEY, name TEXT, picture BLOB);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                "INSERT INTO item SELECT i, 'item ' || i, CASE WHEN i % 100 = 0 THEN zeroblob(70000 + i) "
                "ELSE randomblob(i % 50) END FROM n;");
    }
};

TEST_F(CompressTest, ACompressedDumpLoadsAsTheUncompressedOne) {
    ASSERT_EQ(Tavrin({"dump", "--db", "source.db", "-o", "plain.csv", "-q"}).status, 0);
    const CToolResult dumped = Tavrin({"dump", "--db", "source.db", "-o", "small.csv", "--compress", "-q"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    const std::string plain = ReadFile(Path("plain.csv"));
    EXPECT_LT(ReadFile(Path("small.csv")).size() * 4, plain.size());
    // The usual tool gives the same bytes back.
    ASSERT_EQ(std::system(("zstd -q -d -c '" + Path("small.csv") + "' > '" + Path("unz.csv") + "'").c_str()), 0);
    EXPECT_EQ(ReadFile(Path("unz.csv")), plain);

    const CToolResult check = Tavrin({"check", "small.csv"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, Tavrin({"check", "plain.csv"}).out);
    const CToolResult list = Tavrin({"list", "small.csv"});
    EXPECT_NE(list.out.find("plain, compressed,"), std::string::npos) << list.out;
    EXPECT_EQ(Tavrin({"cat", "small.csv"}).out, Tavrin({"cat", "plain.csv"}).out);
    const CToolResult run = Tavrin({"run", "small.csv", "--db", "copy.db", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DatabaseDigest(Path("copy.db")), DatabaseDigest(Path("source.db")));
    // Read from the standard input too.
    const CToolResult piped = TavrinWithInput({"run", "-", "--db", "piped.db", "-q"}, Path("small.csv"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(DatabaseDigest(Path("piped.db")), DatabaseDigest(Path("source.db")));
}

TEST_F(CompressTest, ConvertAndFromCsvCompressInEveryForm) {
    const std::string key = MakeKeyFile("key");
    ASSERT_EQ(Tavrin({"dump", "--db", "source.db", "-o", "plain.csv", "-q"}).status, 0);
    const std::vector<std::vector<std::string>> forms = {
        {"--to", "plain"}, {"--to", "codec"}, {"--to", "aes2", "--to-key-file", key}};
    for (const auto& form : forms) {
        std::vector<std::string> args = {"convert", "plain.csv", "out.csv", "--compress-level", "9", "-q"};
        args.insert(args.end(), form.begin(), form.end());
        const CToolResult converted = Tavrin(args);
        ASSERT_EQ(converted.status, 0) << form[1] << converted.err;
        // Encrypted records do not compress: the command says so.
        EXPECT_EQ(converted.err.find("hardly shrinks with --compress") != std::string::npos, form[1] == "aes2")
            << form[1] << converted.err;
        std::vector<std::string> back = {"convert", "out.csv", "back.csv", "--to", "plain"};
        if (form[1] == "aes2") back.insert(back.end(), {"--from", "aes2", "--key-file", key});
        const CToolResult read = Tavrin(back);
        ASSERT_EQ(read.status, 0) << form[1] << read.err;
        EXPECT_EQ(ReadFile(Path("back.csv")), ReadFile(Path("plain.csv"))) << form[1];
    }
    WriteFile("in.csv", "id,name\n1,a\n2,\"b,c\"\n");
    const CToolResult made = Tavrin({"from-csv", "in.csv", "--table", "t", "-o", "t.csv", "--compress", "-q"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(Tavrin({"check", "t.csv"}).status, 0);
}

TEST_F(CompressTest, LevelOutsideTheRangeIsAUsageError) {
    for (const char* level : {"0", "20", "x"}) {
        EXPECT_EQ(Tavrin({"dump", "--db", "source.db", "-o", "x.csv", "--compress-level", level}).status, 2) << level;
    }
}

TEST_F(CompressTest, ACutCompressedScriptIsRefusedWithItsReason) {
    ASSERT_EQ(Tavrin({"dump", "--db", "source.db", "-o", "small.csv", "--compress", "-q"}).status, 0);
    const std::string bytes = ReadFile(Path("small.csv"));
    WriteFile("cut.csv", bytes.substr(0, bytes.size() / 2));
    const CToolResult run = Tavrin({"run", "cut.csv", "--db", "cut.db"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("without a seek table"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(Path("cut.db")));
}

}  // namespace
