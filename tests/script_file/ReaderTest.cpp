// The script reader: sequential reads, undo, reads at positions, type and
// version changes, its state machine and its failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <tavrinscript/Codec.h>
#include "ScriptFormat.h"
#include "ScriptTestSupport.h"
#include "TavrinMessages.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>
#include <tavrinscript/TextServices.h>

using TavrinFormat::IsBlobDataLine;

using namespace std::string_literals;

namespace {

CEncryptionKey TestKey(char fill = '\x33') {
    const std::string material(32, fill);
    return CEncryptionKey(material.data(), material.size());
}

std::string CodecRecord(const std::string& line) {
    std::string body = line;
    CCodec().EncodeString(&body);
    return std::string{static_cast<char>(line.size() & 0xFF), static_cast<char>(line.size() >> 8)} + body;
}

class Reader : public ::testing::Test {
protected:
    // Opens the reader on a file holding bytes, in the given form.
    void OpenBytes(const std::string& bytes, TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_NONE,
                   const CEncryptionKey& key = CEncryptionKey()) {
        const std::string path = m_dir.File("in.scr");
        WriteFileBytes(path, bytes);
        m_reader.SetFileName(path.c_str());
        ASSERT_EQ(m_reader.SetEncryptionType(type, key), 1);
        ASSERT_EQ(m_reader.Open(), 1);
    }
    // Reads the next line: its values, or "fail" when ReadCSV returned 0.
    std::string Next(const uint32_t* readAt = nullptr) {
        if (!m_reader.ReadCSV(m_columns.Get(), m_start, readAt)) return "fail";
        return Describe(m_columns.ToValues());
    }
    const tavrin::CErrorRecord& Record() const { return m_reader.GetErrorRecord(); }

    CTempDir m_dir;
    CTavrinReader1 m_reader;
    COwnedList m_columns;
    uint32_t m_start = 0;
};

TEST_F(Reader, LastLineWithoutLineEndThenEndOfFile) {
    OpenBytes("a,b\r\n\nlast");
    EXPECT_EQ(Next(), Describe({"a"s, "b"s}));
    EXPECT_EQ(m_start, 0u);
    EXPECT_EQ(Next(), Describe({std::nullopt}));  // an LF alone is an empty line
    EXPECT_EQ(m_start, 5u);
    EXPECT_EQ(Next(), Describe({"last"s}));
    EXPECT_EQ(m_start, 6u);
    EXPECT_EQ(Next(), "fail");
    EXPECT_EQ(Record().message, TavrinMessage::kEndOfFile);
    EXPECT_EQ(Record().detail, "ECS010");
    EXPECT_EQ(Record().source, "TavrinReader");
    EXPECT_EQ(m_start, 10u);
    // The list keeps the last line; end of file repeats.
    EXPECT_EQ(Describe(m_columns.ToValues()), Describe({"last"s}));
    EXPECT_EQ(Next(), "fail");
    EXPECT_EQ(Record().detail, "ECS010");
}

TEST_F(Reader, UndoReturnsTheLastSequentialLineAgain) {
    OpenBytes("one\r\ntwo\r\nthree\r\n");
    Next();
    EXPECT_EQ(Next(), Describe({"two"s}));
    EXPECT_EQ(m_reader.UndoReadCSV(), 1);
    EXPECT_EQ(Next(), Describe({"two"s}));
    EXPECT_EQ(m_start, 5u);
    EXPECT_EQ(m_reader.UndoReadCSV(), 1);
    EXPECT_EQ(m_reader.UndoReadCSV(), 1);
    EXPECT_EQ(Next(), Describe({"two"s}));
    EXPECT_EQ(m_start, 5u);
    EXPECT_EQ(Next(), Describe({"three"s}));
}

TEST_F(Reader, ReadAtPositionKeepsTheSequentialPlaceAndTheUndoPosition) {
    OpenBytes("one\r\ntwo\r\nthree\r\n");
    Next();
    Next();  // "two", undo position 5, file at 10
    const uint32_t first = 0;
    EXPECT_EQ(Next(&first), Describe({"one"s}));
    EXPECT_EQ(m_start, 10u);  // the position the file returned to
    EXPECT_EQ(Next(), Describe({"three"s}));
    EXPECT_EQ(m_reader.UndoReadCSV(), 1);
    EXPECT_EQ(Next(&first), Describe({"one"s}));
    EXPECT_EQ(Next(), Describe({"three"s}));  // undo position untouched by the read at 0
}

TEST_F(Reader, ReadAtThatFailsLeavesTheFileWhereTheReadLeftIt) {
    OpenBytes("one\r\ntwo\r\n");
    Next();
    const uint32_t past = 100;
    EXPECT_EQ(Next(&past), "fail");
    EXPECT_EQ(Record().detail, "ECS010");
    EXPECT_EQ(m_start, 5u);
    EXPECT_EQ(Next(), "fail");  // still past the end
}

TEST_F(Reader, CodecRecordOfLengthZeroFailsWithoutAMessage) {
    OpenBytes(CodecRecord("a") + "\0\0"s + CodecRecord("b"), TAVRIN_ENCRYPTION_CODEC);
    EXPECT_EQ(Next(), Describe({"a"s}));
    EXPECT_EQ(Next(), "fail");
    EXPECT_TRUE(Record().message.empty());
    EXPECT_EQ(Next(), Describe({"b"s}));  // the record after it is still there
}

// A record cut short by the end of the file is no end of file: a host that
// reads until ReadCSV fails must be able to tell the two apart.
TEST_F(Reader, BodyCutShortByTheEndOfTheFileFailsUnlikeTheEnd) {
    struct CCase {
        TAVRIN_ENCRYPTION_TYPE type;
        std::string bytes;
    } cases[] = {
        {TAVRIN_ENCRYPTION_CODEC, CodecRecord("abc").substr(0, 4)},
        {TAVRIN_ENCRYPTION_CODEC, "\x05"s},  // the length field itself is cut
        {TAVRIN_ENCRYPTION_AES_2, "\x40\x00"s + std::string(30, 'x')},
        {TAVRIN_ENCRYPTION_AES_3, "\xFF\xFF"s},
    };
    for (const CCase& test : cases) {
        CTavrinReader1 reader;
        const std::string path = m_dir.File("cut.scr");
        WriteFileBytes(path, test.bytes);
        reader.SetFileName(path.c_str());
        reader.SetEncryptionType(test.type, TavrinFormat::IsCipherForm(test.type) ? TestKey() : CEncryptionKey());
        ASSERT_EQ(reader.Open(), 1);
        COwnedList columns({"kept"s});
        uint32_t start = 7;
        EXPECT_EQ(reader.ReadCSV(columns.Get(), start), 0);
        EXPECT_EQ(reader.GetErrorRecord().message, TavrinMessage::kRecordCutShort);
        EXPECT_EQ(reader.GetErrorRecord().detail, "ECS011");
        EXPECT_EQ(Describe(columns.ToValues()), Describe({"kept"s}));
        EXPECT_EQ(reader.ReadCSV(columns.Get(), start), 0);
        EXPECT_EQ(reader.GetErrorRecord().detail, "ECS010");
    }
}

TEST_F(Reader, CodecLineWhoseEncodedBytesHoldNulIsDecodedWhole) {
    // Find a line whose encoded form holds a NUL byte.
    std::string line;
    for (int c = 0; line.empty() && c < 256; ++c) {
        for (int d = 0; d < 256; ++d) {
            std::string candidate = "x"s + static_cast<char>(c) + static_cast<char>(d) + ",tail";
            if (candidate.find_first_of(",\"", 1) != 3) continue;
            std::string encoded = candidate;
            CCodec().EncodeString(&encoded);
            if (encoded.find('\0') != std::string::npos) {
                line = candidate;
                break;
            }
        }
    }
    ASSERT_FALSE(line.empty());
    OpenBytes(CodecRecord(line), TAVRIN_ENCRYPTION_CODEC);
    EXPECT_EQ(Next(), Describe({line.substr(0, 3), "tail"s}));
}

TEST_F(Reader, CipherRecordsThatDoNotDecrypt) {
    // A record of 10 bytes is shorter than the vector.
    OpenBytes("\x0A\x00"s + std::string(10, 'v') + "\x0A\x00"s + std::string(10, 'w'), TAVRIN_ENCRYPTION_AES_2,
              TestKey());
    EXPECT_EQ(Next(), "fail");
    EXPECT_EQ(Record().message, TavrinMessage::kDecryptFailed);
    EXPECT_EQ(Record().detail, "ECS020");
    EXPECT_EQ(Next(), "fail");  // the reader stays open, after the record
    EXPECT_EQ(m_start, 12u);
    EXPECT_EQ(Record().detail, "ECS020");

    // A wrong key fails the same way.
    const std::string path = m_dir.File("aes.scr");
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    ASSERT_EQ(writer.Open(TAVRIN_ENCRYPTION_AES_2, TestKey('\x01')), 1);
    COwnedList line({"secret"s});
    ASSERT_EQ(writer.WriteCSV(line.Get()), 1);
    writer.Close();
    CTavrinReader1 reader;
    reader.SetFileName(path.c_str());
    reader.SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, TestKey('\x02'));
    ASSERT_EQ(reader.Open(), 1);
    EXPECT_EQ(reader.ReadCSV(m_columns.Get(), m_start), 0);
    EXPECT_EQ(reader.GetErrorRecord().detail, "ECS020");
}

TEST_F(Reader, BlobDataLineInPlainAndCodecForms) {
    OpenBytes("blobdata,QUJD\r\nBLOBData\r\nBLOBData,\r\nBLOBData,<NULL>\r\nBLOBData,<NU\r\n"
              "BLOBData,<NULL>A\r\n");
    EXPECT_EQ(Next(), Describe({"blobdata"s, "ABC"s}));
    EXPECT_EQ(Next(), Describe({"BLOBData"s}));
    EXPECT_EQ(Next(), Describe({"BLOBData"s, ""s}));
    // The marker (or its start, as in CSV) is a NULL piece, not Base64 text.
    EXPECT_EQ(Next(), Describe({"BLOBData"s, std::nullopt}));
    EXPECT_EQ(Next(), Describe({"BLOBData"s, std::nullopt}));
    EXPECT_EQ(Next(), Describe({"BLOBData"s, Base64Decode("<NULL>A")}));

    CTavrinReader1 codec;
    const std::string path = m_dir.File("codec.scr");
    WriteFileBytes(path, CodecRecord("blobdata,QUJD") + CodecRecord("BLOBData,"));
    codec.SetFileName(path.c_str());
    codec.SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey());
    ASSERT_EQ(codec.Open(), 1);
    ASSERT_EQ(codec.ReadCSV(m_columns.Get(), m_start), 1);
    EXPECT_EQ(Describe(m_columns.ToValues()), Describe({"blobdata"s, "QUJD"s}));
    ASSERT_EQ(codec.ReadCSV(m_columns.Get(), m_start), 1);
    EXPECT_EQ(Describe(m_columns.ToValues()), Describe({"BLOBData"s, std::nullopt}));
}

// The reader tells a host when a line ended inside a quoted value; the
// splitting itself stays as it is (the open quote takes the rest of the line).
TEST_F(Reader, EndedInsideQuote) {
    struct CCase {
        std::string line;
        Values columns;
        int open;
    } cases[] = {
        {"ColumnData,2,\"Teapot, large,2800,<NULL>", {"ColumnData"s, "2"s, "Teapot, large,2800,<NULL>"s}, 1},
        {"ColumnData,2,\"Teapot, large\",2800,<NULL>", {"ColumnData"s, "2"s, "Teapot, large"s, "2800"s, std::nullopt}, 0},
        {"\"a\"\"", {"a\""s}, 1},
        {"\"a\"", {"a"s}, 0},
        {"x\"", {"x"s}, 1},
        {"\"\"\"\"", {"\""s}, 0},
        {"a,\"b\"\"c,d", {"a"s, "b\"c,d"s}, 1},
        {"a,\"b\"\"\"c,d", {"a"s, "b\"c"s, "d"s}, 0},
        {"BLOBData,\"QUJD", {"BLOBData"s, "ABC"s}, 0},  // not CSV
        {"", {std::nullopt}, 0},
    };
    for (const TAVRIN_ENCRYPTION_TYPE type : {TAVRIN_ENCRYPTION_NONE, TAVRIN_ENCRYPTION_CODEC}) {
        std::string bytes;
        for (const CCase& test : cases) bytes += type == TAVRIN_ENCRYPTION_NONE ? test.line + "\r\n" : CodecRecord(test.line);
        CTavrinReader1 reader;
        const std::string path = m_dir.File("quote.scr");
        WriteFileBytes(path, bytes);
        reader.SetFileName(path.c_str());
        reader.SetEncryptionType(type, CEncryptionKey());
        ASSERT_EQ(reader.Open(), 1);
        for (const CCase& test : cases) {
            // Codec records of length 0 end the reading; the form splits a
            // BLOB data line as CSV.
            if (type == TAVRIN_ENCRYPTION_CODEC && (test.line.empty() || test.line.rfind("BLOB", 0) == 0)) continue;
            ASSERT_EQ(reader.ReadCSV(m_columns.Get(), m_start), 1);
            EXPECT_EQ(Describe(m_columns.ToValues()), Describe(test.columns)) << test.line;
            EXPECT_EQ(reader.EndedInsideQuote(), test.open) << test.line;
        }
    }
    // A failed read leaves the answer for the line read last.
    OpenBytes("\"open\r\n");
    ASSERT_EQ(Next(), Describe({"open"s}));
    EXPECT_EQ(Next(), "fail");
    EXPECT_EQ(m_reader.EndedInsideQuote(), 1);
}

// Hosts that split lines themselves through the protected splitter get the
// same answer.
TEST(ReaderSplitter, CSVDivideStringSetsEndedInsideQuote) {
    struct CSplitter : CTavrinReader1 {
        using CTavrinReader1::CSVDivideString;
    } splitter;
    COwnedList columns;
    for (const auto& [line, open] : {std::pair{"a,\"b"s, 1}, std::pair{"a,\"b\""s, 0}, std::pair{"\"x\"\"y"s, 1}}) {
        splitter.CSVDivideString(line.data(), static_cast<int>(line.size()), columns.Get());
        EXPECT_EQ(splitter.EndedInsideQuote(), open) << line;
    }
}

// A text script that opens with a UTF-8 byte order mark reads as if the
// mark were not there; positions stay file offsets, and a mark anywhere else
// (or in another form) is data.
TEST_F(Reader, ByteOrderMarkAtTheFileStart) {
    const std::string bom = "\xEF\xBB\xBF";
    OpenBytes(bom + "Section,a\r\n" + bom + "x\r\n");
    EXPECT_EQ(Next(), Describe({"Section"s, "a"s}));
    EXPECT_EQ(m_start, 0u);
    EXPECT_EQ(Next(), Describe({bom + "x"}));
    EXPECT_EQ(m_start, 14u);
    const uint32_t first = 0;
    EXPECT_EQ(Next(&first), Describe({"Section"s, "a"s}));
    EXPECT_EQ(m_reader.UndoReadCSV(), 1);
    EXPECT_EQ(Next(), Describe({bom + "x"}));

    // The mark before a last line without a line end (read through the
    // reader's own copy of the line, not the file's block).
    CTavrinReader1 unended;
    const std::string last = m_dir.File("unended.scr");
    WriteFileBytes(last, bom + "a,\"b,\"\"c\"" + std::string(40, 'x') + ",d");
    unended.SetFileName(last.c_str());
    ASSERT_EQ(unended.Open(), 1);
    ASSERT_EQ(unended.ReadCSV(m_columns.Get(), m_start), 1);
    EXPECT_EQ(Describe(m_columns.ToValues()), Describe({"a"s, "b,\"c" + std::string(40, 'x'), "d"s}));

    CTavrinReader1 lone;
    const std::string path = m_dir.File("bom.scr");
    WriteFileBytes(path, bom + std::string(65535, 'b') + "\r\n");
    lone.SetFileName(path.c_str());
    ASSERT_EQ(lone.Open(), 1);
    ASSERT_EQ(lone.ReadCSV(m_columns.Get(), m_start), 1);  // the longest line after the mark
    EXPECT_EQ(m_columns.Get()[0].length, 65535u);

    CTavrinReader1 codec;
    WriteFileBytes(path, CodecRecord(bom + "x"));
    codec.SetFileName(path.c_str());
    codec.SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey());
    ASSERT_EQ(codec.Open(), 1);
    ASSERT_EQ(codec.ReadCSV(m_columns.Get(), m_start), 1);
    EXPECT_EQ(Describe(m_columns.ToValues()), Describe({bom + "x"}));
}

// With SetDecodeBLOBData(0) a BLOB data line's second column is its text as
// it stands, in sequential reads and in reads at a position alike; the codec
// form splits such lines as CSV either way.
TEST_F(Reader, UndecodedBlobData) {
    struct CLine {
        Values written;
        Values decoded, raw, codec;
    } lines[] = {
        {{"BLOBData"s, "ABC"s}, {"BLOBData"s, "ABC"s}, {"BLOBData"s, "QUJD"s}, {"BLOBData"s, "ABC"s}},
        {{"BLOBData"s, ""s}, {"BLOBData"s, ""s}, {"BLOBData"s, ""s}, {"BLOBData"s, ""s}},
        {{"blobdata"s, std::nullopt}, {"blobdata"s, std::nullopt}, {"blobdata"s, "<NULL>"s},
         {"blobdata"s, std::nullopt}},
    };
    const struct {
        TAVRIN_ENCRYPTION_TYPE type;
        const char* version;
    } forms[] = {{TAVRIN_ENCRYPTION_NONE, "0"}, {TAVRIN_ENCRYPTION_CODEC, "0"}, {TAVRIN_ENCRYPTION_CODEC, "1"},
                 {TAVRIN_ENCRYPTION_AES_2, "0"}, {TAVRIN_ENCRYPTION_AES_3, "0"}};
    for (const auto& form : forms) {
        const CEncryptionKey key = TavrinFormat::IsCipherForm(form.type) ? TestKey() : CEncryptionKey();
        const std::string path = m_dir.File("blob.scr");
        CTavrinWriter1 writer;
        writer.SetFileName(path.c_str());
        writer.SetEmptyAsQuoted(1);  // the empty piece of the codec form
        ASSERT_EQ(writer.Open(form.type, key), 1);
        writer.SetEncodeVersion(form.version);
        for (const CLine& line : lines) {
            COwnedList list(line.written);
            ASSERT_EQ(writer.WriteCSV(list.Get()), 1);
        }
        writer.Close();
        for (const int decode : {1, 0}) {
            CTavrinReader1 reader;
            reader.SetFileName(path.c_str());
            reader.SetEncryptionType(form.type, key);
            reader.SetDecodeVersion(form.version);
            reader.SetDecodeBLOBData(decode);
            EXPECT_EQ(reader.GetDecodeBLOBData(), decode);
            ASSERT_EQ(reader.Open(), 1);
            std::vector<uint32_t> starts;
            const auto expected = [&](const CLine& line) {
                if (form.type == TAVRIN_ENCRYPTION_CODEC) return Describe(line.codec);
                return Describe(decode ? line.decoded : line.raw);
            };
            for (const CLine& line : lines) {
                uint32_t start = 0;
                ASSERT_EQ(reader.ReadCSV(m_columns.Get(), start), 1);
                starts.push_back(start);
                EXPECT_EQ(Describe(m_columns.ToValues()), expected(line)) << form.type << " " << decode;
            }
            for (size_t i = std::size(lines); i-- > 0;) {
                uint32_t start = 0;
                ASSERT_EQ(reader.ReadCSV(m_columns.Get(), start, &starts[i]), 1);
                EXPECT_EQ(Describe(m_columns.ToValues()), expected(lines[i])) << form.type << " " << decode;
            }
        }
    }
}

// With SetMeasureBLOBData(1) a plain BLOB data line of well-formed Base64
// reads as its keyword and an empty value, with the size its text decodes
// to; every other line, and every read at a position, reads as without it.
TEST_F(Reader, MeasuredPiecesReadAsTheirTextWould) {
    const struct {
        std::string line;  // with its line end
        int size;          // -1: not measured
    } lines[] = {
        {"Section,s\r\n", -1},
        {"BLOBData,QUJD\r\n", 3},
        {"BLOBData,QUI=\n", 2},
        {"BLOBData,QQ==\r\n", 1},
        {"BLOBData,\r\n", 0},
        {"BLOBData\r\n", -1},
        {"blobdata,QUJD\r\n", -1},
        {"BLOBData,QQ=\r\n", -1},
        {"BLOBData,Q\r\n", -1},
        {"BLOBData,QQ===\r\n", -1},
        {"BLOBData,QUJD\r\r\n", -1},
        {"BLOBData,QU\rJD\r\n", -1},
        {"BLOBData,QUJD\0QUJD\r\n"s, -1},
        {"BLOBData,QUJD,QUJD\r\n", -1},
        {"BLOBData," + std::string(65526, 'A') + "\r\n", 65526 / 4 * 3 + 1},  // the longest line
        {"BLOBData," + std::string(65528, 'A') + "\r\n", -1},                 // too long
        {"BLOBData,QUJD\r\n", 3},
        {"BLOBData,QUJD", -1},  // no line end
    };
    std::string bytes;
    for (const auto& line : lines) bytes += line.line;
    const std::string path = m_dir.File("pieces.scr");
    WriteFileBytes(path, bytes);
    CTavrinReader1 plain, measuring;
    for (CTavrinReader1* reader : {&plain, &measuring}) {
        reader->SetFileName(path.c_str());
        reader->SetDecodeBLOBData(0);
        ASSERT_EQ(reader->Open(), 1);
    }
    measuring.SetMeasureBLOBData(1);
    COwnedList measured;
    std::vector<uint32_t> starts;
    for (const auto& line : lines) {
        SCOPED_TRACE(line.line.substr(0, 24));
        uint32_t start = 0, measuredStart = 0;
        const int read = plain.ReadCSV(m_columns.Get(), start);
        ASSERT_EQ(measuring.ReadCSV(measured.Get(), measuredStart), read);
        EXPECT_EQ(measuredStart, start);
        EXPECT_EQ(measuring.GetEndPosition(), plain.GetEndPosition());
        starts.push_back(start);
        if (!read) continue;
        uint32_t size = 0;
        EXPECT_EQ(measuring.GetMeasuredPiece(size), line.size >= 0 ? 1 : 0);
        EXPECT_EQ(plain.GetMeasuredPiece(size), 0);
        if (line.size < 0) {
            EXPECT_EQ(Describe(measured.ToValues()), Describe(m_columns.ToValues()));
            continue;
        }
        measuring.GetMeasuredPiece(size);
        EXPECT_EQ(size, static_cast<uint32_t>(line.size));
        EXPECT_EQ(Describe(measured.ToValues()), Describe({"BLOBData"s, ""s}));
        const Values text = m_columns.ToValues();
        ASSERT_EQ(text.size(), 2u);
        EXPECT_EQ(text[0], "BLOBData"s);
        EXPECT_EQ(Base64Decode(*text[1]).size(), size);
    }
    // A read at a position returns the text; the sequential reading goes on
    // where it was, and an undone measured line measures again.
    uint32_t back = 0;
    ASSERT_EQ(measuring.ReadCSV(measured.Get(), back, &starts[1]), 1);
    EXPECT_EQ(Describe(measured.ToValues()), Describe({"BLOBData"s, "QUJD"s}));
    ASSERT_EQ(measuring.Close(), 1);
    ASSERT_EQ(measuring.Open(), 1);
    uint32_t start = 0, size = 0;
    ASSERT_EQ(measuring.ReadCSV(measured.Get(), start), 1);
    ASSERT_EQ(measuring.ReadCSV(measured.Get(), start), 1);
    EXPECT_EQ(measuring.GetMeasuredPiece(size), 1);
    ASSERT_EQ(measuring.UndoReadCSV(), 1);
    ASSERT_EQ(measuring.ReadCSV(measured.Get(), start), 1);
    EXPECT_EQ(start, starts[1]);
    EXPECT_EQ(measuring.GetMeasuredPiece(size), 1);
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(measuring.ReadCSV(measured.Get(), start), 1);
    EXPECT_EQ(start, starts[2]);
    EXPECT_EQ(measuring.GetMeasuredPiece(size), 1);
    EXPECT_EQ(size, 2u);
}

TEST_F(Reader, TextLineLimit) {
    const std::string longest(65535, 'x');
    OpenBytes(longest + "\r\n" + longest + "\n" + longest + "y\r\n" + longest + "yz\n" + "next\r\n");
    EXPECT_EQ(Next(), Describe({longest}));
    EXPECT_EQ(Next(), Describe({longest}));
    EXPECT_EQ(Next(), "fail");
    EXPECT_EQ(Record().message, TavrinMessage::kLineTooLong);
    EXPECT_FALSE(Record().hasDetail);
    EXPECT_EQ(Next(), "fail");
    EXPECT_EQ(Record().message, TavrinMessage::kLineTooLong);
    EXPECT_EQ(Next(), Describe({"next"s}));  // a refused line is passed over
}

TEST_F(Reader, TextEndsAtTheFirstNulAndOneFinalCrIsTrimmed) {
    OpenBytes("ab\0,cd\r\n"s + " a , b \r\r\n");
    EXPECT_EQ(Next(), Describe({"ab"s}));
    EXPECT_EQ(Next(), Describe({" a "s, " b \r"s}));
}

TEST_F(Reader, EncryptionTypeNeedsAMatchingKey) {
    OpenBytes(CodecRecord("codec"));
    ASSERT_EQ(m_reader.SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
    EXPECT_EQ(m_reader.SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, CEncryptionKey()), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kKeyMissing);
    EXPECT_EQ(m_reader.SetEncryptionType(TAVRIN_ENCRYPTION_NONE, TestKey()), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kKeyNotAllowed);
    EXPECT_EQ(m_reader.SetEncryptionType(static_cast<TAVRIN_ENCRYPTION_TYPE>(9), TestKey()), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kKeyNotAllowed);
    EXPECT_EQ(Next(), Describe({"codec"s}));  // still the codec form
}

TEST_F(Reader, CloseResetsOnlyAnOpenReader) {
    const std::string path = m_dir.File("codec.scr");
    WriteFileBytes(path, CodecRecord("one") + CodecRecord("two"));
    m_reader.SetFileName(path.c_str());
    m_reader.SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey());
    m_reader.SetDecodeVersion("0");
    m_reader.SetTrimMode(0);
    EXPECT_EQ(m_reader.Close(), 1);  // not open: nothing is reset
    EXPECT_EQ(m_reader.GetTrimMode(), 0);
    ASSERT_EQ(m_reader.Open(), 1);
    EXPECT_EQ(Next(), Describe({"one"s}));
    EXPECT_EQ(Next(), Describe({"two"s}));
    m_reader.SetDecodeVersion("1");
    EXPECT_EQ(m_reader.Close(), 1);
    EXPECT_EQ(m_reader.GetDecodeVersion(), "0");
    EXPECT_EQ(m_reader.GetTrimMode(), 2);
    EXPECT_EQ(Next(), "fail");  // closed
    ASSERT_EQ(m_reader.Open(), 1);
    EXPECT_EQ(m_reader.UndoReadCSV(), 1);  // undo position is 0 again
    ASSERT_TRUE(m_reader.ReadCSV(m_columns.Get(), m_start));
    EXPECT_EQ(m_start, 0u);
    // Type 0 again: the codec bytes read as one text line.
    EXPECT_NE(Describe(m_columns.ToValues()), Describe({"one"s}));
}

TEST_F(Reader, OpenWhileOpenStartsTheNamedFileAfresh) {
    OpenBytes("first\r\nsecond\r\n");
    EXPECT_EQ(Next(), Describe({"first"s}));
    const std::string other = m_dir.File("other.scr");
    WriteFileBytes(other, "other\r\n");
    m_reader.SetFileName(other.c_str());
    ASSERT_EQ(m_reader.Open(), 1);
    EXPECT_EQ(Next(), Describe({"other"s}));
    EXPECT_EQ(m_start, 0u);
}

TEST_F(Reader, TrimModeIsStoredOnly) {
    OpenBytes("a\r\n");
    EXPECT_EQ(m_reader.SetTrimMode(0), 1);
    EXPECT_EQ(m_reader.GetTrimMode(), 0);
    EXPECT_EQ(Next(), Describe({"a"s}));
}

// A line that never ends (an endless device) is skipped only as far as a
// script file can reach; the reader then stops at its size limit.
TEST_F(Reader, AnEndlessLineStopsAtTheSizeLimit) {
    m_reader.SetFileName("/dev/zero");
    ASSERT_EQ(m_reader.Open(), 1);
    EXPECT_EQ(m_reader.ReadCSV(m_columns.Get(), m_start), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kLineTooLong);
    EXPECT_EQ(m_reader.ReadCSV(m_columns.Get(), m_start), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kSizeExceeded);
}

TEST_F(Reader, ClosedReaderFailsSilently) {
    EXPECT_EQ(m_reader.ReadCSV(m_columns.Get(), m_start), 0);
    EXPECT_EQ(m_reader.UndoReadCSV(), 0);
    EXPECT_TRUE(Record().message.empty());
}

TEST_F(Reader, OpenOfAMissingFileSaysWhy) {
    const std::string path = m_dir.File("missing.scr");
    m_reader.SetFileName(path.c_str());
    EXPECT_EQ(m_reader.Open(), 0);
    EXPECT_EQ(Record().message, TavrinMessage::kScriptCannotOpen + path + " (No such file or directory)");
    EXPECT_FALSE(Record().hasDetail);
    EXPECT_EQ(m_reader.ReadCSV(m_columns.Get(), m_start), 0);  // still closed
}

// A read that fails at the OS level: tests/script_file/FileTest.cpp.

TEST_F(Reader, FileErrorTextIsCutTo1023Bytes) {
    // A directory opens but cannot be read as a file; its long name makes a
    // long error text.
    std::filesystem::path path = m_dir.Path();
    while (path.string().size() < 1100) path /= std::string(200, 'd');
    std::filesystem::create_directories(path);
    m_reader.SetFileName(path.string().c_str());
    EXPECT_EQ(m_reader.Open(), 0);
    EXPECT_EQ(Record().message.size(), 1023u);
    EXPECT_EQ(Record().message, path.string().substr(0, 1023));
    EXPECT_EQ(Next(), "fail");  // never opened
}

TEST_F(Reader, PositionPastTheReadableSizeAbandons) {
    // A sparse file: a cipher record near 4 GiB that does not decrypt leaves
    // the file past the last readable start position.
    const uint32_t at = 0xFFFFFFF0u;
    const std::string path = m_dir.File("big.scr");
    WriteFileBytes(path, "x\r\n");
    std::filesystem::resize_file(path, at);
    {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        const std::string record = "\x14\x00"s + std::string(20, 'z');
        std::fwrite(record.data(), 1, record.size(), file);
        std::fclose(file);
    }
    m_reader.SetFileName(path.c_str());
    m_reader.SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, TestKey());
    ASSERT_EQ(m_reader.Open(), 1);
    EXPECT_EQ(Next(&at), "fail");
    EXPECT_EQ(Record().detail, "ECS020");
    // Where the sequential reading stands, past 4 GiB, for a host to name.
    EXPECT_EQ(m_reader.GetReadPosition(), uint64_t{at} + 22);
    EXPECT_EQ(Next(), "fail");
    EXPECT_EQ(Record().message, TavrinMessage::kSizeExceeded);
    EXPECT_FALSE(Record().hasDetail);
    const uint32_t start = 0;
    EXPECT_EQ(Next(&start), "fail");  // abandoned
    EXPECT_EQ(Record().message, TavrinMessage::kSizeExceeded);
    EXPECT_EQ(m_reader.Close(), 1);
}

// A host writes "Encode" and "EncodeMode" lines and switches the writer's
// version; the reader follows the lines as the operator does.
TEST_F(Reader, FollowsEncodeAndEncodeModeLinesAsAHostWritesThem) {
    const int plain = 0;
    struct CLine {
        Values values;
        const int* plainLine;
        const char* versionAfter;  // SetEncodeVersion after writing, or null
    };
    const std::vector<CLine> lines = {
        {{"Section"s, "one"s}, &plain, nullptr},
        {{"EncodeMode"s, "1"s}, &plain, "1"},
        {{"Encode"s}, &plain, nullptr},
        {{"ColumnData"s, "a,b"s, std::nullopt}, nullptr, nullptr},
        {{"EncodeMode"s, "0"s}, nullptr, "0"},
        {{"ColumnData"s, "\"q\""s}, nullptr, nullptr},
        {{"EncodeMode"s, "1"s}, nullptr, "1"},
        {{"BLOBData"s, "\x00\x01,\""s}, nullptr, nullptr},
    };
    const std::string path = m_dir.File("host.scr");
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    ASSERT_EQ(writer.Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
    for (const CLine& line : lines) {
        COwnedList list(line.values);
        ASSERT_EQ(writer.WriteCSV(list.Get(), line.plainLine), 1);
        if (line.versionAfter) writer.SetEncodeVersion(line.versionAfter);
    }
    writer.Close();

    m_reader.SetFileName(path.c_str());
    ASSERT_EQ(m_reader.Open(), 1);
    for (const CLine& line : lines) {
        ASSERT_EQ(Next(), Describe(line.values));
        const Values read = m_columns.ToValues();
        if (read[0] == "Encode"s) m_reader.SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey());
        if (read[0] == "EncodeMode"s && read.size() == 2) m_reader.SetDecodeVersion(*read[1]);
    }
    EXPECT_EQ(Next(), "fail");
    EXPECT_EQ(Record().detail, "ECS010");
}

// Lines read from a text file (most split straight from the file's block,
// some across its blocks, some cut by a NUL or a final CR) come out as the
// rules split their text, with true start positions, in sequential reads
// and in reads at a position.
TEST_F(Reader, TextLinesMatchTheRules) {
    std::vector<std::string> lines = RandomLines(11, 6000, 120, false);
    for (size_t i = 0; i < lines.size(); i += 97) lines[i] += std::string(1 + i % 3, '\r');
    for (size_t i = 5; i < lines.size(); i += 89) lines[i].insert(lines[i].size() / 2, 1, '\0');
    lines[3000] = std::string(40000, 'w') + ",\"" + std::string(20000, ',') + "\"";  // crosses a block
    std::string bytes;
    std::vector<uint32_t> starts;
    for (const std::string& line : lines) {
        starts.push_back(static_cast<uint32_t>(bytes.size()));
        bytes += line + (line.size() % 2 ? "\r\n" : "\n");
    }
    OpenBytes(bytes);
    const auto expected = [&](size_t i, bool& open) {
        // The line without its LF, up to a NUL, less one final CR.
        std::string text = lines[i] + (lines[i].size() % 2 ? "\r" : "");
        text = text.substr(0, text.find('\0'));
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return Describe(SplitByTheRules(text, open));
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        bool open = false;
        const std::string want = expected(i, open);
        if (IsBlobDataLine(TAVRIN_ENCRYPTION_NONE, lines[i].data(), lines[i].size())) continue;
        ASSERT_EQ(Next(), want) << i;
        EXPECT_EQ(m_start, starts[i]);
        EXPECT_EQ(m_reader.EndedInsideQuote(), open ? 1 : 0) << i;
        if (i % 7 == 0) {
            const uint32_t at = starts[i / 2];
            ASSERT_EQ(Next(&at), expected(i / 2, open)) << i;
        }
    }
}

// Re-reads at remembered positions between sequential reads, across many
// blocks of the file, as the BLOB stream does.
TEST_F(Reader, InterleavedReadsAtPositionsAcrossBlocks) {
    const std::string path = m_dir.File("many.scr");
    std::vector<std::string> texts;
    {
        CTavrinWriter1 writer;
        writer.SetFileName(path.c_str());
        ASSERT_EQ(writer.Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
        for (int i = 0; i < 3000; ++i) {
            texts.push_back(std::to_string(i) + std::string(static_cast<size_t>(i * 37 % 900), 'a' + i % 26));
            COwnedList list({"Line"s, texts.back()});
            ASSERT_EQ(writer.WriteCSV(list.Get()), 1);
        }
        writer.Close();
    }
    m_reader.SetFileName(path.c_str());
    m_reader.SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey());
    ASSERT_EQ(m_reader.Open(), 1);
    std::vector<uint32_t> starts;
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(Next(), Describe({"Line"s, texts[i]}));
        starts.push_back(m_start);
        for (size_t back : {i / 2, i * 7 % (i + 1), i - i % 3}) {
            uint32_t at = starts[back];
            ASSERT_EQ(Next(&at), Describe({"Line"s, texts[back]}));
        }
    }
}

}  // namespace

// Sequential reads, undos and reads at line starts and at any byte of a text
// file of random lines (quotes open across chunks and lines, NULs, CRs,
// lines across the file's blocks and over the length limit, BLOB data
// lines) give what the rules read at each position: values, NULL flags,
// start positions, whether the line ended inside quotes, and the failures.
TEST_F(Reader, MixedReadsOfRandomTextMatchTheRules) {
    std::mt19937 random(23);
    std::string bytes = "\xEF\xBB\xBF";
    const std::vector<std::string> lines = RandomLines(29, 5000, 200, true);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i % 401 == 7) {
            bytes += std::string(9000 + i, 'q') + ",\"" + std::string(i, ',');  // a line past the scan ahead
        } else if (i % 1201 == 100) {
            bytes += std::string(70000, 'x');  // over the limit
        } else if (i % 53 == 11) {
            bytes += (i % 2 ? "BLOBData," : "blobDATA,") + Base64Encode(lines[i].data(), static_cast<int>(lines[i].size()));
        } else if (i % 97 == 13) {
            bytes += i % 2 ? "BLOBData,<NULL>" : "blobdata,<N";  // NULL pieces
        } else {
            bytes += lines[i];
        }
        bytes += i % 3 ? "\r\n" : "\n";
    }
    bytes += "last,\"line";  // without a line end
    OpenBytes(bytes);
    const auto rules = [&](size_t position) {
        return ReadTextLineByTheRules(bytes, position, [](const std::string& text) { return Base64Decode(text); });
    };
    const auto check = [&](const CTextLineByTheRules& want, int read, const char* what) {
        if (want.outcome == CTextLineByTheRules::kLine) {
            ASSERT_EQ(read, 1) << what;
            ASSERT_EQ(Describe(m_columns.ToValues()), Describe(want.columns)) << what;
            ASSERT_EQ(m_reader.EndedInsideQuote(), want.open ? 1 : 0) << what;
        } else {
            ASSERT_EQ(read, 0) << what;
            ASSERT_EQ(Record().detail, want.outcome == CTextLineByTheRules::kEnd ? "ECS010" : "") << what;
        }
    };
    size_t position = 0;  // where the next sequential read starts
    size_t last = 0;      // where the last sequential read started
    std::vector<size_t> starts;
    for (int op = 0; op < 20000; ++op) {
        const unsigned pick = random() % 10;
        if (pick < 7) {
            const CTextLineByTheRules want = rules(position);
            check(want, m_reader.ReadCSV(m_columns.Get(), m_start), "sequential");
            ASSERT_EQ(m_start, position);
            starts.push_back(position);
            last = position;
            position = want.next;
        } else if (pick == 7) {
            ASSERT_EQ(m_reader.UndoReadCSV(), 1);
            position = last;
        } else {
            const uint32_t at = static_cast<uint32_t>(
                pick == 8 && !starts.empty() ? starts[random() % starts.size()] : random() % bytes.size());
            const CTextLineByTheRules want = rules(at);
            check(want, m_reader.ReadCSV(m_columns.Get(), m_start, &at), "at a position");
            ASSERT_EQ(m_start, position);
            if (want.outcome != CTextLineByTheRules::kLine) position = want.next;  // a failed read stays where it ended
        }
    }
}

// Sequential reads, undos, reads at record starts and at any byte, and
// switches of the decode version, over codec records of random lines (any
// bytes, LF, NUL and CR included; quotes open across chunks; records of
// every length up to the largest, across the file's blocks and past the
// scan ahead; empty bodies; BLOB data lines, which this form splits as CSV)
// give what the rules read at each position: values, NULL flags, start and
// end positions, whether the line ended inside quotes, and the failures.
TEST_F(Reader, MixedReadsOfRandomCodecRecordsMatchTheRules) {
    const auto encode = [](std::string line, const std::string& version) {
        if (version == "1") {
            for (char& c : line) c = static_cast<char>(CCodec().EncodeByte(static_cast<unsigned char>(c)));
        } else {
            CCodec().EncodeString(&line);
        }
        return line;
    };
    std::string version = "1";
    const auto decode = [&](std::string body) {
        if (version == "1") {
            for (char& c : body) c = static_cast<char>(CCodec().DecodeByte(static_cast<unsigned char>(c)));
        } else {
            CCodec().DecodeString(&body);
        }
        return body;
    };
    std::mt19937 random(31);
    const std::vector<std::string> lines = RandomLines(37, 5000, 200, true);
    std::string bytes;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (i % 401 == 7) {
            line = std::string(9000 + i, 'q') + ",\"" + std::string(i, ',') + line;  // past the scan ahead
        } else if (i % 1201 == 100) {
            line = ",\"\n" + std::string(65532, i % 2 ? 'x' : '"');  // the largest body, across a block
        } else if (i % 53 == 11) {
            line = (i % 2 ? "BLOBData," : "blobDATA,\"") + line;
        }
        const std::string body = encode(line, i % 97 == 5 ? "0" : "1");
        bytes += std::string{static_cast<char>(body.size() & 0xFF), static_cast<char>(body.size() >> 8)} + body;
    }
    bytes += "\x00\x00"s + "\x32\x00"s + encode("a body cut short", "1");
    OpenBytes(bytes, TAVRIN_ENCRYPTION_CODEC);
    m_reader.SetDecodeVersion(version);
    const auto check = [&](const CCodecRecordByTheRules& want, int read, const char* what) {
        if (want.outcome == CCodecRecordByTheRules::kLine) {
            ASSERT_EQ(read, 1) << what;
            ASSERT_EQ(Describe(m_columns.ToValues()), Describe(want.columns)) << what;
            ASSERT_EQ(m_reader.EndedInsideQuote(), want.open ? 1 : 0) << what;
            ASSERT_EQ(m_reader.GetEndPosition(), want.next) << what;
        } else {
            ASSERT_EQ(read, 0) << what;
            if (want.outcome == CCodecRecordByTheRules::kEnd) {
                ASSERT_EQ(Record().detail, "ECS010") << what;
            }
        }
    };
    size_t position = 0;  // where the next sequential read starts
    size_t last = 0;      // where the last sequential read started
    std::vector<size_t> starts;
    for (int op = 0; op < 10000; ++op) {
        const unsigned pick = random() % 40;
        if (pick < 28) {
            const CCodecRecordByTheRules want = ReadCodecRecordByTheRules(bytes, position, decode);
            check(want, m_reader.ReadCSV(m_columns.Get(), m_start), "sequential");
            ASSERT_EQ(m_start, position);
            if (want.outcome == CCodecRecordByTheRules::kLine) starts.push_back(position);
            last = position;
            position = want.next;
        } else if (pick < 32) {
            ASSERT_EQ(m_reader.UndoReadCSV(), 1);
            position = last;
        } else if (pick < 39) {
            // At any byte once the sequential reading has ended: a failed
            // read there may leave the file anywhere.
            const bool anyByte = pick == 38 && position >= bytes.size();
            const uint32_t at = static_cast<uint32_t>(
                anyByte || starts.empty() ? random() % (bytes.size() + 4) : starts[random() % starts.size()]);
            const CCodecRecordByTheRules want = ReadCodecRecordByTheRules(bytes, at, decode);
            check(want, m_reader.ReadCSV(m_columns.Get(), m_start, &at), "at a position");
            ASSERT_EQ(m_start, position);
            if (want.outcome != CCodecRecordByTheRules::kLine) position = want.next;  // a failed read stays where it ended
        } else {
            version = version == "1" ? "0" : "1";  // as an "EncodeMode" line does
            m_reader.SetDecodeVersion(version);
        }
    }
}

// A read of a line's keyword, in a text file of random lines (a byte order
// mark, quotes in the first column and across lines, NULs, CRs, lines across
// the file's blocks and over the length limit, BLOB data lines, a last line
// without its end) among whole reads, undos and rows read over together:
// the keyword is the first value the rules give, the start position and the
// failures are the whole read's, and the line split afterwards is the whole
// line with its quote state; a split asked after a whole read does nothing;
// rows read over are rows by the rules, and the reading goes on after them.
TEST_F(Reader, KeywordReadsOfRandomTextMatchTheRules) {
    std::mt19937 random(41);
    std::string bytes = "\xEF\xBB\xBF";
    const std::vector<std::string> lines = RandomLines(43, 4000, 120, true);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i % 301 == 7) {
            bytes += "ColumnData," + std::string(70000 + i, 'q') + ",\"";  // across blocks, over the limit
        } else if (i % 401 == 9) {
            bytes += "ColumnData," + std::string(40000, 'w') + ",\"" + std::string(i, ',');  // across a block
        } else if (i % 53 == 11) {
            bytes += (i % 2 ? "BLOBData," : "blobDATA,") + Base64Encode(lines[i].data(), static_cast<int>(lines[i].size()));
        } else if (i % 5 != 0) {
            bytes += "ColumnData," + lines[i];
        } else {
            bytes += lines[i];
        }
        bytes += i % 3 ? "\r\n" : "\n";
    }
    bytes += "ColumnData,\"last";  // without a line end
    OpenBytes(bytes);
    const auto rules = [&](size_t position) {
        return ReadTextLineByTheRules(bytes, position, [](const std::string& text) { return Base64Decode(text); });
    };
    size_t position = 0;
    size_t last = 0;
    for (int op = 0; op < 12000; ++op) {
        const unsigned pick = random() % 10;
        if (pick == 9) {
            ASSERT_EQ(m_reader.UndoReadCSV(), 1);
            position = last;
            continue;
        }
        if (pick == 8) {
            // Rows read over together: each one the rules read as a row,
            // the last one's start given, the reading after them.
            const uint64_t most = 1 + random() % 40;
            uint64_t passed = 0;
            uint32_t lastStart = 7;
            m_reader.PassOverLines("ColumnData,", 11, most, passed, lastStart);
            ASSERT_LE(passed, most) << op;
            if (passed == 0) {
                ASSERT_EQ(lastStart, 7u) << op;
                continue;
            }
            for (uint64_t i = 0; i < passed; ++i) {
                const CTextLineByTheRules row = rules(position);
                ASSERT_EQ(row.outcome, CTextLineByTheRules::kLine) << op;
                ASSERT_EQ(bytes.compare(position, 11, "ColumnData,"), 0) << op;
                last = position;
                position = row.next;
            }
            ASSERT_EQ(lastStart, last) << op;
            ASSERT_EQ(m_reader.GetEndPosition(), position) << op;
            ASSERT_EQ(m_reader.DivideLine(m_columns.Get()), 0) << op;
            continue;
        }
        const CTextLineByTheRules want = rules(position);
        const bool keyword = pick < 6;
        const int read = keyword ? m_reader.ReadCSVKeyword(m_columns.Get(), m_start)
                                 : m_reader.ReadCSV(m_columns.Get(), m_start);
        ASSERT_EQ(m_start, position) << op;
        last = position;
        position = want.next;
        if (want.outcome != CTextLineByTheRules::kLine) {
            ASSERT_EQ(read, 0) << op;
            ASSERT_EQ(Record().detail, want.outcome == CTextLineByTheRules::kEnd ? "ECS010" : "") << op;
            ASSERT_EQ(m_reader.DivideLine(m_columns.Get()), 0) << op;
            continue;
        }
        ASSERT_EQ(read, 1) << op;
        if (keyword) {
            const Values values = m_columns.ToValues();
            ASSERT_FALSE(values.empty()) << op;
            ASSERT_EQ(Describe({values[0]}), Describe({want.columns[0]})) << op;
            if (values.size() != 1) {
                ASSERT_EQ(Describe(values), Describe(want.columns)) << op;
            }
            if (pick % 2) continue;  // the keyword is all that is asked
        }
        ASSERT_EQ(m_reader.DivideLine(m_columns.Get()), keyword ? 1 : 0) << op;
        ASSERT_EQ(Describe(m_columns.ToValues()), Describe(want.columns)) << op;
        ASSERT_EQ(m_reader.EndedInsideQuote(), want.open ? 1 : 0) << op;
    }
}
