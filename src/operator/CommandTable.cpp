// The keyword table of the script language: the one definition of which
// keywords exist, where each may stand and how many columns each needs.
#include <tavrinscript/TavrinCommand.h>

#include <cstring>
#include <iterator>

namespace {

struct CCommandRow {
    const char* keyword;
    TAVRIN_COMMAND_MODE command;
    bool allowedInFile;     // TAVRIN_STATUS_FILE
    bool allowedInSection;  // TAVRIN_STATUS_SECTION
    bool allowedInTable;    // TAVRIN_STATUS_INSERT and TAVRIN_STATUS_UPDATE alike
    int minimumColumns;     // the keyword included
};

// 20 rows, in search order.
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
static_assert(std::size(kCommandTable) == 20);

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

int TavrinFindCommand(const char* keyword, TAVRIN_COMMAND_MODE& command) {
    if (!keyword) return 0;
    for (const CCommandRow& row : kCommandTable) {
        // Most rows differ in their first byte: no call needed for them.
        if (row.keyword[0] == keyword[0] && std::strcmp(row.keyword, keyword) == 0) {
            command = row.command;
            return 1;
        }
    }
    return 0;
}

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
    return 0;
}

int TavrinCommandMinimumColumns(TAVRIN_COMMAND_MODE command) {
    const CCommandRow* row = FindRow(command);
    return row ? row->minimumColumns : 0;
}
