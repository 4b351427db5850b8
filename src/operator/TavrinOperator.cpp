#include <tavrinscript/TavrinOperator.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "ColumnListOwner.h"
#include "HeapStream.h"
#include "ScriptFormat.h"
#include <tavrinscript/TavrinBlobWriter.h>
#include <tavrinscript/TavrinFactory.h>
#include <tavrinscript/TavrinReader.h>
#include "TavrinReport.h"
#include <tavrinscript/TavrinSequentialStream.h>
#include <tavrinscript/TextServices.h>

using TavrinMessage::kUnitOperator;

namespace {

// A column's data as NUL-terminated text; a NULL column (or none) reads as
// empty text.
const char* Text(const CTavrinColumnList& columns, int index) {
    if (index >= columns.GetSize()) return "";
    const char* data = columns[index].data;
    return data ? data : "";
}

bool IsTableStart(TAVRIN_COMMAND_MODE command) {
    return command == TAVRIN_COMMAND_INSERT_TABLE || command == TAVRIN_COMMAND_UPDATE_TABLE;
}

// Whether a line of command that runs (not skipped) calls the database.
bool CallsDatabase(TAVRIN_COMMAND_MODE command) {
    switch (command) {
        case TAVRIN_COMMAND_INSERT_TABLE:
        case TAVRIN_COMMAND_UPDATE_TABLE:
        case TAVRIN_COMMAND_INSERT_TABLE_END:
        case TAVRIN_COMMAND_UPDATE_TABLE_END:
        case TAVRIN_COMMAND_COLUMN_DATA:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END:
        case TAVRIN_COMMAND_COMMAND:
        case TAVRIN_COMMAND_BLOB_END:
            return true;
        default:
            return false;
    }
}

// The message of a fault of the block structure (CheckLine's faults up to
// TAVRIN_FAULT_ROW_NOT_OPEN).
const char* StructureFaultMessage(TAVRIN_SCRIPT_FAULT fault) {
    switch (fault) {
        case TAVRIN_FAULT_ENDS_INSIDE_QUOTE:
            return TavrinMessage::kLineEndsInsideQuote;
        case TAVRIN_FAULT_BLOB_NOT_CLOSED:
            return TavrinMessage::kBlobBlockNotClosed;
        case TAVRIN_FAULT_ROW_NOT_CLOSED:
            return TavrinMessage::kRowBlockNotClosed;
        case TAVRIN_FAULT_BLOB_OUTSIDE_ROW:
            return TavrinMessage::kBlobBlockOutsideRow;
        default:
            return TavrinMessage::kRowBlockNotOpen;
    }
}

// What Base64DecodedSize gives for well-formed text of length bytes: its
// sextets are the bytes before the padding.
uint32_t WellFormedBase64Size(const char* text, uint32_t length) {
    uint32_t sextets = length;
    while (sextets > 0 && text[sextets - 1] == '=') --sextets;
    const uint32_t rest = sextets % 4;
    return sextets / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

// A long value given on a "ColumnData" line: its bytes, copied, so that the
// rowset may read them whenever it likes.
class CMemoryStream final : public tavrin::CHeapStream {
public:
    CMemoryStream(const char* data, uint32_t length) : m_bytes(data ? data : "", data ? length : 0) {}

    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        if (!buffer) return E_INVALIDARG;
        const size_t n = std::min<size_t>(count, m_bytes.size() - m_offset);
        std::memcpy(buffer, m_bytes.data() + m_offset, n);
        m_offset += n;
        if (read) *read = static_cast<tavrin::ULONG>(n);
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return S_OK; }

private:
    ~CMemoryStream() = default;

    std::string m_bytes;
    size_t m_offset = 0;
};

}  // namespace

void ITavrinProgress::OnRunProgress(const CTavrinRunCounters&) {}

CTavrinOperator1::CTavrinOperator1() {
    CComponentBase* reader = nullptr;
    TavrinCreateInstance(CIDDBSCRIPT_READER, &reader);
    m_reader.Reset(static_cast<CTavrinReader1*>(reader));
    // "BLOBData" lines are measured from their text and decoded only by
    // the stream, straight into the database's buffer.
    m_reader->SetDecodeBLOBData(0);
}

// Members release the rowset, the operator's own session, its data source
// and then the reader, in that order; a host's session is never released.
CTavrinOperator1::~CTavrinOperator1() = default;

int CTavrinOperator1::Initialize(const char* provider, const char* source, const char* user,
                                 const char* password) {
    if (m_dataSource) {
        TAVRIN_REPORT(kUnitOperator, TavrinMessage::kDataSourceExists, nullptr);
        return 0;
    }
    CDbDataSource1* dataSource = nullptr;
    if (!DbCreateInstance(DB_KIND_DATA_SOURCE, &dataSource)) return 0;
    m_dataSource.Reset(dataSource);
    // The data source says why it could not connect; the host sees that here.
    if (!dataSource->Connect(provider, source, user, password)) {
        PassOnErrorRecord(*dataSource);
        return 0;
    }
    CDbSession1* session = nullptr;
    if (!dataSource->CreateSession(&session)) {
        PassOnErrorRecord(*dataSource);
        return 0;
    }
    m_ownedSession.Reset(session);
    m_session = session;
    return 1;
}

int CTavrinOperator1::Initialize(CDbSession1* session) {
    m_session = session;
    return 1;
}

int CTavrinOperator1::GetSession(CDbSession1** session) {
    if (session) *session = m_session;
    return 1;
}

int CTavrinOperator1::SetFileName(const char* name) {
    m_fileName = name ? name : "";
    return m_reader->SetFileName(name);
}

int CTavrinOperator1::AddReplaceData(const char* key, const char* text, int nullFlag) {
    CTavrinColumnData data;
    data.data = const_cast<char*>(text);
    data.length = text ? static_cast<uint32_t>(std::char_traits<char>::length(text)) : 0;
    data.nullFlag = nullFlag;
    return AddReplaceData(key, data);
}

int CTavrinOperator1::AddReplaceData(const char* key, CTavrinColumnData data) {
    m_replaceData[key ? key : ""] = data;
    m_rowPlanValid = false;
    return 1;
}

int CTavrinOperator1::ClearReplaceData() {
    m_replaceData.clear();
    m_rowPlanValid = false;
    return 1;
}

int CTavrinOperator1::SetEncryptionType(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key) {
    if (const char* refusal = TavrinFormat::KeyRuleViolation(type, key)) {
        TAVRIN_REPORT(kUnitOperator, refusal, nullptr);
        return 0;
    }
    m_encryptionType = type;
    m_key = key;
    return 1;
}

uint32_t CTavrinOperator1::GetLastLinePosition() const { return m_lastLinePosition; }

uint64_t CTavrinOperator1::GetLastLineNumber() const { return m_lastLineNumber; }

const CTavrinRunCounters& CTavrinOperator1::GetRunCounters() const { return m_counters; }

int CTavrinOperator1::SetSectionFilter(ITavrinSectionFilter* filter) {
    m_sectionFilter = filter;
    return 1;
}

int CTavrinOperator1::SetResumeAfterLine(uint64_t line) {
    m_resumeAfter = line;
    return 1;
}

static_assert(std::atomic<bool>::is_always_lock_free, "RequestStop must be async-signal-safe");

void CTavrinOperator1::RequestStop() { m_stopRequested.store(true, std::memory_order_relaxed); }

uint64_t CTavrinOperator1::GetLastStoredLine() const { return m_lastStoredLine; }

uint64_t CTavrinOperator1::GetFailedLineNumber() const { return m_failedLine; }

uint32_t CTavrinOperator1::GetFailedLinePosition() const { return m_failedLinePosition; }

int CTavrinOperator1::IsEOS() const { return m_endOfScript; }

int CTavrinOperator1::GetComment(std::vector<std::string>& comments) {
    comments = m_comments;
    return 1;
}

int CTavrinOperator1::GetFileProperty(const char* name, std::string& value) {
    value.clear();
    if (!name) return 0;
    const auto found = m_fileProperties.find(name);
    if (found == m_fileProperties.end()) return 0;
    value = found->second;
    return 1;
}

int CTavrinOperator1::GetSectionProperty(const char* name, std::string& value) {
    value.clear();
    if (!name) return 0;
    const auto found = m_sectionProperties.find(name);
    if (found == m_sectionProperties.end()) return 0;
    value = found->second;
    return 1;
}

int CTavrinOperator1::GetSectionName(std::string& name) {
    name = m_sectionName;
    return 1;
}

void CTavrinOperator1::ClearErrorRecordOf(CComponentBase& object) {
    const tavrin::CErrorRecord& record = object.GetErrorRecord();
    if (record.message.empty() && !record.hasDetail) return;  // nothing to clear, once per line
    (object.*(&CTavrinOperator1::ClearErrorRecord))();
}

bool CTavrinOperator1::PassOnErrorRecord(const CComponentBase& source) {
    const tavrin::CErrorRecord& record = source.GetErrorRecord();
    if (record.message.empty()) return false;
    SetErrorRecord(record.module.c_str(), record.source.c_str(), record.line,
                   record.message.c_str(), record.hasDetail ? record.detail.c_str() : nullptr);
    return true;
}

int CTavrinOperator1::PrepareExecute(ITavrinProgress* progress) {
    m_progress = progress;
    m_watchingDatabase = false;
    m_endOfScript = 0;
    m_statusMode = TAVRIN_STATUS_FILE;
    m_counters = CTavrinRunCounters();
    m_lastLinePosition = kNoPosition;
    m_lastLineNumber = 0;
    m_running = false;
    m_sectionSkipped = false;
    m_reopenTable = false;
    m_openTable.clear();
    m_columnNamesGiven = false;
    m_blocks = CTavrinBlockGrammar();
    m_lastCompleteLine = 0;
    m_lastDurableLine = 0;
    m_pendingRows = 0;
    m_lastStoredLine = 0;
    m_scriptTransactionLine = 0;
    m_failedLine = 0;
    m_failedRowTag = 0;
    m_storeFailedUntold = false;
    m_failedLinePosition = kNoPosition;
    m_failedRowKeyword.clear();
    m_failedRowPosition = kNoPosition;
    ForgetRowMarks();
    m_rowPlanValid = false;
    m_recordForm = TavrinFormat::RecordForm(m_encryptionType);
    if (!m_session) {
        TAVRIN_REPORT(kUnitOperator, TavrinMessage::kNoSession, nullptr);
        return FailRun();
    }
    // A run left unfinished must not hand its record form on to this one.
    m_reader->Close();
    ClearErrorRecordOf(*m_reader);
    if (!m_reader->Open()) {
        PassOnErrorRecord(*m_reader);  // the reader says why
        return FailRun();
    }
    if (!m_reader->SetEncryptionType(m_encryptionType, m_key)) {
        PassOnErrorRecord(*m_reader);
        return FailRun();
    }
    m_running = true;
    return ExecuteLines(0, nullptr);
}

int CTavrinOperator1::ExecuteSection(int skip) {
    // After the end of the script, a failed run or before any run there is
    // nothing to read: the script counts as ended.
    if (!m_running) {
        m_endOfScript = 1;
        return 1;
    }
    // Released when the call returns: a BLOB block without "/BLOB" never
    // reaches the database.
    CTavrinStreamSlot blobStream;
    return ExecuteLines(skip, &blobStream);
}

// Reads and executes lines until the script ends, or until a table block
// starts in a section after this call's "/Section" line; the preparation
// (no BLOB stream) stops before the very first table block and passes no
// line positions.
int CTavrinOperator1::ExecuteLines(int callSkip, CTavrinStreamSlot* blobStream) {
    const bool preparing = blobStream == nullptr;
    bool sectionEndSeen = preparing;
    CColumnListOwner line;
    for (;;) {
        if (m_blocks.GetRowLine() == 0 && m_stopRequested.load(std::memory_order_relaxed)) return StopRun();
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
        const TAVRIN_STATUS_MODE before = m_statusMode;
        if (!AnalyzeCommand(Text(columns, 0), before, m_command)) return FailRun();
        if (sectionEndSeen && before == TAVRIN_STATUS_SECTION && IsTableStart(m_command)) {
            return UndoReadLine() ? 1 : FailRun();
        }
        if (before == TAVRIN_STATUS_SECTION && m_command == TAVRIN_COMMAND_SECTION_END) {
            sectionEndSeen = true;
        }
        if (m_command == TAVRIN_COMMAND_SECTION && m_sectionFilter) {
            m_sectionSkipped = m_sectionFilter->SkipSection(Text(columns, 1)) != 0;
        }
        if (m_resumeAfter != 0 && m_lastLineNumber == m_resumeAfter + 1) {
            if (m_blocks.GetRowLine() != 0) return Fail(TavrinMessage::kResumeInsideRow), FailRun();
            m_reopenTable = before == TAVRIN_STATUS_INSERT || before == TAVRIN_STATUS_UPDATE;
        }
        const int skip = LineSkip(m_command, before, callSkip);
        if (!skip) {
            // Faults of the block structure fail before the line does
            // anything; those of the line's own columns are its execution's
            // (ExecuteCommand fails on them with the command's message).
            const TAVRIN_SCRIPT_FAULT fault =
                m_blocks.CheckLine(m_command, columns, m_reader->EndedInsideQuote(), Base64Pieces());
            if (fault != TAVRIN_FAULT_NONE && fault <= TAVRIN_FAULT_ROW_NOT_OPEN) {
                return Fail(StructureFaultMessage(fault)), FailRun();
            }
            if (m_reopenTable || CallsDatabase(m_command)) WatchDatabase();
            if (m_reopenTable) {
                m_reopenTable = false;
                if (!OpenRowset()) return FailRun();
            }
            if (fault == TAVRIN_FAULT_PIECE_NOT_DATA) return Fail(TavrinMessage::kBlobPieceNotData), FailRun();
            if (fault != TAVRIN_FAULT_NONE) return FailCommand(columns, 0), FailRun();
        }
        if (!ExecuteCommand(columns, m_statusMode, m_command, skip,
                            preparing ? kNoPosition : position, blobStream)) {
            return FailRun();
        }
        m_watchingDatabase = false;
        m_blocks.TakeLine(m_command, columns, m_lastLineNumber);
        assert(m_blocks.GetMode() == m_statusMode);
        switch (m_command) {
            case TAVRIN_COMMAND_INSERT_TABLE_END:
            case TAVRIN_COMMAND_UPDATE_TABLE_END:
                m_reopenTable = false;
                m_openTable.clear();
                break;
            case TAVRIN_COMMAND_SECTION_END:
                m_sectionSkipped = false;
                break;
            default:
                break;
        }
        if (m_blocks.GetRowLine() == 0) {
            m_lastCompleteLine = m_lastLineNumber;
            if (m_pendingRows == 0) {
                m_lastDurableLine = m_lastLineNumber;
                m_lastStoredLine = StoredUpTo(m_lastLineNumber);
            }
        }
    }
}

int CTavrinOperator1::LineSkip(TAVRIN_COMMAND_MODE command, TAVRIN_STATUS_MODE before,
                               int callSkip) {
    if (m_lastLineNumber <= m_resumeAfter) return 1;
    if (!m_sectionFilter) return callSkip;
    // The filter's answer covers a section from its "Section" line on.
    const bool inSection = before != TAVRIN_STATUS_FILE || command == TAVRIN_COMMAND_SECTION;
    return inSection && m_sectionSkipped ? 1 : 0;
}

bool CTavrinOperator1::Base64Pieces() const {
    return m_recordForm != TAVRIN_ENCRYPTION_CODEC && !m_reader->GetDecodeBLOBData();
}

// Only the reader's clean end of file ends the script. Any other failed read
// (a record that does not decrypt, a record cut short or empty, a file
// error, the size limit) means the script is damaged: the run fails with the
// reader's own report, so a partly executed script never looks complete.
CTavrinOperator1::CReadResult CTavrinOperator1::ReadLine(CTavrinColumnList& columns,
                                                         uint32_t& position) {
    ClearErrorRecordOf(*m_reader);
    const int read = m_reader->ReadCSV(columns, position);
    const tavrin::CErrorRecord& record = m_reader->GetErrorRecord();
    if (read) {
        m_lastLinePosition = position;
        m_lastLineNumber = ++m_counters.linesRead;
        m_counters.bytesRead = position;
        return CReadResult::kLine;
    }
    if (TavrinIsEndOfScript(record)) {
        m_counters.bytesRead = position;
        return CReadResult::kEnd;
    }
    if (!PassOnErrorRecord(*m_reader)) {
        TAVRIN_REPORT(kUnitOperator, TavrinMessage::kScriptDamaged, nullptr);
    }
    return CReadResult::kFailed;
}

int CTavrinOperator1::UndoReadLine() {
    ClearErrorRecordOf(*m_reader);
    if (!m_reader->UndoReadCSV()) {
        PassOnErrorRecord(*m_reader);
        return 0;
    }
    --m_counters.linesRead;  // the line is read again by the next call
    return 1;
}

int CTavrinOperator1::EndOfScript() {
    m_endOfScript = 1;
    // Ending inside a table block or a section ends the script (the rows
    // are finished below); inside a row or a BLOB block a row would be lost.
    switch (m_blocks.CheckEnd()) {
        case TAVRIN_FAULT_END_INSIDE_BLOB:
            return Fail(TavrinMessage::kEndInsideBlobBlock), FailRun();
        case TAVRIN_FAULT_END_INSIDE_ROW:
            return Fail(TavrinMessage::kEndInsideRowBlock), FailRun();
        default:
            break;
    }
    if (m_lastLineNumber < m_resumeAfter) return Fail(TavrinMessage::kResumePastEnd), FailRun();
    if (m_scriptTransactionLine != 0) {
        std::string message = TavrinMessage::kScriptTransactionOpenFormat;
        message.replace(message.find("%s"), 2, std::to_string(m_scriptTransactionLine));
        return Fail(message.c_str()), FailRun();
    }
    // A script that ends inside a table block (cut at a line boundary) must
    // not leave its last rows pending: they are finished here, and a failure
    // to store them fails the run instead of passing unnoticed.
    if (m_rowset) {
        WatchDatabase();
        const int finished = FinishRowset();
        if (!finished) return Fail(TavrinMessage::kEndInsideTableFailed), FailRun();
        m_rowset.Reset();
    }
    m_running = false;
    m_lastStoredLine = m_lastDurableLine = m_lastCompleteLine = m_lastLineNumber;
    ClearErrorRecordOf(*m_reader);
    if (!m_reader->Close()) {
        PassOnErrorRecord(*m_reader);
        return FailRun();
    }
    return 1;
}

int CTavrinOperator1::StopRun() {
    m_stopRequested.store(false, std::memory_order_relaxed);
    WatchDatabase();
    if (m_rowset && m_pendingRows > 0 && !FinishRowset()) {
        return Fail(TavrinMessage::kRowsNotStored), FailRun();
    }
    return Fail(TavrinMessage::kRunInterrupted), FailRun();
}

int CTavrinOperator1::FinishRowset() {
    if (m_rowset->Finish()) {
        m_pendingRows = 0;
        return 1;
    }
    NoteStoreFailure();
    m_storeFailedUntold = m_storeFailedUntold || m_failedRowTag == 0;
    m_pendingRows = 0;
    return 0;
}

void CTavrinOperator1::NoteStoreFailure() {
    uint64_t tag = 0;
    if (!m_rowset || !m_rowset->GetFailedRowTag(tag) || tag == 0 ||
        (m_failedRowTag != 0 && tag >= m_failedRowTag)) {
        return;
    }
    m_failedRowTag = tag;
    m_failedRowKeyword.clear();
    m_failedRowPosition = kNoPosition;
    if (tag < m_lastLineNumber) FindRowLine(tag, m_failedRowKeyword, m_failedRowPosition);
}

void CTavrinOperator1::MarkRowStart() {
    if (m_rowsUntilMark > 0) {
        --m_rowsUntilMark;
        return;
    }
    m_rowMarks.push_back({m_lastLineNumber, m_lastLinePosition});
    m_rowsUntilMark = m_rowMarkSpacing - 1;
    if (m_rowMarks.size() == kRowMarks) {
        // The marks at even places stay: twice as far apart from the first
        // row on, and the next mark follows the dropped last one's spacing.
        for (size_t index = 1; index < kRowMarks / 2; ++index) m_rowMarks[index] = m_rowMarks[2 * index];
        m_rowMarks.resize(kRowMarks / 2);
        m_rowMarkSpacing *= 2;
    }
}

void CTavrinOperator1::ForgetRowMarks() {
    m_rowMarks.clear();
    m_rowMarkSpacing = 1;
    m_rowsUntilMark = 0;
}

// Lines follow each other record by record, every one counted, so the line
// numbered line lies that many records after a mark's line.
bool CTavrinOperator1::FindRowLine(uint64_t line, std::string& keyword, uint32_t& position) {
    const auto after = std::upper_bound(
        m_rowMarks.begin(), m_rowMarks.end(), line,
        [](uint64_t wanted, const CRowMark& mark) { return wanted < mark.line; });
    if (after == m_rowMarks.begin()) return false;
    const CRowMark& mark = *(after - 1);
    CColumnListOwner scratch;
    uint32_t at = mark.position;
    for (uint64_t number = mark.line;; ++number) {
        uint32_t returnPosition = 0;
        ClearErrorRecordOf(*m_reader);
        if (!m_reader->ReadCSV(scratch.Get(), returnPosition, &at)) {
            ClearErrorRecordOf(*m_reader);
            return false;
        }
        if (number == line) {
            keyword = Text(scratch.Get(), 0);
            position = at;
            return true;
        }
        at = m_reader->GetEndPosition();
    }
}

// Before anything is released, the rows the rowset acknowledged are made
// durable, so that the last stored line can be told.
int CTavrinOperator1::FailRun() {
    if (m_failedLine == 0) {
        m_failedLine = m_failedRowTag ? m_failedRowTag : m_lastLineNumber;
        m_failedLinePosition =
            m_failedLine == m_lastLineNumber ? m_lastLinePosition : m_failedRowPosition;
    }
    if (m_rowset && m_pendingRows > 0) FinishRowset();
    uint64_t stored = m_lastCompleteLine;
    if (m_failedRowTag != 0) stored = std::min(stored, m_failedRowTag - 1);
    if (m_storeFailedUntold) stored = std::min(stored, m_lastDurableLine);
    m_lastStoredLine = StoredUpTo(stored);
    ReleaseDatabaseObjects();
    m_reader->Close();
    m_running = false;
    return 0;
}

void CTavrinOperator1::ReleaseDatabaseObjects() {
    m_rowset.Reset();
    if (m_dataSource) {
        if (m_session == m_ownedSession.Get()) m_session = nullptr;
        m_ownedSession.Reset();
        m_dataSource.Reset();
    }
}

void CTavrinOperator1::WatchDatabase() {
    m_databaseTextBefore = m_session ? m_session->GetLastError() : std::string();
    m_watchingDatabase = true;
}

const char* CTavrinOperator1::DatabaseDetail(const char* message, std::string& text) const {
    if (!m_watchingDatabase || !m_session) return nullptr;
    text = m_session->GetLastError();
    if (text.empty() || text == m_databaseTextBefore || std::strstr(message, text.c_str())) return nullptr;
    return text.c_str();
}

int CTavrinOperator1::Fail(const char* message) {
    std::string reason;
    TAVRIN_REPORT(kUnitOperator, message, DatabaseDetail(message, reason));
    return 0;
}

int CTavrinOperator1::AnalyzeCommand(const char* keyword, TAVRIN_STATUS_MODE mode,
                                     TAVRIN_COMMAND_MODE& command) {
    if (!TavrinFindCommand(keyword, command)) {
        TAVRIN_REPORT(kUnitOperator, TavrinMessage::kInvalidCommand, nullptr);
        return 0;
    }
    if (!TavrinIsCommandAllowed(command, mode)) {
        TAVRIN_REPORT(kUnitOperator, TavrinMessage::kWrongOrder, nullptr);
        return 0;
    }
    return 1;
}

int CTavrinOperator1::GetAllColumnName(CDbRowset1* rowset, std::vector<std::string>& names) {
    names.clear();
    uint32_t count = 0;
    std::string reason;
    if (!rowset->GetColumnCount(count)) {
        TAVRIN_REPORT(kUnitOperator, TavrinMessage::kColumnListFailed,
                      DatabaseDetail(TavrinMessage::kColumnListFailed, reason));
        return 0;
    }
    for (uint32_t index = 0; index < count; ++index) {
        std::string name;
        if (!rowset->GetColumnNameAt(index, name)) {
            TAVRIN_REPORT(kUnitOperator, TavrinMessage::kColumnListFailed,
                          DatabaseDetail(TavrinMessage::kColumnListFailed, reason));
            return 0;
        }
        names.push_back(std::move(name));
    }
    return 1;
}

// A row that the database refused after a later line was read fails as that
// row's own line: the message names its keyword.
int CTavrinOperator1::FailCommand(const CTavrinColumnList& columns, int skip) {
    if (skip) return 1;
    std::string message = TavrinMessage::kExecuteFailedFormat;
    message.replace(message.find("%s"), 2,
                    m_failedRowKeyword.empty() ? Text(columns, 0) : m_failedRowKeyword.c_str());
    std::string reason;
    TAVRIN_REPORT(kUnitOperator, message.c_str(), DatabaseDetail(message.c_str(), reason));
    return 0;
}

int CTavrinOperator1::ExecuteCommand(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE& mode,
                                     TAVRIN_COMMAND_MODE command, int skip,
                                     uint32_t linePosition, CTavrinStreamSlot* blobStream) {
    const int count = columns.GetSize();
    if (count < TavrinCommandMinimumColumns(command)) return FailCommand(columns, skip);
    switch (command) {
        case TAVRIN_COMMAND_ENCODE:
            if (TavrinApplyEncodeLine(*m_reader, command, columns)) m_recordForm = TAVRIN_ENCRYPTION_CODEC;
            ForgetRowMarks();  // earlier lines no longer read back in this form
            return 1;
        case TAVRIN_COMMAND_ENCODE_MODE:
            TavrinApplyEncodeLine(*m_reader, command, columns);
            ForgetRowMarks();
            return 1;
        case TAVRIN_COMMAND_SECTION:
            m_sectionName = Text(columns, 1);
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
                                           : m_fileProperties)[Text(columns, 1)] =
                Text(columns, 2);
            return 1;
        case TAVRIN_COMMAND_COMMENT:
            m_comments.emplace_back(Text(columns, 1));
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
            for (int index = 1; index < count; ++index) m_columnNames.emplace_back(Text(columns, index));
            m_columnNamesGiven = true;
            m_rowPlanValid = false;
            return 1;
        case TAVRIN_COMMAND_SET_COLUMN:
            m_setColumns[Text(columns, 1)] = Text(columns, 2);
            m_rowPlanValid = false;
            return 1;
        case TAVRIN_COMMAND_COLUMN_DATA:
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
            if (skip) return 1;
            MarkRowStart();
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
    m_openTable = Text(columns, 1);
    m_columnNamesGiven = false;
    m_rowPlanValid = false;
    if (!skip) {
        if (tableMode == TAVRIN_STATUS_INSERT) m_tableName = m_openTable;
        if (!OpenRowset()) return 0;
    }
    m_setColumns.clear();
    mode = tableMode;
    ++m_counters.tablesOpened;
    return 1;
}

// The column names come from the table unless a "ColumnName" line of the
// block gave them (a run resumed inside the block has read it already).
int CTavrinOperator1::OpenRowset() {
    if (!m_session) return Fail(TavrinMessage::kNoSession);
    std::string message = TavrinMessage::kTableCannotOpen + m_openTable;
    CDbCommand1* created = nullptr;
    if (!m_session->CreateCommand(&created)) return Fail(message.c_str());
    CTavrinRef<CDbCommand1> command(created);
    CDbRowset1* rowset = nullptr;
    if (!command->OpenRowset(&rowset, m_openTable.c_str(), 0, 0)) {
        const std::string reason = m_session->GetLastError();
        if (!reason.empty()) message += " (" + reason + ")";
        return Fail(message.c_str());
    }
    command.Reset();
    m_rowset.Reset(rowset);
    m_pendingRows = 0;
    m_rowPlanValid = false;
    // Its own message tells what failed; the rowset stays for the run's
    // clean-up.
    return m_columnNamesGiven ? 1 : GetAllColumnName(rowset, m_columnNames);
}

// Finish makes the block's rows durable before the rowset goes; a failure
// there fails the line.
int CTavrinOperator1::CloseTable(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE& mode,
                                 int skip, bool forgetTableName) {
    if (!skip) {
        if (m_rowset) {
            if (!FinishRowset()) return FailCommand(columns, skip);
            m_rowset.Reset();
        }
        if (forgetTableName) m_tableName.clear();
    }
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
    if (m_rowset && m_pendingRows > 0 && !FinishRowset()) return FailCommand(columns, skip);
    CDbCommand1* created = nullptr;
    if (!m_session->CreateCommand(&created)) return FailCommand(columns, skip);
    CTavrinRef<CDbCommand1> command(created);
    const bool ran = command->Execute(Text(columns, 1), 0) != 0;
    NoteScriptTransaction(ran);
    // A statement that failed while a stop was asked for was cancelled for
    // it (the session's CancelStatement): the run stops at this line, not
    // run.
    if (!ran && m_stopRequested.exchange(false, std::memory_order_relaxed)) {
        return Fail(TavrinMessage::kRunInterrupted);
    }
    if (!ran) return FailCommand(columns, skip);
    m_pendingRows = 0;
    return 1;
}

void CTavrinOperator1::NoteScriptTransaction(bool ran) {
    int open = 0;
    if (!m_session->IsScriptTransactionOpen(open)) return;  // the provider cannot tell
    if (open && m_scriptTransactionLine == 0) m_scriptTransactionLine = m_lastLineNumber;
    if (!open && ran) m_scriptTransactionLine = 0;
}

uint64_t CTavrinOperator1::StoredUpTo(uint64_t line) const {
    return m_scriptTransactionLine == 0 ? line : std::min(line, m_scriptTransactionLine - 1);
}

void CTavrinOperator1::PlanRows() {
    m_rowColumns.assign(m_columnNames.size(), nullptr);
    for (size_t index = 0; index < m_columnNames.size(); ++index) {
        if (m_setColumns.count(m_columnNames[index]) == 0) m_rowColumns[index] = m_columnNames[index].c_str();
    }
    m_hostValues.clear();
    for (const auto& [column, key] : m_setColumns) {
        const auto found = m_replaceData.find(key);
        m_hostValues.push_back({column, found == m_replaceData.end() ? nullptr : &found->second});
    }
    m_rowPlanValid = true;
}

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
    if (!m_rowPlanValid) PlanRows();
    rowset->SetRowTag(m_lastLineNumber);
    if (mode == TAVRIN_STATUS_INSERT && !rowset->PrepareNewRow()) return FailCommand(columns, 0);
    m_rowValues.resize(values);
    for (uint32_t index = 0; index < values; ++index) {
        const CTavrinColumnData& value = columns[static_cast<int>(index) + 1];
        m_rowValues[index] = {value.data, value.length, value.nullFlag};
    }
    for (uint32_t first = 0; first < values;) {
        uint32_t longColumn = values;
        if (!rowset->SetRowBytes(m_rowColumns.data(), m_rowValues.data(), values, first, longColumn))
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
    for (const CHostValue& host : m_hostValues) {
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
    m_counters.blobBytes += value.length;
    return 1;
}

int CTavrinOperator1::CommitRow() {
    if (!m_rowset->CommitRow()) {
        NoteStoreFailure();
        return 0;
    }
    ++m_pendingRows;
    ++m_counters.rowsStored;
    NotifyRunProgress();
    return 1;
}

namespace {

// A block whose value is stored as the row line's value would be.
constexpr int kBlobKindLine = -1;

// The type a "BLOB" line names in its third column; none (or a word this
// version does not know) stores the value as its column's type.
int BlobValueKind(const CTavrinColumnList& columns) {
    if (columns.GetSize() < 3 || columns[2].nullFlag || !columns[2].data) return DB_VALUE_AS_COLUMN;
    const std::string_view word(columns[2].data, columns[2].length);
    if (word == kTavrinBlobTypeText) return DB_VALUE_TEXT;
    if (word == kTavrinBlobTypeBinary) return DB_VALUE_BINARY;
    if (word == kTavrinBlobTypeInteger) return DB_VALUE_INTEGER;
    if (word == kTavrinBlobTypeReal) return DB_VALUE_REAL;
    if (word == kTavrinBlobTypeLine) return kBlobKindLine;
    return DB_VALUE_AS_COLUMN;
}

}  // namespace

int CTavrinOperator1::ExecuteBLOB(const CTavrinColumnList& columns, int skip,
                                  CTavrinStreamSlot* blobStream) {
    if (skip) return 1;
    if (!blobStream) return FailCommand(columns, skip);
    blobStream->Reset();
    CTavrinStreamSlot stream(new CTavrinSequentialStream());
    m_lastPieceLine = 0;
    m_blobKind = BlobValueKind(columns);
    stream->SetFileInfo(m_reader.Get(), columns[1].data);
    stream->SetDecodeBase64(Base64Pieces() ? 1 : 0);
    *blobStream = std::move(stream);
    return 1;
}

int CTavrinOperator1::ExecuteBLOBData(const CTavrinColumnList& columns, int skip,
                                      uint32_t linePosition, CTavrinStreamSlot* blobStream) {
    if (!skip && linePosition != kNoPosition) {
        if (!blobStream || !*blobStream) return FailCommand(columns, skip);
        CTavrinSequentialStream* stream = blobStream->Get();
        // A line with only its keyword is an empty piece. The run's block
        // grammar has refused a piece that is no data: Base64 text in the
        // forms that carry it is measured, not decoded.
        uint32_t size = 0;
        if (columns.GetSize() > 1) {
            const CTavrinColumnData& data = columns[1];
            size = Base64Pieces() ? WellFormedBase64Size(data.data, data.length) : data.length;
        }
        // The database is told the size in 32 bits: a larger value must fail
        // rather than wrap.
        if (static_cast<uint64_t>(stream->GetDataSize()) + size >
            std::numeric_limits<uint32_t>::max()) {
            return FailCommand(columns, skip);
        }
        // The pieces of a block usually follow each other: a run of them
        // costs the stream one entry, whatever its length.
        if (m_lastPieceLine == 0 || m_lastPieceLine + 1 != m_lastLineNumber ||
            !stream->AddFollowingPiece()) {
            stream->AddFilePosition(linePosition, m_reader->GetDecodeVersion());
        }
        m_lastPieceLine = m_lastLineNumber;
        stream->AddDataSize(size);
    }
    NotifyRunProgress();
    return 1;
}

int CTavrinOperator1::ExecuteBLOBEnd(const CTavrinColumnList& columns, int skip,
                                     CTavrinStreamSlot* blobStream) {
    if (skip) return 1;
    if (!blobStream || !*blobStream || !m_rowset) return FailCommand(columns, skip);
    // The rowset takes the reference over whatever its result.
    CTavrinSequentialStream* stream = blobStream->Detach();
    const std::string column = stream->GetColumnName();
    const uint32_t size = stream->GetDataSize();
    const int nullData = stream->IsNullData();
    int kind = m_blobKind;
    if (kind == kBlobKindLine) {
        // A line's value is a long column's bytes, any other column's text.
        int isLong = 0;
        kind = m_rowset->IsLongColumn(column.c_str(), isLong) && isLong ? DB_VALUE_AS_COLUMN
                                                                         : DB_VALUE_TEXT;
    }
    if (!m_rowset->SetLongColumnAs(column.c_str(), stream, size, nullData, kind)) {
        return FailCommand(columns, skip);
    }
    m_counters.blobBytes += size;
    return 1;
}

void CTavrinOperator1::NotifyRunProgress() {
    if (m_progress) m_progress->OnRunProgress(m_counters);
}
