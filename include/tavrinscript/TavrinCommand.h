// Script commands: the status modes of a script's block structure and the
// command codes of its keywords, and the keyword table's rules for hosts
// that check a script without running it.
#pragma once

#include <tavrinscript/TavrinExport.h>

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

// The keyword table, as the operator applies it to every line it reads.

// command := the code of keyword, compared byte for byte and case-sensitively
// with the table's keywords (the whole text must match); returns 1. Returns 0
// and leaves command unchanged when no keyword matches; a null or empty
// keyword matches none. Records nothing.
TAVRIN_API int TavrinFindCommand(const char* keyword, TAVRIN_COMMAND_MODE& command);

// 1 when a line of command may stand in mode, else 0 (also for a code that
// is no command). One permission serves both table modes: "/UpdateTable" may
// end an "InsertTable" block and the other way round.
TAVRIN_API int TavrinIsCommandAllowed(TAVRIN_COMMAND_MODE command, TAVRIN_STATUS_MODE mode);

// The columns, keyword included, that a line of command needs to do its
// work: 3 for "Property" and "SetColumn"; 2 for "Section", "InsertTable",
// "UpdateTable", "Comment", "Command" and "BLOB"; 1 for the others; 0 for a
// code that is no command. A shorter line fails when it is executed (in a
// skipped section it counts as done and changes nothing).
TAVRIN_API int TavrinCommandMinimumColumns(TAVRIN_COMMAND_MODE command);
