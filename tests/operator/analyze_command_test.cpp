// The keyword table: every keyword's code and the modes that allow it, and
// the two ways a line is rejected.
#include <gtest/gtest.h>

#include <string>

#include "OperatorTestSupport.h"

namespace {

struct CKeywordCase {
    const char* keyword;
    TAVRIN_COMMAND_MODE command;
    const char* allowed;  // one letter per mode that allows it: F (0), S (1), T (2 and 3)
};

const CKeywordCase kKeywords[] = {
    {"Encode", TAVRIN_COMMAND_ENCODE, "F"},
    {"Section", TAVRIN_COMMAND_SECTION, "F"},
    {"InsertTable", TAVRIN_COMMAND_INSERT_TABLE, "S"},
    {"UpdateTable", TAVRIN_COMMAND_UPDATE_TABLE, "S"},
    {"/Section", TAVRIN_COMMAND_SECTION_END, "S"},
    {"/InsertTable", TAVRIN_COMMAND_INSERT_TABLE_END, "T"},
    {"/UpdateTable", TAVRIN_COMMAND_UPDATE_TABLE_END, "T"},
    {"Comment", TAVRIN_COMMAND_COMMENT, "FST"},
    {"Property", TAVRIN_COMMAND_PROPERTY, "FS"},
    {"Command", TAVRIN_COMMAND_COMMAND, "FST"},
    {"ColumnName", TAVRIN_COMMAND_COLUMN_NAME, "T"},
    {"ColumnData", TAVRIN_COMMAND_COLUMN_DATA, "T"},
    {"SetColumn", TAVRIN_COMMAND_SET_COLUMN, "T"},
    {"ProgressStepIt", TAVRIN_COMMAND_PROGRESS_STEP_IT, "FST"},
    {"BLOB", TAVRIN_COMMAND_BLOB, "T"},
    {"BLOBData", TAVRIN_COMMAND_BLOB_DATA, "T"},
    {"/BLOB", TAVRIN_COMMAND_BLOB_END, "T"},
    {"ColumnDataBlock", TAVRIN_COMMAND_COLUMN_DATA_BLOCK, "T"},
    {"/ColumnDataBlock", TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END, "T"},
    {"EncodeMode", TAVRIN_COMMAND_ENCODE_MODE, "FST"},
};

const struct {
    TAVRIN_STATUS_MODE mode;
    char letter;
} kModes[] = {
    {TAVRIN_STATUS_FILE, 'F'},
    {TAVRIN_STATUS_SECTION, 'S'},
    {TAVRIN_STATUS_INSERT, 'T'},
    {TAVRIN_STATUS_UPDATE, 'T'},
};

class AnalyzeCommandTest : public ::testing::Test {
protected:
    void TearDown() override { m_operator->Release(); }
    CTestOperator* m_operator = new CTestOperator();
};

TEST_F(AnalyzeCommandTest, EveryKeywordHasItsCodeAndItsModes) {
    for (const CKeywordCase& each : kKeywords) {
        for (const auto& mode : kModes) {
            SCOPED_TRACE(std::string(each.keyword) + " in mode " + std::to_string(mode.mode));
            TAVRIN_COMMAND_MODE command = static_cast<TAVRIN_COMMAND_MODE>(0);
            const bool allowed = std::string(each.allowed).find(mode.letter) != std::string::npos;
            EXPECT_EQ(m_operator->AnalyzeCommand(each.keyword, mode.mode, command), allowed ? 1 : 0);
            EXPECT_EQ(command, each.command);  // stored also when the mode rejects it
            if (!allowed) {
                const CErrorRecord& record = m_operator->GetErrorRecord();
                EXPECT_EQ(record.message, TavrinMessage::kWrongOrder);
                EXPECT_EQ(record.source, "TavrinOperator");
                EXPECT_FALSE(record.hasDetail);
            }
        }
    }
}

TEST_F(AnalyzeCommandTest, UnknownKeywordsAreInvalidAndLeaveTheCodeAlone) {
    const char* const unknown[] = {"section", " Section", "Section ", "Sect", "ColumnData2",
                                   "", nullptr, "<NULL>", "blobdata"};
    for (const char* keyword : unknown) {
        SCOPED_TRACE(keyword ? keyword : "(null)");
        TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_COMMENT;
        EXPECT_EQ(m_operator->AnalyzeCommand(keyword, TAVRIN_STATUS_FILE, command), 0);
        EXPECT_EQ(command, TAVRIN_COMMAND_COMMENT);
        EXPECT_EQ(m_operator->GetErrorRecord().message, TavrinMessage::kInvalidCommand);
        EXPECT_FALSE(m_operator->GetErrorRecord().hasDetail);
    }
}

}  // namespace
