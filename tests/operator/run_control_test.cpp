// How a host steers a run: a section filter, resuming after a line, asking
// the run to stop, and the last stored line after a failure, checked
// against the exact calls on the recording database.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "OperatorDbFixture.h"
#include "OperatorTestSupport.h"
#include "RecordingDb.h"
#include "TavrinMessages.h"

namespace {

typedef std::vector<std::string> CLines;

class CNamedSkips : public ITavrinSectionFilter {
public:
    explicit CNamedSkips(std::set<std::string> skips) : m_skips(std::move(skips)) {}
    int SkipSection(const std::string& name) override {
        asked.push_back(name);
        return m_skips.count(name) ? 1 : 0;
    }
    CLines asked;

private:
    std::set<std::string> m_skips;
};

// Asks the run to stop from the progress call of a given line.
class CStopAtLine : public ITavrinProgress {
public:
    CStopAtLine(CTavrinOperator1& op, uint64_t line) : m_op(op), m_line(line) {}
    void SendMessage(uint32_t, uintptr_t, intptr_t) override {}
    void OnRunProgress(const CTavrinRunCounters& counters) override {
        if (counters.linesRead == m_line) m_op.RequestStop();
    }

private:
    CTavrinOperator1& m_op;
    uint64_t m_line;
};

class RunControlTest : public COperatorDbTest {
protected:
    void SetUp() override {
        m_db.tables["t"] = {{"id"}, {"data", true}};
        m_db.tables["u"] = {{"id"}, {"name"}, {"stamp"}};
        COperatorDbTest::SetUp();
        m_operator->AddReplaceData("k", "now", 0);
    }
    void UseScript(const CLines& lines) {
        m_operator->SetFileName(m_dir.Write("script.txt", PlainScript(lines)).c_str());
    }
    // Runs every section with skip 0; returns 1 when every call succeeded.
    int Run(ITavrinProgress* progress = nullptr) {
        if (!m_operator->PrepareExecute(progress)) return 0;
        while (!m_operator->IsEOS()) {
            if (!m_operator->ExecuteSection(0)) return 0;
        }
        return 1;
    }
    // The calls that show what reached the database: SQL, tables, values.
    CLines Effects() {
        CLines effects;
        for (const std::string& call : m_db.TakeLog()) {
            for (const char* prefix : {"Execute(", "OpenRowset(", "SetColumnBytes(id",
                                       "SetColumnValueAt(", "CommitRow", "Finish"}) {
                if (call.rfind(prefix, 0) == 0) effects.push_back(call);
            }
        }
        return effects;
    }
    std::string Message() const { return m_operator->GetErrorRecord().message; }
};

const CLines kThreeSections = {
    "Command,H",        "Section,a",         "Command,A",  "InsertTable,u", "ColumnData,1",
    "/InsertTable",     "/Section",          "Section,b",  "Command,B",     "InsertTable,u",
    "ColumnData,2",     "/InsertTable",      "/Section",   "Command,AFTER_B", "Section,c",
    "Command,C",        "InsertTable,u",     "ColumnData,3", "/InsertTable",  "/Section"};

// The SQL lines and rows that reach the database, in script order.
CLines RowsOf(const CLines& sql, const std::vector<int>& ids) {
    CLines all;
    auto row = [&all](int id) { all.push_back("SetColumnBytes(id,'" + std::to_string(id) + "',0)"); };
    for (const std::string& each : sql) {
        all.push_back("Execute(" + each + ",0)");
        const int id = each == "A" ? 1 : each == "B" ? 2 : each == "C" ? 3 : 0;
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) row(id);
    }
    return all;
}

TEST_F(RunControlTest, ASectionFilterSkipsWholeSectionsHeadersIncluded) {
    const struct {
        std::set<std::string> skips;
        CLines sql;
        std::vector<int> ids;
    } cases[] = {
        {{}, {"H", "A", "B", "AFTER_B", "C"}, {1, 2, 3}},
        {{"b"}, {"H", "A", "AFTER_B", "C"}, {1, 3}},
        {{"a", "c"}, {"H", "B", "AFTER_B"}, {2}},
        {{"a", "b", "c"}, {"H", "AFTER_B"}, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.sql.size());
        CNamedSkips filter(each.skips);
        m_operator->SetSectionFilter(&filter);
        UseScript(kThreeSections);
        ASSERT_EQ(Run(), 1) << Message();
        EXPECT_EQ(filter.asked, (CLines{"a", "b", "c"}));
        CLines reached;
        for (const std::string& call : Effects()) {
            if (call.rfind("Execute(", 0) == 0 || call.rfind("SetColumnBytes", 0) == 0) {
                reached.push_back(call);
            }
        }
        EXPECT_EQ(reached, RowsOf(each.sql, each.ids));
    }
    m_operator->SetSectionFilter(nullptr);
}

TEST_F(RunControlTest, ASectionFilterDecidesWhichRowsAreStored) {
    CNamedSkips filter({"a", "c"});
    m_operator->SetSectionFilter(&filter);
    UseScript(kThreeSections);
    // The host's skip argument no longer counts once a filter decides.
    ASSERT_EQ(m_operator->PrepareExecute(nullptr), 1);
    while (!m_operator->IsEOS()) ASSERT_EQ(m_operator->ExecuteSection(1), 1);
    CLines ids;
    for (const std::string& call : Effects()) {
        if (call.rfind("SetColumnBytes", 0) == 0) ids.push_back(call);
    }
    EXPECT_EQ(ids, (CLines{"SetColumnBytes(id,'2',0)"}));
    m_operator->SetSectionFilter(nullptr);
}

// Line numbers are the script's, from 1.
const CLines kResumable = {
    "Section,s",        // 1
    "Command,SQL",      // 2
    "InsertTable,u",    // 3
    "SetColumn,stamp,k",  // 4
    "ColumnData,1,a",   // 5
    "ColumnData,2,b",   // 6
    "ColumnDataBlock,3,c",  // 7
    "/ColumnDataBlock",     // 8
    "ColumnData,4,d",   // 9
    "/InsertTable",     // 10
    "/Section"};        // 11

TEST_F(RunControlTest, ResumingAfterALineExecutesOnlyTheLinesAfterIt) {
    const CLines open = {"OpenRowset(u,0,0)"};
    auto row = [](int id) {
        return CLines{"SetColumnBytes(id,'" + std::to_string(id) + "',0)",
                      "SetColumnValueAt(3,'now',0)", "CommitRow"};
    };
    auto join = [](std::initializer_list<CLines> parts) {
        CLines all;
        for (const CLines& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const struct {
        uint64_t after;
        int result;
        const char* message;
        CLines effects;
    } cases[] = {
        {0, 1, "", join({{"Execute(SQL,0)"}, open, row(1), row(2), row(3), row(4), {"Finish"}})},
        {2, 1, "", join({open, row(1), row(2), row(3), row(4), {"Finish"}})},
        // Inside the table block: the table is opened before line 7, with
        // the "SetColumn" line read on the way.
        {6, 1, "", join({open, row(3), row(4), {"Finish"}})},
        {8, 1, "", join({open, row(4), {"Finish"}})},
        {9, 1, "", join({open, {"Finish"}})},
        {11, 1, "", {}},
        {7, 0, TavrinMessage::kResumeInsideRow, {}},
        {12, 0, TavrinMessage::kResumePastEnd, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.after);
        m_operator->SetResumeAfterLine(each.after);
        UseScript(kResumable);
        EXPECT_EQ(Run(), each.result);
        EXPECT_EQ(Effects(), each.effects);
        if (!each.result) {
            EXPECT_EQ(Message(), each.message);
        }
        // Inside a row, the row's first line is not stored.
        EXPECT_EQ(m_operator->GetLastStoredLine(), each.after == 7 ? 6u : 11u);
    }
    m_operator->SetResumeAfterLine(0);
}

// The lines before the resume line are read for what the run keeps of them:
// a keyword that is none, or one out of its place, fails there as in a
// whole run, at its own line; a quoted keyword counts as the keyword; the
// rows after the resume line go to the table and columns that the lines
// before it named.
TEST_F(RunControlTest, LinesBeforeTheResumeLineFailAndNameAsInAWholeRun) {
    const CLines head = {"Section,s", "InsertTable,u", "ColumnName,name,id"};  // 1-3
    const struct {
        const char* name;
        std::string line4;
        int result;
        const char* message;
    } cases[] = {
        {"a row", "ColumnData,x,1", 1, ""},
        {"a quoted keyword", "\"ColumnData\",x,1", 1, ""},
        {"a keyword cut short", "ColumnDat,x,1", 0, TavrinMessage::kInvalidCommand},
        {"a keyword in another case", "columndata,x,1", 0, TavrinMessage::kInvalidCommand},
        {"a line out of its place", "Section,x", 0, TavrinMessage::kWrongOrder},
        {"a BLOB data line outside a BLOB block", "BLOBData,QUI=", 1, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        CLines script = head;
        script.insert(script.end(), {each.line4, "ColumnData,y,2", "ColumnData,z,3", "/InsertTable", "/Section"});
        m_operator->SetResumeAfterLine(5);
        UseScript(script);
        m_db.TakeLog();
        ASSERT_EQ(Run(), each.result) << Message();
        if (!each.result) {
            EXPECT_EQ(Message(), each.message);
            EXPECT_EQ(m_operator->GetFailedLineNumber(), 4u);
            continue;
        }
        const CLines log = m_db.TakeLog();
        EXPECT_EQ(CLines(log.begin(), log.begin() + 6),
                  (CLines{"CreateCommand", "OpenRowset(u,0,0)", "Command.Release", "PrepareNewRow",
                          "IsLongColumn(name)", "SetColumnBytes(name,'z',0)"}));
    }
    m_operator->SetResumeAfterLine(0);
}

// Thousands of rows before the resume line, across the file's blocks: the
// run stores the rows after it and no other, and a line among them that is
// no row (a keyword that is none, a quoted keyword, a comment) is read as it
// would be alone: the run fails at a bad one, at its own line and position,
// with the counts of the lines read up to it.
TEST_F(RunControlTest, ManyRowsBeforeTheResumeLineAreReadAsEachWouldBe) {
    const size_t kRows = 6000;
    const auto script = [&](size_t oddLine, const std::string& odd) {
        CLines lines = {"Section,s", "InsertTable,u", "ColumnName,id,name"};
        for (size_t row = 1; row <= kRows; ++row) {
            lines.push_back("ColumnData," + std::to_string(row) + ",name " + std::string(row % 50, 'n'));
        }
        if (oddLine != 0) lines[oddLine - 1] = odd;
        lines.insert(lines.end(), {"/InsertTable", "/Section"});
        return lines;
    };
    const auto startOf = [](const CLines& lines, size_t line) {
        size_t position = 0;
        for (size_t i = 0; i + 1 < line; ++i) position += lines[i].size() + 2;
        return static_cast<uint32_t>(position);
    };
    const struct {
        size_t after;
        size_t oddLine;
        std::string odd;
        const char* message;  // null: the run succeeds
    } cases[] = {
        {kRows + 1, 0, "", nullptr},
        {kRows - 1, 0, "", nullptr},
        {4000, 2500, "Comment,between the rows", nullptr},
        {4000, 2500, "\"ColumnData\",quoted,x", nullptr},
        {4000, 3001, "ColumnDatum,1,x", TavrinMessage::kInvalidCommand},
        {4000, 3999, "InsertTable,v", TavrinMessage::kWrongOrder},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.after) + " " + each.odd);
        const CLines lines = script(each.oddLine, each.odd);
        m_operator->SetResumeAfterLine(each.after);
        UseScript(lines);
        m_db.TakeLog();
        if (each.message) {
            ASSERT_EQ(Run(), 0);
            EXPECT_EQ(Message(), each.message);
            EXPECT_EQ(m_operator->GetFailedLineNumber(), each.oddLine);
            EXPECT_EQ(m_operator->GetFailedLinePosition(), startOf(lines, each.oddLine));
            EXPECT_EQ(m_operator->GetRunCounters().linesRead, each.oddLine);
            EXPECT_EQ(m_operator->GetRunCounters().bytesRead, startOf(lines, each.oddLine));
            continue;
        }
        ASSERT_EQ(Run(), 1) << Message();
        CLines ids;
        for (const std::string& call : m_db.TakeLog()) {
            if (call.rfind("SetColumnBytes(id,", 0) == 0) ids.push_back(call);
        }
        CLines want;
        for (size_t line = each.after + 1; line <= 3 + kRows; ++line) {
            want.push_back("SetColumnBytes(id,'" + std::to_string(line - 3) + "',0)");
        }
        EXPECT_EQ(ids, want);
        EXPECT_EQ(m_operator->GetRunCounters().linesRead, lines.size());
        EXPECT_EQ(m_operator->GetLastStoredLine(), lines.size());
    }
    m_operator->SetResumeAfterLine(0);
}

TEST_F(RunControlTest, AResumedTableKeepsTheColumnNamesItsBlockGave) {
    m_operator->SetResumeAfterLine(3);
    UseScript({"Section,s", "InsertTable,u", "ColumnName,name,id", "ColumnData,x,5", "/InsertTable",
               "/Section"});
    ASSERT_EQ(Run(), 1) << Message();
    const CLines log = m_db.TakeLog();
    EXPECT_EQ(CLines(log.begin(), log.begin() + 7),
              (CLines{"CreateCommand", "OpenRowset(u,0,0)", "Command.Release", "PrepareNewRow",
                      "IsLongColumn(name)", "SetColumnBytes(name,'x',0)", "IsLongColumn(id)"}));
}

TEST_F(RunControlTest, AStopRequestEndsTheRunBetweenRowsWithItsRowsStored) {
    const CLines script = {"Section,s",      "InsertTable,t", "ColumnData,1",     // 1-3
                           "ColumnDataBlock,2", "BLOB,data",  "BLOBData,QUI=",    // 4-6
                           "/BLOB",          "/ColumnDataBlock", "ColumnData,3",  // 7-9
                           "/InsertTable",   "/Section"};
    const struct {
        uint64_t stopAt;
        uint64_t lastStored;
        CLines ids;
    } cases[] = {
        {3, 3, {"SetColumnBytes(id,'1',0)"}},
        // Asked inside the row block (a BLOBData line's progress call): the
        // row is finished first.
        {6, 8, {"SetColumnBytes(id,'1',0)", "SetColumnBytes(id,'2',0)"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.stopAt);
        CStopAtLine stopper(*m_operator, each.stopAt);
        UseScript(script);
        EXPECT_EQ(Run(&stopper), 0);
        EXPECT_EQ(Message(), TavrinMessage::kRunInterrupted);
        EXPECT_EQ(m_operator->GetLastStoredLine(), each.lastStored);
        const CLines effects = Effects();
        CLines ids;
        for (const std::string& call : effects) {
            if (call.rfind("SetColumnBytes", 0) == 0) ids.push_back(call);
        }
        EXPECT_EQ(ids, each.ids);
        EXPECT_EQ(effects.back(), "Finish");
    }
    // A request made between runs stops the next run before its first line,
    // and is then used up.
    UseScript(script);
    m_operator->RequestStop();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Message(), TavrinMessage::kRunInterrupted);
    EXPECT_EQ(m_operator->GetLastStoredLine(), 0u);
    EXPECT_EQ(m_operator->GetLastLineNumber(), 0u);
    EXPECT_EQ(Run(), 1);
}

TEST_F(RunControlTest, TheLastStoredLineFollowsWhatTheDatabaseKept) {
    const struct {
        const char* name;
        std::string failing;
        uint64_t failedRowTag;
        uint64_t lastStored;
        uint64_t failedLine;
    } cases[] = {
        {"a clean run", "", 0, 11, 0},
        {"a row refused at once", "SetColumnBytes(id,'2',0)", 0, 5, 6},
        {"a row refused at its commit, which the database names", "CommitRow", 5, 4, 5},
        {"a batch lost at the table's end, the first row named", "Finish", 6, 5, 6},
        // Nothing tells which rows the lost batch held: the last line after
        // which no row waited. The rows wait past the table's end, to the
        // run's.
        {"a batch lost at the run's end, no row named", "Finish", 0, 4, 11},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        m_db.failures = {};
        if (!each.failing.empty()) m_db.failures.insert(each.failing);
        m_db.failedRowTag = each.failedRowTag;
        m_db.rowTags.clear();
        UseScript(kResumable);
        EXPECT_EQ(Run(), each.failing.empty() ? 1 : 0);
        EXPECT_EQ(m_operator->GetLastStoredLine(), each.lastStored);
        EXPECT_EQ(m_operator->GetFailedLineNumber(), each.failedLine);
        m_db.TakeLog();
    }
    // Each row is tagged with its first line.
    m_db.failures = {};
    m_db.rowTags.clear();
    UseScript(kResumable);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(m_db.rowTags, (std::vector<uint64_t>{5, 6, 7, 9}));
}

// A database that hears of a refusal only at a later commit point names the
// first row it did not store: the run fails as that row's own line would
// have, with its keyword and position; where it names none, at the line read
// last.
TEST_F(RunControlTest, ARowRefusedLateIsNamedAtItsOwnLine) {
    auto start = [](uint64_t line) {
        return static_cast<uint32_t>(
            PlainScript(CLines(kResumable.begin(), kResumable.begin() + (line - 1))).size());
    };
    const struct {
        const char* name;
        std::string failing;
        uint64_t failedRowTag;
        uint64_t failedLine;
        const char* keyword;  // null: the rows, not a line, failed
    } cases[] = {
        {"the first row, heard at the run's end", "Finish", 5, 5, "ColumnData"},
        {"a row in the middle, heard at the run's end", "Finish", 6, 6, "ColumnData"},
        {"a row with a block", "Finish", 7, 7, "ColumnDataBlock"},
        {"a row refused at its own commit", "CommitRow", 5, 5, "ColumnData"},
        {"no row named", "Finish", 0, 11, nullptr},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        m_db.failures = {each.failing};
        m_db.failedRowTag = each.failedRowTag;
        UseScript(kResumable);
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(Message(), each.keyword ? ExecuteFailed(each.keyword) : TavrinMessage::kRowsNotStored);
        EXPECT_EQ(m_operator->GetFailedLineNumber(), each.failedLine);
        EXPECT_EQ(m_operator->GetFailedLinePosition(), start(each.failedLine));
        m_db.TakeLog();
    }
}

}  // namespace
