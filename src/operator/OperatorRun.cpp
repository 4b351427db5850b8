// The run loop: reads the script line by line, checks each line against the
// block grammar, runs it, and keeps count of what is stored; the script's
// end, a stop request and the resume line are met here.
#include <tavrinscript/TavrinOperator.h>

#include <cassert>
#include <string>

#include <tavrinscript/TavrinReader.h>

#include "ColumnListOwner.h"
#include "OperatorLines.h"
#include "OperatorState.h"
#include "TavrinMessages.h"

// Reads and executes lines until the script ends, or until a table block
// starts in a section after this call's "/Section" line; the preparation
// (no BLOB stream) stops before the very first table block and passes no
// line positions.
int CTavrinOperator1::ExecuteLines(int callSkip, CTavrinStreamSlot* blobStream) {
    const bool preparing = blobStream == nullptr;
    NoteDatabaseText();
    bool sectionEndSeen = preparing;
    CColumnListOwner line;
    // A measured piece's size belongs to the line read last, and to no list
    // of lines once this call ends.
    struct CForgetMeasured {
        CRunState& run;
        ~CForgetMeasured() { run.measuredLine = nullptr; }
    } forgetMeasured{*m_run};
    for (;;) {
        if (m_run->blocks.GetRowLine() == 0 && m_settings->stopRequested.load(std::memory_order_relaxed)) {
            return StopRun();
        }
        uint32_t position = kNoPosition;
        switch (ReadLine(line.Get(), position)) {
            case CReadResult::kLine:
                break;
            case CReadResult::kEnd:
                return EndOfScript();
            case CReadResult::kFailed:
                return FailRun();
        }
        const CTavrinColumnList& columns = line.Get();
        m_run->measuredLine = m_reader->GetMeasuredPiece(m_run->measuredSize) ? &columns : nullptr;
        const TAVRIN_STATUS_MODE before = m_statusMode;
        if (!AnalyzeCommand(ColumnText(columns, 0), before, m_command)) return FailRun();
        if (sectionEndSeen && before == TAVRIN_STATUS_SECTION && IsTableStart(m_command)) {
            return UndoReadLine() ? 1 : FailRun();
        }
        if (before == TAVRIN_STATUS_SECTION && m_command == TAVRIN_COMMAND_SECTION_END) {
            sectionEndSeen = true;
        }
        if (m_command == TAVRIN_COMMAND_SECTION && m_settings->sectionFilter) {
            m_run->sectionSkipped = m_settings->sectionFilter->SkipSection(ColumnText(columns, 1)) != 0;
        }
        if (m_settings->resumeAfter != 0 && m_run->lastLineNumber == m_settings->resumeAfter + 1) {
            if (m_run->blocks.GetRowLine() != 0) return Fail(TavrinMessage::kResumeInsideRow), FailRun();
            m_run->reopenTable = before == TAVRIN_STATUS_INSERT || before == TAVRIN_STATUS_UPDATE;
        }
        const int skip = LineSkip(m_command, before, callSkip);
        if (!skip) {
            // Faults of the block structure fail before the line does
            // anything; those of the line's own columns are its execution's
            // (ExecuteCommand fails on them with the command's message).
            const TAVRIN_SCRIPT_FAULT fault =
                m_run->blocks.CheckLine(m_command, columns, m_reader->EndedInsideQuote(), Base64Pieces());
            if (fault != TAVRIN_FAULT_NONE && fault <= TAVRIN_FAULT_ROW_NOT_OPEN) {
                return Fail(StructureFaultMessage(fault)), FailRun();
            }
            m_run->watchingDatabase = m_run->reopenTable || CallsDatabase(m_command);
            if (m_run->reopenTable) {
                m_run->reopenTable = false;
                if (!OpenRowset(columns)) return FailRun();
            }
            if (fault == TAVRIN_FAULT_PIECE_NOT_DATA) {
                return Fail(TavrinMessage::kBlobPieceNotData), FailRun();
            }
            if (fault != TAVRIN_FAULT_NONE) return FailCommand(columns, 0), FailRun();
        }
        if (!ExecuteCommand(columns, m_statusMode, m_command, skip,
                            preparing ? kNoPosition : position, blobStream)) {
            return FailRun();
        }
        m_run->watchingDatabase = false;
        m_run->blocks.TakeLine(m_command, columns, m_run->lastLineNumber);
        assert(m_run->blocks.GetMode() == m_statusMode);
        switch (m_command) {
            case TAVRIN_COMMAND_INSERT_TABLE_END:
            case TAVRIN_COMMAND_UPDATE_TABLE_END:
                m_run->reopenTable = false;
                m_run->openTable.clear();
                break;
            case TAVRIN_COMMAND_SECTION_END:
                m_run->sectionSkipped = false;
                break;
            default:
                break;
        }
        if (m_run->blocks.GetRowLine() == 0) NoteLineDone();
        if (m_command == TAVRIN_COMMAND_COLUMN_DATA && LineBeforeResume()) PassOverRows();
    }
}

void CTavrinOperator1::NoteLineRead(uint32_t position) {
    m_run->lastLinePosition = position;
    m_run->lastLineNumber = m_run->counters.linesRead;
    m_run->counters.bytesRead = position;
}

// The last line read is done, and no row is open.
void CTavrinOperator1::NoteLineDone() {
    m_run->lastCompleteLine = m_run->lastLineNumber;
    if (m_run->pendingRows == 0) {
        m_run->lastDurableLine = m_run->lastLineNumber;
        m_run->lastStoredLine = m_run->StoredUpTo(m_run->lastLineNumber);
    }
}

// The rows before the resume line that follow a row there change nothing
// but the counts, each as it would read alone (its keyword is allowed where
// the row before it was, and no row stays open): they are read over
// together, a file block's worth at a time, so that a stop request waits
// for the block's rows (none of which is stored).
void CTavrinOperator1::PassOverRows() {
    // Made once: this runs after every row before the resume line.
    static const std::string prefix = std::string(CommandKeyword(TAVRIN_COMMAND_COLUMN_DATA)) + ',';
    uint64_t passed = 0;
    uint32_t lastStart = kNoPosition;
    m_reader->PassOverLines(prefix.data(), prefix.size(), m_settings->resumeAfter - m_run->counters.linesRead,
                            passed, lastStart);
    if (passed == 0) return;
    m_run->counters.linesRead += passed;
    NoteLineRead(lastStart);
    NoteLineDone();
}

int CTavrinOperator1::LineSkip(TAVRIN_COMMAND_MODE command, TAVRIN_STATUS_MODE before,
                               int callSkip) {
    if (m_run->lastLineNumber <= m_settings->resumeAfter) return 1;
    if (!m_settings->sectionFilter) return callSkip;
    // The filter's answer covers a section from its "Section" line on.
    const bool inSection = before != TAVRIN_STATUS_FILE || command == TAVRIN_COMMAND_SECTION;
    return inSection && m_run->sectionSkipped ? 1 : 0;
}

// Only the reader's clean end of file ends the script. Any other failed read
// (a record that does not decrypt, a record cut short or empty, a file
// error, the size limit) means the script is damaged: the run fails with the
// reader's own report, so a partly executed script never looks complete.
CTavrinOperator1::CReadResult CTavrinOperator1::ReadLine(CTavrinColumnList& columns,
                                                         uint32_t& position) {
    ClearErrorRecordOf(*m_reader);
    const int read = LineBeforeResume() ? ReadPassedOverLine(columns, position) : m_reader->ReadCSV(columns, position);
    const tavrin::CErrorRecord& record = m_reader->GetErrorRecord();
    if (read) {
        ++m_run->counters.linesRead;
        NoteLineRead(position);
        return CReadResult::kLine;
    }
    if (TavrinIsEndOfScript(record)) {
        m_run->counters.bytesRead = position;
        return CReadResult::kEnd;
    }
    if (!PassOnErrorRecord(*m_reader)) Fail(TavrinMessage::kScriptDamaged);
    return CReadResult::kFailed;
}

bool CTavrinOperator1::LineBeforeResume() const {
    return m_run->counters.linesRead < m_settings->resumeAfter;
}

// A line before the resume line runs as skipped: a row's line or a BLOB
// data line then needs only its keyword; every other line is split whole,
// for what the run keeps of it (a section's name, a table's, the column
// names) and for the faults of a keyword that is none.
int CTavrinOperator1::ReadPassedOverLine(CTavrinColumnList& columns, uint32_t& position) {
    if (!m_reader->ReadCSVKeyword(columns, position)) return 0;
    // A keyword with a NUL in it is split whole: the run looks it up as the
    // text before the NUL.
    const CTavrinColumnData& keyword = columns[0];
    TAVRIN_COMMAND_MODE command;
    if (keyword.data && FindCommandOfLength(keyword.data, keyword.length, command)) {
        switch (command) {
            case TAVRIN_COMMAND_COLUMN_DATA:
            case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
            case TAVRIN_COMMAND_BLOB_DATA:
                return 1;
            default:
                break;
        }
    }
    return m_reader->DivideLine(columns);
}

int CTavrinOperator1::UndoReadLine() {
    ClearErrorRecordOf(*m_reader);
    if (!m_reader->UndoReadCSV()) {
        PassOnErrorRecord(*m_reader);
        return 0;
    }
    --m_run->counters.linesRead;  // the line is read again by the next call
    return 1;
}

int CTavrinOperator1::EndOfScript() {
    m_endOfScript = 1;
    // Ending inside a table block or a section ends the script (the rows
    // are finished below); inside a row or a BLOB block a row would be lost.
    switch (m_run->blocks.CheckEnd()) {
        case TAVRIN_FAULT_END_INSIDE_BLOB:
            return Fail(TavrinMessage::kEndInsideBlobBlock), FailRun();
        case TAVRIN_FAULT_END_INSIDE_ROW:
            return Fail(TavrinMessage::kEndInsideRowBlock), FailRun();
        default:
            break;
    }
    if (m_run->lastLineNumber < m_settings->resumeAfter) {
        return Fail(TavrinMessage::kResumePastEnd), FailRun();
    }
    if (m_run->scriptTransactionLine != 0) {
        std::string message = TavrinMessage::kScriptTransactionOpenFormat;
        message.replace(message.find("%s"), 2, std::to_string(m_run->scriptTransactionLine));
        return Fail(message.c_str()), FailRun();
    }
    // The last rows must not be left pending (also those of a script that
    // ends inside a table block, cut at a line boundary): they are finished
    // here, and a failure to store them fails the run instead of passing
    // unnoticed.
    if (m_rowset) {
        m_run->watchingDatabase = true;
        const bool insideTable = m_statusMode == TAVRIN_STATUS_INSERT || m_statusMode == TAVRIN_STATUS_UPDATE;
        const int finished = FinishRowset();
        if (!finished) {
            if (insideTable) return Fail(TavrinMessage::kEndInsideTableFailed), FailRun();
            // The refused row fails as its own line, where the database named it.
            if (!m_run->failedRowKeyword.empty()) return FailExecuting(m_run->failedRowKeyword.c_str()), FailRun();
            return Fail(TavrinMessage::kRowsNotStored), FailRun();
        }
        m_rowset.Reset();
    }
    m_run->running = false;
    m_run->lastStoredLine = m_run->lastDurableLine = m_run->lastCompleteLine = m_run->lastLineNumber;
    ClearErrorRecordOf(*m_reader);
    if (!m_reader->Close()) {
        PassOnErrorRecord(*m_reader);
        return FailRun();
    }
    return 1;
}

int CTavrinOperator1::StopRun() {
    m_settings->stopRequested.store(false, std::memory_order_relaxed);
    m_run->watchingDatabase = true;
    if (m_rowset && m_run->pendingRows > 0 && !FinishRowset()) {
        return Fail(TavrinMessage::kRowsNotStored), FailRun();
    }
    return Fail(TavrinMessage::kRunInterrupted), FailRun();
}

void CTavrinOperator1::NotifyRunProgress() {
    if (m_progress) m_progress->OnRunProgress(m_run->counters);
}
