// tavrin convert and tavrin cat: round trips through every record form,
// BLOB values re-split to the target's line size, and failed writes.
#include <random>

#include "ToolHarness.h"

namespace {

// Standard Base64 on one line, with padding, for the BLOBData lines of a plain script. Three bytes
// form a 24-bit number that is cut into four 6-bit indexes: "Man" gives "TWFu". An empty input
// gives an empty text.
std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes. With 5 bytes the loop runs once, for bytes 0 to 2, and leaves two for the branch
    // below.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte such as 0xFF would widen to a negative
        // number and set bits that belong to its neighbours.
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
                kAlphabet[n & 63]};
    }
    // One or two bytes are left. The bits that are not there count as 0 and "=" fills the group up
    // to four characters: "Ma" gives "TWE=", "M" gives "TQ==".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], two ? kAlphabet[(n >> 6) & 63] : '=',
                '='};
    }
    return out;
}

std::string RandomBytes(size_t size, unsigned seed) {
    // The standard fixes the sequence of mt19937 for a given seed, so the same size and seed give
    // the same bytes on each run and a failure can be repeated.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Upper case and two digits a byte, the way Query shows a BLOB, so that expected rows can be
// compared as text.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    // Reading the bytes as unsigned char keeps byte >> 4 within 0 to 15; a negative char would
    // index before the start of kDigits.
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

}  // namespace

// Adds nothing to CToolTest; it gives the tests of convert and cat a suite name of their own.
class ConvertTest : public CToolTest {};

TEST_F(ConvertTest, EveryFormRoundTripsToTheSamePlainScript) {
    const std::string key = MakeKeyFile("key");
    // The plain form as the writer writes it is the reference.
    ASSERT_EQ(Tavrin({"convert", ExamplePath("shop.csv"), "ref.csv", "--to", "plain"}).status, 0);
    struct {
        std::vector<std::string> to;    // options making the form
        std::vector<std::string> from;  // options reading it back
    } const cases[] = {
        {{"--to", "codec"}, {}},
        {{"--to", "codec", "--encode-version", "1"}, {}},
        {{"--to", "aes2", "--key-file", key}, {"--from", "aes2", "--key-file", key}},
        {{"--to", "aes3", "--key-file", key}, {"--from", "aes3", "--key-file", key}},
        {{"--to", "plain"}, {}},
    };
    // Each pass overwrites form and back.csv. The second element of c.to is the name of the form,
    // which labels failures and is handed to cat below. Where c.from is empty, the tool has to
    // recognise the form from the file.
    for (const auto& c : cases) {
        std::vector<std::string> there = {"convert", "ref.csv", "form"};
        there.insert(there.end(), c.to.begin(), c.to.end());
        ASSERT_EQ(Tavrin(there).status, 0) << c.to[1];
        std::vector<std::string> back = {"convert", "form", "back.csv", "--to", "plain"};
        back.insert(back.end(), c.from.begin(), c.from.end());
        const CToolResult result = Tavrin(back);
        ASSERT_EQ(result.status, 0) << c.to[1] << ": " << result.err;
        EXPECT_EQ(ReadFile(Path("back.csv")), ReadFile(Path("ref.csv"))) << c.to[1];

        // cat prints the same plain script.
        std::vector<std::string> cat = {"cat", "form"};
        // cat takes the form of its input as --type where convert takes --from, so the options in
        // c.from cannot be passed on as they are.
        if (!c.from.empty()) cat.insert(cat.end(), {"--key-file", key, "--type", c.to[1]});
        const CToolResult printed = Tavrin(cat);
        ASSERT_EQ(printed.status, 0) << printed.err;
        EXPECT_EQ(printed.out, ReadFile(Path("ref.csv"))) << c.to[1];
    }
}

TEST_F(ConvertTest, LargeValuesAreResplitAndSurviveEveryForm) {
    // 100000 bytes in plain lines of 24000 bytes: the codec form carries
    // them raw, in smaller lines.
    const std::string value = RandomBytes(100000, 7);
    std::string script =
        "Command,\"CREATE TABLE t (id INTEGER PRIMARY KEY, note TEXT, data BLOB)\"\r\n"
        "Section,s\r\nInsertTable,t\r\nColumnName,id,note,data\r\n"
        "ColumnDataBlock,1,\"a,\"\"b\"\"\",\r\nBLOB,data\r\n";
    // Five lines: four of 24000 bytes and one of 4000. Since 24000 is a multiple of 3, the first
    // four are 32000 characters each without padding; only the last ends in "==".
    for (size_t at = 0; at < value.size(); at += 24000) {
        script += "BLOBData," + Base64(value.substr(at, 24000)) + "\r\n";
    }
    // An empty value (a data line of its keyword alone) and a NULL one (no
    // data line).
    script += "/BLOB\r\n/ColumnDataBlock\r\n"
              "ColumnDataBlock,2,empty\r\nBLOB,data\r\nBLOBData\r\n/BLOB\r\n/ColumnDataBlock\r\n"
              "ColumnDataBlock,3,null\r\nBLOB,data\r\n/BLOB\r\n/ColumnDataBlock\r\n"
              "/InsertTable\r\n/Section\r\n";
    WriteFile("big.csv", script);
    const std::string key = MakeKeyFile("key");

    const std::vector<std::vector<std::string>> forms = {
        {"--to", "codec"}, {"--to", "codec", "--encode-version", "1"},
        {"--to", "aes2", "--key-file", key}, {"--to", "plain"}};
    for (const auto& form : forms) {
        std::vector<std::string> convert = {"convert", "big.csv", "big.out"};
        convert.insert(convert.end(), form.begin(), form.end());
        const CToolResult converted = Tavrin(convert);
        ASSERT_EQ(converted.status, 0) << form[1] << ": " << converted.err;
        // The script creates table t, so it would fail in a database left by the previous form. On
        // the first pass there is nothing to remove, and the result of remove is ignored.
        std::remove(Path("big.db").c_str());
        std::vector<std::string> run = {"run", "big.out", "--db", "big.db"};
        // Of these forms only aes2 is encrypted, and a key given for a plain script is refused.
        if (form[1] == "aes2") run.insert(run.end(), {"--key-file", key});
        const CToolResult ran = Tavrin(run);
        ASSERT_EQ(ran.status, 0) << form[1] << ": " << ran.err;
        // Row 1 compares all 100000 bytes as 200000 hex digits. Row 2 ends in nothing and row 3 in
        // NULL, which keeps the empty value apart from the one that was never given.
        EXPECT_EQ(Query(Path("big.db"), "SELECT id, note, data FROM t ORDER BY id"),
                  (std::vector<std::string>{"1|a,\"b\"|" + Hex(value), "2|empty|", "3|null|NULL"}))
            << form[1];
    }
}

TEST_F(ConvertTest, EmptyTextStaysEmptyText) {
    // "" is empty text, an empty column NULL: both survive every form.
    const std::string script =
        "Section,s\r\nInsertTable,t\r\nColumnName,a,b\r\nColumnData,\"\",\r\n"
        "/InsertTable\r\n/Section\r\n";
    WriteFile("empty.csv", script);
    ASSERT_EQ(Tavrin({"convert", "empty.csv", "empty.codec", "--to", "codec"}).status, 0);
    const CToolResult back = Tavrin({"cat", "empty.codec"});
    ASSERT_EQ(back.status, 0) << back.err;
    // The second column, written as nothing at all, comes back as <NULL>, while the first keeps
    // its quotes. Both spellings must survive the codec form without turning into each other.
    EXPECT_EQ(back.out, "Section,s\r\nInsertTable,t\r\nColumnName,a,b\r\nColumnData,\"\",<NULL>\r\n"
                        "/InsertTable\r\n/Section\r\n");
}

TEST_F(ConvertTest, PlainFormCarriesRowValuesInBlocksAndRefusesOtherLines) {
    // The codec form carries a line break and a long row on its lines; the
    // plain form moves those values into BLOB blocks that load as the line
    // would, also into a column without a declared type.
    Execute(Path("n.db"),
            "CREATE TABLE t (a TEXT, b); INSERT INTO t VALUES ('two' || char(10) || 'lines', 'x'),"
            "(printf('%.30000c', 'y'), printf('%.30000c', 'z'))");
    ASSERT_EQ(Tavrin({"dump", "--db", "n.db", "-o", "n.codec", "--to", "codec"}).status, 0);
    const CToolResult converted = Tavrin({"convert", "n.codec", "n.csv", "--to", "plain"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const CToolResult ran = Tavrin({"run", "n.csv", "--db", "copy.db"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(DatabaseDigest(Path("copy.db")), DatabaseDigest(Path("n.db")));
    EXPECT_EQ(Query(Path("copy.db"), "SELECT typeof(a) || typeof(b) FROM t"),
              (std::vector<std::string>{"texttext", "texttext"}));

    // A statement with a line break inside quoted text has no such way.
    Execute(Path("s.db"), "CREATE TABLE t (a TEXT CHECK (a <> 'x' || '\n'))");
    ASSERT_EQ(Tavrin({"dump", "--db", "s.db", "-o", "s.codec", "--to", "codec"}).status, 0);
    WriteFile("keep.csv", "old");
    const CToolResult plain = Tavrin({"convert", "s.codec", "keep.csv", "--to", "plain"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("s.codec record 4 (byte "), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("a plain script cannot carry a line break"), std::string::npos);
    // The failed conversion left the old file alone, and no temporary file.
    EXPECT_EQ(ReadFile(Path("keep.csv")), "old");
    for (const auto& entry : std::filesystem::directory_iterator(Path("."))) {
        EXPECT_EQ(entry.path().filename().string().rfind(".tavrin-", 0), std::string::npos)
            << entry.path();
    }
}

TEST_F(ConvertTest, FullDeviceIsAFailure) {
    // Here the device is behind stdout; in the convert case below it is the named output file,
    // which is opened and written by the tool itself.
    const CToolResult cat = Tavrin({"cat", ExamplePath("shop.csv")}, "/dev/full");
    EXPECT_EQ(cat.status, 1);
    EXPECT_NE(cat.err.find("No space left on device"), std::string::npos) << cat.err;

    const CToolResult convert =
        Tavrin({"convert", ExamplePath("shop.csv"), "/dev/full", "--to", "codec"});
    EXPECT_EQ(convert.status, 1);
    EXPECT_NE(convert.err.find("No space left on device"), std::string::npos) << convert.err;
}

TEST_F(ConvertTest, NewKeyForTheOutput) {
    const std::string oldKey = MakeKeyFile("old.key");
    const std::string newKey = MakeKeyFile("new.key");
    ASSERT_EQ(Tavrin({"convert", ExamplePath("shop.csv"), "ref.csv", "--to", "plain"}).status, 0);
    ASSERT_EQ(Tavrin({"convert", "ref.csv", "old.aes", "--to", "aes2", "--key-file", oldKey}).status, 0);
    // --key-file opens the input and --to-key-file locks the output, so one command can change
    // both the key and the record form.
    const CToolResult rekeyed = Tavrin({"convert", "old.aes", "new.aes", "--from", "aes2", "--key-file",
                                        oldKey, "--to", "aes3", "--to-key-file", newKey});
    ASSERT_EQ(rekeyed.status, 0) << rekeyed.err;
    EXPECT_EQ(Tavrin({"cat", "new.aes", "--key-file", newKey, "--type", "aes3"}).out,
              ReadFile(Path("ref.csv")));
    const CToolResult oldOne = Tavrin({"cat", "new.aes", "--key-file", oldKey});
    EXPECT_EQ(oldOne.status, 1);
    // Nothing may be printed before the wrong key is noticed, otherwise a caller could take part
    // of the output for a script.
    EXPECT_EQ(oldOne.out, "");
    EXPECT_NE(oldOne.err.find("new.aes: the key does not open this file"), std::string::npos)
        << oldOne.err;
}

TEST_F(ConvertTest, ScriptsAndCsvFromStandardInput) {
    WriteFile("in.csv", "id,v\n1,a\n");
    const std::string shop = ExamplePath("shop.csv");
    // The reference is what cat prints for the named file, not the file itself, since cat writes
    // in the writer's own spelling.
    const CToolResult reference = Tavrin({"cat", shop});
    ASSERT_EQ(reference.status, 0) << reference.err;

    // The second argument of TavrinWithInput is the file fed to stdin; the "-" among the arguments
    // makes the tool read from there.
    const CToolResult cat = TavrinWithInput({"cat", "-"}, shop);
    ASSERT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, reference.out);

    // BLOB values are read again from the copy of the input.
    const CToolResult converted = TavrinWithInput({"convert", "-", "shop.codec", "--to", "codec"}, shop);
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(Tavrin({"cat", "shop.codec"}).out, reference.out);

    const CToolResult csv =
        TavrinWithInput({"from-csv", "-", "--table", "t", "-o", "-"}, Path("in.csv"));
    ASSERT_EQ(csv.status, 0) << csv.err;
    // --table gives both the section and the table their name, and the LF line ends of in.csv
    // become CR LF.
    EXPECT_EQ(csv.out, "Section,t\r\nInsertTable,t\r\nColumnName,id,v\r\nColumnData,1,a\r\n"
                       "/InsertTable\r\n/Section\r\n");
}
