// The block grammar of the script language: which line may follow which, in
// the keyword table's places and in the row and BLOB blocks inside table
// blocks. The one definition that the operator's run, the tool's reading
// pass and its conversion follow.
#include <tavrinscript/TavrinCommand.h>

#include <cstring>

#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TextServices.h>

#include "ScriptFormat.h"

namespace {

bool IsTableEnd(TAVRIN_COMMAND_MODE command) {
    return command == TAVRIN_COMMAND_INSERT_TABLE_END || command == TAVRIN_COMMAND_UPDATE_TABLE_END;
}

// A line that starts a row or ends the table block: it cannot stand inside
// an open row or BLOB block.
bool EndsRow(TAVRIN_COMMAND_MODE command) {
    return command == TAVRIN_COMMAND_COLUMN_DATA || command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK ||
           IsTableEnd(command);
}

// A line that stands only inside a row, outside its BLOB blocks.
bool NeedsRow(TAVRIN_COMMAND_MODE command) {
    return command == TAVRIN_COMMAND_BLOB || command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END;
}

}  // namespace

TAVRIN_SCRIPT_FAULT CTavrinBlockGrammar::CheckKeyword(const CTavrinColumnData& keyword,
                                                       TAVRIN_COMMAND_MODE& command) {
    if (TavrinFormat::IsNullColumn(keyword)) return TAVRIN_FAULT_NO_KEYWORD;
    const uint32_t length = keyword.length;
    if (length == 0 || length != m_lastLength || std::memcmp(m_lastKeyword, keyword.data, length) != 0) {
        // The keyword as the operator sees it: the text up to its NUL.
        TAVRIN_COMMAND_MODE found;
        if (!TavrinFindCommand(keyword.data, found)) return TAVRIN_FAULT_UNKNOWN_COMMAND;
        m_lastAllowed = 0;
        for (const TAVRIN_STATUS_MODE mode : {TAVRIN_STATUS_FILE, TAVRIN_STATUS_SECTION,
                                              TAVRIN_STATUS_INSERT, TAVRIN_STATUS_UPDATE}) {
            if (TavrinIsCommandAllowed(found, mode)) m_lastAllowed |= 1u << mode;
        }
        m_lastCommand = found;
        // Text past a NUL is kept in the comparison, never in the search.
        m_lastLength = length <= sizeof m_lastKeyword ? length : 0;
        std::memcpy(m_lastKeyword, keyword.data, m_lastLength);
    }
    command = m_lastCommand;
    return (m_lastAllowed >> m_mode) & 1u ? TAVRIN_FAULT_NONE : TAVRIN_FAULT_WRONG_ORDER;
}

TAVRIN_SCRIPT_FAULT CTavrinBlockGrammar::Step(const CTavrinColumnList& columns, int endedInsideQuote,
                                              int base64Pieces, uint64_t line,
                                              TAVRIN_COMMAND_MODE& command) {
    // An empty list cannot come from the reader; it reads as an empty line.
    static const CTavrinColumnData kNoColumn;
    const TAVRIN_SCRIPT_FAULT keyword =
        CheckKeyword(columns.GetSize() > 0 ? columns[0] : kNoColumn, command);
    if (keyword != TAVRIN_FAULT_NONE) return keyword;
    const TAVRIN_SCRIPT_FAULT fault = CheckLine(command, columns, endedInsideQuote, base64Pieces);
    if (fault == TAVRIN_FAULT_NONE) TakeLine(command, columns, line);
    return fault;
}

TAVRIN_SCRIPT_FAULT CTavrinBlockGrammar::CheckLine(TAVRIN_COMMAND_MODE command,
                                                   const CTavrinColumnList& columns,
                                                   int endedInsideQuote, int base64Pieces) const {
    if (endedInsideQuote) return TAVRIN_FAULT_ENDS_INSIDE_QUOTE;
    if (m_blobLine != 0 && (EndsRow(command) || NeedsRow(command))) return TAVRIN_FAULT_BLOB_NOT_CLOSED;
    if (m_rowLine != 0 && EndsRow(command)) return TAVRIN_FAULT_ROW_NOT_CLOSED;
    if (m_rowLine == 0 && command == TAVRIN_COMMAND_BLOB) return TAVRIN_FAULT_BLOB_OUTSIDE_ROW;
    if (m_rowLine == 0 && command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END) return TAVRIN_FAULT_ROW_NOT_OPEN;
    const int count = columns.GetSize();
    if (count < TavrinCommandMinimumColumns(command)) return TAVRIN_FAULT_TOO_FEW_COLUMNS;
    switch (command) {
        case TAVRIN_COMMAND_COLUMN_DATA:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
            if (m_columnCount >= 0 && count - 1 > m_columnCount) return TAVRIN_FAULT_TOO_MANY_VALUES;
            break;
        case TAVRIN_COMMAND_BLOB_DATA:
            if (m_blobLine == 0) return TAVRIN_FAULT_NO_BLOB_BLOCK;
            // A line with only its keyword is an empty piece. A piece is data:
            // Base64 text where the form carries it, any value but NULL in the
            // codec form (whose writer quotes an empty piece).
            if (count > 1) {
                const CTavrinColumnData& data = columns[1];
                if (base64Pieces ? !tavrin::Base64IsWellFormed(data.data, data.length) : data.nullFlag != 0) {
                    return TAVRIN_FAULT_PIECE_NOT_DATA;
                }
            }
            break;
        case TAVRIN_COMMAND_BLOB_END:
            if (m_blobLine == 0) return TAVRIN_FAULT_NO_BLOB_BLOCK;
            break;
        default:
            break;
    }
    return TAVRIN_FAULT_NONE;
}

void CTavrinBlockGrammar::TakeLine(TAVRIN_COMMAND_MODE command, const CTavrinColumnList& columns,
                                   uint64_t line) {
    const int count = columns.GetSize();
    // A line too short to run changes no mode (a skipped one counts as done).
    const bool runs = count >= TavrinCommandMinimumColumns(command);
    switch (command) {
        case TAVRIN_COMMAND_SECTION:
            if (!runs) break;
            m_mode = TAVRIN_STATUS_SECTION;
            m_sectionLine = line;
            break;
        case TAVRIN_COMMAND_SECTION_END:
            m_mode = TAVRIN_STATUS_FILE;
            m_sectionLine = 0;
            break;
        case TAVRIN_COMMAND_INSERT_TABLE:
        case TAVRIN_COMMAND_UPDATE_TABLE:
            if (!runs) break;
            m_mode = command == TAVRIN_COMMAND_INSERT_TABLE ? TAVRIN_STATUS_INSERT : TAVRIN_STATUS_UPDATE;
            m_tableLine = line;
            m_columnCount = -1;
            break;
        case TAVRIN_COMMAND_INSERT_TABLE_END:
        case TAVRIN_COMMAND_UPDATE_TABLE_END:
            m_mode = TAVRIN_STATUS_SECTION;
            m_tableLine = 0;
            m_rowLine = 0;
            m_blobLine = 0;
            break;
        case TAVRIN_COMMAND_COLUMN_NAME:
            m_columnCount = count - 1;
            break;
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
            m_rowLine = line;
            m_blobLine = 0;
            break;
        case TAVRIN_COMMAND_COLUMN_DATA:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END:
            m_rowLine = 0;
            m_blobLine = 0;
            break;
        case TAVRIN_COMMAND_BLOB:
            m_blobLine = line;
            break;
        case TAVRIN_COMMAND_BLOB_END:
            m_blobLine = 0;
            break;
        default:
            break;
    }
}

TAVRIN_SCRIPT_FAULT CTavrinBlockGrammar::CheckEnd() const {
    if (m_blobLine != 0) return TAVRIN_FAULT_END_INSIDE_BLOB;
    if (m_rowLine != 0) return TAVRIN_FAULT_END_INSIDE_ROW;
    if (m_mode == TAVRIN_STATUS_INSERT || m_mode == TAVRIN_STATUS_UPDATE) return TAVRIN_FAULT_END_INSIDE_TABLE;
    if (m_mode == TAVRIN_STATUS_SECTION) return TAVRIN_FAULT_END_INSIDE_SECTION;
    return TAVRIN_FAULT_NONE;
}

int TavrinApplyEncodeLine(CTavrinReader1& reader, TAVRIN_COMMAND_MODE command,
                          const CTavrinColumnList& columns) {
    switch (command) {
        case TAVRIN_COMMAND_ENCODE:
            return reader.SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey());
        case TAVRIN_COMMAND_ENCODE_MODE:
            if (columns.GetSize() == 2) {
                // The argument as NUL-terminated text; a NULL one is empty.
                const char* version = columns[1].data;
                reader.SetDecodeVersion(version ? version : "");
            }
            return 1;
        default:
            return 1;
    }
}
