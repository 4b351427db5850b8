// Runs plain scripts through the operator against the recording database
// double and checks the exact calls it makes, the section rhythm, the
// failure clean-up and what the host can read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OperatorDbFixture.h"
#include "OperatorTestSupport.h"
#include "RecordingDb.h"
#include "TavrinMessages.h"
#include <tavrinscript/TavrinWriter.h>

namespace {

// Holds whole plain script lines, the fields of one line for WriteLine, or logged calls, depending
// on where it is used.
typedef std::vector<std::string> CLines;

// Opening table t (columns id, name and the long column data).
const CLines kOpenT = {"CreateCommand",   "OpenRowset(t,0,0)", "Command.Release", "GetColumnCount",
                       "GetColumnNameAt(0)", "GetColumnNameAt(1)", "GetColumnNameAt(2)"};
// The regular end of a table block. "Finish" is logged here even when the block stored no row,
// unlike in the clean-up after a failure, which leaves it out when no row was committed.
const CLines kCloseTable = {"Finish", "Rowset.Release"};

CLines Join(std::initializer_list<CLines> parts) {
    CLines all;
    for (const CLines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Turns both kinds of progress call into text in one list, so a test can compare how steps and
// reports interleave. The counters are kept as well, for the fields that the text leaves out.
class CRecordingProgress : public ITavrinProgress {
public:
    void SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        calls.push_back("SendMessage(" + std::to_string(message) + "," + std::to_string(wParam) +
                        "," + std::to_string(lParam) + ")");
    }
    void OnRunProgress(const CTavrinRunCounters& counters) override {
        calls.push_back("OnRunProgress(lines " + std::to_string(counters.linesRead) + ", rows " +
                        std::to_string(counters.rowsStored) + ")");
        // Stores a copy, so each entry keeps the values of its own moment while the run goes on
        // counting.
        seen.push_back(counters);
    }
    CLines calls;
    std::vector<CTavrinRunCounters> seen;  // what each OnRunProgress call was given
};

class OperatorRunTest : public COperatorDbTest {
protected:
    void SetUp() override {
        // The flag marks data as a long column, which is filled through SetLongColumn and not
        // SetColumnBytes. Table u has none; its stamp column is the third, which gives the
        // position 3 expected in the replacement test.
        m_db.tables["t"] = {{"id"}, {"name"}, {"data", true}};
        m_db.tables["u"] = {{"id"}, {"name"}, {"stamp"}};
        COperatorDbTest::SetUp();
    }
    // Replaces the one script file and names it to the operator. Nothing is read until
    // PrepareExecute, and the same script can be run again without another call.
    void UseScript(const CLines& lines) {
        m_operator->SetFileName(m_dir.Write("script.txt", PlainScript(lines)).c_str());
    }
    std::string Message() const { return m_operator->GetErrorRecord().message; }
};

TEST_F(OperatorRunTest, RowWithLongColumnAndItsBLOBBlock) {
    // The third value, "ignored", falls on the long column and is not stored: data is first set to
    // null, and the BLOB block then supplies its stream. The two BLOBData pieces become one stream
    // of 7 + 5 = 12 bytes, and the row is committed only after that stream has been read.
    UseScript({"Section,s1", "InsertTable,t", "ColumnDataBlock,1,abc,ignored", "BLOB,data",
               "BLOBData,SGVsbG8sIA==", "BLOBData,d29ybGQ=", "/BLOB", "/ColumnDataBlock",
               "/InsertTable", "/Section"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    // Preparation has read as far as the table line but leaves opening the table to
    // ExecuteSection.
    EXPECT_TRUE(m_db.TakeLog().empty());
    EXPECT_EQ(m_operator->IsEOS(), 0);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    EXPECT_EQ(m_operator->IsEOS(), 1);
    EXPECT_EQ(m_db.TakeLog(),
              Join({kOpenT,
                    {"PrepareNewRow", "IsLongColumn(id)", "SetColumnBytes(id,'1',0)",
                     "IsLongColumn(name)", "SetColumnBytes(name,'abc',0)", "IsLongColumn(data)",
                     "SetLongColumn(data,null,0,1)", "SetLongColumn(data,stream,12,0)",
                     "Read(data)=Hello, world", "CommitRow"},
                    kCloseTable}));
    const CTavrinRunCounters& counters = m_operator->GetRunCounters();
    // The table line is read during preparation and used again by the section, yet it counts once:
    // ten lines, count 10.
    EXPECT_EQ(counters.linesRead, 10u);
    EXPECT_EQ(counters.rowsStored, 1u);
    EXPECT_EQ(counters.blobBytes, 12u);
    EXPECT_EQ(m_operator->GetLastLineNumber(), 10u);
}

TEST_F(OperatorRunTest, UpdateBlockSetsNamedColumnsWithoutANewRow) {
    // "ColumnName" puts name before id, so "x" goes to name and "2" to id; stamp is not listed and
    // is not set. The comma at the end of the third row matters: it gives that row a second, empty
    // value.
    UseScript({"Section,s", "UpdateTable,u", "ColumnName,name,id", "ColumnData,x,2",
               "ColumnData,y", "ColumnData,<NULL>,", "ColumnData,\"<NULL>\",\"\"", "/UpdateTable",
               "/Section"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    CLines expected = {"CreateCommand", "OpenRowset(u,0,0)", "Command.Release", "GetColumnCount",
                       "GetColumnNameAt(0)", "GetColumnNameAt(1)", "GetColumnNameAt(2)",
                       // ColumnData,x,2 by the "ColumnName" order
                       "IsLongColumn(name)", "SetColumnBytes(name,'x',0)", "IsLongColumn(id)",
                       "SetColumnBytes(id,'2',0)", "CommitRow",
                       // a short row sets only its leading columns
                       "IsLongColumn(name)", "SetColumnBytes(name,'y',0)", "CommitRow",
                       // the marker and an empty unquoted value are NULL
                       "IsLongColumn(name)", "SetColumnBytes(name,null,1)", "IsLongColumn(id)",
                       "SetColumnBytes(id,null,1)", "CommitRow",
                       // quoted, they are a text and an empty value
                       "IsLongColumn(name)", "SetColumnBytes(name,'<NULL>',0)",
                       "IsLongColumn(id)", "SetColumnBytes(id,'',0)", "CommitRow"};
    // The closing calls follow the last CommitRow directly, as the block's pending rows are
    // finished once and not per row.
    expected.insert(expected.end(), kCloseTable.begin(), kCloseTable.end());
    EXPECT_EQ(m_db.TakeLog(), expected);
}

TEST_F(OperatorRunTest, SetColumnTakesOnlyRegisteredReplacementData) {
    // Of the three "SetColumn" lines only the first can take effect: MISSING has no registered
    // data and u has no column ghost. The second "ColumnData" has no values, which shows that
    // replacement data does not depend on the line's own.
    UseScript({"Section,s", "InsertTable,u", "SetColumn,stamp,K", "SetColumn,name,MISSING",
               "SetColumn,ghost,K", "ColumnData,1,line name,line stamp", "ColumnData",
               "/InsertTable", "/Section"});
    const struct {
        const char* text;
        // Passed on unchanged when there is a text, even together with "v"; with a null text the
        // operator reports 1 whatever was given.
        int nullFlag;
        const char* expectedCall;
    } cases[] = {
        {"v", 0, "SetColumnValueAt(3,'v',0)"},
        {"v", 1, "SetColumnValueAt(3,'v',1)"},
        {"", 0, "SetColumnValueAt(3,'',0)"},
        {nullptr, 0, "SetColumnValueAt(3,null,1)"},  // no text can only be NULL
        {nullptr, 1, "SetColumnValueAt(3,null,1)"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.expectedCall);
        // Drops the entry of the previous case, so each case sees only its own data under K.
        m_operator->ClearReplaceData();
        m_operator->AddReplaceData("K", each.text, each.nullFlag);
        ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
        ASSERT_EQ(m_operator->ExecuteSection(0), 1);
        const std::string stamp = each.expectedCall;
        // Column name shows up in no set call: its line value is dropped because a "SetColumn"
        // names it, and its key has no data. The lookup of ghost comes before that of stamp
        // although the script names stamp first.
        const CLines expected = {
            "CreateCommand", "OpenRowset(u,0,0)", "Command.Release", "GetColumnCount",
            "GetColumnNameAt(0)", "GetColumnNameAt(1)", "GetColumnNameAt(2)",
            // the line's values for "SetColumn" columns are not used; the
            // unknown column and the unregistered key leave theirs alone
            "PrepareNewRow", "IsLongColumn(id)", "SetColumnBytes(id,'1',0)",
            "GetColumnOrdinal(ghost)", "GetColumnOrdinal(stamp)", stamp, "CommitRow",
            // a row without values still gets the replacement data
            "PrepareNewRow", "GetColumnOrdinal(ghost)", "GetColumnOrdinal(stamp)", stamp,
            "CommitRow", "Finish", "Rowset.Release"};
        EXPECT_EQ(m_db.TakeLog(), expected);
    }
    // The record form takes the host's three fields as they are.
    CTavrinColumnData data;
    // The cast only fits the literal to the field's type. The null flag is left as constructed,
    // and the expected call shows it as 0. K still holds the null text of the last case, so this
    // entry has to replace it.
    data.data = const_cast<char*>("w");
    data.length = 1;
    m_operator->AddReplaceData("K", data);
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    // Index 12 is the first row's replacement call: seven calls open the table, three handle id,
    // and two look up ghost and stamp.
    EXPECT_EQ(m_db.TakeLog()[12], "SetColumnValueAt(3,'w',0)");
}

TEST_F(OperatorRunTest, SkipModeTouchesNothing) {
    // Holds a command, a row block with a BLOB, a plain row and an update block, so each of these
    // must be read past without a database call. The first table line comes straight after
    // "Section,s1", so preparation has no command to run either.
    UseScript({"Section,s1", "InsertTable,t", "Command,SQL", "ColumnDataBlock,1,abc",
               "BLOB,data", "BLOBData,SGVsbG8sIA==", "/BLOB", "/ColumnDataBlock",
               "ColumnData,2,x", "/InsertTable", "UpdateTable,u", "ColumnData,1", "/UpdateTable",
               "/Section", "Section,s2", "Command,SQL2", "InsertTable,t", "/InsertTable",
               "/Section"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    // Besides the rest of s1, this call skips the header of s2 with its SQL2 command and stops at
    // the table line there, which is why the name below is already s2.
    ASSERT_EQ(m_operator->ExecuteSection(1), 1);
    EXPECT_TRUE(m_db.TakeLog().empty());
    std::string name;
    m_operator->GetSectionName(name);
    EXPECT_EQ(name, "s2");
    ASSERT_EQ(m_operator->ExecuteSection(1), 1);
    EXPECT_TRUE(m_db.TakeLog().empty());
    EXPECT_EQ(m_operator->IsEOS(), 1);
}

TEST_F(OperatorRunTest, ARowLongerThanTheColumnListFailsAndCleansUp) {
    // Four values meet the three columns of t.
    UseScript({"Section,s", "InsertTable,t", "ColumnData,1,a,b,extra", "/InsertTable",
               "/Section"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_operator->ExecuteSection(0), 0);
    EXPECT_EQ(Message(), ExecuteFailed("ColumnData"));
    // The row is refused before PrepareNewRow, so no part of it reaches the rowset. With no
    // committed row there is nothing to finish, and the rowset is only released.
    EXPECT_EQ(m_db.TakeLog(), Join({kOpenT, {"Rowset.Release"}}));
    EXPECT_EQ(m_db.liveObjects, 0);  // released by the clean-up, not the destruction
    CDbSession1* session = nullptr;
    m_operator->GetSession(&session);
    EXPECT_EQ(session, m_session);  // kept, not released
}

TEST_F(OperatorRunTest, FailureInTheMiddleReleasesWhatTheOperatorOwns) {
    // An entry is the log text of the call that is to fail, so it must match the logged form
    // exactly, quotes and null flag included.
    m_db.failures = {"SetColumnBytes(name,'bad',0)"};
    UseScript({"Section,s", "InsertTable,t", "ColumnData,1,good", "ColumnData,2,bad",
               "ColumnData,3,never", "/InsertTable", "/Section"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_operator->ExecuteSection(0), 0);
    EXPECT_EQ(Message(), ExecuteFailed("ColumnData"));
    // The second row stops at its failing column and has no CommitRow, and the third line is not
    // reached. "Finish" does appear here, as the first row was already committed.
    EXPECT_EQ(m_db.TakeLog(),
              Join({kOpenT,
                    {"PrepareNewRow", "IsLongColumn(id)", "SetColumnBytes(id,'1',0)",
                     "IsLongColumn(name)", "SetColumnBytes(name,'good',0)", "CommitRow",
                     "PrepareNewRow", "IsLongColumn(id)", "SetColumnBytes(id,'2',0)",
                     "IsLongColumn(name)", "SetColumnBytes(name,'bad',0)", "Finish",
                     "Rowset.Release"}}));
    EXPECT_EQ(m_db.liveObjects, 0);
    // The clean-up must neither take the session's last reference nor leave one of its own behind.
    EXPECT_EQ(m_session->RefCount(), 1u);
    // The script is closed: nothing more runs.
    EXPECT_EQ(m_operator->ExecuteSection(0), 1);
    // A host that keeps calling after the failure thus gets a success with no work done and can
    // leave its loop.
    EXPECT_EQ(m_operator->IsEOS(), 1);
    EXPECT_TRUE(m_db.TakeLog().empty());
}

TEST_F(OperatorRunTest, FailureInsideABLOBBlockDropsTheUnfinishedStream) {
    // The command fails while the stream is still being collected, with the row prepared but not
    // committed.
    m_db.failures = {"Execute(FAIL,0)"};
    UseScript({"Section,s", "InsertTable,t", "ColumnDataBlock,1,a", "BLOB,data",
               "BLOBData,SGVsbG8sIA==", "Command,FAIL", "/BLOB", "/ColumnDataBlock",
               "/InsertTable", "/Section"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_operator->ExecuteSection(0), 0);
    EXPECT_EQ(Message(), ExecuteFailed("Command"));
    const CLines log = m_db.TakeLog();
    // Only the end of the log matters. It shows no stream being set, no CommitRow and no "Finish"
    // after the failed command. Taking four entries from the end relies on the log being at least
    // that long, which opening the table already ensures.
    const CLines tail(log.end() - 4, log.end());
    EXPECT_EQ(tail, (CLines{"CreateCommand", "Execute(FAIL,0)", "Command.Release",
                            "Rowset.Release"}));
}

// A table block's rowset stays open, its rows waiting, for the next block of
// the same table; the next block of another table and the run's end make
// the rows durable first, and a failure there fails that line.
TEST_F(OperatorRunTest, ARowsetOutlivesItsBlockUntilAnotherTableComes) {
    const CLines namesT = CLines(kOpenT.begin() + 3, kOpenT.end());
    const CLines openU = {"CreateCommand",      "OpenRowset(u,0,0)",  "Command.Release",
                          "GetColumnCount",     "GetColumnNameAt(0)", "GetColumnNameAt(1)",
                          "GetColumnNameAt(2)"};
    const CLines row = {"PrepareNewRow", "IsLongColumn(id)", "SetColumnBytes(id,'1',0)", "CommitRow"};
    UseScript({"Section,s", "InsertTable,t", "ColumnData,1", "/UpdateTable", "InsertTable,t",
               "ColumnData,1", "/InsertTable", "InsertTable,u", "ColumnData,1", "/InsertTable",
               "/Section"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    EXPECT_EQ(m_db.TakeLog(),
              Join({kOpenT, row, namesT, row, kCloseTable, openU, row, kCloseTable}));

    m_db.failures = {"Finish"};
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_operator->ExecuteSection(0), 0);
    EXPECT_EQ(Message(), ExecuteFailed("InsertTable"));
    EXPECT_EQ(m_operator->GetFailedLineNumber(), 8u);
    EXPECT_EQ(m_operator->GetLastStoredLine(), 2u);
    EXPECT_EQ(m_db.TakeLog(), Join({kOpenT, row, namesT, row, kCloseTable}));

    // Where the provider keeps the rows of all its rowsets in one batch, they
    // wait on past another table's block: the rowset before goes once the
    // new one is open, and a refusal of its rows met in the opening fails
    // as the refused row's line.
    m_db.failures = {};
    m_db.leavesRowsPending = true;
    UseScript({"Section,s", "InsertTable,t", "ColumnData,1", "/InsertTable", "InsertTable,u",
               "ColumnData,1", "/InsertTable", "InsertTable,t", "ColumnData,1", "/InsertTable",
               "/Section"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    const CLines replaceByU = {"LeaveRowsPending", "CreateCommand", "OpenRowset(u,0,0)",
                               "Command.Release", "Rowset.Release"};
    const CLines replaceByT = {"LeaveRowsPending", "CreateCommand", "OpenRowset(t,0,0)",
                               "Command.Release", "Rowset.Release"};
    EXPECT_EQ(m_db.TakeLog(), Join({kOpenT, row, replaceByU, namesT, row, replaceByT, namesT, row,
                                    kCloseTable}));
    m_db.failures = {"OpenRowset(u,0,0)"};
    m_db.failedRowTag = 3;
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_operator->ExecuteSection(0), 0);
    EXPECT_EQ(Message(), ExecuteFailed("ColumnData"));
    EXPECT_EQ(m_operator->GetFailedLineNumber(), 3u);
    EXPECT_EQ(m_operator->GetLastStoredLine(), 2u);
    EXPECT_EQ(m_db.TakeLog(), Join({kOpenT, row, CLines(replaceByU.begin(), replaceByU.end() - 1),
                                    kCloseTable}));
    m_db.leavesRowsPending = false;
    m_db.failedRowTag = 0;

    // A block with nothing to store leaves nothing waiting.
    m_db.failures = {};
    UseScript({"Section,s", "InsertTable,t", "/InsertTable", "InsertTable,u", "/InsertTable",
               "/Section"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    EXPECT_EQ(m_db.TakeLog(), Join({kOpenT, {"Rowset.Release"}, openU, kCloseTable}));
}

// A script cut at a line boundary inside a table block ends cleanly, but its
// pending rows are finished then, and a failure to store them fails the run.
TEST_F(OperatorRunTest, AScriptEndingInsideATableBlockFinishesIt) {
    // There is neither "/InsertTable" nor "/Section", so the end of the file itself has to close
    // the block.
    UseScript({"Section,s", "InsertTable,u", "ColumnData,1,a"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    EXPECT_EQ(m_operator->IsEOS(), 1);
    EXPECT_EQ(m_db.liveObjects, 0);
    CLines log = m_db.TakeLog();
    // Keeps the step back of two entries below inside the log.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(CLines(log.end() - 2, log.end()), kCloseTable);

    m_db.failures = {"Finish"};
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_operator->ExecuteSection(0), 0);
    // No script line is to blame here, so the message is one of its own and not ExecuteFailed with
    // a keyword.
    EXPECT_EQ(Message(), TavrinMessage::kEndInsideTableFailed);
    EXPECT_EQ(m_db.liveObjects, 0);
}

TEST_F(OperatorRunTest, SectionsRunOneCallAtATime) {
    // One section call reaches from a table line to the next section's first table line.
    // Preparation covers the lines up to s1's table, the first call the rest of s1, all of
    // tableless and the header of s2, and the second call what remains.
    UseScript({"Comment,c0", "Property,fp,1", "Property,fp,2", "Command,SQL0", "Section,s1",
               "Property,sp,a", "Command,SQL1", "InsertTable,t", "/InsertTable", "/Section",
               "Section,tableless", "Command,SQL2", "/Section", "Section,s2", "Property,sp2,b",
               "Comment,c2", "Command,SQL3", "UpdateTable,t", "/UpdateTable", "/Section"});
    const CLines sql0 = {"CreateCommand", "Execute(SQL0,0)", "Command.Release"};
    const CLines sql1 = {"CreateCommand", "Execute(SQL1,0)", "Command.Release"};
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_db.TakeLog(), Join({sql0, sql1}));
    std::string value;
    m_operator->GetSectionName(value);
    EXPECT_EQ(value, "s1");
    EXPECT_EQ(m_operator->GetSectionProperty("sp", value), 1);
    EXPECT_EQ(value, "a");
    EXPECT_EQ(m_operator->GetFileProperty("fp", value), 1);
    // fp is set twice at file level and the later value wins.
    EXPECT_EQ(value, "2");
    // File and section properties are separate sets. A name that is not found returns 0 and
    // empties the string, so the value of the previous call does not linger.
    EXPECT_EQ(m_operator->GetFileProperty("sp", value), 0);
    EXPECT_EQ(value, "");

    // The skipped call also skips the section without tables and the next
    // section's header.
    ASSERT_EQ(m_operator->ExecuteSection(1), 1);
    // SQL2 and SQL3 lie in the skipped stretch and do not run, while the section name and
    // properties found there are still taken over.
    EXPECT_TRUE(m_db.TakeLog().empty());
    m_operator->GetSectionName(value);
    EXPECT_EQ(value, "s2");
    // The properties of s1 are gone once s2 has begun.
    EXPECT_EQ(m_operator->GetSectionProperty("sp", value), 0);
    EXPECT_EQ(m_operator->GetSectionProperty("sp2", value), 1);
    EXPECT_EQ(m_operator->IsEOS(), 0);

    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    // No command is logged ahead of the table: SQL3 was passed in the skipped call and is not made
    // up for later.
    EXPECT_EQ(m_db.TakeLog(), Join({{"CreateCommand", "OpenRowset(t,0,0)", "Command.Release",
                                     "GetColumnCount", "GetColumnNameAt(0)", "GetColumnNameAt(1)",
                                     "GetColumnNameAt(2)"},
                                    kCloseTable}));
    EXPECT_EQ(m_operator->IsEOS(), 1);
    m_operator->GetSectionName(value);
    EXPECT_EQ(value, "");
    // A call after the end succeeds, does nothing and leaves IsEOS at 1.
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    EXPECT_EQ(m_operator->IsEOS(), 1);

    // A second run starts again from the top; comments accumulate.
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_db.TakeLog(), Join({sql0, sql1}));
    std::vector<std::string> comments;
    m_operator->GetComment(comments);
    // The first run adds c0 and c2, the second preparation c0 again; it stops at s1's table,
    // before c2 is read.
    EXPECT_EQ(comments, (CLines{"c0", "c2", "c0"}));
}

TEST_F(OperatorRunTest, ScriptsWithoutTablesRunInThePreparation) {
    // With no table line to stop at, preparation runs to the end of the script, also through a
    // section's commands, and no ExecuteSection call is needed. An empty script succeeds in the
    // same way.
    const struct {
        CLines script;
        CLines calls;
    } cases[] = {
        {{}, {}},
        {{"Command,A", "Section,s", "Command,B", "/Section"},
         {"CreateCommand", "Execute(A,0)", "Command.Release", "CreateCommand", "Execute(B,0)",
          "Command.Release"}},
    };
    for (const auto& each : cases) {
        UseScript(each.script);
        ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
        EXPECT_EQ(m_operator->IsEOS(), 1);
        EXPECT_EQ(m_db.TakeLog(), each.calls);
    }
}

TEST_F(OperatorRunTest, RejectedAndFailingLines) {
    // Three kinds of failure: a first field that is no known keyword (case counts, so "section" is
    // refused), a known keyword in the wrong place, and a known keyword without the arguments it
    // needs. None of the scripts has a valid table line before the bad one, so each fails in the
    // preparation.
    const struct {
        CLines script;
        std::string message;
    } cases[] = {
        {{"section,s"}, TavrinMessage::kInvalidCommand},
        {{""}, TavrinMessage::kInvalidCommand},
        {{"<NULL>,x"}, TavrinMessage::kInvalidCommand},
        {{"ColumnData,1"}, TavrinMessage::kWrongOrder},
        {{"Section,s", "ColumnData,1"}, TavrinMessage::kWrongOrder},
        {{"Section,s", "Section,t"}, TavrinMessage::kWrongOrder},
        {{"Section"}, ExecuteFailed("Section")},
        {{"Property,p"}, ExecuteFailed("Property")},
        {{"Comment"}, ExecuteFailed("Comment")},
        {{"Command"}, ExecuteFailed("Command")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.script[0]);
        UseScript(each.script);
        EXPECT_EQ(m_operator->PrepareExecute(nullptr), 0);
        EXPECT_EQ(Message(), each.message);
        EXPECT_EQ(m_operator->GetErrorRecord().source, "TavrinOperator");
        EXPECT_FALSE(m_operator->GetErrorRecord().hasDetail);
    }
}

TEST_F(OperatorRunTest, SkippedHeaderLinesThatFailCountAsDone) {
    // The nameless "Section" would fail a preparation, as the cases above show. Here it is met
    // while s1 is being skipped, where such a failure is passed over and reading goes on to the
    // end.
    UseScript({"Section,s1", "InsertTable,t", "/InsertTable", "/Section", "Section",
               "Comment,after", "Property,p,v"});
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    ASSERT_EQ(m_operator->ExecuteSection(1), 1);
    EXPECT_EQ(m_operator->IsEOS(), 1);
    std::string value;
    // The nameless "Section" changed nothing, so the property is a file one.
    EXPECT_EQ(m_operator->GetFileProperty("p", value), 1);
}

TEST_F(OperatorRunTest, ProgressIsSteppedAndFollowed) {
    UseScript({"ProgressStepIt", "Section,s", "ProgressStepIt", "InsertTable,t",
               "ColumnDataBlock,1,a", "BLOB,data", "BLOBData,SGVsbG8sIA==", "/BLOB",
               "/ColumnDataBlock", "ColumnData,2,b", "ProgressStepIt", "/InsertTable",
               "/Section"});
    // Handed over in PrepareExecute but still called during ExecuteSection, so the object must
    // live until the run is done.
    CRecordingProgress progress;
    ASSERT_EQ(m_operator->PrepareExecute(&progress), 1);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    EXPECT_EQ(progress.calls,
              (CLines{"SendMessage(1029,0,0)", "SendMessage(1029,0,0)",
                      "OnRunProgress(lines 7, rows 0)", "OnRunProgress(lines 9, rows 1)",
                      "OnRunProgress(lines 10, rows 2)", "SendMessage(1029,0,0)",
                      // the table block's end and the section's end
                      "OnRunProgress(lines 12, rows 2)", "OnRunProgress(lines 13, rows 2)"}));
    // Without a target the lines do nothing.
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
}

// A host's progress bar moves in every section, also in a skipped one where
// no row is stored: the operator reports at every table block end and every
// section end, and counts the table blocks either way.
TEST_F(OperatorRunTest, ProgressIsReportedInSkippedSectionsToo) {
    // Thirteen lines with three table blocks of one row each; the expected line numbers below
    // count from 1 in this list.
    const CLines lines = {"Section,s1",   "InsertTable,t", "ColumnData,1,a", "/InsertTable",
                          "UpdateTable,u", "ColumnData,2,b", "/UpdateTable",  "/Section",
                          "Section,s2",   "InsertTable,t", "ColumnData,3,c", "/InsertTable",
                          "/Section"};
    // The start position of 1-based line number.
    const auto startOf = [&](uint64_t number) {
        return PlainScript(CLines(lines.begin(), lines.begin() + (number - 1))).size();
    };
    const struct {
        int skip;
        std::vector<std::pair<uint64_t, uint64_t>> reports;  // {line, tables opened}
        uint64_t rows;
    } cases[] = {
        {1, {{4, 1}, {7, 2}, {8, 2}, {12, 3}, {13, 3}}, 0},
        {0, {{3, 1}, {4, 1}, {6, 2}, {7, 2}, {8, 2}, {11, 3}, {12, 3}, {13, 3}}, 3},
    };
    UseScript(lines);
    for (const auto& each : cases) {
        SCOPED_TRACE("skip " + std::to_string(each.skip));
        CRecordingProgress progress;
        ASSERT_EQ(m_operator->PrepareExecute(&progress), 1);
        // Proves the reset on the second pass, which follows a run that ended at 3. The first
        // table line has been read by now, but its block counts only when the section call takes
        // it up.
        EXPECT_EQ(m_operator->GetRunCounters().tablesOpened, 0u);
        while (!m_operator->IsEOS()) ASSERT_EQ(m_operator->ExecuteSection(each.skip), 1);
        const auto log = m_db.TakeLog();
        if (each.skip) {
            EXPECT_TRUE(log.empty());
        }
        // Stops the test on a different count, since the loop below indexes both lists.
        ASSERT_EQ(progress.seen.size(), each.reports.size());
        for (size_t index = 0; index < each.reports.size(); ++index) {
            const CTavrinRunCounters& seen = progress.seen[index];
            EXPECT_EQ(seen.linesRead, each.reports[index].first) << index;
            // During a report bytesRead is the start of the line being handled, not its end, so a
            // progress bar lags by that one line.
            EXPECT_EQ(seen.bytesRead, startOf(each.reports[index].first)) << index;
            EXPECT_EQ(seen.tablesOpened, each.reports[index].second) << index;
        }
        EXPECT_EQ(m_operator->GetRunCounters().tablesOpened, 3u);
        EXPECT_EQ(m_operator->GetRunCounters().rowsStored, each.rows);
    }
}

TEST_F(OperatorRunTest, LastLineIsTrackedAcrossThePushedBackTable) {
    const CLines lines = {"Section,s", "InsertTable,t", "/InsertTable", "/Section"};
    UseScript(lines);
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_operator->GetLastLinePosition(), 11u);  // the pushed-back "InsertTable"
    EXPECT_EQ(m_operator->GetLastLineNumber(), 2u);
    ASSERT_EQ(m_operator->ExecuteSection(0), 1);
    // The start of "/Section": 11 for the first line, 15 for the second and 14 for the third, line
    // ends included, make 40.
    EXPECT_EQ(m_operator->GetLastLinePosition(), 40u);
    EXPECT_EQ(m_operator->GetLastLineNumber(), 4u);
    EXPECT_EQ(m_operator->GetRunCounters().linesRead, 4u);
    // Once the end is reached bytesRead covers the last line too: 40 + 10 = 50, the whole file.
    EXPECT_EQ(m_operator->GetRunCounters().bytesRead, PlainScript(lines).size());
}

// "Encode" switches the reader to the codec form; "EncodeMode" changes the
// decode version only with exactly one argument. Every later line is written
// with the version the operator must be reading with.
TEST_F(OperatorRunTest, EncodeAndEncodeModeSwitchTheReader) {
    const std::string path = m_dir.Path("codec.bin");
    CTavrinWriter1* writer = new CTavrinWriter1();
    writer->SetFileName(path.c_str());
    ASSERT_EQ(writer->Open(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey()), 1);
    const int plain = 0;
    ASSERT_EQ(WriteLine(*writer, {"Encode"}, &plain), 1);
    // Two arguments, so the operator must stay at version 0; the comment after it, still written
    // that way, would not come back intact otherwise.
    ASSERT_EQ(WriteLine(*writer, {"EncodeMode", "1", "extra"}), 1);  // no change
    ASSERT_EQ(WriteLine(*writer, {"Comment", "still version 0"}), 1);
    ASSERT_EQ(WriteLine(*writer, {"EncodeMode"}), 1);  // no change
    ASSERT_EQ(WriteLine(*writer, {"EncodeMode", "1"}), 1);
    // The writer changes over only after the "EncodeMode" line is written, because the operator
    // reads that line with the old version and the next one with the new.
    writer->SetEncodeVersion("1");
    ASSERT_EQ(WriteLine(*writer, {"Comment", "version 1"}), 1);
    for (const CLines& line :
         std::vector<CLines>{{"Section", "s"}, {"InsertTable", "t"}, {"/InsertTable"}, {"/Section"}}) {
        ASSERT_EQ(WriteLine(*writer, line), 1);
    }
    ASSERT_EQ(writer->Close(), 1);
    writer->Release();

    m_operator->SetFileName(path.c_str());
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    EXPECT_EQ(m_operator->IsEOS(), 0);
    std::vector<std::string> comments;
    m_operator->GetComment(comments);
    // Both texts coming back unchanged shows that the reader's version matched the writer's before
    // and after the switch.
    EXPECT_EQ(comments, (CLines{"still version 0", "version 1"}));
    // A new run, also one started while the last is unfinished, reads the
    // file from the top in plain form again.
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    m_operator->GetComment(comments);
    // Two comments from each preparation make four. The vector still held two from the earlier
    // call, so GetComment replaces its content and does not append.
    EXPECT_EQ(comments.size(), 4u);
    ASSERT_EQ(m_operator->ExecuteSection(1), 1);
    EXPECT_EQ(m_operator->IsEOS(), 1);
}

TEST(OperatorSetupTest, NoSessionNoRun) {
    // Built without the fixture, so no session has been set when the run is started.
    CTavrinOperator1* op = new CTavrinOperator1();
    EXPECT_EQ(op->PrepareExecute(nullptr), 0);
    EXPECT_EQ(op->GetErrorRecord().message, TavrinMessage::kNoSession);
    op->Release();
}

TEST(OperatorSetupTest, ADataSourceThatFailedToConnectIsKept) {
    CTavrinOperator1* op = new CTavrinOperator1();
    EXPECT_EQ(op->Initialize("no such provider", "x", "", ""), 0);
    // The second attempt is turned away because of the data source left by the first, before any
    // new connection is tried.
    EXPECT_EQ(op->Initialize("no such provider", "x", "", ""), 0);
    EXPECT_EQ(op->GetErrorRecord().message, TavrinMessage::kDataSourceExists);
    // A failed run's clean-up lets it go.
    EXPECT_EQ(op->PrepareExecute(nullptr), 0);
    EXPECT_EQ(op->Initialize("no such provider", "x", "", ""), 0);
    // The attempt fails again, but with another message: after the clean-up it got past the check
    // for an existing data source.
    EXPECT_NE(op->GetErrorRecord().message, TavrinMessage::kDataSourceExists);
    op->Release();
}

TEST(OperatorSetupTest, KeyRuleOfTheRecordForm) {
    CTavrinOperator1* op = new CTavrinOperator1();
    const unsigned char material[16] = {1};
    const CEncryptionKey key(material, sizeof material);
    // The cipher form is refused without a key and the codec form with one, each with a message of
    // its own. The two calls at the end show that a matching pair is accepted after such refusals,
    // and that the type can be set back to none.
    EXPECT_EQ(op->SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, CEncryptionKey()), 0);
    EXPECT_EQ(op->GetErrorRecord().message, TavrinMessage::kKeyMissing);
    EXPECT_EQ(op->SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, key), 0);
    EXPECT_EQ(op->GetErrorRecord().message, TavrinMessage::kKeyNotAllowed);
    EXPECT_EQ(op->SetEncryptionType(TAVRIN_ENCRYPTION_AES_3, key), 1);
    EXPECT_EQ(op->SetEncryptionType(TAVRIN_ENCRYPTION_NONE, CEncryptionKey()), 1);
    op->Release();
}

}  // namespace
