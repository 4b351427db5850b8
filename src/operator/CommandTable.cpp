// The keyword table of the script language: the one definition of which
// keywords exist, where each may stand and how many columns each needs.
#include <tavrinscript/TavrinCommand.h>

#include "OperatorLines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

// One keyword with its rules. Three flags serve four status modes, because insert and update
// tables accept the same keywords and share allowedInTable.
struct CCommandRow {
    const char* keyword;
    TAVRIN_COMMAND_MODE command;
    bool allowedInFile;     // TAVRIN_STATUS_FILE
    bool allowedInSection;  // TAVRIN_STATUS_SECTION
    bool allowedInTable;    // TAVRIN_STATUS_INSERT and TAVRIN_STATUS_UPDATE alike
    int minimumColumns;     // the keyword included
};

// 20 rows.
constexpr CCommandRow kCommandTable[] = {
    {"Encode", TAVRIN_COMMAND_ENCODE, true, false, false, 1},
    {"Section", TAVRIN_COMMAND_SECTION, true, false, false, 2},
    {"InsertTable", TAVRIN_COMMAND_INSERT_TABLE, false, true, false, 2},
    {"UpdateTable", TAVRIN_COMMAND_UPDATE_TABLE, false, true, false, 2},
    {"/Section", TAVRIN_COMMAND_SECTION_END, false, true, false, 1},
    {"/InsertTable", TAVRIN_COMMAND_INSERT_TABLE_END, false, false, true, 1},
    {"/UpdateTable", TAVRIN_COMMAND_UPDATE_TABLE_END, false, false, true, 1},
    {"Comment", TAVRIN_COMMAND_COMMENT, true, true, true, 2},
    {"Property", TAVRIN_COMMAND_PROPERTY, true, true, false, 3},
    {"Command", TAVRIN_COMMAND_COMMAND, true, true, true, 2},
    {"ColumnName", TAVRIN_COMMAND_COLUMN_NAME, false, false, true, 1},
    {"ColumnData", TAVRIN_COMMAND_COLUMN_DATA, false, false, true, 1},
    {"SetColumn", TAVRIN_COMMAND_SET_COLUMN, false, false, true, 3},
    {"ProgressStepIt", TAVRIN_COMMAND_PROGRESS_STEP_IT, true, true, true, 1},
    {"BLOB", TAVRIN_COMMAND_BLOB, false, false, true, 2},
    {"BLOBData", TAVRIN_COMMAND_BLOB_DATA, false, false, true, 1},
    {"/BLOB", TAVRIN_COMMAND_BLOB_END, false, false, true, 1},
    {"ColumnDataBlock", TAVRIN_COMMAND_COLUMN_DATA_BLOCK, false, false, true, 1},
    {"/ColumnDataBlock", TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END, false, false, true, 1},
    {"EncodeMode", TAVRIN_COMMAND_ENCODE_MODE, true, true, true, 1},
};
// The array takes its size from its rows, so this stops the build when a row is added or lost
// without the count being changed too. It does not notice a keyword or command entered twice; the
// searches below would then stop at the first.
static_assert(std::size(kCommandTable) == 20);

// The rows by keyword: a slot per hash of the keyword's length and two of
// its bytes, which no two keywords share (checked as the table is built),
// so that a word is found, or known to be none, with one comparison.
constexpr size_t kShortestKeyword = 4;   // "BLOB"
constexpr size_t kLongestKeyword = 16;   // "/ColumnDataBlock"
constexpr size_t kKeywordSlots = 32;

constexpr size_t KeywordLength(const char* keyword) {
    size_t length = 0;
    while (keyword[length] != '\0') ++length;
    return length;
}

// Of a word of length bytes, kShortestKeyword to kLongestKeyword.
constexpr size_t KeywordSlot(const char* word, size_t length) {
    const auto byte = [word](size_t index) { return static_cast<size_t>(static_cast<unsigned char>(word[index])); };
    return (length * 4 + byte(1) + byte(length - 1) * 7) % kKeywordSlots;
}

struct CRowsByKeyword {
    const CCommandRow* rows[kKeywordSlots] = {};
    size_t lengths[kKeywordSlots] = {};
    bool perfect = true;
    constexpr CRowsByKeyword() {
        for (const CCommandRow& row : kCommandTable) {
            const size_t length = KeywordLength(row.keyword);
            if (length < kShortestKeyword || length > kLongestKeyword) perfect = false;
            const size_t slot = KeywordSlot(row.keyword, length);
            if (rows[slot]) perfect = false;
            rows[slot] = &row;
            lengths[slot] = length;
        }
    }
};
constexpr CRowsByKeyword kRowsByKeyword;
static_assert(kRowsByKeyword.perfect, "two keywords share a slot, or one is outside the lengths searched");

// The rows by command code (1 to 22), for the rules asked of every line.
constexpr int kHighestCode = TAVRIN_COMMAND_PROGRESS_STEP_IT;

struct CRowsByCode {
    const CCommandRow* rows[kHighestCode + 1] = {};
    constexpr CRowsByCode() {
        for (const CCommandRow& row : kCommandTable) rows[row.command] = &row;
    }
};
constexpr CRowsByCode kRowsByCode;

const CCommandRow* FindRow(TAVRIN_COMMAND_MODE command) {
    if (command < 0 || command > kHighestCode) return nullptr;
    return kRowsByCode.rows[command];
}

}  // namespace

namespace {

// Whether length bytes (kShortestKeyword to kLongestKeyword) at a and b are
// the same: two loads of each cover them, overlapping where they are short.
template <class CWord>
bool SameBytesAs(const char* a, const char* b, size_t length) {
    CWord first[2];
    CWord last[2];
    std::memcpy(&first[0], a, sizeof(CWord));
    std::memcpy(&first[1], b, sizeof(CWord));
    std::memcpy(&last[0], a + length - sizeof(CWord), sizeof(CWord));
    std::memcpy(&last[1], b + length - sizeof(CWord), sizeof(CWord));
    return first[0] == first[1] && last[0] == last[1];
}

bool SameKeyword(const char* a, const char* b, size_t length) {
    return length >= sizeof(uint64_t) ? SameBytesAs<uint64_t>(a, b, length) : SameBytesAs<uint32_t>(a, b, length);
}
static_assert(kShortestKeyword >= sizeof(uint32_t) && kLongestKeyword <= 2 * sizeof(uint64_t));

}  // namespace

bool FindCommandOfLength(const char* word, size_t length, TAVRIN_COMMAND_MODE& command) {
    if (length < kShortestKeyword || length > kLongestKeyword) return false;
    const size_t slot = KeywordSlot(word, length);
    const CCommandRow* row = kRowsByKeyword.rows[slot];
    if (!row || kRowsByKeyword.lengths[slot] != length || !SameKeyword(row->keyword, word, length)) return false;
    command = row->command;
    return true;
}

int TavrinFindCommand(const char* keyword, TAVRIN_COMMAND_MODE& command) {
    if (!keyword) return 0;
    // The length is looked for only as far as the longest keyword.
    size_t length = 0;
    while (length <= kLongestKeyword && keyword[length] != '\0') ++length;
    return FindCommandOfLength(keyword, length, command) ? 1 : 0;
}

const char* CommandKeyword(TAVRIN_COMMAND_MODE command) { return FindRow(command)->keyword; }

// Answers 0 for a command without a row as well as for one in the wrong place, so the result does
// not tell the two apart.
int TavrinIsCommandAllowed(TAVRIN_COMMAND_MODE command, TAVRIN_STATUS_MODE mode) {
    const CCommandRow* row = FindRow(command);
    if (!row) return 0;
    switch (mode) {
        case TAVRIN_STATUS_FILE:
            return row->allowedInFile ? 1 : 0;
        case TAVRIN_STATUS_SECTION:
            return row->allowedInSection ? 1 : 0;
        case TAVRIN_STATUS_INSERT:
        case TAVRIN_STATUS_UPDATE:
            return row->allowedInTable ? 1 : 0;
    }
    // Reached only by a mode value outside the four cases, which allows no command.
    return 0;
}

// The count includes the keyword: 3 for "Property" means two more columns after it. Each row asks
// for at least 1, so 0 can only mean an unknown command.
int TavrinCommandMinimumColumns(TAVRIN_COMMAND_MODE command) {
    const CCommandRow* row = FindRow(command);
    return row ? row->minimumColumns : 0;
}
