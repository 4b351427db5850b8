#include "OperatorLines.h"

#include <string_view>

#include <tavrinscript/DbAccess.h>
#include <tavrinscript/TavrinBlobWriter.h>

#include "TavrinMessages.h"

bool CallsDatabase(TAVRIN_COMMAND_MODE command) {
    switch (command) {
        case TAVRIN_COMMAND_INSERT_TABLE:
        case TAVRIN_COMMAND_UPDATE_TABLE:
        case TAVRIN_COMMAND_INSERT_TABLE_END:
        case TAVRIN_COMMAND_UPDATE_TABLE_END:
        case TAVRIN_COMMAND_COLUMN_DATA:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END:
        case TAVRIN_COMMAND_COMMAND:
        case TAVRIN_COMMAND_BLOB_END:
            return true;
        default:
            return false;
    }
}

const char* StructureFaultMessage(TAVRIN_SCRIPT_FAULT fault) {
    switch (fault) {
        case TAVRIN_FAULT_ENDS_INSIDE_QUOTE:
            return TavrinMessage::kLineEndsInsideQuote;
        case TAVRIN_FAULT_BLOB_NOT_CLOSED:
            return TavrinMessage::kBlobBlockNotClosed;
        case TAVRIN_FAULT_ROW_NOT_CLOSED:
            return TavrinMessage::kRowBlockNotClosed;
        case TAVRIN_FAULT_BLOB_OUTSIDE_ROW:
            return TavrinMessage::kBlobBlockOutsideRow;
        default:
            return TavrinMessage::kRowBlockNotOpen;
    }
}

// Its sextets are the bytes before the padding.
uint32_t WellFormedBase64Size(const char* text, uint32_t length) {
    uint32_t sextets = length;
    while (sextets > 0 && text[sextets - 1] == '=') --sextets;
    const uint32_t rest = sextets % 4;
    return sextets / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

int BlobValueKind(const CTavrinColumnList& columns) {
    if (columns.GetSize() < 3 || columns[2].nullFlag || !columns[2].data) return DB_VALUE_AS_COLUMN;
    const std::string_view word(columns[2].data, columns[2].length);
    if (word == kTavrinBlobTypeText) return DB_VALUE_TEXT;
    if (word == kTavrinBlobTypeBinary) return DB_VALUE_BINARY;
    if (word == kTavrinBlobTypeInteger) return DB_VALUE_INTEGER;
    if (word == kTavrinBlobTypeReal) return DB_VALUE_REAL;
    if (word == kTavrinBlobTypeLine) return kBlobKindLine;
    return DB_VALUE_AS_COLUMN;
}
