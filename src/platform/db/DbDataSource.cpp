// The data source: reference counting of the database objects, provider
// dispatch, and the factory.
#include <cstring>
#include <string>

#include <tavrinscript/DbAccess.h>
#include "DbProvider.h"
#include "DbMessages.h"
#include "postgresql/PgProvider.h"
#include "sqlite/SqliteProvider.h"

namespace {

// A provider is added by writing its folder and filling in its entry here.
const CDbProviderEntry kProviders[] = {
    {"sqlite", &SqliteConnect},
    {"postgresql", &PgConnect},
};

// The match is exact, case included: "SQLite" finds nothing. The entry returned lives in the
// static table, so nobody frees it.
const CDbProviderEntry* FindProvider(const char* name) {
    for (const CDbProviderEntry& entry : kProviders) {
        if (std::strcmp(entry.name, name) == 0) return &entry;
    }
    return nullptr;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// Records one failure of this unit: message followed by subject (may be empty).
#define TAVRIN_DB_REPORT(message, subject)                                                      \
    SetErrorRecord(DbMessage::kModuleDb, DbMessage::kUnitDataSource, __LINE__,         \
                   (std::string(message) + (subject)).c_str(), nullptr)

unsigned long CDbObject::AddRef() { return ++m_refCount; }

unsigned long CDbObject::Release() {
    // The count is kept in a local because m_refCount is gone once the object has deleted itself.
    const unsigned long count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

CDbObject::~CDbObject() = default;

int CDbSession1::BeginSingleTransaction() { return 0; }
int CDbSession1::CommitSingleTransaction() { return 0; }
int CDbSession1::SetLockTimeout(uint32_t) { return 0; }
int CDbSession1::GetSchemaScript(const std::vector<std::string>&, CDbSchemaScript&) { return 0; }
int CDbSession1::BeginDump(const CDbDumpRequest&, CDbDumpContents&) { return 0; }
int CDbSession1::JoinDump(const std::string&) { return 0; }
int CDbSession1::EndDump() { return 0; }
int CDbSession1::IsCommitOutcomeUnknown() const { return 0; }
int CDbSession1::IsScriptTransactionOpen(int&) { return 0; }
int CDbSession1::CancelStatement(int) { return 0; }
int CDbSession1::SetCommitGate(CDbCommitGate*) { return 0; }
int CDbSession1::CommitHeld() { return 0; }
int CDbSession1::IsTableIndependent(const char*, int&) { return 0; }

int CDbRowset1::SetColumnBytes(const char* column, const char* value, uint32_t length,
                               int nullFlag) {
    // SetColumnValue would end the text at an embedded NUL and lose the rest, so such a value is
    // refused, whatever nullFlag says.
    if (value != nullptr && std::memchr(value, '\0', length) != nullptr) return 0;
    if (value == nullptr || nullFlag != 0) return SetColumnValue(column, value, nullFlag);
    const std::string text(value, length);  // SetColumnValue takes a NUL-terminated text
    return SetColumnValue(column, text.c_str(), nullFlag);
}

int CDbRowset1::SetRowBytes(const char* const* columns, const CDbRowValue* values, uint32_t count,
                            uint32_t first, uint32_t& next) {
    // next tells the caller where the loop stopped. With 5 columns and a long one at index 2, the
    // result is 1 and next is 2; a call with first = 3 goes on behind it. Result 1 with next equal
    // to count means the row is done, and after a 0 next is the column that failed.
    for (next = first; next < count; ++next) {
        if (columns[next] == nullptr) continue;
        int isLong = 0;
        if (!IsLongColumn(columns[next], isLong)) return 0;
        if (isLong) return 1;
        const CDbRowValue& value = values[next];
        if (!SetColumnBytes(columns[next], value.data, value.length, value.nullFlag)) return 0;
    }
    return 1;
}

int CDbRowset1::SetLongColumnAs(const char* column, ISequentialStream* stream, uint32_t size,
                                int nullFlag, int) {
    return SetLongColumn(column, stream, size, nullFlag);
}

int CDbCursor1::GetValueKindAt(uint32_t, int& kind, int& kept) {
    kind = DB_VALUE_AS_COLUMN;
    kept = 1;
    return 1;
}

void CDbRowset1::SetRowTag(uint64_t) {}
int CDbRowset1::GetFailedRowTag(uint64_t&) { return 0; }
int CDbRowset1::LeaveRowsPending() { return 0; }

CDbDataSource1::CDbDataSource1() = default;

CDbDataSource1::~CDbDataSource1() {
    // Sessions handed out by CreateSession carry their own reference, so they may outlive the data
    // source.
    if (m_session) m_session->Release();
}

int CDbDataSource1::Connect(const char* provider, const char* source, const char* user,
                            const char* password) {
    m_passwordNeeded = false;
    if (m_session) {
        TAVRIN_DB_REPORT(DbMessage::kDbAlreadyConnected, "");
        return 0;
    }
    const CDbProviderEntry* entry = FindProvider(OrEmpty(provider));
    if (!entry) {
        TAVRIN_DB_REPORT(DbMessage::kDbUnknownProvider, OrEmpty(provider));
        return 0;
    }
    if (!entry->connect) {
        TAVRIN_DB_REPORT(DbMessage::kDbProviderNotAvailable, entry->name);
        return 0;
    }
    if (OrEmpty(source)[0] == '\0') {
        TAVRIN_DB_REPORT(DbMessage::kDbNoSource, "");
        return 0;
    }
    std::string error;
    CDbSession1* session = nullptr;
    const int connected = entry->connect(source, OrEmpty(user), OrEmpty(password), &session, error);
    m_passwordNeeded = connected == kDbConnectPasswordNeeded;
    if (connected != 1) {
        TAVRIN_DB_REPORT(DbMessage::kDbConnectFailed, error);
        return 0;
    }
    m_session = session;
    return 1;
}

int CDbDataSource1::IsPasswordNeeded() const { return m_passwordNeeded ? 1 : 0; }

int CDbDataSource1::CreateSession(CDbSession1** session) {
    if (!m_session) {
        TAVRIN_DB_REPORT(DbMessage::kDbNotConnected, "");
        return 0;
    }
    m_session->AddRef();
    *session = m_session;
    return 1;
}

int DbCreateInstance(int kind, CDbDataSource1** object) {
    // On a refusal *object is left untouched.
    if (kind != DB_KIND_DATA_SOURCE || !object) return 0;
    *object = new CDbDataSource1();
    return 1;
}
