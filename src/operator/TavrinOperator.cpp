// The operator's interface: connecting, the host's settings, what a run
// tells, starting a run and ending a failed one. Every failure the operator
// records is recorded here (Fail, FailCommand and the reports below), under
// this unit's name; the run loop, the commands, the rows and the BLOB
// commands live in the Operator*.cpp units beside it.
#include <tavrinscript/TavrinOperator.h>

#include <cstring>
#include <memory>
#include <string>

#include <tavrinscript/TavrinFactory.h>
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TavrinSequentialStream.h>

#include "OperatorLines.h"
#include "OperatorState.h"
#include "ScriptFormat.h"
#include "TavrinReport.h"

using TavrinMessage::kUnitOperator;

void ITavrinProgress::OnRunProgress(const CTavrinRunCounters&) {}

CTavrinOperator1::CTavrinOperator1()
    : m_settings(std::make_unique<CHostSettings>()), m_run(std::make_unique<CRunState>()) {
    CComponentBase* reader = nullptr;
    TavrinCreateInstance(CIDDBSCRIPT_READER, &reader);
    m_reader.Reset(static_cast<CTavrinReader1*>(reader));
    // "BLOBData" lines are measured (by the reader where it can, else from
    // their text) and decoded only by the stream, straight into the
    // database's buffer.
    m_reader->SetDecodeBLOBData(0);
    m_reader->SetMeasureBLOBData(1);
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
    m_run->rowPlan.Invalidate();
    return 1;
}

int CTavrinOperator1::ClearReplaceData() {
    m_replaceData.clear();
    m_run->rowPlan.Invalidate();
    return 1;
}

int CTavrinOperator1::SetEncryptionType(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key) {
    if (const char* refusal = TavrinFormat::KeyRuleViolation(type, key)) {
        TAVRIN_REPORT(kUnitOperator, refusal, nullptr);
        return 0;
    }
    m_settings->encryptionType = type;
    m_settings->key = key;
    return 1;
}

uint32_t CTavrinOperator1::GetLastLinePosition() const { return m_run->lastLinePosition; }

uint64_t CTavrinOperator1::GetLastLineNumber() const { return m_run->lastLineNumber; }

const CTavrinRunCounters& CTavrinOperator1::GetRunCounters() const { return m_run->counters; }

int CTavrinOperator1::SetSectionFilter(ITavrinSectionFilter* filter) {
    m_settings->sectionFilter = filter;
    return 1;
}

int CTavrinOperator1::SetResumeAfterLine(uint64_t line) {
    m_settings->resumeAfter = line;
    return 1;
}

static_assert(std::atomic<bool>::is_always_lock_free, "RequestStop must be async-signal-safe");

void CTavrinOperator1::RequestStop() { m_settings->stopRequested.store(true, std::memory_order_relaxed); }

uint64_t CTavrinOperator1::GetLastStoredLine() const { return m_run->lastStoredLine; }

uint64_t CTavrinOperator1::GetFailedLineNumber() const { return m_run->failedLine; }

uint32_t CTavrinOperator1::GetFailedLinePosition() const { return m_run->failedLinePosition; }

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
    m_endOfScript = 0;
    m_statusMode = TAVRIN_STATUS_FILE;
    *m_run = CRunState();
    m_run->recordForm = TavrinFormat::RecordForm(m_settings->encryptionType);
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
    if (!m_reader->SetEncryptionType(m_settings->encryptionType, m_settings->key)) {
        PassOnErrorRecord(*m_reader);
        return FailRun();
    }
    m_run->running = true;
    return ExecuteLines(0, nullptr);
}

int CTavrinOperator1::ExecuteSection(int skip) {
    // After the end of the script, a failed run or before any run there is
    // nothing to read: the script counts as ended.
    if (!m_run->running) {
        m_endOfScript = 1;
        return 1;
    }
    // Released when the call returns: a BLOB block without "/BLOB" never
    // reaches the database.
    CTavrinStreamSlot blobStream;
    return ExecuteLines(skip, &blobStream);
}

// Before anything is released, the rows the rowset acknowledged are made
// durable, so that the last stored line can be told.
int CTavrinOperator1::FailRun() {
    if (m_run->failedLine == 0) {
        m_run->failedLine = m_run->failedRowTag ? m_run->failedRowTag : m_run->lastLineNumber;
        m_run->failedLinePosition =
            m_run->failedLine == m_run->lastLineNumber ? m_run->lastLinePosition : m_run->failedRowPosition;
    }
    if (m_rowset && m_run->pendingRows > 0) FinishRowset();
    uint64_t stored = m_run->lastCompleteLine;
    if (m_run->failedRowTag != 0) stored = std::min(stored, m_run->failedRowTag - 1);
    if (m_run->storeFailedUntold) stored = std::min(stored, m_run->lastDurableLine);
    m_run->lastStoredLine = m_run->StoredUpTo(stored);
    ReleaseDatabaseObjects();
    m_reader->Close();
    m_run->running = false;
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

void CTavrinOperator1::NoteDatabaseText() {
    m_run->databaseTextBefore = m_session ? m_session->GetLastError() : std::string();
}

const char* CTavrinOperator1::DatabaseDetail(const char* message, std::string& text) const {
    if (!m_run->watchingDatabase || !m_session) return nullptr;
    text = m_session->GetLastError();
    if (text.empty() || text == m_run->databaseTextBefore || std::strstr(message, text.c_str())) {
        return nullptr;
    }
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
    return FailExecuting(m_run->failedRowKeyword.empty() ? ColumnText(columns, 0)
                                                         : m_run->failedRowKeyword.c_str());
}

int CTavrinOperator1::FailExecuting(const char* keyword) {
    std::string message = TavrinMessage::kExecuteFailedFormat;
    message.replace(message.find("%s"), 2, keyword);
    return Fail(message.c_str());
}
