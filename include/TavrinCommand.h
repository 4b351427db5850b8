// Script commands: the status modes of a script's block structure and the
// command codes of its keywords.
#pragma once

// Where the reading position is in the script's block structure.
enum TAVRIN_STATUS_MODE : int {
    TAVRIN_STATUS_FILE = 0,     // outside any section
    TAVRIN_STATUS_SECTION = 1,  // inside a section, outside any table block
    TAVRIN_STATUS_INSERT = 2,   // inside an "InsertTable" block
    TAVRIN_STATUS_UPDATE = 3,   // inside an "UpdateTable" block
};

// The code of a line's keyword. Codes 2 and 3 are not used.
enum TAVRIN_COMMAND_MODE : int {
    TAVRIN_COMMAND_ENCODE = 1,
    TAVRIN_COMMAND_SECTION = 4,
    TAVRIN_COMMAND_INSERT_TABLE = 5,
    TAVRIN_COMMAND_UPDATE_TABLE = 6,
    TAVRIN_COMMAND_COLUMN_DATA = 7,
    TAVRIN_COMMAND_COLUMN_DATA_BLOCK = 8,
    TAVRIN_COMMAND_BLOB = 9,
    TAVRIN_COMMAND_SECTION_END = 10,
    TAVRIN_COMMAND_INSERT_TABLE_END = 11,
    TAVRIN_COMMAND_UPDATE_TABLE_END = 12,
    TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END = 13,
    TAVRIN_COMMAND_BLOB_END = 14,
    TAVRIN_COMMAND_COMMENT = 15,
    TAVRIN_COMMAND_PROPERTY = 16,
    TAVRIN_COMMAND_COMMAND = 17,
    TAVRIN_COMMAND_COLUMN_NAME = 18,
    TAVRIN_COMMAND_SET_COLUMN = 19,
    TAVRIN_COMMAND_BLOB_DATA = 20,
    TAVRIN_COMMAND_ENCODE_MODE = 21,
    TAVRIN_COMMAND_PROGRESS_STEP_IT = 22,
};
