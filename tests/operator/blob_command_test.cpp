// The three BLOB commands as the operator runs them: what reaches the
// rowset for each shape of BLOB block, codec scripts whose decode version
// changes between data lines, and the 32-bit size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OperatorDbFixture.h"
#include "OperatorTestSupport.h"
#include "RecordingDb.h"
#include <tavrinscript/TavrinSequentialStream.h>
#include <tavrinscript/TavrinWriter.h>

namespace {

typedef std::vector<std::string> CLines;

// Runs whole scripts against a table with one ordinary and one long column. RunRow can be called
// several times in a test, since it writes the script anew and takes the log each time.
class BlobCommandTest : public COperatorDbTest {
protected:
    void SetUp() override {
        // Must come before the base SetUp, as the base fixture asks. The order matters too: the
        // first value of a ColumnDataBlock line goes to id and the second to data.
        m_db.tables["t"] = {{"id"}, {"data", true}};
        COperatorDbTest::SetUp();
    }
    // Runs one row block of table t whose BLOB lines are blobLines; returns
    // ExecuteSection's result and leaves the calls after the row's
    // placeholder in m_calls.
    int RunRow(const CLines& blobLines) {
        // The comma at the end gives data a column of its own with no value, which produces the
        // placeholder call searched for below. Without it the row would set only id.
        CLines lines = {"Section,s", "InsertTable,t", "ColumnDataBlock,1,"};
        lines.insert(lines.end(), blobLines.begin(), blobLines.end());
        lines.insert(lines.end(), {"/ColumnDataBlock", "/InsertTable", "/Section"});
        m_operator->SetFileName(m_dir.Write("blob.txt", PlainScript(lines)).c_str());
        // An ASSERT cannot be used here, because it returns without a value and this method
        // returns an int.
        EXPECT_EQ(m_operator->PrepareExecute(nullptr), 1);
        const int result = m_operator->ExecuteSection(0);
        CLines log = m_db.TakeLog();
        const auto placeholder = std::find(log.begin(), log.end(), "SetLongColumn(data,null,0,1)");
        // Keeps only what follows the placeholder, so cases need not repeat the calls that open
        // the table and set id. If the placeholder never came, m_calls is empty.
        m_calls.assign(placeholder == log.end() ? log.end() : placeholder + 1, log.end());
        return result;
    }

    CLines m_calls;
};

// The end of a row that succeeds in a table with no further rows: commit, finish the table, then
// give up the rowset.
const CLines kRowEnd = {"CommitRow", "Finish", "Rowset.Release"};

CLines With(CLines calls, const CLines& tail) {
    calls.insert(calls.end(), tail.begin(), tail.end());
    return calls;
}

TEST_F(BlobCommandTest, ShapesOfBLOBBlocks) {
    // The last two arguments of SetLongColumn are size and NULL flag. No data line gives 0,1 and a
    // bare data line gives 0,0, so only the flag tells NULL from empty. "QUI=" is base64 for the
    // two bytes "AB", hence size 2. An empty list of calls marks a script that must be rejected.
    const struct {
        const char* name;
        CLines blobLines;
        CLines calls;
    } cases[] = {
        {"no data lines: NULL",
         {"BLOB,data", "/BLOB"},
         With({"SetLongColumn(data,stream,0,1)", "Read(data)="}, kRowEnd)},
        {"a bare data line: empty, not NULL",
         {"BLOB,data", "BLOBData", "/BLOB"},
         With({"SetLongColumn(data,stream,0,0)", "Read(data)="}, kRowEnd)},
        {"an empty data line",
         {"BLOB,data", "BLOBData,", "BLOBData,QUI=", "/BLOB"},
         With({"SetLongColumn(data,stream,2,0)", "Read(data)=AB"}, kRowEnd)},
        {"a lower-case data keyword is no command (rejected)",
         {"BLOB,data", "blobdata,QUI=", "/BLOB"},
         {}},
        {"columns after the column name are ignored",
         {"BLOB,data,extra", "BLOBData,QUI=", "/BLOB"},
         With({"SetLongColumn(data,stream,2,0)", "Read(data)=AB"}, kRowEnd)},
        {"a NULL column name",
         {"BLOB,<NULL>", "BLOBData,QUI=", "/BLOB"},
         With({"SetLongColumn(,stream,2,0)", "Read()=AB"}, kRowEnd)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const bool rejected = each.calls.empty();
        EXPECT_EQ(RunRow(each.blobLines), rejected ? 0 : 1);
        // The calls of a rejected row are not compared; the message shows that the keyword was
        // refused, not that a BLOB step failed.
        if (rejected) {
            EXPECT_EQ(m_operator->GetErrorRecord().message, TavrinMessage::kInvalidCommand);
        } else {
            EXPECT_EQ(m_calls, each.calls);
        }
    }
}

// A block's pieces cost the stream one entry per run of lines that follow
// each other, however many there are.
TEST_F(BlobCommandTest, ARunOfPiecesIsOneStreamEntry) {
    CLines blob = {"BLOB,data"};
    for (int index = 0; index < 1000; ++index) {
        blob.push_back("BLOBData,QUI=");
        // Follows the 500th piece, so the pieces form two runs of 500 and the stream needs two
        // entries. The comment line adds no bytes: 1000 pieces of 2 bytes give the size 2000.
        if (index == 499) blob.push_back("Comment,between");
    }
    blob.push_back("/BLOB");
    EXPECT_EQ(RunRow(blob), 1);
    std::string bytes;
    for (int index = 0; index < 1000; ++index) bytes += "AB";
    EXPECT_EQ(m_calls, With({"SetLongColumn(data,stream,2000,0)", "Read(data)=" + bytes}, kRowEnd));
    EXPECT_EQ(m_db.pieceEntries, (std::vector<size_t>{2}));
}

TEST_F(BlobCommandTest, BLOBLinesOutOfPlaceFailTheRow) {
    // A BLOB line without a column name, then data and end lines with no block open. The last two
    // cases show that "/BLOB" really closes the block, so that a later data or end line fails as
    // if none had been opened.
    const struct {
        CLines blobLines;
        const char* keyword;
    } cases[] = {
        {{"BLOB"}, "BLOB"},
        {{"BLOBData,QUI="}, "BLOBData"},
        {{"/BLOB"}, "/BLOB"},
        {{"BLOB,data", "/BLOB", "BLOBData,QUI="}, "BLOBData"},
        {{"BLOB,data", "/BLOB", "/BLOB"}, "/BLOB"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.keyword);
        EXPECT_EQ(RunRow(each.blobLines), 0);
        EXPECT_EQ(m_operator->GetErrorRecord().message, ExecuteFailed(each.keyword));
        // The rowset is given up even when the row fails; otherwise TearDown would find a live
        // object.
        EXPECT_EQ(m_calls.back(), "Rowset.Release");
    }
}

TEST_F(BlobCommandTest, SkippedBLOBLinesNeverFail) {
    m_operator->SetFileName(
        m_dir.Write("blob.txt", PlainScript({"Section,s", "InsertTable,t", "BLOB", "/BLOB",
                                             "BLOBData,QUI=", "/InsertTable", "/Section"}))
            .c_str());
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    // The argument 1 skips the section. The same kinds of line fail when run, as the test above
    // shows. The empty log also covers PrepareExecute, so neither step touched the database.
    EXPECT_EQ(m_operator->ExecuteSection(1), 1);
    EXPECT_TRUE(m_db.TakeLog().empty());
}

// A host writes a codec script: "Encode" as a plain line, then codec
// records; "EncodeMode,1" is itself written with the version before it.
TEST_F(BlobCommandTest, EachCodecPieceIsReReadWithItsOwnDecodeVersion) {
    const std::string path = m_dir.Path("codec.txt");
    CTavrinWriter1* writer = new CTavrinWriter1();
    writer->SetFileName(path.c_str());
    ASSERT_EQ(writer->Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
    // Only the "Encode" line is given this value's address; the other lines leave the argument
    // null and are written as codec records.
    const int plain = 0;
    ASSERT_EQ(WriteLine(*writer, {"Encode"}, &plain), 1);
    for (const CLines& line : std::vector<CLines>{{"Section", "s"},
                                                  {"InsertTable", "t"},
                                                  {"ColumnDataBlock", "1"},
                                                  {"BLOB", "data"},
                                                  {"BLOBData", "a,\"b"},
                                                  {"EncodeMode", "1"}}) {
        ASSERT_EQ(WriteLine(*writer, line), 1);
    }
    // Must follow the "EncodeMode" line. A reader changes version only after it has read that
    // line, so it could not yet expect the line itself in the new version.
    writer->SetEncodeVersion("1");
    for (const CLines& line : std::vector<CLines>{{"BLOBData", "second"},
                                                  {"/BLOB"},
                                                  {"/ColumnDataBlock"},
                                                  {"ColumnDataBlock", "2"},
                                                  {"BLOB", "data"},
                                                  {"BLOBData", kNullColumn},
                                                  {"/BLOB"},
                                                  {"/ColumnDataBlock"},
                                                  {"/InsertTable"},
                                                  {"/Section"}}) {
        ASSERT_EQ(WriteLine(*writer, line), 1);
    }
    // Closed before the operator opens the same path, so that it reads a finished file.
    ASSERT_EQ(writer->Close(), 1);
    writer->Release();

    m_operator->SetFileName(path.c_str());
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    // The second row's piece is NULL: no data, so the run fails there.
    ASSERT_EQ(m_operator->ExecuteSection(0), 0);
    EXPECT_EQ(m_operator->GetErrorRecord().message, TavrinMessage::kBlobPieceNotData);
    EXPECT_EQ(m_operator->GetLastLineNumber(), 13u);
    const CLines log = m_db.TakeLog();
    // The first value joins pieces written with different versions: 4 bytes of a,"b and 6 of
    // second give the size 10. The second row stops before its stream is handed over, so it has no
    // SetLongColumn and no CommitRow, yet Finish and the release still follow.
    const CLines expected = {"PrepareNewRow",
                             "IsLongColumn(id)",
                             "SetColumnBytes(id,'1',0)",
                             "SetLongColumn(data,stream,10,0)",
                             "Read(data)=a,\"bsecond",
                             "CommitRow",
                             "PrepareNewRow",
                             "IsLongColumn(id)",
                             "SetColumnBytes(id,'2',0)",
                             "Finish",
                             "Rowset.Release"};
    // Leaves out the six calls logged before the first PrepareNewRow.
    EXPECT_EQ(CLines(log.begin() + 6, log.end()), expected);
}

TEST_F(BlobCommandTest, AValueOver32BitsFailsItsDataLine) {
    CTavrinColumnList line;
    TavrinColumnAdd(line, 0, "BLOBData", 8);
    const char base64[] = "MDEyMzQ1Njc4OWFiY2RlZg==";  // 16 bytes: 0123456789abcdef
    // sizeof counts the terminating zero, which is not part of the column.
    TavrinColumnAdd(line, 0, base64, sizeof(base64) - 1);
    const struct {
        uint32_t sizeBefore;
        int result;
    } cases[] = {{0xFFFFFFFFu - 16, 1}, {0xFFFFFFFFu - 15, 0}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.sizeBefore);
        CTavrinStreamSlot slot(new CTavrinSequentialStream());
        // Raises only the size counter and adds no piece, so the limit is reached without
        // gigabytes of data.
        slot->AddDataSize(each.sizeBefore);
        TAVRIN_STATUS_MODE mode = TAVRIN_STATUS_INSERT;
        EXPECT_EQ(m_operator->ExecuteCommand(line, mode, TAVRIN_COMMAND_BLOB_DATA, 0, 123, &slot),
                  each.result);
        // A refused line must change neither the size nor the pieces, so the stream still
        // describes just what was accepted before it.
        EXPECT_EQ(slot->GetDataSize(), each.result ? 0xFFFFFFFFu : each.sizeBefore);
        EXPECT_EQ(slot->GetPieces().size(), each.result ? 1u : 0u);
        if (!each.result) {
            EXPECT_EQ(m_operator->GetErrorRecord().message, ExecuteFailed("BLOBData"));
        }
    }
    // Both cases use the same line, so its columns are freed only after the loop.
    TavrinColumnRemoveAll(line);
}

}  // namespace
