// Scripts damaged after they were written never run partly and report
// success: only the reader's clean end of file ends a script; every other
// failed read fails the run, with the reader's own report when it gave one.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "OperatorDbFixture.h"
#include "OperatorTestSupport.h"
#include "RecordingDb.h"
#include <tavrinscript/TavrinWriter.h>

namespace {

// A list of strings that plays two parts: the fields of one script line, keyword first, or the
// database double's call log in order.
typedef std::vector<std::string> CLines;

// Records count from 0: 3 and 4 are the two "ColumnData" rows and 6 is "/Section". The damage
// cases index by these places, so adding or moving a line shifts what they hit.
const std::vector<CLines> kScript = {{"Comment", "c"},        {"Section", "s"},
                                     {"InsertTable", "t"},    {"ColumnData", "1", "a"},
                                     {"ColumnData", "2", "b"}, {"/InsertTable"},
                                     {"/Section"}};

// What opening t logs when it has the two columns from SetUp; a further column would add another
// GetColumnNameAt call.
const CLines kOpenT = {"CreateCommand", "OpenRowset(t,0,0)", "Command.Release",
                       "GetColumnCount", "GetColumnNameAt(0)", "GetColumnNameAt(1)"};
const CLines kFirstRow = {"PrepareNewRow", "IsLongColumn(id)", "SetColumnBytes(id,'1',0)",
                          "IsLongColumn(name)", "SetColumnBytes(name,'a',0)", "CommitRow"};
const CLines kSecondRow = {"PrepareNewRow", "IsLongColumn(id)", "SetColumnBytes(id,'2',0)",
                           "IsLongColumn(name)", "SetColumnBytes(name,'b',0)", "CommitRow"};

CLines Join(std::initializer_list<CLines> parts) {
    CLines all;
    for (const CLines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The language fills the 23 bytes not listed with zeros. Writer and operator must both build their
// key from these same 32 bytes, or even the intact cipher case could not be read.
const unsigned char kMaterial[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};

// The script in a record form, as a host writes it ("Encode" plain first for
// the codec form).
std::string WriteScript(const CScratchDir& dir, TAVRIN_ENCRYPTION_TYPE type) {
    const std::string path = dir.Path("written.bin");
    const bool cipher = type == TAVRIN_ENCRYPTION_AES_2;
    CTavrinWriter1* writer = new CTavrinWriter1();
    writer->SetFileName(path.c_str());
    EXPECT_EQ(writer->Open(type, cipher ? CEncryptionKey(kMaterial, 32) : CEncryptionKey()), 1);
    // Passed by address for the "Encode" line alone; the script lines below leave the argument out
    // and so take the writer's current form.
    const int plain = 0;
    if (type == TAVRIN_ENCRYPTION_CODEC) {
        EXPECT_EQ(WriteLine(*writer, {"Encode"}, &plain), 1);
    }
    for (const CLines& line : kScript) EXPECT_EQ(WriteLine(*writer, line), 1);
    // The writer has to be done with the file before it is read back below, so that the string
    // holds the complete script.
    writer->Close();
    writer->Release();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Start offsets of the length-prefixed records from offset first on.
std::vector<size_t> RecordStarts(const std::string& bytes, size_t first) {
    // Each record is a two-byte length, low byte first, then that many bytes. With first = 8 and
    // the bytes 05 00 there, the next start is 8 + 2 + 5 = 15. The casts keep a byte of 0x80 or
    // more from turning negative where char is signed.
    std::vector<size_t> starts;
    for (size_t at = first; at + 2 <= bytes.size();) {
        starts.push_back(at);
        at += 2 + (static_cast<unsigned char>(bytes[at]) |
                   static_cast<unsigned char>(bytes[at + 1]) << 8);
    }
    return starts;
}

class DamagedScriptTest : public COperatorDbTest {
protected:
    void SetUp() override {
        // Neither column is marked long, so each value is logged as IsLongColumn followed by
        // SetColumnBytes.
        m_db.tables["t"] = {{"id"}, {"name"}};
        COperatorDbTest::SetUp();
    }
};

TEST_F(DamagedScriptTest, OnlyACleanEndEndsTheScript) {
    const std::string damaged = TavrinMessage::kScriptDamaged;
    const std::string decrypt = TavrinMessage::kDecryptFailed;
    const std::string cutShort = TavrinMessage::kRecordCutShort;
    // record: index of the record damaged, counted over the script's lines.
    const struct {
        const char* name;
        TAVRIN_ENCRYPTION_TYPE type;
        std::function<void(std::string&, const std::vector<size_t>&)> damage;
        int prepared;  // PrepareExecute's result; ExecuteSection runs when 1
        std::string message;
        const char* source;
        const char* detail;  // null: none
        CLines calls;
    } cases[] = {
        {"intact cipher script", TAVRIN_ENCRYPTION_AES_2,
         [](std::string&, const std::vector<size_t>&) {}, 1, "", "", nullptr,
         Join({kOpenT, kFirstRow, kSecondRow, {"Finish", "Rowset.Release"}})},
        {"cipher script cut inside its last record", TAVRIN_ENCRYPTION_AES_2,
         [](std::string& bytes, const std::vector<size_t>& at) { bytes.resize(at[6] + 5); }, 1,
         cutShort, "TavrinReader", "ECS011",
         Join({kOpenT, kFirstRow, kSecondRow, {"Finish", "Rowset.Release"}})},
        {"cipher script cut at a record boundary (its end record)", TAVRIN_ENCRYPTION_AES_2,
         [](std::string& bytes, const std::vector<size_t>& at) { bytes.resize(at[7]); }, 1,
         TavrinMessage::kEndRecordMissing, "TavrinReader", "ECS011",
         Join({kOpenT, kFirstRow, kSecondRow, {"Finish", "Rowset.Release"}})},
        {"cipher script cut inside a length field", TAVRIN_ENCRYPTION_AES_2,
         [](std::string& bytes, const std::vector<size_t>& at) { bytes.resize(at[6] + 1); }, 1,
         cutShort, "TavrinReader", "ECS011",
         Join({kOpenT, kFirstRow, kSecondRow, {"Finish", "Rowset.Release"}})},
        {"cipher record that does not decrypt", TAVRIN_ENCRYPTION_AES_2,
         [](std::string& bytes, const std::vector<size_t>& at) { bytes[at[4] + 20] ^= 0x40; }, 1,
         TavrinMessage::kRecordOutOfPlace, "TavrinReader", "ECS020", Join({kOpenT, kFirstRow, {"Finish", "Rowset.Release"}})},
        {"cipher header record that does not decrypt", TAVRIN_ENCRYPTION_AES_2,
         [](std::string& bytes, const std::vector<size_t>& at) { bytes[at[0] + 19] ^= 1; }, 0,
         decrypt, "TavrinReader", "ECS020", {}},
        {"codec script with an empty record", TAVRIN_ENCRYPTION_CODEC,
         [](std::string& bytes, const std::vector<size_t>& at) {
             bytes.insert(at[4], std::string(2, '\0'));
         },
         1, damaged, "TavrinOperator", nullptr, Join({kOpenT, kFirstRow, {"Finish", "Rowset.Release"}})},
        {"codec script cut inside a record", TAVRIN_ENCRYPTION_CODEC,
         [](std::string& bytes, const std::vector<size_t>& at) { bytes.resize(at[4] + 4); }, 1,
         cutShort, "TavrinReader", "ECS011", Join({kOpenT, kFirstRow, {"Finish", "Rowset.Release"}})},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::string bytes = WriteScript(m_dir, each.type);
        const bool cipher = each.type == TAVRIN_ENCRYPTION_AES_2;
        each.damage(bytes, RecordStarts(bytes, cipher ? 0 : 8));
        m_operator->SetFileName(m_dir.Write("script.bin", bytes).c_str());
        ASSERT_EQ(m_operator->SetEncryptionType(
                      cipher ? TAVRIN_ENCRYPTION_AES_2 : TAVRIN_ENCRYPTION_NONE,
                      cipher ? CEncryptionKey(kMaterial, 32) : CEncryptionKey()),
                  1);
        const bool intact = each.message.empty();
        ASSERT_EQ(m_operator->PrepareExecute(nullptr), each.prepared);
        if (each.prepared) {
            EXPECT_EQ(m_operator->ExecuteSection(0), intact ? 1 : 0);
        }
        EXPECT_EQ(m_operator->IsEOS(), intact ? 1 : 0);
        EXPECT_EQ(m_db.TakeLog(), each.calls);
        if (intact) continue;
        const tavrin::CErrorRecord& record = m_operator->GetErrorRecord();
        EXPECT_EQ(record.message, each.message);
        EXPECT_EQ(record.source, each.source);
        EXPECT_EQ(record.module, "TavrinScript");
        EXPECT_EQ(record.hasDetail, each.detail != nullptr);
        if (each.detail) {
            EXPECT_EQ(record.detail, each.detail);
        }
        EXPECT_GT(record.line, 0);
    }
}

// The reader's record from an earlier clean end must not hide a failure
// the reader reports without a message, nor the other way round.
TEST_F(DamagedScriptTest, AnEarlierRunsEndDoesNotMaskDamage) {
    std::string bytes = WriteScript(m_dir, TAVRIN_ENCRYPTION_CODEC);
    const std::string intact = bytes;
    const std::string path = m_dir.Write("script.bin", bytes);
    m_operator->SetFileName(path.c_str());
    // Two complete runs on one operator leave a clean end behind, the state that the damaged run
    // must not inherit.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
        ASSERT_EQ(m_operator->ExecuteSection(0), 1);
        EXPECT_EQ(m_operator->IsEOS(), 1);
    }
    // Index 4 lies past the first table line, so preparation still succeeds and the empty record
    // is met inside ExecuteSection. The file is replaced under the same path, without another
    // SetFileName.
    bytes.insert(RecordStarts(bytes, 8)[4], std::string(2, '\0'));
    m_dir.Write("script.bin", bytes);
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_operator->ExecuteSection(0), 0);
    EXPECT_EQ(m_operator->GetErrorRecord().message, TavrinMessage::kScriptDamaged);
}

}  // namespace
