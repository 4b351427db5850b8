#include "ScriptGrammar.h"

#include <cstring>
#include <string_view>

#include "ToolText.h"

namespace {

const char* PlaceName(TAVRIN_STATUS_MODE mode) {
    switch (mode) {
        case TAVRIN_STATUS_FILE:
            return ToolText::kPlaceFile;
        case TAVRIN_STATUS_SECTION:
            return ToolText::kPlaceSection;
        default:
            return ToolText::kPlaceTable;
    }
}

// Whether two texts hold the same bytes; keywords of 8 to 16 bytes (the
// table's usual ones) take two word compares instead of a library call.
bool SameText(std::string_view a, std::string_view b) {
    const size_t length = a.size();
    if (length != b.size()) return false;
    if (length < 8 || length > 16) return a == b;
    uint64_t head[2], tail[2];
    std::memcpy(&head[0], a.data(), 8);
    std::memcpy(&head[1], b.data(), 8);
    std::memcpy(&tail[0], a.data() + length - 8, 8);
    std::memcpy(&tail[1], b.data() + length - 8, 8);
    return head[0] == head[1] && tail[0] == tail[1];
}

}  // namespace

bool CScriptWalker::ResolveKeyword(const CScriptLine& line) {
    if (line.IsNull(0)) return false;
    const CTavrinColumnData& column = line.Columns()[0];
    if (!m_lastKeyword.empty() && SameText(m_lastKeyword, std::string_view(column.data, column.length))) {
        return true;
    }
    return LookUpKeyword(column);
}

// Apart from ResolveKeyword, which runs for every line, so that the common
// case (the keyword of the line before) stays small.
[[gnu::noinline]] bool CScriptWalker::LookUpKeyword(const CTavrinColumnData& column) {
    // The keyword as the operator sees it: column 0's text up to its NUL.
    TAVRIN_COMMAND_MODE command;
    if (!TavrinFindCommand(column.data, command)) return false;
    m_lastKeyword.assign(column.data, column.length);
    CKeywordRules& rules = m_lastRules;
    rules.command = command;
    rules.minimumColumns = TavrinCommandMinimumColumns(command);
    for (const TAVRIN_STATUS_MODE mode : {TAVRIN_STATUS_FILE, TAVRIN_STATUS_SECTION,
                                          TAVRIN_STATUS_INSERT, TAVRIN_STATUS_UPDATE}) {
        rules.allowed[mode] = TavrinIsCommandAllowed(command, mode) != 0;
    }
    rules.endsRow = command == TAVRIN_COMMAND_COLUMN_DATA || command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK ||
                    command == TAVRIN_COMMAND_INSERT_TABLE_END || command == TAVRIN_COMMAND_UPDATE_TABLE_END;
    rules.needsRow = command == TAVRIN_COMMAND_BLOB || command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END;
    return true;
}

CScriptWalker::EFault CScriptWalker::Advance(const CScriptLine& line) {
    if (!ResolveKeyword(line)) return line.IsNull(0) ? EFault::kNullKeyword : EFault::kUnknownKeyword;
    const CKeywordRules& rules = m_lastRules;
    if (!rules.allowed[m_mode]) return EFault::kWrongPlace;
    if (line.endedInsideQuote) return EFault::kEndsInsideQuote;
    if (m_blobLine != 0 && (rules.endsRow || rules.needsRow)) return EFault::kBlobNotClosed;
    if (m_rowLine != 0 && rules.endsRow) return EFault::kRowNotClosed;
    if (m_rowLine == 0 && rules.needsRow) return EFault::kOutsideRowBlock;
    if (line.Count() < rules.minimumColumns) return EFault::kTooFewArguments;
    switch (rules.command) {
        case TAVRIN_COMMAND_SECTION:
        case TAVRIN_COMMAND_INSERT_TABLE:
        case TAVRIN_COMMAND_UPDATE_TABLE:
            OpenBlock(rules.command, line);
            break;
        case TAVRIN_COMMAND_SECTION_END:
            m_mode = TAVRIN_STATUS_FILE;
            break;
        case TAVRIN_COMMAND_INSERT_TABLE_END:
        case TAVRIN_COMMAND_UPDATE_TABLE_END:
            m_mode = TAVRIN_STATUS_SECTION;
            break;
        case TAVRIN_COMMAND_COLUMN_NAME:
            m_columnCount = line.Count() - 1;
            break;
        case TAVRIN_COMMAND_COLUMN_DATA:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
            if (m_columnCount >= 0 && line.Count() - 1 > m_columnCount) return EFault::kTooManyValues;
            m_rowLine = rules.command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK ? line.number : 0;
            break;
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END:
            m_rowLine = 0;
            break;
        case TAVRIN_COMMAND_BLOB:
            m_blobLine = line.number;
            break;
        case TAVRIN_COMMAND_BLOB_DATA:
            if (m_blobLine == 0) return EFault::kNoBlobBlock;
            if (line.base64Text &&
                (line.Count() < 2 || !tavrin::Base64IsWellFormed(line.Columns()[1].data, line.Columns()[1].length))) {
                return EFault::kBlobPieceNotBase64;
            }
            break;
        case TAVRIN_COMMAND_BLOB_END:
            if (m_blobLine == 0) return EFault::kNoBlobBlock;
            m_blobLine = 0;
            break;
        default:
            break;
    }
    return EFault::kNone;
}

// A line that opens a section or a table block; apart from Advance, which
// runs for every line, as it keeps the block's name.
[[gnu::noinline]] void CScriptWalker::OpenBlock(TAVRIN_COMMAND_MODE command, const CScriptLine& line) {
    if (command == TAVRIN_COMMAND_SECTION) {
        m_mode = TAVRIN_STATUS_SECTION;
        m_sectionName = line.Text(1);
        m_sectionLine = line.number;
        m_blobLine = 0;
        return;
    }
    m_mode = command == TAVRIN_COMMAND_INSERT_TABLE ? TAVRIN_STATUS_INSERT : TAVRIN_STATUS_UPDATE;
    m_tableName = line.Text(1);
    m_tableLine = line.number;
    m_columnCount = -1;
}

// Kept apart from Advance, which runs for every line: a fault is met once.
[[gnu::cold, gnu::noinline]] std::string CScriptWalker::DescribeFault(EFault fault,
                                                                        const CScriptLine& line) const {
    // The keyword as the operator sees it: column 0's text up to its NUL.
    const char* keyword = line.IsNull(0) ? "" : line.Columns()[0].data;
    switch (fault) {
        case EFault::kNone:
            break;
        case EFault::kNullKeyword:
            return ToolText::kNullKeyword;
        case EFault::kUnknownKeyword:
            return Format(ToolText::kUnknownKeyword, {DisplayText(line.Keyword())});
        case EFault::kWrongPlace:
            return Format(ToolText::kWrongPlace, {keyword, PlaceName(m_mode)});
        case EFault::kEndsInsideQuote:
            return ToolText::kEndsInsideQuote;
        case EFault::kBlobNotClosed:
            return Format(ToolText::kBlobNotClosed, {keyword, std::to_string(m_blobLine)});
        case EFault::kRowNotClosed:
            return Format(ToolText::kRowNotClosed, {keyword, std::to_string(m_rowLine)});
        case EFault::kOutsideRowBlock:
            return Format(ToolText::kOutsideRowBlock, {keyword});
        case EFault::kTooFewArguments:
            return Format(ToolText::kTooFewArguments, {keyword, std::to_string(m_lastRules.minimumColumns - 1)});
        case EFault::kTooManyValues:
            return Format(ToolText::kTooManyValues,
                          {std::to_string(line.Count() - 1), std::to_string(m_columnCount)});
        case EFault::kNoBlobBlock:
            return Format(ToolText::kNoBlobBlock, {keyword});
        case EFault::kBlobPieceNotBase64:
            return ToolText::kBlobPieceNotBase64;
    }
    return "";
}

std::string CScriptWalker::DescribeOpenBlocks() const {
    std::string inside;
    if (m_blobLine != 0) {
        inside = Format(ToolText::kInsideBlob, {std::to_string(m_blobLine)});
    } else if (m_rowLine != 0) {
        inside = Format(ToolText::kInsideRow, {std::to_string(m_rowLine)});
    } else if (m_mode == TAVRIN_STATUS_INSERT || m_mode == TAVRIN_STATUS_UPDATE) {
        inside = Format(ToolText::kInsideTable,
                        {DisplayText(m_tableName), std::to_string(m_tableLine)});
    } else if (m_mode == TAVRIN_STATUS_SECTION) {
        inside = Format(ToolText::kInsideSection,
                        {DisplayText(m_sectionName), std::to_string(m_sectionLine)});
    } else {
        return "";
    }
    return Format(ToolText::kEndsInside, {inside});
}
