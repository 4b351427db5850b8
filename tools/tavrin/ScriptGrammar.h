// A walker that follows a script's block structure line by line as the
// operator would run it, without a database: the library's block grammar
// (CTavrinBlockGrammar) decides which line may stand where; the walker only
// says so in the tool's words.
#pragma once

#include <cstdint>
#include <string>

#include <tavrinscript/TavrinScript.h>

#include "ScriptScanner.h"
#include "ToolText.h"

class CScriptWalker {
public:
    // Takes one line. false when a run would fail on it (error says why, for
    // the line's location); else true with command := the line's code.
    bool Step(const CScriptLine& line, TAVRIN_COMMAND_MODE& command, std::string& error) {
        const TAVRIN_SCRIPT_FAULT fault =
            m_grammar.Step(line.Columns(), line.endedInsideQuote, line.base64Text, line.number, command);
        if (fault != TAVRIN_FAULT_NONE) {
            error = DescribeFault(fault, line);
            return false;
        }
        if (command == TAVRIN_COMMAND_SECTION || command == TAVRIN_COMMAND_INSERT_TABLE ||
            command == TAVRIN_COMMAND_UPDATE_TABLE) {
            KeepBlockName(command, line);
        }
        return true;
    }
    // At the end of the script: what the script ends inside, or empty.
    std::string DescribeOpenBlocks() const;

    TAVRIN_STATUS_MODE GetMode() const { return m_grammar.GetMode(); }
    // The line of the row ("ColumnDataBlock") the walk is inside, 0 for none.
    uint64_t GetOpenRowLine() const { return m_grammar.GetRowLine(); }

private:
    // The message for fault, met on line in the state the walk is in.
    std::string DescribeFault(TAVRIN_SCRIPT_FAULT fault, const CScriptLine& line) const;
    void KeepBlockName(TAVRIN_COMMAND_MODE command, const CScriptLine& line);

    CTavrinBlockGrammar m_grammar;
    std::string m_sectionName;  // for messages about the open blocks
    std::string m_tableName;
};

// Reads the rest of scanner's script through walker: onLine(line, command,
// modeBefore) for every line it accepts, with the status mode before the
// line. false at the first line a run would fail on, or a record that cannot
// be read, with error saying where.
template <class FOnLine>
bool WalkScript(CScriptScanner& scanner, CScriptWalker& walker, FOnLine&& onLine,
                std::string& error) {
    CScriptLine line;
    std::string fault;
    for (;;) {
        const CScriptScanner::EResult result = scanner.Next(line);
        if (result == CScriptScanner::EResult::kEnd) return true;
        if (result == CScriptScanner::EResult::kError) {
            error = scanner.GetError();
            return false;
        }
        const TAVRIN_STATUS_MODE modeBefore = walker.GetMode();
        TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_ENCODE;
        if (!walker.Step(line, command, fault)) {
            error = Format(ToolText::kLineError, {scanner.Locate(line), fault});
            return false;
        }
        onLine(line, command, modeBefore);
    }
}
