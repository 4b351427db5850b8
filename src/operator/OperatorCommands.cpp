// The commands of the script language, one line each: ExecuteCommand and
// the table and SQL commands. Rows are in OperatorRows.cpp, the BLOB
// commands in OperatorBlob.cpp.
#include <tavrinscript/TavrinOperator.h>

#include <tavrinscript/TavrinReader.h>

#include "OperatorLines.h"
#include "OperatorState.h"
#include "TavrinMessages.h"

int CTavrinOperator1::ExecuteCommand(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE& mode,
                                     TAVRIN_COMMAND_MODE command, int skip,
                                     uint32_t linePosition, CTavrinStreamSlot* blobStream) {
    const int count = columns.GetSize();
    if (count < TavrinCommandMinimumColumns(command)) return FailCommand(columns, skip);
    switch (command) {
        case TAVRIN_COMMAND_ENCODE:
            if (TavrinApplyEncodeLine(*m_reader, command, columns)) {
                m_run->recordForm = TAVRIN_ENCRYPTION_CODEC;
            }
            m_run->rowMarks.Forget();  // earlier lines no longer read back in this form
            return 1;
        case TAVRIN_COMMAND_ENCODE_MODE:
            TavrinApplyEncodeLine(*m_reader, command, columns);
            m_run->rowMarks.Forget();
            return 1;
        case TAVRIN_COMMAND_SECTION:
            m_sectionName = ColumnText(columns, 1);
            mode = TAVRIN_STATUS_SECTION;
            return 1;
        case TAVRIN_COMMAND_SECTION_END:
            m_sectionProperties.clear();
            m_sectionName.clear();
            mode = TAVRIN_STATUS_FILE;
            NotifyRunProgress();
            return 1;
        case TAVRIN_COMMAND_PROPERTY:
            (mode == TAVRIN_STATUS_SECTION ? m_sectionProperties
                                           : m_fileProperties)[ColumnText(columns, 1)] =
                ColumnText(columns, 2);
            return 1;
        case TAVRIN_COMMAND_COMMENT:
            m_comments.emplace_back(ColumnText(columns, 1));
            return 1;
        case TAVRIN_COMMAND_INSERT_TABLE:
            return OpenTable(columns, mode, TAVRIN_STATUS_INSERT, skip);
        case TAVRIN_COMMAND_UPDATE_TABLE:
            return OpenTable(columns, mode, TAVRIN_STATUS_UPDATE, skip);
        case TAVRIN_COMMAND_INSERT_TABLE_END:
            return CloseTable(columns, mode, skip, true);
        case TAVRIN_COMMAND_UPDATE_TABLE_END:
            return CloseTable(columns, mode, skip, false);
        case TAVRIN_COMMAND_COLUMN_NAME:
            m_columnNames.clear();
            for (int index = 1; index < count; ++index) {
                m_columnNames.emplace_back(ColumnText(columns, index));
            }
            m_run->columnNamesGiven = true;
            m_run->rowPlan.Invalidate();
            return 1;
        case TAVRIN_COMMAND_SET_COLUMN:
            m_setColumns[ColumnText(columns, 1)] = ColumnText(columns, 2);
            m_run->rowPlan.Invalidate();
            return 1;
        case TAVRIN_COMMAND_COLUMN_DATA:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
            if (skip) return 1;
            m_run->rowMarks.MarkRowStart(m_run->lastLineNumber, m_run->lastLinePosition);
            return SetRow(columns, mode, command == TAVRIN_COMMAND_COLUMN_DATA);
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END:
            if (skip) return 1;
            if (!m_rowset || !CommitRow()) return FailCommand(columns, skip);
            return 1;
        case TAVRIN_COMMAND_COMMAND:
            return RunSQL(columns, skip);
        case TAVRIN_COMMAND_PROGRESS_STEP_IT:
            if (m_progress) m_progress->SendMessage(ITavrinProgress::kStepItMessage, 0, 0);
            return 1;
        case TAVRIN_COMMAND_BLOB:
            return ExecuteBLOB(columns, skip, blobStream);
        case TAVRIN_COMMAND_BLOB_DATA:
            return ExecuteBLOBData(columns, skip, linePosition, blobStream);
        case TAVRIN_COMMAND_BLOB_END:
            return ExecuteBLOBEnd(columns, skip, blobStream);
    }
    return FailCommand(columns, skip);
}

int CTavrinOperator1::OpenTable(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE& mode,
                                TAVRIN_STATUS_MODE tableMode, int skip) {
    m_run->openTable = ColumnText(columns, 1);
    m_run->columnNamesGiven = false;
    m_run->rowPlan.Invalidate();
    if (!skip) {
        if (tableMode == TAVRIN_STATUS_INSERT) m_tableName = m_run->openTable;
        if (!OpenRowset(columns)) return 0;
    }
    m_setColumns.clear();
    mode = tableMode;
    ++m_run->counters.tablesOpened;
    return 1;
}

// The column names come from the table unless a "ColumnName" line of the
// block gave them (a run resumed inside the block has read it already).
// The rowset of the table block before stays open for a block of the same
// table, its rows still waiting: a script of many small blocks then stores
// them as one block would. Before another table's block its rows wait on in
// the session where the provider keeps them there (the rowset goes once
// the new one is open, so that a refusal of them met on the way is told by
// it); else they are made durable first.
int CTavrinOperator1::OpenRowset(const CTavrinColumnList& line) {
    if (!m_session) return Fail(TavrinMessage::kNoSession);
    if (m_rowset && m_run->rowsetTable == m_run->openTable) {
        m_run->rowPlan.Invalidate();
        return m_run->columnNamesGiven ? 1 : GetAllColumnName(m_rowset.Get(), m_columnNames);
    }
    if (m_rowset && (m_run->pendingRows == 0 || !m_rowset->LeaveRowsPending())) {
        if (m_run->pendingRows > 0 && !FinishRowset()) return FailCommand(line, 0);
        m_rowset.Reset();
    }
    std::string message = TavrinMessage::kTableCannotOpen + m_run->openTable;
    CDbCommand1* created = nullptr;
    if (!m_session->CreateCommand(&created)) return Fail(message.c_str());
    CTavrinRef<CDbCommand1> command(created);
    CDbRowset1* rowset = nullptr;
    if (!command->OpenRowset(&rowset, m_run->openTable.c_str(), 0, 0)) {
        // The waiting rows' refusal may be what stopped it.
        if (m_rowset) NoteStoreFailure();
        if (m_run->failedRowTag != 0) return FailCommand(line, 0);
        const std::string reason = m_session->GetLastError();
        if (!reason.empty()) message += " (" + reason + ")";
        return Fail(message.c_str());
    }
    command.Reset();
    m_rowset.Reset(rowset);
    m_run->rowsetTable = m_run->openTable;
    m_run->rowPlan.Invalidate();
    // Its own message tells what failed; the rowset stays for the run's
    // clean-up.
    return m_run->columnNamesGiven ? 1 : GetAllColumnName(rowset, m_columnNames);
}

// The rowset stays open, its rows waiting, for a next block of the same
// table (OpenRowset); whatever comes first of another table's block, a
// "Command" line, a stop or the run's end makes them durable.
int CTavrinOperator1::CloseTable(const CTavrinColumnList&, TAVRIN_STATUS_MODE& mode, int skip,
                                 bool forgetTableName) {
    if (!skip && forgetTableName) m_tableName.clear();
    mode = TAVRIN_STATUS_SECTION;
    NotifyRunProgress();
    return 1;
}

// The database stores the rows its rowsets acknowledged before it runs
// the SQL. The table block's rows are made durable first, here, so that a
// row the database refuses only then fails as its own line, and the rows
// lost with it are never counted as stored.
int CTavrinOperator1::RunSQL(const CTavrinColumnList& columns, int skip) {
    if (skip) return 1;
    if (!m_session) return FailCommand(columns, skip);
    if (m_rowset && m_run->pendingRows > 0 && !FinishRowset()) return FailCommand(columns, skip);
    // The SQL may change the table: a later block opens it afresh.
    if (m_statusMode != TAVRIN_STATUS_INSERT && m_statusMode != TAVRIN_STATUS_UPDATE) m_rowset.Reset();
    CDbCommand1* created = nullptr;
    if (!m_session->CreateCommand(&created)) return FailCommand(columns, skip);
    CTavrinRef<CDbCommand1> command(created);
    const bool ran = command->Execute(ColumnText(columns, 1), 0) != 0;
    NoteScriptTransaction(ran);
    // A statement that failed while a stop was asked for was cancelled for
    // it (the session's CancelStatement): the run stops at this line, not
    // run.
    if (!ran && m_settings->stopRequested.exchange(false, std::memory_order_relaxed)) {
        return Fail(TavrinMessage::kRunInterrupted);
    }
    if (!ran) return FailCommand(columns, skip);
    m_run->pendingRows = 0;
    return 1;
}

void CTavrinOperator1::NoteScriptTransaction(bool ran) {
    int open = 0;
    if (!m_session->IsScriptTransactionOpen(open)) return;  // the provider cannot tell
    if (open && m_run->scriptTransactionLine == 0) m_run->scriptTransactionLine = m_run->lastLineNumber;
    if (!open && ran) m_run->scriptTransactionLine = 0;
}
