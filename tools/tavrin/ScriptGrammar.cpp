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

// Apart from Step, which runs for every line, as it copies the name.
[[gnu::noinline]] void CScriptWalker::KeepBlockName(TAVRIN_COMMAND_MODE command,
                                                    const CScriptLine& line) {
    (command == TAVRIN_COMMAND_SECTION ? m_sectionName : m_tableName) = line.Text(1);
}

// Kept apart from Step, which runs for every line: a fault is met once.
[[gnu::cold, gnu::noinline]] std::string CScriptWalker::DescribeFault(TAVRIN_SCRIPT_FAULT fault,
                                                                        const CScriptLine& line) const {
    // The keyword as the operator sees it: column 0's text up to its NUL.
    const char* keyword = line.IsNull(0) ? "" : line.Columns()[0].data;
    switch (fault) {
        case TAVRIN_FAULT_NO_KEYWORD:
            return ToolText::kNullKeyword;
        case TAVRIN_FAULT_UNKNOWN_COMMAND:
            return Format(ToolText::kUnknownKeyword, {DisplayText(line.Keyword())});
        case TAVRIN_FAULT_WRONG_ORDER:
            return Format(ToolText::kWrongPlace, {keyword, PlaceName(m_grammar.GetMode())});
        case TAVRIN_FAULT_ENDS_INSIDE_QUOTE:
            return ToolText::kEndsInsideQuote;
        case TAVRIN_FAULT_BLOB_NOT_CLOSED:
            return Format(ToolText::kBlobNotClosed, {keyword, std::to_string(m_grammar.GetBlobLine())});
        case TAVRIN_FAULT_ROW_NOT_CLOSED:
            return Format(ToolText::kRowNotClosed, {keyword, std::to_string(m_grammar.GetRowLine())});
        case TAVRIN_FAULT_BLOB_OUTSIDE_ROW:
        case TAVRIN_FAULT_ROW_NOT_OPEN:
            return Format(ToolText::kOutsideRowBlock, {keyword});
        case TAVRIN_FAULT_TOO_FEW_COLUMNS: {
            TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_ENCODE;
            TavrinFindCommand(keyword, command);
            return Format(ToolText::kTooFewArguments,
                          {keyword, std::to_string(TavrinCommandMinimumColumns(command) - 1)});
        }
        case TAVRIN_FAULT_TOO_MANY_VALUES:
            return Format(ToolText::kTooManyValues, {std::to_string(line.Count() - 1),
                                                     std::to_string(m_grammar.GetColumnCount())});
        case TAVRIN_FAULT_NO_BLOB_BLOCK:
            return Format(ToolText::kNoBlobBlock, {keyword});
        case TAVRIN_FAULT_PIECE_NOT_DATA:
            return ToolText::kBlobPieceNotData;
        default:
            return "";
    }
}

std::string CScriptWalker::DescribeOpenBlocks() const {
    std::string inside;
    switch (m_grammar.CheckEnd()) {
        case TAVRIN_FAULT_END_INSIDE_BLOB:
            inside = Format(ToolText::kInsideBlob, {std::to_string(m_grammar.GetBlobLine())});
            break;
        case TAVRIN_FAULT_END_INSIDE_ROW:
            inside = Format(ToolText::kInsideRow, {std::to_string(m_grammar.GetRowLine())});
            break;
        case TAVRIN_FAULT_END_INSIDE_TABLE:
            inside = Format(ToolText::kInsideTable,
                            {DisplayText(m_tableName), std::to_string(m_grammar.GetTableLine())});
            break;
        case TAVRIN_FAULT_END_INSIDE_SECTION:
            inside = Format(ToolText::kInsideSection,
                            {DisplayText(m_sectionName), std::to_string(m_grammar.GetSectionLine())});
            break;
        default:
            return "";
    }
    return Format(ToolText::kEndsInside, {inside});
}
