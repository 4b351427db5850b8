// A walker that follows a script's block structure line by line as the
// operator would run it, without a database: the library's keyword table
// (TavrinFindCommand and the rules beside it) decides which keywords exist,
// where each may stand and how many columns each needs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <TavrinScript.h>

#include "ScriptScanner.h"

class CScriptWalker {
public:
    // Takes one line. false when a run would fail on it (error says why, for
    // the line's location); command := the line's code when it is known.
    bool Step(const CScriptLine& line, TAVRIN_COMMAND_MODE& command, std::string& error);
    // At the end of the script: what the script ends inside, or empty.
    std::string DescribeOpenBlocks() const;

    TAVRIN_STATUS_MODE GetMode() const { return m_mode; }

private:
    TAVRIN_STATUS_MODE m_mode = TAVRIN_STATUS_FILE;
    std::string m_sectionName;
    uint64_t m_sectionLine = 0;
    std::string m_tableName;
    uint64_t m_tableLine = 0;
    uint64_t m_rowLine = 0;   // the open "ColumnDataBlock", 0 for none
    uint64_t m_blobLine = 0;  // the open "BLOB", 0 for none
    int m_columnCount = -1;   // the "ColumnName" list's length; -1: the table's, unknown here
    // The keyword of the line before, as the keyword table resolved it.
    std::string m_lastKeyword;
    TAVRIN_COMMAND_MODE m_lastCommand = TAVRIN_COMMAND_ENCODE;
    int m_lastMinimumColumns = 0;
};

// Reads the rest of scanner's script through walker: onLine for every line
// it accepts (with the status mode before the line). false at the first line
// a run would fail on, or a record that cannot be read, with error saying
// where.
bool WalkScript(CScriptScanner& scanner, CScriptWalker& walker,
                const std::function<void(const CScriptLine& line, TAVRIN_COMMAND_MODE command,
                                         TAVRIN_STATUS_MODE modeBefore)>& onLine,
                std::string& error);
