#include "CommandTable.h"

#include <cstring>
#include <iterator>

namespace {

// 20 rows, in search order.
const CCommandRow kCommandTable[] = {
    {"Encode", TAVRIN_COMMAND_ENCODE, true, false, false},
    {"Section", TAVRIN_COMMAND_SECTION, true, false, false},
    {"InsertTable", TAVRIN_COMMAND_INSERT_TABLE, false, true, false},
    {"UpdateTable", TAVRIN_COMMAND_UPDATE_TABLE, false, true, false},
    {"/Section", TAVRIN_COMMAND_SECTION_END, false, true, false},
    {"/InsertTable", TAVRIN_COMMAND_INSERT_TABLE_END, false, false, true},
    {"/UpdateTable", TAVRIN_COMMAND_UPDATE_TABLE_END, false, false, true},
    {"Comment", TAVRIN_COMMAND_COMMENT, true, true, true},
    {"Property", TAVRIN_COMMAND_PROPERTY, true, true, false},
    {"Command", TAVRIN_COMMAND_COMMAND, true, true, true},
    {"ColumnName", TAVRIN_COMMAND_COLUMN_NAME, false, false, true},
    {"ColumnData", TAVRIN_COMMAND_COLUMN_DATA, false, false, true},
    {"SetColumn", TAVRIN_COMMAND_SET_COLUMN, false, false, true},
    {"ProgressStepIt", TAVRIN_COMMAND_PROGRESS_STEP_IT, true, true, true},
    {"BLOB", TAVRIN_COMMAND_BLOB, false, false, true},
    {"BLOBData", TAVRIN_COMMAND_BLOB_DATA, false, false, true},
    {"/BLOB", TAVRIN_COMMAND_BLOB_END, false, false, true},
    {"ColumnDataBlock", TAVRIN_COMMAND_COLUMN_DATA_BLOCK, false, false, true},
    {"/ColumnDataBlock", TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END, false, false, true},
    {"EncodeMode", TAVRIN_COMMAND_ENCODE_MODE, true, true, true},
};
static_assert(std::size(kCommandTable) == 20);

}  // namespace

const CCommandRow* FindCommandRow(const char* keyword) {
    for (const CCommandRow& row : kCommandTable) {
        if (std::strcmp(row.keyword, keyword) == 0) return &row;
    }
    return nullptr;
}

bool IsCommandAllowed(const CCommandRow& row, TAVRIN_STATUS_MODE mode) {
    switch (mode) {
        case TAVRIN_STATUS_FILE:
            return row.allowedInFile;
        case TAVRIN_STATUS_SECTION:
            return row.allowedInSection;
        case TAVRIN_STATUS_INSERT:
        case TAVRIN_STATUS_UPDATE:
            return row.allowedInTable;
    }
    return false;
}
