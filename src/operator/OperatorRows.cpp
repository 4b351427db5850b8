// Rows: setting a row's values as the row plan says, committing it, making
// the acknowledged rows durable, and finding again the line of a row that
// the database refused late.
#include <tavrinscript/TavrinOperator.h>

#include <string>

#include <tavrinscript/TavrinReader.h>

#include "ColumnListOwner.h"
#include "MemoryStream.h"
#include "OperatorLines.h"
#include "OperatorState.h"
#include "TavrinMessages.h"

// Sets one row's values: the line's values by column name, handed to the
// rowset all at once up to each long column (on a "ColumnDataBlock" line a
// long column gets a NULL placeholder that its BLOB block replaces), then
// the host's replacement data for every "SetColumn" column; "ColumnData"
// commits the row. Reports its own failures.
int CTavrinOperator1::SetRow(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE mode,
                             bool commit) {
    if (!m_rowset) return FailCommand(columns, 0);
    CDbRowset1* rowset = m_rowset.Get();
    const uint32_t values = static_cast<uint32_t>(columns.GetSize()) - 1;
    if (values > m_columnNames.size()) return FailCommand(columns, 0);
    CRowPlan& plan = m_run->rowPlan;
    plan.Update(m_columnNames, m_setColumns, m_replaceData);
    rowset->SetRowTag(m_run->lastLineNumber);
    if (mode == TAVRIN_STATUS_INSERT && !rowset->PrepareNewRow()) return FailCommand(columns, 0);
    const CDbRowValue* rowValues = plan.TakeValues(columns, values);
    for (uint32_t first = 0; first < values;) {
        uint32_t longColumn = values;
        if (!rowset->SetRowBytes(plan.GetRowColumns(), rowValues, values, first, longColumn))
            return FailCommand(columns, 0);
        if (longColumn >= values) break;
        const std::string& name = m_columnNames[longColumn];
        const CTavrinColumnData& value = columns[static_cast<int>(longColumn) + 1];
        if (commit && !value.nullFlag) {
            if (!SetLongValue(name, value)) return 0;
        } else if (!rowset->SetLongColumn(name.c_str(), nullptr, 0, 1)) {
            return FailCommand(columns, 0);
        }
        first = longColumn + 1;
    }
    for (const CRowPlan::CHostValue& host : plan.GetHostValues()) {
        if (!host.data) continue;
        uint32_t ordinal = 0;
        if (!rowset->GetColumnOrdinal(host.column.c_str(), ordinal)) continue;
        // A value without data can only be NULL, whatever its flag says.
        const int nullFlag = host.data->data ? host.data->nullFlag : 1;
        if (!rowset->SetColumnValueAt(ordinal, host.data->data, nullFlag)) {
            return FailCommand(columns, 0);
        }
    }
    if (commit && !CommitRow()) return FailCommand(columns, 0);
    return 1;
}

// A value on a "ColumnData" line for a long column is stored as its bytes.
int CTavrinOperator1::SetLongValue(const std::string& column, const CTavrinColumnData& value) {
    // The rowset takes the reference over whatever its result.
    if (!m_rowset->SetLongColumn(column.c_str(), new CMemoryStream(value.data, value.length),
                                 value.length, 0)) {
        return Fail((TavrinMessage::kLongColumnValueFailed + column).c_str());
    }
    m_run->counters.blobBytes += value.length;
    return 1;
}

int CTavrinOperator1::CommitRow() {
    if (!m_rowset->CommitRow()) {
        NoteStoreFailure();
        return 0;
    }
    ++m_run->pendingRows;
    ++m_run->counters.rowsStored;
    NotifyRunProgress();
    return 1;
}

int CTavrinOperator1::FinishRowset() {
    if (m_rowset->Finish()) {
        m_run->pendingRows = 0;
        return 1;
    }
    NoteStoreFailure();
    m_run->storeFailedUntold = m_run->storeFailedUntold || m_run->failedRowTag == 0;
    m_run->pendingRows = 0;
    return 0;
}

void CTavrinOperator1::NoteStoreFailure() {
    uint64_t tag = 0;
    if (!m_rowset || !m_rowset->GetFailedRowTag(tag) || tag == 0 ||
        (m_run->failedRowTag != 0 && tag >= m_run->failedRowTag)) {
        return;
    }
    m_run->failedRowTag = tag;
    m_run->failedRowKeyword.clear();
    m_run->failedRowPosition = kNoPosition;
    if (tag < m_run->lastLineNumber) FindRowLine(tag, m_run->failedRowKeyword, m_run->failedRowPosition);
}

// Lines follow each other record by record, every one counted, so the line
// numbered line lies that many records after a mark's line.
bool CTavrinOperator1::FindRowLine(uint64_t line, std::string& keyword, uint32_t& position) {
    const CRowMarks::CMark* mark = m_run->rowMarks.FindBefore(line);
    if (!mark) return false;
    CColumnListOwner scratch;
    uint32_t at = mark->position;
    for (uint64_t number = mark->line;; ++number) {
        uint32_t returnPosition = 0;
        ClearErrorRecordOf(*m_reader);
        if (!m_reader->ReadCSV(scratch.Get(), returnPosition, &at)) {
            ClearErrorRecordOf(*m_reader);
            return false;
        }
        if (number == line) {
            keyword = ColumnText(scratch.Get(), 0);
            position = at;
            return true;
        }
        at = m_reader->GetEndPosition();
    }
}
