// The keyword table: every keyword's code and the modes that allow it, and
// the two ways a line is rejected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ColumnListOwner.h"
#include "OperatorTestSupport.h"
#include <tavrinscript/TavrinSequentialStream.h>

namespace {

// One expected row, written out here by hand rather than taken from the operator's own table, so
// that a change of a code or of a mode there makes a test fail.
struct CKeywordCase {
    const char* keyword;
    TAVRIN_COMMAND_MODE command;
    const char* allowed;  // one letter per mode that allows it: F (0), S (1), T (2 and 3)
};

// The tests below walk all 20 rows, so their order does not matter. A new keyword needs a row
// here, and also one in the minimum column cases if it needs more than the keyword itself.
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

// Insert and update share the letter T, so a keyword is expected to be allowed in both or in
// neither. "/InsertTable" is therefore expected to pass in update mode as well.
const struct {
    TAVRIN_STATUS_MODE mode;
    char letter;
} kModes[] = {
    {TAVRIN_STATUS_FILE, 'F'},
    {TAVRIN_STATUS_SECTION, 'S'},
    {TAVRIN_STATUS_INSERT, 'T'},
    {TAVRIN_STATUS_UPDATE, 'T'},
};

// The operator is never given a session here, so these tests reach only what works without a
// database. It is reference counted, which is why TearDown releases it instead of deleting it.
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
                const tavrin::CErrorRecord& record = m_operator->GetErrorRecord();
                EXPECT_EQ(record.message, TavrinMessage::kWrongOrder);
                EXPECT_EQ(record.source, "TavrinOperator");
                EXPECT_FALSE(record.hasDetail);
            }
        }
    }
}

TEST_F(AnalyzeCommandTest, UnknownKeywordsAreInvalidAndLeaveTheCodeAlone) {
    // These cover wrong case, a space before or after, a prefix of a keyword, a keyword with more
    // text behind it, and empty or null text. Matching must be exact over the whole text.
    const char* const unknown[] = {"section", " Section", "Section ", "Sect", "ColumnData2",
                                   "", nullptr, "<NULL>", "blobdata"};
    for (const char* keyword : unknown) {
        SCOPED_TRACE(keyword ? keyword : "(null)");
        // Starts as a real code that file mode allows. The result 0 can then come only from the
        // failed lookup, and a code overwritten with 0 would show.
        TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_COMMENT;
        EXPECT_EQ(m_operator->AnalyzeCommand(keyword, TAVRIN_STATUS_FILE, command), 0);
        EXPECT_EQ(command, TAVRIN_COMMAND_COMMENT);
        EXPECT_EQ(m_operator->GetErrorRecord().message, TavrinMessage::kInvalidCommand);
        EXPECT_FALSE(m_operator->GetErrorRecord().hasDetail);
    }
}

// The public form of the table, which hosts use to check a script without
// running it, answers exactly as the operator does.
TEST(CommandTableTest, PublicLookupMatchesTheKeywordTable) {
    for (const CKeywordCase& each : kKeywords) {
        SCOPED_TRACE(each.keyword);
        TAVRIN_COMMAND_MODE command = static_cast<TAVRIN_COMMAND_MODE>(0);
        // A failed lookup ends the test here, since the mode checks below would say little about a
        // keyword that was not found.
        ASSERT_EQ(TavrinFindCommand(each.keyword, command), 1);
        EXPECT_EQ(command, each.command);
        for (const auto& mode : kModes) {
            const bool allowed = std::string(each.allowed).find(mode.letter) != std::string::npos;
            EXPECT_EQ(TavrinIsCommandAllowed(each.command, mode.mode), allowed ? 1 : 0)
                << "mode " << mode.mode;
        }
    }
    const char* const unknown[] = {"section", " Section", "", nullptr, "<NULL>"};
    for (const char* keyword : unknown) {
        TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_COMMENT;
        // A null keyword is replaced in the message, because a null character pointer must not be
        // streamed.
        EXPECT_EQ(TavrinFindCommand(keyword, command), 0) << (keyword ? keyword : "(null)");
        EXPECT_EQ(command, TAVRIN_COMMAND_COMMENT);
    }
    // Codes 2 and 3 and those outside 1..22 are no commands.
    for (const int code : {0, 2, 3, 23, -1}) {
        // The cast makes values that have no enumerator. 2 and 3 lie inside the range of codes, so
        // a check of the bounds alone would let them through.
        const auto command = static_cast<TAVRIN_COMMAND_MODE>(code);
        EXPECT_EQ(TavrinIsCommandAllowed(command, TAVRIN_STATUS_FILE), 0) << code;
        EXPECT_EQ(TavrinIsCommandAllowed(command, TAVRIN_STATUS_INSERT), 0) << code;
        EXPECT_EQ(TavrinCommandMinimumColumns(command), 0) << code;
    }
}

// A word one byte away from a keyword is none: each byte changed (its
// case, or to the next byte), one byte cut off or added, the keyword cut at
// a NUL, and a long word that starts with a keyword.
TEST(CommandTableTest, WordsNextToAKeywordAreNone) {
    for (const CKeywordCase& each : kKeywords) {
        const std::string keyword = each.keyword;
        std::vector<std::string> words = {keyword.substr(0, keyword.size() - 1), keyword + "a",
                                          keyword + ",", "a" + keyword, keyword + std::string(40, 'x')};
        for (size_t index = 0; index < keyword.size(); ++index) {
            for (const char changed : {static_cast<char>(keyword[index] ^ 0x20), static_cast<char>(keyword[index] + 1)}) {
                std::string word = keyword;
                word[index] = changed;
                words.push_back(word);
            }
        }
        for (const std::string& word : words) {
            SCOPED_TRACE(word);
            TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_COMMENT;
            EXPECT_EQ(TavrinFindCommand(word.c_str(), command), 0);
            EXPECT_EQ(command, TAVRIN_COMMAND_COMMENT);
        }
        // The text up to its NUL is the keyword, whatever follows.
        const std::string cut = keyword + '\0' + "Data";
        TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_COMMENT;
        EXPECT_EQ(TavrinFindCommand(cut.c_str(), command), 1);
        EXPECT_EQ(command, each.command);
    }
}

// The columns a line needs, as a host reads them and as execution applies
// them: one column fewer fails the line ("Command" and "BLOB" need a
// database or a stream beyond that, so only the short form is run here).
TEST_F(AnalyzeCommandTest, MinimumColumnsAreTheOnesExecutionNeeds) {
    // The minimum counts the keyword itself: 3 for "Property" means the keyword and two more
    // columns. Each row's mode is one that allows its keyword, so the order of the script is not
    // what makes the line fail.
    const struct {
        TAVRIN_COMMAND_MODE command;
        const char* keyword;
        int minimum;
        TAVRIN_STATUS_MODE mode;
    } cases[] = {
        {TAVRIN_COMMAND_PROPERTY, "Property", 3, TAVRIN_STATUS_FILE},
        {TAVRIN_COMMAND_SET_COLUMN, "SetColumn", 3, TAVRIN_STATUS_INSERT},
        {TAVRIN_COMMAND_SECTION, "Section", 2, TAVRIN_STATUS_FILE},
        {TAVRIN_COMMAND_INSERT_TABLE, "InsertTable", 2, TAVRIN_STATUS_SECTION},
        {TAVRIN_COMMAND_UPDATE_TABLE, "UpdateTable", 2, TAVRIN_STATUS_SECTION},
        {TAVRIN_COMMAND_COMMENT, "Comment", 2, TAVRIN_STATUS_FILE},
        {TAVRIN_COMMAND_COMMAND, "Command", 2, TAVRIN_STATUS_FILE},
        {TAVRIN_COMMAND_BLOB, "BLOB", 2, TAVRIN_STATUS_INSERT},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.keyword);
        EXPECT_EQ(TavrinCommandMinimumColumns(each.command), each.minimum);
        CColumnListOwner line;
        CTavrinColumnList& columns = line.Get();
        // Builds a line one column short. For "Property" that is "Property" and "x"; for
        // "Section", with a minimum of 2, it is the keyword alone. TavrinColumnAdd returns the
        // index of the new column, which is checked as the line grows.
        for (int index = 0; index < each.minimum - 1; ++index) {
            const char* text = index == 0 ? each.keyword : "x";
            ASSERT_EQ(TavrinColumnAdd(columns, 0, text, static_cast<uint32_t>(std::strlen(text))),
                      index);
        }
        TAVRIN_STATUS_MODE mode = each.mode;
        CTavrinStreamSlot stream;
        // The mode is passed by reference, and a successful "Section" or "InsertTable" would be
        // expected to move it. A failed line must leave it as it was, or the lines after it would
        // be judged in the wrong mode.
        EXPECT_EQ(m_operator->ExecuteCommand(columns, mode, each.command, 0,
                                             CTestOperator::kNoPosition, &stream),
                  0);
        EXPECT_EQ(m_operator->GetErrorRecord().message, ExecuteFailed(each.keyword));
        EXPECT_EQ(mode, each.mode);
        // Skipped, the short line counts as done and changes nothing.
        EXPECT_EQ(m_operator->ExecuteCommand(columns, mode, each.command, 1,
                                             CTestOperator::kNoPosition, &stream),
                  1);
        EXPECT_EQ(mode, each.mode);
    }
    // The 12 keywords without a case above must need only themselves. This catches a keyword whose
    // minimum is raised without a case being added.
    for (const CKeywordCase& each : kKeywords) {
        const bool listed = std::any_of(std::begin(cases), std::end(cases),
                                        [&](const auto& c) { return c.command == each.command; });
        if (!listed) {
            EXPECT_EQ(TavrinCommandMinimumColumns(each.command), 1) << each.keyword;
        }
    }
}

}  // namespace
