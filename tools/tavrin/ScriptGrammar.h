// A walker that follows a script's block structure line by line as the
// operator would run it, without a database: the library's keyword table
// (TavrinFindCommand and the rules beside it) decides which keywords exist,
// where each may stand and how many columns each needs.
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
        const EFault fault = Advance(line);
        if (fault != EFault::kNone) {
            error = DescribeFault(fault, line);
            return false;
        }
        command = m_lastRules.command;
        return true;
    }
    // At the end of the script: what the script ends inside, or empty.
    std::string DescribeOpenBlocks() const;

    TAVRIN_STATUS_MODE GetMode() const { return m_mode; }
    // The line of the row ("ColumnDataBlock") the walk is inside, 0 for none.
    uint64_t GetOpenRowLine() const { return m_rowLine; }

private:
    // Why a line cannot run; kNone when it can.
    enum class EFault {
        kNone,
        kNullKeyword,
        kUnknownKeyword,
        kWrongPlace,
        kEndsInsideQuote,
        kBlobNotClosed,
        kRowNotClosed,
        kOutsideRowBlock,
        kTooFewArguments,
        kTooManyValues,
        kNoBlobBlock,
        kBlobPieceNotBase64,
    };
    // Takes one line: the walk's state moves on only when it can run. The
    // rules for the line's keyword are those of the line before (see
    // m_lastKeyword) when it repeats it.
    EFault Advance(const CScriptLine& line);
    // The message for fault, met on line in the state Advance left.
    std::string DescribeFault(EFault fault, const CScriptLine& line) const;
    // Finds the code and rules of the line's keyword; false when the table
    // has none (or column 0 is NULL).
    bool ResolveKeyword(const CScriptLine& line);
    bool LookUpKeyword(const CTavrinColumnData& keyword);  // in the table, for a new keyword
    void OpenBlock(TAVRIN_COMMAND_MODE command, const CScriptLine& line);

    TAVRIN_STATUS_MODE m_mode = TAVRIN_STATUS_FILE;
    std::string m_sectionName;
    uint64_t m_sectionLine = 0;
    std::string m_tableName;
    uint64_t m_tableLine = 0;
    uint64_t m_rowLine = 0;   // the open "ColumnDataBlock", 0 for none
    uint64_t m_blobLine = 0;  // the open "BLOB", 0 for none
    int m_columnCount = -1;   // the "ColumnName" list's length; -1: the table's, unknown here
    // The keyword of the line before and the table's rules for it: most
    // lines repeat it (row after row), so the table is asked only when the
    // keyword changes. m_lastKeyword is empty before the first line.
    struct CKeywordRules {
        TAVRIN_COMMAND_MODE command = TAVRIN_COMMAND_ENCODE;
        int minimumColumns = 0;
        bool allowed[TAVRIN_STATUS_UPDATE + 1] = {};  // by status mode
        bool endsRow = false;   // a row's line or a table's end: no row or BLOB may be open
        bool needsRow = false;  // "BLOB" and "/ColumnDataBlock": only inside a row block
    };
    std::string m_lastKeyword;
    CKeywordRules m_lastRules;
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
