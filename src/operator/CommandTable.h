// The keyword table of the script language.
#pragma once

#include "TavrinCommand.h"

struct CCommandRow {
    const char* keyword;
    TAVRIN_COMMAND_MODE command;
    bool allowedInFile;     // TAVRIN_STATUS_FILE
    bool allowedInSection;  // TAVRIN_STATUS_SECTION
    bool allowedInTable;    // TAVRIN_STATUS_INSERT and TAVRIN_STATUS_UPDATE alike
};

// The row whose keyword equals keyword byte for byte (case-sensitive, whole
// text), searched in table order; null when there is none.
const CCommandRow* FindCommandRow(const char* keyword);

// Whether row's command may appear in mode.
bool IsCommandAllowed(const CCommandRow& row, TAVRIN_STATUS_MODE mode);
