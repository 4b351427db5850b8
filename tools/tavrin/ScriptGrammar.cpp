#include "ScriptGrammar.h"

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

}  // namespace

bool CScriptWalker::Step(const CScriptLine& line, TAVRIN_COMMAND_MODE& command,
                         std::string& error) {
    // The keyword as the operator sees it: column 0's text up to its NUL.
    const char* keyword = line.IsNull(0) ? nullptr : line.Columns()[0].data;
    // Most lines repeat the keyword before them (row after row): the table
    // is searched only when it changes.
    if (keyword && !m_lastKeyword.empty() && m_lastKeyword == line.Keyword()) {
        command = m_lastCommand;
    } else if (!keyword || !TavrinFindCommand(keyword, command)) {
        error = line.IsNull(0) ? std::string(ToolText::kNullKeyword)
                               : Format(ToolText::kUnknownKeyword, {DisplayText(line.Keyword())});
        return false;
    } else {
        m_lastKeyword = line.Keyword();
        m_lastCommand = command;
        m_lastMinimumColumns = TavrinCommandMinimumColumns(command);
    }
    if (!TavrinIsCommandAllowed(command, m_mode)) {
        error = Format(ToolText::kWrongPlace, {keyword, PlaceName(m_mode)});
        return false;
    }
    if (line.endedInsideQuote) {
        error = ToolText::kEndsInsideQuote;
        return false;
    }
    const bool endsRow = command == TAVRIN_COMMAND_COLUMN_DATA ||
                         command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK ||
                         command == TAVRIN_COMMAND_INSERT_TABLE_END ||
                         command == TAVRIN_COMMAND_UPDATE_TABLE_END;
    if (m_blobLine != 0 && (endsRow || command == TAVRIN_COMMAND_BLOB ||
                            command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END)) {
        error = Format(ToolText::kBlobNotClosed, {keyword, std::to_string(m_blobLine)});
        return false;
    }
    if (m_rowLine != 0 && endsRow) {
        error = Format(ToolText::kRowNotClosed, {keyword, std::to_string(m_rowLine)});
        return false;
    }
    if (m_rowLine == 0 && (command == TAVRIN_COMMAND_BLOB ||
                           command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END)) {
        error = Format(ToolText::kOutsideRowBlock, {keyword});
        return false;
    }
    const int minimumColumns = m_lastMinimumColumns;
    if (line.Count() < minimumColumns) {
        error = Format(ToolText::kTooFewArguments, {keyword, std::to_string(minimumColumns - 1)});
        return false;
    }
    switch (command) {
        case TAVRIN_COMMAND_SECTION:
            m_mode = TAVRIN_STATUS_SECTION;
            m_sectionName = line.Text(1);
            m_sectionLine = line.number;
            m_blobLine = 0;
            break;
        case TAVRIN_COMMAND_SECTION_END:
            m_mode = TAVRIN_STATUS_FILE;
            break;
        case TAVRIN_COMMAND_INSERT_TABLE:
        case TAVRIN_COMMAND_UPDATE_TABLE:
            m_mode = command == TAVRIN_COMMAND_INSERT_TABLE ? TAVRIN_STATUS_INSERT
                                                            : TAVRIN_STATUS_UPDATE;
            m_tableName = line.Text(1);
            m_tableLine = line.number;
            m_columnCount = -1;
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
            if (m_columnCount >= 0 && line.Count() - 1 > m_columnCount) {
                error = Format(ToolText::kTooManyValues, {std::to_string(line.Count() - 1),
                                                          std::to_string(m_columnCount)});
                return false;
            }
            m_rowLine = command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK ? line.number : 0;
            break;
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END:
            m_rowLine = 0;
            break;
        case TAVRIN_COMMAND_BLOB:
            m_blobLine = line.number;
            break;
        case TAVRIN_COMMAND_BLOB_DATA:
        case TAVRIN_COMMAND_BLOB_END:
            if (m_blobLine == 0) {
                error = Format(ToolText::kNoBlobBlock, {keyword});
                return false;
            }
            if (command == TAVRIN_COMMAND_BLOB_END) m_blobLine = 0;
            if (command == TAVRIN_COMMAND_BLOB_DATA && line.base64Text &&
                (line.Count() < 2 || !Base64IsWellFormed(line.Columns()[1].data, line.Columns()[1].length))) {
                error = ToolText::kBlobPieceNotBase64;
                return false;
            }
            break;
        default:
            break;
    }
    return true;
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

bool WalkScript(CScriptScanner& scanner, CScriptWalker& walker,
                const std::function<void(const CScriptLine&, TAVRIN_COMMAND_MODE,
                                         TAVRIN_STATUS_MODE)>& onLine,
                std::string& error) {
    CScriptLine line;
    for (;;) {
        const CScriptScanner::EResult result = scanner.Next(line);
        if (result == CScriptScanner::EResult::kEnd) return true;
        if (result == CScriptScanner::EResult::kError) {
            error = scanner.GetError();
            return false;
        }
        const TAVRIN_STATUS_MODE modeBefore = walker.GetMode();
        TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_ENCODE;
        std::string fault;
        if (!walker.Step(line, command, fault)) {
            error = Format(ToolText::kLineError, {scanner.Locate(line), fault});
            return false;
        }
        onLine(line, command, modeBefore);
    }
}
