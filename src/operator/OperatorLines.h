// What the operator reads off a script line, apart from running it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tavrinscript/TavrinColumn.h>
#include <tavrinscript/TavrinCommand.h>

// A column's data as NUL-terminated text; a NULL column (or none) reads as
// empty text.
inline const char* ColumnText(const CTavrinColumnList& columns, int index) {
    if (index >= columns.GetSize()) return "";
    const char* data = columns[index].data;
    return data ? data : "";
}

// TavrinFindCommand for a word of length bytes, NULs and all: true when
// those bytes are a keyword.
bool FindCommandOfLength(const char* word, size_t length, TAVRIN_COMMAND_MODE& command);
// The keyword of command, a code of the table.
const char* CommandKeyword(TAVRIN_COMMAND_MODE command);

inline bool IsTableStart(TAVRIN_COMMAND_MODE command) {
    return command == TAVRIN_COMMAND_INSERT_TABLE || command == TAVRIN_COMMAND_UPDATE_TABLE;
}

// Whether a line of command that runs (not skipped) calls the database.
bool CallsDatabase(TAVRIN_COMMAND_MODE command);

// The message of a fault of the block structure (CheckLine's faults up to
// TAVRIN_FAULT_ROW_NOT_OPEN).
const char* StructureFaultMessage(TAVRIN_SCRIPT_FAULT fault);

// What Base64DecodedSize gives for well-formed text of length bytes.
uint32_t WellFormedBase64Size(const char* text, uint32_t length);

// A BLOB block whose value is stored as the row line's value would be.
constexpr int kBlobKindLine = -1;

// The DB_VALUE_KIND that a "BLOB" line names in its third column, or
// kBlobKindLine; none (or a word this version does not know) stores the
// value as its column's type.
int BlobValueKind(const CTavrinColumnList& columns);
