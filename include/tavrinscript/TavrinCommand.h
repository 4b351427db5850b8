// Script commands: the status modes of a script's block structure and the
// command codes of its keywords, the keyword table's rules, and the block
// grammar that the operator follows, for hosts that check a script without
// running it.
#pragma once

#include <cstdint>

#include <tavrinscript/ComponentBase.h>
#include <tavrinscript/TavrinColumn.h>
#include <tavrinscript/TavrinExport.h>

class CTavrinReader1;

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

// Why a line cannot stand where it stands, or a script cannot end where it
// ends; what CTavrinBlockGrammar reports. The operator fails a run on each
// of them, with the exceptions that CheckEnd names.
enum TAVRIN_SCRIPT_FAULT : int {
    TAVRIN_FAULT_NONE = 0,
    TAVRIN_FAULT_NO_KEYWORD = 1,          // column 0 is NULL (an empty line reads so)
    TAVRIN_FAULT_UNKNOWN_COMMAND = 2,     // column 0 is no keyword of the table
    TAVRIN_FAULT_WRONG_ORDER = 3,         // the keyword table does not allow it in the mode
    TAVRIN_FAULT_ENDS_INSIDE_QUOTE = 4,   // an unclosed quote took the rest of the line
    TAVRIN_FAULT_BLOB_NOT_CLOSED = 5,     // a row, "BLOB", "/ColumnDataBlock" or table end
                                          // inside a BLOB block
    TAVRIN_FAULT_ROW_NOT_CLOSED = 6,      // a row or a table end inside a row
    TAVRIN_FAULT_BLOB_OUTSIDE_ROW = 7,    // "BLOB" outside a row
    TAVRIN_FAULT_ROW_NOT_OPEN = 8,        // "/ColumnDataBlock" outside a row
    TAVRIN_FAULT_TOO_FEW_COLUMNS = 9,     // fewer than TavrinCommandMinimumColumns
    TAVRIN_FAULT_TOO_MANY_VALUES = 10,    // a row with more values than its block's
                                          // "ColumnName" line names columns
    TAVRIN_FAULT_NO_BLOB_BLOCK = 11,      // "BLOBData" or "/BLOB" outside a BLOB block
    TAVRIN_FAULT_PIECE_NOT_DATA = 12,     // a "BLOBData" piece that is NULL, or not Base64
                                          // where the pieces are Base64 text
    TAVRIN_FAULT_END_INSIDE_BLOB = 13,    // the script ends inside a BLOB block
    TAVRIN_FAULT_END_INSIDE_ROW = 14,     // ... inside a row
    TAVRIN_FAULT_END_INSIDE_TABLE = 15,   // ... inside a table block
    TAVRIN_FAULT_END_INSIDE_SECTION = 16, // ... inside a section
};

// The block structure of a script, as the operator follows it line by line:
// the keyword table's places (modes), and inside table blocks the rows
// ("ColumnDataBlock" to "/ColumnDataBlock") with their BLOB blocks ("BLOB",
// "BLOBData" lines, "/BLOB"), which the keyword table does not know. One
// object follows one script from its first line; it reads nothing itself
// and records nothing. Copyable; one thread at a time.
//
// A host that checks a script calls Step for every line the reader returns
// and CheckEnd at the end. The operator keeps the status mode itself
// (AnalyzeCommand, ExecuteCommand) and calls CheckLine and TakeLine.
class TAVRIN_API CTavrinBlockGrammar {
public:
    // Checks the line (its columns as the reader returned them) that follows
    // the lines taken so far, in the grammar's own mode, and takes it when it
    // may stand there: TAVRIN_FAULT_NONE and command := its code; else the
    // first fault, in the order of TAVRIN_SCRIPT_FAULT, with nothing taken
    // (command is set once the keyword is known). endedInsideQuote: the
    // reader's EndedInsideQuote for the line; base64Pieces: "BLOBData"
    // pieces are Base64 text (the reader hands them over undecoded, outside
    // the codec form) rather than their bytes. line: the line's ordinal.
    TAVRIN_SCRIPT_FAULT Step(const CTavrinColumnList& columns, int endedInsideQuote, int base64Pieces,
                             uint64_t line, TAVRIN_COMMAND_MODE& command);

    // The fault of a line of command, whose keyword the keyword table allows
    // in the mode it stands in (AnalyzeCommand succeeded), after the lines
    // taken so far; TAVRIN_FAULT_NONE when it may stand there. Structure
    // faults (up to TAVRIN_FAULT_ROW_NOT_OPEN) come before the faults of the
    // line's own columns. Changes nothing.
    TAVRIN_SCRIPT_FAULT CheckLine(TAVRIN_COMMAND_MODE command, const CTavrinColumnList& columns,
                                  int endedInsideQuote, int base64Pieces) const;
    // Takes a line of command that ran, also one run skipped (which is not
    // checked): the blocks it opens or closes, and the mode it leaves, as
    // the operator's commands set it (a line with fewer columns than its
    // command needs changes no mode). line: the line's ordinal.
    void TakeLine(TAVRIN_COMMAND_MODE command, const CTavrinColumnList& columns, uint64_t line);
    // At the end of the script: the innermost block it ends inside, or
    // TAVRIN_FAULT_NONE. The operator fails a run that ends inside a BLOB
    // block or a row (their value or row never reaches the database) and
    // ends one inside a table block or a section as the script's end; a
    // host that reads whole scripts may take those two as a sign of a file
    // cut short, as the tavrin command does.
    TAVRIN_SCRIPT_FAULT CheckEnd() const;

    // The mode the lines taken so far leave.
    TAVRIN_STATUS_MODE GetMode() const { return m_mode; }
    // Ordinals of the lines that opened the blocks the lines taken so far
    // are inside ("Section", "InsertTable" or "UpdateTable",
    // "ColumnDataBlock", "BLOB"); 0 for none.
    uint64_t GetSectionLine() const { return m_sectionLine; }
    uint64_t GetTableLine() const { return m_tableLine; }
    uint64_t GetRowLine() const { return m_rowLine; }
    uint64_t GetBlobLine() const { return m_blobLine; }
    // The columns the current table block's "ColumnName" line names; -1
    // before one (the table's own columns, unknown here).
    int GetColumnCount() const { return m_columnCount; }

private:
    TAVRIN_SCRIPT_FAULT CheckKeyword(const CTavrinColumnData& keyword, TAVRIN_COMMAND_MODE& command);

    TAVRIN_STATUS_MODE m_mode = TAVRIN_STATUS_FILE;
    uint64_t m_sectionLine = 0;
    uint64_t m_tableLine = 0;
    uint64_t m_rowLine = 0;
    uint64_t m_blobLine = 0;
    int m_columnCount = -1;
    // The keyword of the line before (up to 16 bytes, as every keyword of
    // the table) and its code: rows repeat theirs, so the table is searched
    // only when the keyword changes. m_lastLength 0: none.
    char m_lastKeyword[16] = {};
    uint32_t m_lastLength = 0;
    TAVRIN_COMMAND_MODE m_lastCommand = TAVRIN_COMMAND_ENCODE;
    unsigned m_lastAllowed = 0;  // bit n: allowed in status mode n
};

// Makes reader read on as a line of command tells it to: "Encode" switches it
// to the codec form with an empty key (SetEncryptionType's result is
// returned), "EncodeMode" with exactly one argument sets its decode version
// to that argument's text (a NULL one: empty); every other line changes
// nothing. Returns 1 unless the switch failed. The operator executes both
// lines so; a host that reads a script line by line calls it for every line
// to read the records after them as the operator does.
TAVRIN_API int TavrinApplyEncodeLine(CTavrinReader1& reader, TAVRIN_COMMAND_MODE command,
                                     const CTavrinColumnList& columns);

// What the reader's record says after a ReadCSV failed: 1 when it reports
// the clean end of the file (detail "ECS010"), else 0. Every other failed
// read of a sequential reading means a damaged script.
TAVRIN_API int TavrinIsEndOfScript(const tavrin::CErrorRecord& record);
// 1 when the record reports a cipher record that does not decrypt (detail
// "ECS020": the wrong key, or damaged bytes), else 0.
TAVRIN_API int TavrinIsDecryptFailure(const tavrin::CErrorRecord& record);
// 1 when the record is an operator's report that its run stopped on
// RequestStop, else 0.
TAVRIN_API int TavrinIsRunInterrupted(const tavrin::CErrorRecord& record);

// What the first bytes of a script file look like.
enum TAVRIN_SCRIPT_LOOK : int {
    // Its first line (after a UTF-8 byte order mark) starts with a keyword
    // of the table followed by a comma or a line end; also an empty file
    // and one that cannot be opened (the reader then says why).
    TAVRIN_LOOK_PLAIN = 0,
    // A chain of length-prefixed records, each long enough for an initial
    // vector and a cipher tag, that ends at the end of the file (its first
    // 64 records are followed): the look of a cipher script.
    TAVRIN_LOOK_CIPHER_RECORDS = 1,
    TAVRIN_LOOK_OTHER = 2,
    // Its first line is "Encode" (as TAVRIN_LOOK_PLAIN otherwise): the plain
    // line that begins a codec script.
    TAVRIN_LOOK_CODEC = 3,
};
// Reads the first 256 bytes of the named file (of a compressed file: of its
// content) and at most 64 length fields.
// Meant for a regular file: the bytes of a pipe would be used up.
TAVRIN_API TAVRIN_SCRIPT_LOOK TavrinLookAtScript(const char* fileName);
