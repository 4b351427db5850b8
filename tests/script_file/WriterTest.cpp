// The script writer: framing, BLOB data lists, the plain-line flag, the
// record limit, its state machine and its failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tavrinscript/Codec.h>
#include "ScriptFormat.h"
#include "ScriptTestSupport.h"
#include "TavrinMessages.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>

using namespace std::string_literals;

namespace {

// Gives the same 16-byte key on every call, so a test's writer and reader can each build their own
// and still match. Only the AES forms get it, since Open refuses a codec file that comes with a
// key.
CEncryptionKey TestKey() {
    const std::string material(16, '\x42');
    return CEncryptionKey(material.data(), material.size());
}

class Writer : public ::testing::Test {
protected:
    void OpenWriter(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key = CEncryptionKey()) {
        m_path = m_dir.File("out.scr");
        m_writer.SetFileName(m_path.c_str());
        ASSERT_EQ(m_writer.Open(type, key), 1) << m_writer.GetErrorRecord().message;
    }
    int Write(const Values& values, const int* plainLine = nullptr) {
        COwnedList list(values);
        return m_writer.WriteCSV(list.Get(), plainLine);
    }
    std::string Bytes() const { return ReadFileBytes(m_path); }
    const tavrin::CErrorRecord& Record() const { return m_writer.GetErrorRecord(); }

    // The directory must stay declared before the writer: members are destroyed in reverse order,
    // so the writer closes its file before the directory is removed.
    CTempDir m_dir;
    std::string m_path;
    CTavrinWriter1 m_writer;
};

// Builds the expected codec record: the line's length in two bytes, low byte first, then the
// encoded line with no line end. "Line,a" gives 06 00 and its body. The body comes from CCodec
// itself, so these tests check the framing and the CSV text, not the encoding.
std::string CodecRecord(const std::string& line) {
    std::string body = line;
    CCodec().EncodeString(&body);
    return std::string{static_cast<char>(line.size() & 0xFF), static_cast<char>(line.size() >> 8)} + body;
}

// Covers the flag's three states in one codec file: 0, null and 1. Only the first line comes out
// as text with CR LF; the two records after it follow directly, as their length bytes mark where
// they end.
TEST_F(Writer, PlainLineFlag) {
    OpenWriter(TAVRIN_ENCRYPTION_CODEC);
    const int plain = 0;
    const int own = 1;
    ASSERT_EQ(Write({"Encode"s}, &plain), 1);
    ASSERT_EQ(Write({"Line"s, "a"s}), 1);
    ASSERT_EQ(Write({"Line"s, "b"s}, &own), 1);
    m_writer.Close();
    EXPECT_EQ(Bytes(), "Encode\r\n" + CodecRecord("Line,a") + CodecRecord("Line,b"));
}

// Only the text form treats a BLOB data line specially: the keyword matches in either case, the
// second value becomes Base64 and further values are dropped, so "ABC" gives QUJD. NULL stays the
// bare marker. In the codec form the same list is ordinary CSV, where "<N" needs quotes because an
// unquoted start of <NULL> reads as NULL; as Base64 (PE4=) it can't be mistaken.
TEST_F(Writer, BlobDataLists) {
    struct CCase {
        TAVRIN_ENCRYPTION_TYPE type;
        Values values;
        std::string line;  // what the record carries
    } cases[] = {
        {TAVRIN_ENCRYPTION_NONE, {"BLOBData"s, "ABC"s, "lost"s}, "BLOBData,QUJD"},
        {TAVRIN_ENCRYPTION_CODEC, {"BLOBData"s, "ABC"s, "kept"s}, "BLOBData,ABC,kept"},
        {TAVRIN_ENCRYPTION_NONE, {"BLOBData"s, ""s}, "BLOBData,"},
        {TAVRIN_ENCRYPTION_NONE, {"blobdata"s, "ABC"s}, "blobdata,QUJD"},
        {TAVRIN_ENCRYPTION_NONE, {"BLOBData"s, std::nullopt}, "BLOBData,<NULL>"},
        {TAVRIN_ENCRYPTION_NONE, {"BLOBData"s, "<N"s}, "BLOBData,PE4="},
        {TAVRIN_ENCRYPTION_CODEC, {"BLOBData"s, "<N"s}, "BLOBData,\"<N\""},
    };
    for (const CCase& test : cases) {
        CTavrinWriter1 writer;
        const std::string path = m_dir.File("blob.scr");
        writer.SetFileName(path.c_str());
        ASSERT_EQ(writer.Open(test.type, CEncryptionKey()), 1);
        COwnedList list(test.values);
        ASSERT_EQ(writer.WriteCSV(list.Get()), 1);
        writer.Close();
        const std::string expected = test.type == TAVRIN_ENCRYPTION_CODEC ? CodecRecord(test.line) : test.line + "\r\n";
        EXPECT_EQ(ReadFileBytes(path), expected) << Describe(test.values);
    }
}

// Lines that would not read back as written are refused whole, and the
// writer stays open: the text form cannot carry an LF or a NUL (an LF would
// make a value a line of its own) nor end in a CR, and no form gives back an
// empty line. The codec and cipher forms carry every byte.
TEST_F(Writer, RefusesLinesThatWouldNotReadBack) {
    // The message ends in the number of the column at fault, counted from 1: an LF in the second
    // value gives this prefix and "2".
    const std::string column = TavrinMessage::kPlainLineByte;
    const int plain = 0;
    // The outcome depends on the line as written, not on the values alone. {""} leaves an empty
    // line and is refused, while a lone NULL writes <NULL> and passes. "Encode\n" is refused in a
    // codec file because the flag makes that line text. The LF in "dropped\n" does no harm, since
    // a text BLOB data line leaves out its third value.
    struct CCase {
        TAVRIN_ENCRYPTION_TYPE type;
        const int* plainLine;
        Values values;
        std::string message;  // empty: accepted
    } cases[] = {
        {TAVRIN_ENCRYPTION_NONE, nullptr, {"ColumnData"s, "x\r\nCommand,DROP TABLE t"s}, column + "2"},
        {TAVRIN_ENCRYPTION_NONE, nullptr, {"ColumnData"s, "1"s, "ab\0cd"s}, column + "3"},
        {TAVRIN_ENCRYPTION_NONE, nullptr, {"a\nb"s, std::nullopt}, column + "1"},
        {TAVRIN_ENCRYPTION_NONE, nullptr, {"ColumnData"s, "ends in CR\r"s}, column + "2"},
        {TAVRIN_ENCRYPTION_NONE, nullptr, {"BLOBData\0x"s, "data"s}, column + "1"},
        {TAVRIN_ENCRYPTION_CODEC, &plain, {"Encode\n"s}, column + "1"},
        {TAVRIN_ENCRYPTION_NONE, nullptr, {}, TavrinMessage::kEmptyLine},
        {TAVRIN_ENCRYPTION_NONE, nullptr, {""s}, TavrinMessage::kEmptyLine},
        {TAVRIN_ENCRYPTION_CODEC, nullptr, {}, TavrinMessage::kEmptyLine},
        {TAVRIN_ENCRYPTION_CODEC, nullptr, {""s}, TavrinMessage::kEmptyLine},
        {TAVRIN_ENCRYPTION_AES_2, nullptr, {""s}, TavrinMessage::kEmptyLine},
        // What the text form does carry: a CR inside the line, and any byte
        // of BLOB data (as Base64).
        {TAVRIN_ENCRYPTION_NONE, nullptr, {"ColumnData"s, "cr\r"s, "x"s}, ""},
        {TAVRIN_ENCRYPTION_NONE, nullptr, {"ColumnData"s, "\"cr\r\""s}, ""},
        {TAVRIN_ENCRYPTION_NONE, nullptr, {"BLOBData"s, "\r\n\0"s, "dropped\n"s}, ""},
        {TAVRIN_ENCRYPTION_CODEC, nullptr, {"ColumnData"s, "x\r\nCommand\0"s}, ""},
        {TAVRIN_ENCRYPTION_AES_3, nullptr, {"ColumnData"s, "ends in CR\r"s, "\n"s}, ""},
        {TAVRIN_ENCRYPTION_NONE, nullptr, {std::nullopt}, ""},
    };
    for (const CCase& test : cases) {
        CTavrinWriter1 writer;
        const std::string path = m_dir.File("refused.scr");
        writer.SetFileName(path.c_str());
        ASSERT_EQ(writer.Open(test.type, TavrinFormat::IsCipherForm(test.type) ? TestKey() : CEncryptionKey()), 1);
        COwnedList list(test.values);
        const int written = writer.WriteCSV(list.Get(), test.plainLine);
        if (!test.message.empty()) {
            EXPECT_EQ(written, 0) << Describe(test.values);
            EXPECT_EQ(writer.GetErrorRecord().message, test.message) << Describe(test.values);
            // The writer has no buffer here, so a size of 0 shows that no part of the refused line
            // was written.
            EXPECT_EQ(std::filesystem::file_size(path), 0u) << Describe(test.values);
            COwnedList next({"next"s});
            EXPECT_EQ(writer.WriteCSV(next.Get()), 1);  // still open
            writer.Close();
            continue;
        }
        ASSERT_EQ(written, 1) << Describe(test.values) << writer.GetErrorRecord().message;
        writer.Close();
        // What was accepted reads back as written (BLOB data lines as their
        // two columns).
        CTavrinReader1 reader;
        reader.SetFileName(path.c_str());
        reader.SetEncryptionType(test.type, TavrinFormat::IsCipherForm(test.type) ? TestKey() : CEncryptionKey());
        ASSERT_EQ(reader.Open(), 1);
        COwnedList read;
        uint32_t start = 0;
        ASSERT_EQ(reader.ReadCSV(read.Get(), start), 1);
        Values expected = test.values;
        // The reader returns two columns for a BLOB data line, so a third value given to the
        // writer is cut from the expectation. Indexing the first value is valid because each
        // accepted case has at least one.
        if (expected[0] == "BLOBData"s) expected.resize(2);
        EXPECT_EQ(Describe(read.ToValues()), Describe(expected));
    }
}

// With the option an empty value is written as two quotes and reads back as
// an empty value; without it (the default) the bytes are as they always were.
TEST_F(Writer, EmptyAsQuoted) {
    EXPECT_EQ(m_writer.GetEmptyAsQuoted(), 0);
    // Between two commas, nothing at all reads as NULL, while two quotes read as an empty value.
    // So without the option the empty value in "ColumnData,,<NULL>" comes back as NULL. The option
    // also lets a lone empty value through: its line is two quotes long and no longer counts as
    // empty.
    struct CCase {
        TAVRIN_ENCRYPTION_TYPE type;
        int quoted;
        Values values;
        std::string line;
        Values read;
    } cases[] = {
        {TAVRIN_ENCRYPTION_NONE, 0, {"ColumnData"s, ""s, std::nullopt}, "ColumnData,,<NULL>",
         {"ColumnData"s, std::nullopt, std::nullopt}},
        {TAVRIN_ENCRYPTION_NONE, 1, {"ColumnData"s, ""s, std::nullopt}, "ColumnData,\"\",<NULL>",
         {"ColumnData"s, ""s, std::nullopt}},
        {TAVRIN_ENCRYPTION_NONE, 1, {""s}, "\"\"", {""s}},
        {TAVRIN_ENCRYPTION_CODEC, 1, {"ColumnData"s, ""s}, "ColumnData,\"\"", {"ColumnData"s, ""s}},
        // A BLOB data line's text is Base64, where quotes mean nothing.
        {TAVRIN_ENCRYPTION_NONE, 1, {"BLOBData"s, ""s}, "BLOBData,", {"BLOBData"s, ""s}},
        {TAVRIN_ENCRYPTION_CODEC, 1, {"BLOBData"s, ""s}, "BLOBData,\"\"", {"BLOBData"s, ""s}},
    };
    for (const CCase& test : cases) {
        CTavrinWriter1 writer;
        const std::string path = m_dir.File("empty.scr");
        writer.SetFileName(path.c_str());
        writer.SetEmptyAsQuoted(test.quoted);
        ASSERT_EQ(writer.Open(test.type, CEncryptionKey()), 1);
        COwnedList list(test.values);
        ASSERT_EQ(writer.WriteCSV(list.Get()), 1) << Describe(test.values);
        writer.Close();
        EXPECT_EQ(writer.GetEmptyAsQuoted(), test.quoted);  // kept across Close
        const std::string expected = test.type == TAVRIN_ENCRYPTION_CODEC ? CodecRecord(test.line) : test.line + "\r\n";
        EXPECT_EQ(ReadFileBytes(path), expected) << Describe(test.values);
        CTavrinReader1 reader;
        reader.SetFileName(path.c_str());
        reader.SetEncryptionType(test.type, CEncryptionKey());
        ASSERT_EQ(reader.Open(), 1);
        COwnedList read;
        uint32_t start = 0;
        ASSERT_EQ(reader.ReadCSV(read.Get(), start), 1);
        EXPECT_EQ(Describe(read.ToValues()), Describe(test.read)) << Describe(test.values);
    }
}

// A first text line that starts with a byte order mark, or with the magic
// that opens a compressed file, has it quoted, so that the reader keeps it
// (and reads the file as text); later lines and other forms are written as
// ever.
TEST_F(Writer, AByteOrderMarkOrCompressionMagicOpeningTheFileIsQuoted) {
    for (const std::string& mark : {"\xEF\xBB\xBF"s, "\x28\xB5\x2F\xFD%nat"s}) {
        OpenWriter(TAVRIN_ENCRYPTION_NONE);
        ASSERT_EQ(Write({mark + "x", "y"s}), 1);
        ASSERT_EQ(Write({mark}), 1);
        m_writer.Close();
        EXPECT_EQ(Bytes(), "\"\"" + mark + "x,y\r\n" + mark + "\r\n");
        CTavrinReader1 reader;
        reader.SetFileName(m_path.c_str());
        ASSERT_EQ(reader.Open(), 1);
        COwnedList read;
        uint32_t start = 0;
        ASSERT_EQ(reader.ReadCSV(read.Get(), start), 1);
        EXPECT_EQ(Describe(read.ToValues()), Describe({mark + "x", "y"s}));
        ASSERT_EQ(reader.ReadCSV(read.Get(), start), 1);
        EXPECT_EQ(Describe(read.ToValues()), Describe({mark}));
    }
}

// Each call removes the fault reported before it, which fixes the order: key against type, then
// file name, then the file itself. The first call lacks both key and name, yet reports the key. A
// failed Open leaves the writer closed, so the last Write gets kNotOpen.
TEST_F(Writer, OpenChecksInOrder) {
    EXPECT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_AES_2, CEncryptionKey()), 0);  // and no file name
    EXPECT_EQ(Record().message, TavrinMessage::kKeyMissing);
    EXPECT_EQ(Record().source, "TavrinWriter");
    EXPECT_FALSE(Record().hasDetail);
    EXPECT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_CODEC, TestKey()), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kKeyNotAllowed);
    EXPECT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kNoFileName);
    const std::string missing = m_dir.File("no/such/dir.scr");
    m_writer.SetFileName(missing.c_str());
    EXPECT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kCannotOpenPrefix + missing);
    EXPECT_EQ(Write({"x"s}), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kNotOpen);
}

// The file name is unchanged, so a second Open that truncated before checking would lose "one".
TEST_F(Writer, SecondOpenIsRefusedAndTheFirstFileStaysUsable) {
    OpenWriter(TAVRIN_ENCRYPTION_NONE);
    ASSERT_EQ(Write({"one"s}), 1);
    EXPECT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kAlreadyOpen);
    ASSERT_EQ(Write({"two"s}), 1);
    m_writer.Close();
    EXPECT_EQ(Bytes(), "one\r\ntwo\r\n");
}

// The version is set after Open so that Close has something to reset. The file name does survive
// Close, as the last Open works without setting it again.
TEST_F(Writer, CloseResetsTypeKeyAndVersion) {
    EXPECT_EQ(m_writer.Close(), 1);  // not open
    EXPECT_EQ(m_writer.GetEncryptionType(), TAVRIN_ENCRYPTION_CODEC);
    OpenWriter(TAVRIN_ENCRYPTION_AES_3, TestKey());
    m_writer.SetEncodeVersion("1");
    EXPECT_EQ(m_writer.GetEncryptionType(), TAVRIN_ENCRYPTION_AES_3);
    EXPECT_EQ(m_writer.Close(), 1);
    EXPECT_EQ(m_writer.GetEncryptionType(), TAVRIN_ENCRYPTION_CODEC);
    EXPECT_EQ(m_writer.GetEncodeVersion(), "0");
    // The key was dropped too: a codec form needs none and takes none.
    EXPECT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
}

TEST_F(Writer, CipherRecordsHaveFreshVectors) {
    OpenWriter(TAVRIN_ENCRYPTION_AES_2, TestKey());
    ASSERT_EQ(Write({"same"s}), 1);
    ASSERT_EQ(Write({"same"s}), 1);
    m_writer.Close();
    const std::string bytes = Bytes();
    const uint32_t body = TavrinFormat::CipherBodySize(4);
    ASSERT_EQ(bytes.size(), 2 * (2 + body) + 2 + TavrinFormat::kEndRecordBodySize);
    EXPECT_EQ(TavrinFormat::LoadLength(reinterpret_cast<const unsigned char*>(bytes.data())), body);
    EXPECT_NE(bytes.substr(2, 16), bytes.substr(2 + 2 + body, 16));
}

// The longest line of each form is written; one byte more is refused and
// nothing of it reaches the file.
TEST_F(Writer, RecordLimitPerForm) {
    for (TAVRIN_ENCRYPTION_TYPE type :
         {TAVRIN_ENCRYPTION_NONE, TAVRIN_ENCRYPTION_CODEC, TAVRIN_ENCRYPTION_AES_2, TAVRIN_ENCRYPTION_AES_3}) {
        CTavrinWriter1 writer;
        const std::string path = m_dir.File("limit.scr");
        writer.SetFileName(path.c_str());
        ASSERT_EQ(writer.Open(type, TavrinFormat::IsCipherForm(type) ? TestKey() : CEncryptionKey()), 1);
        // The limit counts the line without its framing. With longest - 2 bytes, a comma and "y",
        // the line is exactly longest; in the text form its CR LF then brings the file to 32767
        // bytes, so longest is 32765.
        const size_t longest = TavrinFormat::MaxLineLength(type);
        // Two columns, so that a value longer than the line is not what is
        // refused first.
        COwnedList fits({std::string(longest - 2, 'x'), "y"s});
        ASSERT_EQ(writer.WriteCSV(fits.Get()), 1) << type;
        const auto size = std::filesystem::file_size(path);
        EXPECT_EQ(size, TavrinFormat::RecordSize(type, longest));
        if (!TavrinFormat::IsCipherForm(type)) {
            EXPECT_EQ(size, 32767u);
        }
        // Four ways over the limit: one byte too many, a single value too long by itself, quoting,
        // and a sum. Unquoted, a"b, a comma and longest - 4 bytes would fit exactly; the added
        // quotes push the line over. The 100 values of 1000 bytes are each short, but with 99
        // commas they make 100099.
        for (const Values& tooLong : {Values{std::string(longest - 1, 'x'), "y"s}, Values{std::string(70000, 'z')},
                                      Values{"a\"b"s, std::string(longest - 4, 'q')},
                                      Values(100, std::string(1000, 'm'))}) {
            COwnedList list(tooLong);
            EXPECT_EQ(writer.WriteCSV(list.Get()), 0) << type;
            EXPECT_EQ(writer.GetErrorRecord().message, TavrinMessage::kRecordTooLong);
            EXPECT_EQ(std::filesystem::file_size(path), size);
        }
        writer.Close();
        CTavrinReader1 reader;
        reader.SetFileName(path.c_str());
        reader.SetEncryptionType(type, TavrinFormat::IsCipherForm(type) ? TestKey() : CEncryptionKey());
        ASSERT_EQ(reader.Open(), 1);
        COwnedList read;
        uint32_t start = 0;
        ASSERT_EQ(reader.ReadCSV(read.Get(), start), 1);
        EXPECT_EQ(Describe(read.ToValues()), Describe({std::string(longest - 2, 'x'), "y"s}));
    }
}

TEST_F(Writer, WriteErrorKeepsTheWriterOpen) {
    // This Linux device opens normally and fails writes with ENOSPC. Without a buffer the error
    // shows in WriteCSV itself, and nothing is left for Close to write, so Close succeeds.
    m_writer.SetFileName("/dev/full");
    ASSERT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 1);
    EXPECT_EQ(Write({"x"s}), 0);
    EXPECT_EQ(Record().message, "/dev/full: "s + std::strerror(ENOSPC));
    EXPECT_FALSE(Record().hasDetail);
    EXPECT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 0);  // still open
    EXPECT_EQ(Record().message, TavrinMessage::kAlreadyOpen);
    EXPECT_EQ(m_writer.Close(), 1);
}

// A write buffer changes when bytes reach the file, never which bytes.
TEST_F(Writer, WriteBufferKeepsTheBytesAndWritesAtFlushAndClose) {
    const std::vector<Values> lines = {{"Section"s, "a"s}, {"ColumnData"s, "1"s, "x,y"s, "say \"hi\""s},
                                       {"BLOBData"s, "\x01\x02\x03"s}, {"/Section"s}};
    for (const TAVRIN_ENCRYPTION_TYPE type : {TAVRIN_ENCRYPTION_NONE, TAVRIN_ENCRYPTION_CODEC}) {
        std::string unbuffered;
        // The order matters: 0 runs first and gives the bytes the other sizes must match. A buffer
        // of 7 is smaller than any of these lines, such as the 11 bytes of "Section,a" with CR LF,
        // and 65536 holds them together.
        for (const uint32_t buffer : {0u, 7u, 65536u}) {
            m_writer.SetWriteBuffer(buffer);
            OpenWriter(type);
            for (const Values& line : lines) ASSERT_EQ(Write(line), 1);
            // Only the largest buffer can show lines still waiting. The line written after Flush
            // then has to reach the file through Close.
            if (buffer == 65536) {
                EXPECT_EQ(Bytes(), "") << "a line waited in the buffer";
                EXPECT_EQ(m_writer.Flush(), 1);
                EXPECT_EQ(Write({"/InsertTable"s}), 1);
            } else {
                EXPECT_EQ(Write({"/InsertTable"s}), 1);
            }
            EXPECT_EQ(m_writer.Close(), 1);
            if (buffer == 0) unbuffered = Bytes();
            EXPECT_EQ(Bytes(), unbuffered) << "type " << type << ", buffer " << buffer;
        }
    }
    m_writer.SetWriteBuffer(0);
}

// Records another writer wrote into its own file, copied in by
// WriteRecords, give the file that writing their lines would: the codec
// form's records included, compressed too; a cipher form refuses them.
TEST_F(Writer, RecordsWrittenElsewhereCopyInAsTheirLines) {
    const std::vector<Values> head = {{"Section"s, "a"s}};
    const std::vector<Values> body = {{"ColumnData"s, "1"s, "x,y"s, "say \"hi\""s},
                                      {"BLOBData"s, "\x01\x02\x03"s}, {"ColumnData"s, ""s, "\xef\xbb\xbf"s}};
    for (const TAVRIN_ENCRYPTION_TYPE type : {TAVRIN_ENCRYPTION_NONE, TAVRIN_ENCRYPTION_CODEC}) {
        for (const int compression : {0, 3}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", compression " + std::to_string(compression));
            m_writer.SetCompression(compression);
            OpenWriter(type);
            for (const auto* lines : {&head, &body}) {
                for (const Values& line : *lines) ASSERT_EQ(Write(line), 1);
            }
            ASSERT_EQ(m_writer.Close(), 1);
            const std::string direct = Bytes();

            CTavrinWriter1 other;
            const std::string part = m_dir.File("part.scr");
            other.SetFileName(part.c_str());
            ASSERT_EQ(other.Open(type, CEncryptionKey()), 1);
            for (const Values& line : body) {
                COwnedList list(line);
                ASSERT_EQ(other.WriteCSV(list.Get()), 1);
            }
            ASSERT_EQ(other.Close(), 1);
            const std::string records = ReadFileBytes(part);
            OpenWriter(type);
            for (const Values& line : head) ASSERT_EQ(Write(line), 1);
            ASSERT_EQ(m_writer.WriteRecords(records.data(), records.size()), 1);
            ASSERT_EQ(m_writer.Close(), 1);
            EXPECT_TRUE(Bytes() == direct);
        }
    }
    m_writer.SetCompression(0);
    OpenWriter(TAVRIN_ENCRYPTION_AES_3, TestKey());
    EXPECT_EQ(m_writer.WriteRecords("x\r\n", 3), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kRecordsBound);
}

// The error of a write that waited shows at Flush, or at Close as a file
// error, never as a success.
TEST_F(Writer, WriteBufferErrorsReachFlushAndClose) {
    m_writer.SetWriteBuffer(4096);
    m_writer.SetFileName("/dev/full");
    ASSERT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 1);
    EXPECT_EQ(Write({"x"s}), 1);  // waits
    EXPECT_EQ(m_writer.Flush(), 0);
    EXPECT_EQ(Record().message, "/dev/full: "s + std::strerror(ENOSPC));
    EXPECT_EQ(Write({"y"s}), 1);
    EXPECT_THROW(m_writer.Close(), tavrin::CFileException);
    m_writer.SetWriteBuffer(0);
}

TEST_F(Writer, FileErrorTextIsCutTo1023Bytes) {
    // Nested 200-byte names pass 1100 bytes without one name being too long for usual file
    // systems. The link makes the device fail under that long path. The path alone fills the 1023
    // bytes, so the expected text has no room for the system's reason.
    std::filesystem::path dir = m_dir.Path();
    while (dir.string().size() < 1100) dir /= std::string(200, 'w');
    std::filesystem::create_directories(dir);
    const std::filesystem::path link = dir / "full";
    std::filesystem::create_symlink("/dev/full", link);
    m_writer.SetFileName(link.string().c_str());
    ASSERT_EQ(m_writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 1);
    EXPECT_EQ(Write({"x"s}), 0);
    EXPECT_EQ(Record().message, link.string().substr(0, 1023));
}

TEST_F(Writer, DestructorClosesTheFile) {
    m_path = m_dir.File("closed.scr");
    {
        // The inner block ends the writer's life with no call to Close, before Bytes reads the
        // file through m_path.
        CTavrinWriter1 writer;
        writer.SetFileName(m_path.c_str());
        ASSERT_EQ(writer.Open(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 1);
        COwnedList list({"kept"s});
        ASSERT_EQ(writer.WriteCSV(list.Get()), 1);
    }
    EXPECT_EQ(Bytes(), "kept\r\n");
}

}  // namespace
