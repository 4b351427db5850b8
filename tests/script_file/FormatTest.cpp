// The script format: byte-exact lines and records, splitting and combining,
// the NULL marker, BLOB data lines and the limits.
#include <gtest/gtest.h>

#include <string>

#include <tavrinscript/Codec.h>
#include "ScriptFormat.h"
#include "ScriptTestSupport.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>
#include <tavrinscript/TextServices.h>

using namespace std::string_literals;
using namespace TavrinFormat;

namespace {

// The five columns of the first worked example.
const Values kExampleValues = {"ColumnData"s, "A,B"s, std::nullopt, ""s, "a\"b"s};
// One column for each writing rule: plain text stays bare, a comma forces quotes, NULL is the bare
// marker, an empty string writes nothing, and a quote is doubled inside quotes.
const std::string kExampleLine = "ColumnData,\"A,B\",<NULL>,,\"a\"\"b\"";

// Writes one list as the only record of a file and returns the file's exact bytes. It passes an
// empty key, so it serves the text and codec forms but not the cipher forms, which need a key. The
// writer is closed before the file is read, so the bytes are complete.
std::string WriteOneLine(const CTempDir& dir, TAVRIN_ENCRYPTION_TYPE type, const std::string& version,
                         const Values& values) {
    const std::string path = dir.File("one.scr");
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    EXPECT_EQ(writer.Open(type, CEncryptionKey()), 1);
    writer.SetEncodeVersion(version);
    COwnedList list(values);
    EXPECT_EQ(writer.WriteCSV(list.Get()), 1);
    writer.Close();
    return ReadFileBytes(path);
}

Values ReadOneLine(const CTempDir& dir, TAVRIN_ENCRYPTION_TYPE type, const std::string& version,
                   const std::string& bytes) {
    const std::string path = dir.File("in.scr");
    WriteFileBytes(path, bytes);
    CTavrinReader1 reader;
    reader.SetFileName(path.c_str());
    reader.SetEncryptionType(type, CEncryptionKey());
    reader.SetDecodeVersion(version);
    EXPECT_EQ(reader.Open(), 1);
    COwnedList columns;
    // A value that no first record can have, so the check below proves that ReadCSV set the start
    // position to 0.
    uint32_t start = 99;
    EXPECT_EQ(reader.ReadCSV(columns.Get(), start), 1) << reader.GetErrorRecord().message;
    EXPECT_EQ(start, 0u);
    return columns.ToValues();
}

// Builds the expected body of a codec record, without its length field, which the callers put in
// front. Version "1" encodes each byte by itself; otherwise the line is encoded as one string. It
// uses the same codec class as the code under test, so a comparison with it checks the record's
// framing and the choice of version, not the codec's own mapping.
std::string CodecBody(const std::string& line, const std::string& version) {
    std::string body = line;
    const CCodec codec;
    if (version == "1") {
        for (char& c : body) c = static_cast<char>(codec.EncodeByte(static_cast<unsigned char>(c)));
    } else {
        codec.EncodeString(&body);
    }
    return body;
}

TEST(Format, FirstWorkedExampleIsThirtyThreeBytesInTypeZero) {
    CTempDir dir;
    const std::string bytes = WriteOneLine(dir, TAVRIN_ENCRYPTION_NONE, "0", kExampleValues);
    EXPECT_EQ(bytes, kExampleLine + "\r\n");
    // The columns take 10, 5, 6, 0 and 6 bytes, the four commas bring that to 31, and CR LF makes
    // 33.
    EXPECT_EQ(bytes.size(), 33u);
    // The round trip is not exact: the empty fourth value was written as nothing between two
    // commas, and that reads back as NULL.
    EXPECT_EQ(Describe(ReadOneLine(dir, TAVRIN_ENCRYPTION_NONE, "0", bytes)),
              Describe({"ColumnData"s, "A,B"s, std::nullopt, std::nullopt, "a\"b"s}));
}

TEST(Format, FirstWorkedExampleInTypeOneHasLengthField1F00) {
    CTempDir dir;
    for (const std::string version : {"0", "1"}) {
        const std::string bytes = WriteOneLine(dir, TAVRIN_ENCRYPTION_CODEC, version, kExampleValues);
        // The length field is 31, or 1F hex, with the low byte first. It counts the line alone,
        // since a codec record has no CR LF. The s suffix keeps the NUL in the literal, which
        // would otherwise end the string after one byte.
        EXPECT_EQ(bytes, "\x1F\x00"s + CodecBody(kExampleLine, version)) << version;
        EXPECT_EQ(Describe(ReadOneLine(dir, TAVRIN_ENCRYPTION_CODEC, version, bytes)),
                  Describe({"ColumnData"s, "A,B"s, std::nullopt, std::nullopt, "a\"b"s}));
    }
}

TEST(Format, SecondWorkedExampleBlobDataLine) {
    CTempDir dir;
    const Values values = {"BLOBData"s, "ABC"s};
    const std::string plain = WriteOneLine(dir, TAVRIN_ENCRYPTION_NONE, "0", values);
    // The value is in Base64 here, where the three bytes of "ABC" become the four characters
    // "QUJD".
    EXPECT_EQ(plain, "BLOBData,QUJD\r\n");
    EXPECT_EQ(Describe(ReadOneLine(dir, TAVRIN_ENCRYPTION_NONE, "0", plain)), Describe(values));
    // In the codec form the same list is plain CSV with the raw bytes.
    const std::string codec = WriteOneLine(dir, TAVRIN_ENCRYPTION_CODEC, "0", values);
    // "BLOBData,ABC" is 8 + 1 + 3 = 12 bytes, so the length field is 0C 00.
    EXPECT_EQ(codec, "\x0C\x00"s + CodecBody("BLOBData,ABC", "0"));
    EXPECT_EQ(Describe(ReadOneLine(dir, TAVRIN_ENCRYPTION_CODEC, "0", codec)), Describe(values));
}

struct CSplitCase {
    std::string line;
    Values columns;
};

// These cases fit one rule for NULL: a column is NULL when its raw text, quotes included, is a
// leading part of the seven bytes of "<NULL>" and one NUL. So nothing at all, "<NU" and the marker
// with one NUL are NULL, but the marker with two NULs is a value. A pair of quotes is raw text of
// two bytes and therefore an empty string. Inside quotes a comma is data and a doubled quote
// stands for one.
TEST(Format, SplittingLines) {
    const CSplitCase cases[] = {
        {"", {std::nullopt}},
        {"a,", {"a"s, std::nullopt}},
        {",,", {std::nullopt, std::nullopt, std::nullopt}},
        {"\"\"", {""s}},
        {"a,\"\",b", {"a"s, ""s, "b"s}},
        {"<NULL>", {std::nullopt}},
        {"\"<NULL>\"", {"<NULL>"s}},
        {"<", {std::nullopt}},
        {"<NU", {std::nullopt}},
        {"<NULL", {std::nullopt}},
        {"<NULL>x", {"<NULL>x"s}},
        {"<NULLx", {"<NULLx"s}},
        {"<NULL>\0"s, {std::nullopt}},
        {"<NULL>\0\0"s, {"<NULL>\0\0"s}},
        {"<N\0"s, {"<N\0"s}},
        {"NULL", {"NULL"s}},
        {"x\"a,b\"y", {"xa,by"s}},  // quoting turns on anywhere in a column
        {"\"a\"\"b\"", {"a\"b"s}},
        {"\"a\"b\"c\"", {"abc"s}},
        {"\"unclosed,x", {"unclosed,x"s}},
        {"a\"", {"a"s}},
        {"\"a\"\"", {"a\""s}},  // a doubled quote at the very end
        {"\"\"\"\"", {"\""s}},
        {"\"a\",\"b,c\",d", {"a"s, "b,c"s, "d"s}},
        {"<N\"U\"", {"<NU"s}},   // the raw text decides NULL, not the value
        {"\"\",<NULL>,\"<\"", {""s, std::nullopt, "<"s}},
        {"BLOBData", {"BLOBData"s}},
    };
    for (const CSplitCase& test : cases) {
        COwnedList columns;
        // Each case starts with a new list and work space, so no result can rest on what an
        // earlier line left; the random test below reuses both.
        CSplitSpace space;
        DivideCSV(test.line.data(), test.line.size(), columns.Get(), space);
        EXPECT_EQ(Describe(columns.ToValues()), Describe(test.columns)) << Describe({test.line});
    }
}

// The one-pass splitter against the rules applied byte by byte, on random
// lines of every length around the piece size, into one list that keeps its
// buffers from line to line; also from a padded copy of each line.
TEST(Format, SplitterMatchesTheRulesOnRandomLines) {
    COwnedList columns;
    CSplitSpace space;
    for (const std::string& line : RandomLines(7, 20000, 150, true)) {
        bool open = false;
        const Values expected = SplitByTheRules(line, open);
        // The return value tells whether the line ended inside an open quote, and it must agree
        // with the rules just as the columns do.
        EXPECT_EQ(DivideCSV(line.data(), line.size(), columns.Get(), space), open) << Describe({line});
        EXPECT_EQ(Describe(columns.ToValues()), Describe(expected)) << Describe({line});
        // The padding lies outside the length passed on. It is made of quotes because counting
        // even one of them would change the last value or the open state, so an overrun shows up
        // as a failure.
        const std::string padded = line + std::string(kSplitPadding, '"');
        EXPECT_EQ(DivideCSVPadded(padded.data(), line.size(), columns.Get(), space), open);
        ASSERT_EQ(Describe(columns.ToValues()), Describe(expected)) << Describe({line});
        for (int i = 0; i < columns.Get().GetSize(); ++i) {
            const CTavrinColumnData& column = columns.Get()[i];
            if (column.data != nullptr) {
                // Each value that is not NULL has a NUL after its last byte, not counted in
                // length. A value may also hold NULs of its own, so only length gives its true
                // end.
                ASSERT_EQ(column.data[column.length], '\0');
            }
        }
    }
}

struct CCombineCase {
    Values columns;
    std::string line;
};

// A value is quoted when it holds a comma or a quote, or when it would read back as NULL if left
// bare, such as "<" or "<NUL". The empty string is the exception: it is written as nothing, so an
// empty list and a list of one empty string both give an empty line. Two quotes as a value become
// six: each is doubled, and the pair around them is added. Bytes above 7F pass through unchanged.
TEST(Format, CombiningColumns) {
    const CCombineCase cases[] = {
        {{}, ""},
        {{""s}, ""},
        {{std::nullopt}, "<NULL>"},
        {{""s, ""s}, ","},
        {{"<NULL>"s}, "\"<NULL>\""},
        {{"<"s}, "\"<\""},
        {{"<NUL"s}, "\"<NUL\""},
        {{"<NULL>\0"s}, "\"<NULL>\0\""s},
        {{"<NULL>x"s}, "<NULL>x"},
        {{"<NULL>\0\0"s}, "<NULL>\0\0"s},
        {{"NULL"s}, "NULL"},
        {{"a\"b"s}, "\"a\"\"b\""},
        {{"\"\""s}, "\"\"\"\"\"\""},
        {{"a,b"s, "c"s}, "\"a,b\",c"},
        {{"x"s, std::nullopt, ""s, "y"s}, "x,<NULL>,,y"},
        {{"\x82\xA0"s, "\x80\xFF"s}, "\x82\xA0,\x80\xFF"},
    };
    for (const CCombineCase& test : cases) {
        COwnedList columns(test.columns);
        // The text already in the string shows that CombineCSV appends to it and does not clear it
        // first.
        std::string line = "kept";
        CombineCSV(line, columns.Get());
        EXPECT_EQ(line, "kept" + test.line) << Describe(test.columns);
    }
}

// Values are searched a word of eight bytes at a time, and their last
// bytes in a word of their own: a byte that matters is found wherever it
// stands, in values of every length.
TEST(Format, CombiningFindsEachSpecialByteAtEveryPlace) {
    struct CCase {
        char byte;
        bool quoted;   // the value is written between quotes
        bool lineEnd;  // CombineCSV says a value holds an LF or a NUL
    } const cases[] = {{',', true, false}, {'"', true, false}, {'\n', false, true}, {'\0', false, true},
                       {'a', false, false}, {'\r', false, false}};
    for (const CCase& test : cases) {
        for (size_t length = 1; length <= 20; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string value(length, 'x');
                value[at] = test.byte;
                SCOPED_TRACE("byte " + std::to_string(static_cast<int>(test.byte)) + ", length " +
                             std::to_string(length) + ", at " + std::to_string(at));
                COwnedList columns(Values{value});
                std::string line;
                EXPECT_EQ(CombineCSV(line, columns.Get()), test.lineEnd);
                std::string quoted = value;
                if (test.byte == '"') quoted.insert(at, 1, '"');
                EXPECT_EQ(line, test.quoted ? "\"" + quoted + "\"" : value);
                EXPECT_EQ(tavrin::HoldsEitherByte(value.data(), value.size(), test.byte, '\x01'),
                          test.byte != 'x');
                EXPECT_EQ(tavrin::HoldsEitherByte(value.data(), value.size(), '\x02', 'y'), false);
            }
        }
    }
}

// The keyword counts in either case, but only bare and with a comma straight after it; what
// follows the comma is not examined. The codec form has no such lines, while a type value outside
// the known ones, here -4, is treated like the text form.
TEST(Format, BlobDataLineRecognition) {
    struct CCase {
        TAVRIN_ENCRYPTION_TYPE type;
        std::string line;
        bool blob;
    } cases[] = {
        {TAVRIN_ENCRYPTION_NONE, "BLOBData,QUJD", true},
        {TAVRIN_ENCRYPTION_NONE, "blobdata,QUJD", true},
        {TAVRIN_ENCRYPTION_AES_2, "BlobDATA,", true},
        {TAVRIN_ENCRYPTION_AES_3, "BLOBData,\"x", true},
        {static_cast<TAVRIN_ENCRYPTION_TYPE>(-4), "BLOBData,QUJD", true},
        {TAVRIN_ENCRYPTION_CODEC, "BLOBData,QUJD", false},
        {TAVRIN_ENCRYPTION_NONE, "BLOBData", false},
        {TAVRIN_ENCRYPTION_NONE, "BLOBDatax", false},
        {TAVRIN_ENCRYPTION_NONE, "BLOBDat,x", false},
        {TAVRIN_ENCRYPTION_NONE, "\"BLOBData\",x", false},
    };
    for (const CCase& test : cases) {
        EXPECT_EQ(IsBlobDataLine(test.type, test.line.data(), test.line.size()), test.blob) << test.line;
    }
}

// The writer's side of the rule: at least two columns, the first being the keyword in either case
// and the second not NULL. An empty second column is enough, and further columns make no
// difference.
TEST(Format, BlobDataListRecognition) {
    struct CCase {
        Values columns;
        bool blob;
    } cases[] = {
        {{"BLOBData"s, "x"s}, true},
        {{"blobDATA"s, ""s, "third"s}, true},
        {{"BLOBData\0tail"s, "x"s}, true},  // the keyword's text ends at a NUL
        {{"BLOBData"s, std::nullopt}, false},
        {{std::nullopt, "x"s}, false},
        {{"BLOBData"s}, false},
        {{"BLOBDat"s, "x"s}, false},
        {{"BLOBDatas"s, "x"s}, false},
    };
    for (const CCase& test : cases) {
        COwnedList columns(test.columns);
        EXPECT_EQ(IsBlobDataList(columns.Get()), test.blob) << Describe(test.columns);
    }
}

TEST(Format, Limits) {
    EXPECT_EQ(MaxLineLength(TAVRIN_ENCRYPTION_NONE), 32765u);
    EXPECT_EQ(MaxLineLength(TAVRIN_ENCRYPTION_CODEC), 32765u);
    // The prefix "BLOBData," takes 9 of the 32765 bytes. The other 32756 hold 8189 Base64 groups
    // of four characters, each carrying 3 bytes, which gives 24567.
    EXPECT_EQ(MaxBlobPieceSize(TAVRIN_ENCRYPTION_NONE), 24567u);
    // No Base64 here, but any byte may be a quote that has to be doubled. After the prefix and the
    // two enclosing quotes 32754 bytes are left, and half of that is 16377.
    EXPECT_EQ(MaxBlobPieceSize(TAVRIN_ENCRYPTION_CODEC), 16377u);
    for (TAVRIN_ENCRYPTION_TYPE type : {TAVRIN_ENCRYPTION_AES_2, TAVRIN_ENCRYPTION_AES_3}) {
        // The longest cipher line is the longest whose record fits, whatever
        // the cipher's overhead.
        const size_t longest = MaxLineLength(type);
        // The two checks together pin the exact edge: this length fits in a record and one byte
        // more does not.
        EXPECT_LE(RecordSize(type, longest), kMaxRecordSize);
        EXPECT_GT(RecordSize(type, longest + 1), kMaxRecordSize);
        // Dividing before multiplying counts whole Base64 groups only: 10 characters left would
        // give 10 / 4 * 3 = 6 bytes, not 7.
        EXPECT_EQ(MaxBlobPieceSize(type), (longest - kBlobDataPrefixLength) / 4 * 3);
    }
}

}  // namespace
