// What an operator keeps beside the fields of its interface: the host's
// settings, which last until changed, and the state of one run, which
// PrepareExecute starts afresh in one assignment.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include <tavrinscript/TavrinOperator.h>

#include "RowMarks.h"
#include "RowPlan.h"

struct CTavrinOperator1::CHostSettings {
    // The record form applied to the reader after every Open.
    TAVRIN_ENCRYPTION_TYPE encryptionType = TAVRIN_ENCRYPTION_NONE;
    CEncryptionKey key;
    ITavrinSectionFilter* sectionFilter = nullptr;  // not owned
    uint64_t resumeAfter = 0;
    std::atomic<bool> stopRequested{false};
};

struct CTavrinOperator1::CRunState {
    // What the run has read.
    TAVRIN_ENCRYPTION_TYPE recordForm = TAVRIN_ENCRYPTION_NONE;  // the reader's, as the run went
    bool running = false;  // from a successful Open in PrepareExecute to the run's end
    uint32_t lastLinePosition = kNoPosition;
    uint64_t lastLineNumber = 0;
    CTavrinRunCounters counters;

    // Where the run is in the script. The block structure is followed in
    // every mode (checked on the lines that run); its mode is always the
    // operator's status mode.
    CTavrinBlockGrammar blocks;
    bool sectionSkipped = false;     // the filter's answer for the current section
    bool reopenTable = false;        // the resume line lay in a table block not yet opened
    std::string openTable;           // the current table block's table, also when skipped
    std::string rowsetTable;         // the table of the rowset, which outlives its block
    bool columnNamesGiven = false;   // a "ColumnName" line in the current table block
    uint64_t lastPieceLine = 0;      // the current BLOB block's last "BLOBData" line
    // The line list that holds a piece the reader measured (its second
    // column empty), while that line runs, and the piece's decoded size.
    const CTavrinColumnList* measuredLine = nullptr;
    uint32_t measuredSize = 0;
    int blobKind = 0;                // what the current BLOB block's line names (BlobValueKind)

    // The session's text when NoteDatabaseText last ran, and whether the
    // line that runs (or the run's end) calls the database.
    std::string databaseTextBefore;
    bool watchingDatabase = false;

    // What is stored: lines 1 to lastCompleteLine ran with every row
    // acknowledged; after lastDurableLine no acknowledged row waited.
    uint64_t lastCompleteLine = 0;
    uint64_t lastDurableLine = 0;
    uint64_t pendingRows = 0;  // acknowledged since the rowset last made rows durable
    uint64_t lastStoredLine = 0;
    // The line whose SQL began the script's own transaction that is open
    // (or was when the run failed); 0 for none.
    uint64_t scriptTransactionLine = 0;

    // line, or the last line before the script's open transaction began.
    uint64_t StoredUpTo(uint64_t line) const {
        return scriptTransactionLine == 0 ? line : std::min(line, scriptTransactionLine - 1);
    }

    // How the run failed.
    uint64_t failedLine = 0;
    uint64_t failedRowTag = 0;       // the first row the database did not store, 0 unknown
    bool storeFailedUntold = false;  // a store failed and the database could not say where
    uint32_t failedLinePosition = kNoPosition;
    // The line of the row failedRowTag names, when it began before the line
    // read last: its keyword (empty: not found) and position.
    std::string failedRowKeyword;
    uint32_t failedRowPosition = kNoPosition;

    // Where rows began since the last change of record form.
    CRowMarks rowMarks;
    CRowPlan rowPlan;
};
