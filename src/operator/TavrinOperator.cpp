#include "TavrinOperator.h"

#include <cstdint>
#include <limits>
#include <string>

#include "ColumnListOwner.h"
#include "ScriptFormat.h"
#include "TavrinFactory.h"
#include "TavrinReader.h"
#include "TavrinReport.h"
#include "TavrinSequentialStream.h"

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

}  // namespace

void ITavrinProgress::OnRunProgress(const CTavrinRunCounters&) {}

CTavrinOperator1::CTavrinOperator1() {
    CComponentBase* reader = nullptr;
    TavrinCreateInstance(CIDDBSCRIPT_READER, &reader);
    m_reader.Reset(static_cast<CTavrinReader1*>(reader));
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

int CTavrinOperator1::SetFileName(const char* name) { return m_reader->SetFileName(name); }

int CTavrinOperator1::AddReplaceData(const char* key, const char* text, int nullFlag) {
    CTavrinColumnData data;
    data.data = const_cast<char*>(text);
    data.length = text ? static_cast<uint32_t>(std::char_traits<char>::length(text)) : 0;
    data.nullFlag = nullFlag;
    return AddReplaceData(key, data);
}

int CTavrinOperator1::AddReplaceData(const char* key, CTavrinColumnData data) {
    m_replaceData[key ? key : ""] = data;
    return 1;
}

int CTavrinOperator1::ClearReplaceData() {
    m_replaceData.clear();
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
    (object.*(&CTavrinOperator1::ClearErrorRecord))();
}

bool CTavrinOperator1::PassOnErrorRecord(const CComponentBase& source) {
    const CErrorRecord& record = source.GetErrorRecord();
    if (record.message.empty()) return false;
    SetErrorRecord(record.module.c_str(), record.source.c_str(), record.line,
                   record.message.c_str(), record.hasDetail ? record.detail.c_str() : nullptr);
    return true;
}

int CTavrinOperator1::PrepareExecute(ITavrinProgress* progress) {
    m_progress = progress;
    m_endOfScript = 0;
    m_statusMode = TAVRIN_STATUS_FILE;
    m_counters = CTavrinRunCounters();
    m_lastLinePosition = kNoPosition;
    m_lastLineNumber = 0;
    m_running = false;
    if (!m_session) {
        TAVRIN_REPORT(kUnitOperator, TavrinMessage::kNoSession, nullptr);
        return FailRun();
    }
    // A run left unfinished must not hand its record form on to this one.
    m_reader->Close();
    ClearErrorRecordOf(*m_reader);
    if (!m_reader->Open()) {
        PassOnErrorRecord(*m_reader);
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
int CTavrinOperator1::ExecuteLines(int skip, CTavrinStreamSlot* blobStream) {
    const bool preparing = blobStream == nullptr;
    bool sectionEndSeen = preparing;
    CColumnListOwner line;
    for (;;) {
        uint32_t position = kNoPosition;
        switch (ReadLine(line.Get(), position)) {
            case CReadResult::kLine:
                break;
            case CReadResult::kEnd:
                return EndOfScript();
            case CReadResult::kFailed:
                return FailRun();
        }
        const TAVRIN_STATUS_MODE before = m_statusMode;
        if (!AnalyzeCommand(Text(line.Get(), 0), before, m_command)) return FailRun();
        if (sectionEndSeen && before == TAVRIN_STATUS_SECTION && IsTableStart(m_command)) {
            return UndoReadLine() ? 1 : FailRun();
        }
        if (before == TAVRIN_STATUS_SECTION && m_command == TAVRIN_COMMAND_SECTION_END) {
            sectionEndSeen = true;
        }
        if (!ExecuteCommand(line.Get(), m_statusMode, m_command, skip,
                            preparing ? kNoPosition : position, blobStream)) {
            return FailRun();
        }
    }
}

// Only the reader's clean end of file ends the script. Any other failed read
// (a record that does not decrypt, a record cut short or empty, a file
// error, the size limit) means the script is damaged: the run fails with the
// reader's own report, so a partly executed script never looks complete.
CTavrinOperator1::CReadResult CTavrinOperator1::ReadLine(CTavrinColumnList& columns,
                                                         uint32_t& position) {
    ClearErrorRecordOf(*m_reader);
    const int read = m_reader->ReadCSV(columns, position);
    const CErrorRecord& record = m_reader->GetErrorRecord();
    if (read) {
        m_lastLinePosition = position;
        m_lastLineNumber = ++m_counters.linesRead;
        m_counters.bytesRead = position;
        return CReadResult::kLine;
    }
    if (record.hasDetail && record.detail == TavrinMessage::kDetailEndOfFile) {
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
    m_running = false;
    // A script that ends inside a table block (cut at a line boundary) must
    // not leave its last rows pending: they are finished here, and a failure
    // to store them fails the run instead of passing unnoticed.
    if (m_rowset) {
        const int finished = m_rowset->Finish();
        m_rowset.Reset();
        if (!finished) {
            TAVRIN_REPORT(kUnitOperator, TavrinMessage::kEndInsideTableFailed, nullptr);
            return FailRun();
        }
    }
    ClearErrorRecordOf(*m_reader);
    if (!m_reader->Close()) {
        PassOnErrorRecord(*m_reader);
        return FailRun();
    }
    return 1;
}

int CTavrinOperator1::FailRun() {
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
    if (!rowset->GetColumnCount(count)) {
        TAVRIN_REPORT(kUnitOperator, TavrinMessage::kColumnListFailed, nullptr);
        return 0;
    }
    for (uint32_t index = 0; index < count; ++index) {
        std::string name;
        if (!rowset->GetColumnNameAt(index, name)) {
            TAVRIN_REPORT(kUnitOperator, TavrinMessage::kColumnListFailed, nullptr);
            return 0;
        }
        names.push_back(std::move(name));
    }
    return 1;
}

int CTavrinOperator1::FailCommand(const CTavrinColumnList& columns, int skip) {
    if (skip) return 1;
    std::string message = TavrinMessage::kExecuteFailedFormat;
    message.replace(message.find("%s"), 2, Text(columns, 0));
    TAVRIN_REPORT(kUnitOperator, message.c_str(), nullptr);
    return 0;
}

int CTavrinOperator1::ExecuteCommand(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE& mode,
                                     TAVRIN_COMMAND_MODE command, int skip,
                                     uint32_t linePosition, CTavrinStreamSlot* blobStream) {
    const int count = columns.GetSize();
    if (count < TavrinCommandMinimumColumns(command)) return FailCommand(columns, skip);
    switch (command) {
        case TAVRIN_COMMAND_ENCODE:
            m_reader->SetEncryptionType(TAVRIN_ENCRYPTION_CODEC, CEncryptionKey());
            return 1;
        case TAVRIN_COMMAND_ENCODE_MODE:
            if (count == 2) m_reader->SetDecodeVersion(Text(columns, 1));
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
            return 1;
        case TAVRIN_COMMAND_SET_COLUMN:
            m_setColumns[Text(columns, 1)] = Text(columns, 2);
            return 1;
        case TAVRIN_COMMAND_COLUMN_DATA:
            if (skip) return 1;
            return SetRow(columns, mode, true) ? 1 : FailCommand(columns, skip);
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK:
            if (skip) return 1;
            return SetRow(columns, mode, false) ? 1 : FailCommand(columns, skip);
        case TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END:
            if (skip) return 1;
            if (!m_rowset || !m_rowset->CommitRow()) return FailCommand(columns, skip);
            ++m_counters.rowsStored;
            NotifyRunProgress();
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
    if (!skip) {
        if (!m_session) return FailCommand(columns, skip);
        CDbCommand1* created = nullptr;
        if (!m_session->CreateCommand(&created)) return FailCommand(columns, skip);
        CTavrinRef<CDbCommand1> command(created);
        const char* table = Text(columns, 1);
        if (tableMode == TAVRIN_STATUS_INSERT) m_tableName = table;
        CDbRowset1* rowset = nullptr;
        if (!command->OpenRowset(&rowset, table, 0, 0)) return FailCommand(columns, skip);
        command.Reset();
        m_rowset.Reset(rowset);
        // Its own message tells what failed; the rowset stays for the
        // run's clean-up.
        if (!GetAllColumnName(rowset, m_columnNames)) return 0;
    }
    m_setColumns.clear();
    mode = tableMode;
    ++m_counters.tablesOpened;
    return 1;
}

// Finish makes the block's rows durable before the rowset goes; a failure
// there fails the line.
int CTavrinOperator1::CloseTable(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE& mode,
                                 int skip, bool forgetTableName) {
    if (!skip) {
        if (m_rowset) {
            if (!m_rowset->Finish()) return FailCommand(columns, skip);
            m_rowset.Reset();
        }
        if (forgetTableName) m_tableName.clear();
    }
    mode = TAVRIN_STATUS_SECTION;
    NotifyRunProgress();
    return 1;
}

int CTavrinOperator1::RunSQL(const CTavrinColumnList& columns, int skip) {
    if (skip) return 1;
    if (!m_session) return FailCommand(columns, skip);
    CDbCommand1* created = nullptr;
    if (!m_session->CreateCommand(&created)) return FailCommand(columns, skip);
    CTavrinRef<CDbCommand1> command(created);
    if (!command->Execute(Text(columns, 1), 0)) return FailCommand(columns, skip);
    return 1;
}

// Sets one row's values: the line's values by column name (a long column
// gets a NULL placeholder that its BLOB block replaces), then the host's
// replacement data for every "SetColumn" column. 0 on any failure; the
// caller reports it.
int CTavrinOperator1::SetRow(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE mode,
                             bool commit) {
    if (!m_rowset) return 0;
    CDbRowset1* rowset = m_rowset.Get();
    const size_t values = static_cast<size_t>(columns.GetSize()) - 1;
    if (values > m_columnNames.size()) return 0;
    if (mode == TAVRIN_STATUS_INSERT && !rowset->PrepareNewRow()) return 0;
    for (size_t index = 0; index < values; ++index) {
        const std::string& name = m_columnNames[index];
        if (m_setColumns.count(name)) continue;
        int isLong = 0;
        if (!rowset->IsLongColumn(name.c_str(), isLong)) return 0;
        const CTavrinColumnData& value = columns[static_cast<int>(index) + 1];
        if (isLong) {
            if (!rowset->SetLongColumn(name.c_str(), nullptr, 0, 1)) return 0;
        } else if (!rowset->SetColumnValue(name.c_str(), value.data, value.nullFlag)) {
            return 0;
        }
    }
    for (const auto& [column, key] : m_setColumns) {
        const auto found = m_replaceData.find(key);
        if (found == m_replaceData.end()) continue;
        uint32_t ordinal = 0;
        if (!rowset->GetColumnOrdinal(column.c_str(), ordinal)) continue;
        const CTavrinColumnData& data = found->second;
        // A value without data can only be NULL, whatever its flag says.
        const int nullFlag = data.data ? data.nullFlag : 1;
        if (!rowset->SetColumnValueAt(ordinal, data.data, nullFlag)) return 0;
    }
    if (commit) {
        if (!rowset->CommitRow()) return 0;
        ++m_counters.rowsStored;
        NotifyRunProgress();
    }
    return 1;
}

int CTavrinOperator1::ExecuteBLOB(const CTavrinColumnList& columns, int skip,
                                  CTavrinStreamSlot* blobStream) {
    if (skip) return 1;
    if (!blobStream) return FailCommand(columns, skip);
    blobStream->Reset();
    CTavrinStreamSlot stream(new CTavrinSequentialStream());
    stream->SetFileInfo(m_reader.Get(), columns[1].data);
    *blobStream = std::move(stream);
    return 1;
}

int CTavrinOperator1::ExecuteBLOBData(const CTavrinColumnList& columns, int skip,
                                      uint32_t linePosition, CTavrinStreamSlot* blobStream) {
    if (!skip && linePosition != kNoPosition) {
        if (!blobStream || !*blobStream) return FailCommand(columns, skip);
        CTavrinSequentialStream* stream = blobStream->Get();
        const bool hasData = columns.GetSize() < 2 || !columns[1].nullFlag;
        const uint32_t size = columns.GetSize() < 2 ? 0 : columns[1].length;
        // The database is told the size in 32 bits: a larger value must fail
        // rather than wrap.
        if (hasData && static_cast<uint64_t>(stream->GetDataSize()) + size >
                           std::numeric_limits<uint32_t>::max()) {
            return FailCommand(columns, skip);
        }
        stream->AddFilePosition(linePosition, m_reader->GetDecodeVersion());
        if (hasData) stream->AddDataSize(size);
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
    if (!m_rowset->SetLongColumn(column.c_str(), stream, size, nullData)) {
        return FailCommand(columns, skip);
    }
    m_counters.blobBytes += size;
    return 1;
}

void CTavrinOperator1::NotifyRunProgress() {
    if (m_progress) m_progress->OnRunProgress(m_counters);
}
