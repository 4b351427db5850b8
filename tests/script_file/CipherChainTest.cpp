// The bound cipher records: each record of an encrypted file opens only
// after the bytes that its writer put before it, in a file of its type, and
// the file ends with an end record. Files of earlier writers (unbound
// records) stay readable, and the reader says that they are unbound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScriptFormat.h"
#include "ScriptTestSupport.h"
#include "TavrinMessages.h"
#include <tavrinscript/Cipher.h>
#include <tavrinscript/Codec.h>
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinWriter.h>

using namespace std::string_literals;

namespace {

CEncryptionKey TestKey(char fill = '\x5A') {
    const std::string material(32, fill);
    return CEncryptionKey(material.data(), material.size());
}

// One cipher record of line, made by hand as the format header describes:
// the length field, the encoded vector, the ciphertext and tag; bound to
// type and chain when type is not 0.
std::string HandRecord(const std::string& line, unsigned char vectorFirst, int type, const std::string& chain) {
    unsigned char vectorBytes[16];
    for (int i = 0; i < 16; ++i) vectorBytes[i] = static_cast<unsigned char>(vectorFirst + i);
    CInitialVector vector;
    vector.Copy(vectorBytes);
    std::string body(16 + line.size() + tavrin::kCipherTagSize, '\0');
    for (int i = 0; i < 16; ++i) body[i] = static_cast<char>(CCodec().EncodeByte(vectorBytes[i]));
    std::string associated;
    if (type != 0) associated = std::string(1, static_cast<char>(type)) + chain;
    uint32_t length = 0;
    EXPECT_EQ(KeyEncrypt(reinterpret_cast<const unsigned char*>(line.data()), static_cast<uint32_t>(line.size()),
                         TestKey(), vector, reinterpret_cast<unsigned char*>(body.data()) + 16, length,
                         associated.empty() ? nullptr : reinterpret_cast<const unsigned char*>(associated.data()),
                         static_cast<uint32_t>(associated.size())),
              1);
    return std::string{static_cast<char>(body.size() & 0xFF), static_cast<char>(body.size() >> 8)} + body;
}

// The 16 bytes before the end of bytes, zeros standing in before the file.
std::string ChainAfter(const std::string& bytes) {
    const std::string padded = std::string(16, '\0') + bytes;
    return padded.substr(padded.size() - 16);
}

// A bound file made by hand: records of lines, then the end record.
std::string HandBoundFile(const std::vector<std::string>& lines, int type) {
    std::string file;
    unsigned char first = 1;
    for (const std::string& line : lines) file += HandRecord(line, first += 16, type, ChainAfter(file));
    return file + HandRecord("", 0xF0, type, ChainAfter(file));
}

// Offsets of the records of a file: each starts after the one before.
std::vector<size_t> RecordStarts(const std::string& bytes) {
    std::vector<size_t> starts;
    for (size_t at = 0; at + 2 <= bytes.size();) {
        starts.push_back(at);
        at += 2 + TavrinFormat::LoadLength(reinterpret_cast<const unsigned char*>(bytes.data() + at));
    }
    return starts;
}

class CipherChain : public ::testing::Test {
protected:
    // Writes lines (one column each) in type and returns the file's bytes.
    std::string WriteLines(const std::vector<std::string>& lines, TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_AES_2,
                           const std::string& name = "w.scr") {
        const std::string path = m_dir.File(name);
        CTavrinWriter1 writer;
        writer.SetFileName(path.c_str());
        EXPECT_EQ(writer.Open(type, TestKey()), 1);
        for (const std::string& line : lines) {
            COwnedList list({line});
            EXPECT_EQ(writer.WriteCSV(list.Get()), 1);
        }
        EXPECT_EQ(writer.Close(), 1);
        return ReadFileBytes(path);
    }
    // Reads bytes in type to the first failure: the lines read, then the
    // failure's detail and message.
    std::string ReadAll(const std::string& bytes, TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_AES_2) {
        const std::string path = m_dir.File("r.scr");
        WriteFileBytes(path, bytes);
        CTavrinReader1 reader;
        reader.SetFileName(path.c_str());
        EXPECT_EQ(reader.SetEncryptionType(type, TestKey()), 1);
        EXPECT_EQ(reader.Open(), 1);
        COwnedList columns;
        uint32_t start = 0;
        std::string out;
        while (reader.ReadCSV(columns.Get(), start)) out += columns.Get()[0].data + ","s;
        m_binding = reader.GetRecordBinding();
        return out + reader.GetErrorRecord().detail + " " + reader.GetErrorRecord().message;
    }

    CTempDir m_dir;
    int m_binding = -1;
};

const std::string kEnd = "ECS010 "s + TavrinMessage::kEndOfFile;

// The writer's records are the hand-made ones' form: a reader that follows
// only the format header reads the hand-made file, and the writer's file
// opens record by record under the header's rule.
TEST_F(CipherChain, WriterAndHandMadeFilesFollowTheFormatHeader) {
    for (const int type : {2, 3}) {
        const auto form = static_cast<TAVRIN_ENCRYPTION_TYPE>(type);
        EXPECT_EQ(ReadAll(HandBoundFile({"one", "two,2"}, type), form), "one,two," + kEnd);
        EXPECT_EQ(m_binding, TAVRIN_RECORD_BINDING_CHAINED);

        const std::string written = WriteLines({"alpha", "beta"}, form);
        const std::vector<size_t> starts = RecordStarts(written);
        ASSERT_EQ(starts.size(), 3u);
        ASSERT_EQ(written.size() - starts[2], 2 + TavrinFormat::kEndRecordBodySize);  // the end record
        for (size_t i = 0; i < starts.size(); ++i) {
            const size_t at = starts[i];
            const size_t size = TavrinFormat::LoadLength(reinterpret_cast<const unsigned char*>(written.data() + at));
            unsigned char vectorBytes[16];
            TavrinFormat::DecodeVector(reinterpret_cast<const unsigned char*>(written.data() + at + 2), vectorBytes);
            CInitialVector vector;
            vector.Copy(vectorBytes);
            const std::string associated = std::string(1, static_cast<char>(type)) + ChainAfter(written.substr(0, at));
            std::string plain(size, '\0');
            uint32_t length = 0;
            ASSERT_EQ(KeyDecrypt(reinterpret_cast<const unsigned char*>(written.data() + at + 18),
                                 static_cast<uint32_t>(size - 16), TestKey(), vector,
                                 reinterpret_cast<unsigned char*>(plain.data()), length,
                                 reinterpret_cast<const unsigned char*>(associated.data()),
                                 static_cast<uint32_t>(associated.size())),
                      1)
                << "record " << i << " of type " << type;
            plain.resize(length);
            EXPECT_EQ(plain, (std::vector<std::string>{"alpha", "beta", ""})[i]);
        }
    }
}

// Every change of whole records is refused at the record after it, and a
// file cut at a record boundary is told from its end.
TEST_F(CipherChain, ChangedRecordsAreRefused) {
    // The records of one column each read back as their lines.
    const std::string file = WriteLines({"Section", "Command", "ColumnData", "/Section"});
    const std::string other = WriteLines({"Section", "Command DROP TABLE t", "ColumnData", "/Section"},
                                         TAVRIN_ENCRYPTION_AES_2, "other.scr");
    const std::vector<size_t> a = RecordStarts(file);
    const std::vector<size_t> b = RecordStarts(other);
    ASSERT_EQ(a.size(), 5u);
    const auto record = [](const std::string& bytes, const std::vector<size_t>& starts, size_t i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
        return bytes.substr(starts[i], end - starts[i]);
    };
    const std::string r0 = record(file, a, 0), r1 = record(file, a, 1), r2 = record(file, a, 2),
                      r3 = record(file, a, 3), end = record(file, a, 4);
    const std::string outOfPlace = "ECS020 "s + TavrinMessage::kRecordOutOfPlace;
    const std::string endMissing = "ECS011 "s + TavrinMessage::kEndRecordMissing;
    struct CCase {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"as written", file, "Section,Command,ColumnData,/Section," + kEnd},
        {"a record removed", r0 + r2 + r3 + end, "Section," + outOfPlace},
        {"a record repeated", r0 + r1 + r1 + r2 + r3 + end, "Section,Command," + outOfPlace},
        {"two records swapped", r0 + r2 + r1 + r3 + end, "Section," + outOfPlace},
        {"a record of another file", r0 + record(other, b, 1) + r2 + r3 + end, "Section," + outOfPlace},
        {"another file's tail", r0 + r1 + other.substr(b[2]), "Section,Command," + outOfPlace},
        {"the end record removed", r0 + r1 + r2 + r3, "Section,Command,ColumnData,/Section," + endMissing},
        {"cut after two records", r0 + r1, "Section,Command," + endMissing},
        {"the first record removed", r1 + r2 + r3 + end, "ECS020 "s + TavrinMessage::kDecryptFailed},
        {"another file's end record", r0 + r1 + r2 + r3 + record(other, b, 4), "Section,Command,ColumnData,/Section," + outOfPlace},
        {"a record after the end", file + r3, "Section,Command,ColumnData,/Section,ECS022 "s + TavrinMessage::kRecordAfterEnd},
        {"cut inside the end record", file.substr(0, file.size() - 10),
         "Section,Command,ColumnData,/Section,ECS011 "s + TavrinMessage::kRecordCutShort},
    };
    for (const CCase& test : cases) EXPECT_EQ(ReadAll(test.bytes), test.expected) << test.what;
}

// A file of an earlier writer (records bound to nothing, no end record)
// reads as before, and the reader says it is unbound; a bound record spliced
// into it does not open there.
TEST_F(CipherChain, UnboundFilesStayReadable) {
    const std::string old = HandRecord("one", 1, 0, "") + HandRecord("two", 2, 0, "");
    EXPECT_EQ(ReadAll(old), "one,two," + kEnd);
    EXPECT_EQ(m_binding, TAVRIN_RECORD_BINDING_NONE);
    EXPECT_EQ(ReadAll(old, TAVRIN_ENCRYPTION_AES_3), "one,two," + kEnd);  // the types were alike then

    const std::string bound = WriteLines({"x"});
    EXPECT_EQ(ReadAll(old + bound), "one,two,ECS020 "s + TavrinMessage::kDecryptFailed);
    EXPECT_EQ(ReadAll(""), kEnd);
    EXPECT_EQ(m_binding, TAVRIN_RECORD_BINDING_UNKNOWN);
}

// A bound file says which cipher type it was written in.
TEST_F(CipherChain, TheOtherCipherTypeIsNamed) {
    const std::string aes3 = WriteLines({"x"}, TAVRIN_ENCRYPTION_AES_3);
    EXPECT_EQ(ReadAll(aes3, TAVRIN_ENCRYPTION_AES_2), "ECS021 "s + TavrinMessage::kRecordsOfType3);
    EXPECT_EQ(ReadAll(aes3, TAVRIN_ENCRYPTION_AES_3), "x," + kEnd);
    const std::string aes2 = WriteLines({"x"}, TAVRIN_ENCRYPTION_AES_2);
    EXPECT_EQ(ReadAll(aes2, TAVRIN_ENCRYPTION_AES_3), "ECS021 "s + TavrinMessage::kRecordsOfType2);

    // The refusal tells the file's type, and the same record then reads in it.
    const std::string path = m_dir.File("aes3.scr");
    WriteFileBytes(path, aes3);
    CTavrinReader1 reader;
    reader.SetFileName(path.c_str());
    ASSERT_EQ(reader.SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, TestKey()), 1);
    ASSERT_EQ(reader.Open(), 1);
    COwnedList columns;
    uint32_t start = 9;
    EXPECT_EQ(reader.ReadCSV(columns.Get(), start), 0);
    EXPECT_EQ(reader.GetBoundEncryptionType(), TAVRIN_ENCRYPTION_AES_3);
    EXPECT_EQ(reader.GetRecordBinding(), TAVRIN_RECORD_BINDING_UNKNOWN);
    ASSERT_EQ(reader.UndoReadCSV(), 1);
    ASSERT_EQ(reader.SetEncryptionType(TAVRIN_ENCRYPTION_AES_3, TestKey()), 1);
    ASSERT_EQ(reader.ReadCSV(columns.Get(), start), 1);
    EXPECT_EQ(start, 0u);
    EXPECT_STREQ(columns.Get()[0].data, "x");
    EXPECT_EQ(reader.GetRecordBinding(), TAVRIN_RECORD_BINDING_CHAINED);
    ASSERT_EQ(reader.Close(), 1);
    EXPECT_EQ(reader.GetBoundEncryptionType(), 0);
}

// An empty bound file is its end record alone; an abandoned one has none and
// reads as cut short, once it has a record.
TEST_F(CipherChain, EndRecordOfEmptyAndAbandonedFiles) {
    const std::string empty = WriteLines({});
    EXPECT_EQ(empty.size(), 2 + TavrinFormat::kEndRecordBodySize);
    EXPECT_EQ(ReadAll(empty), kEnd);
    EXPECT_EQ(m_binding, TAVRIN_RECORD_BINDING_CHAINED);

    const std::string path = m_dir.File("abandoned.scr");
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    ASSERT_EQ(writer.Open(TAVRIN_ENCRYPTION_AES_2, TestKey()), 1);
    COwnedList list({"kept"s});
    ASSERT_EQ(writer.WriteCSV(list.Get()), 1);
    writer.Abandon();
    EXPECT_EQ(ReadAll(ReadFileBytes(path)), "kept,ECS011 "s + TavrinMessage::kEndRecordMissing);
}

// Plain lines written between cipher records are covered by the record
// after them; reads at positions open records anywhere, and a read at the
// end record reports the end without moving the sequential reading.
TEST_F(CipherChain, ReadsAtPositionsAndPlainLinesBetween) {
    const std::string path = m_dir.File("mixed.scr");
    CTavrinWriter1 writer;
    writer.SetFileName(path.c_str());
    ASSERT_EQ(writer.Open(TAVRIN_ENCRYPTION_AES_2, TestKey()), 1);
    const int plain = 0;
    COwnedList a({"a"s}), b({"b"s}), c({"c"s});
    ASSERT_EQ(writer.WriteCSV(a.Get()), 1);
    ASSERT_EQ(writer.WriteCSV(b.Get(), &plain), 1);
    ASSERT_EQ(writer.WriteCSV(c.Get()), 1);
    ASSERT_EQ(writer.Close(), 1);
    const std::string bytes = ReadFileBytes(path);

    CTavrinReader1 reader;
    reader.SetFileName(path.c_str());
    ASSERT_EQ(reader.SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, TestKey()), 1);
    ASSERT_EQ(reader.Open(), 1);
    COwnedList columns;
    uint32_t start = 0, first = 0;
    ASSERT_EQ(reader.ReadCSV(columns.Get(), first), 1);
    ASSERT_EQ(reader.SetEncryptionType(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 1);
    ASSERT_EQ(reader.ReadCSV(columns.Get(), start), 1);
    EXPECT_STREQ(columns.Get()[0].data, "b");
    ASSERT_EQ(reader.SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, TestKey()), 1);
    uint32_t third = 0;
    ASSERT_EQ(reader.ReadCSV(columns.Get(), third), 1);
    EXPECT_STREQ(columns.Get()[0].data, "c");
    const uint32_t endRecord = reader.GetEndPosition();
    EXPECT_EQ(bytes.size() - endRecord, 2 + TavrinFormat::kEndRecordBodySize);

    // At positions, in any order.
    ASSERT_EQ(reader.ReadCSV(columns.Get(), start, &first), 1);
    EXPECT_STREQ(columns.Get()[0].data, "a");
    EXPECT_EQ(reader.ReadCSV(columns.Get(), start, &endRecord), 0);
    EXPECT_EQ(reader.GetErrorRecord().detail, "ECS010");
    ASSERT_EQ(reader.ReadCSV(columns.Get(), start, &third), 1);
    EXPECT_STREQ(columns.Get()[0].data, "c");
    EXPECT_EQ(reader.ReadCSV(columns.Get(), start), 0);  // sequentially: the end record
    EXPECT_EQ(reader.GetErrorRecord().detail, "ECS010");
    EXPECT_EQ(start, endRecord);
    EXPECT_EQ(reader.ReadCSV(columns.Get(), start), 0);  // and again
    EXPECT_EQ(reader.GetErrorRecord().detail, "ECS010");

    // A changed plain line breaks the chain at the record after it.
    std::string changed = bytes;
    changed[changed.find("b\r\n")] = 'B';
    WriteFileBytes(path, changed);
    ASSERT_EQ(reader.Close(), 1);
    ASSERT_EQ(reader.SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, TestKey()), 1);
    ASSERT_EQ(reader.Open(), 1);
    ASSERT_EQ(reader.ReadCSV(columns.Get(), start), 1);
    ASSERT_EQ(reader.SetEncryptionType(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 1);
    ASSERT_EQ(reader.ReadCSV(columns.Get(), start), 1);
    ASSERT_EQ(reader.SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, TestKey()), 1);
    EXPECT_EQ(reader.ReadCSV(columns.Get(), start), 0);
    EXPECT_EQ(reader.GetErrorRecord().message, TavrinMessage::kRecordOutOfPlace);
}

}  // namespace
