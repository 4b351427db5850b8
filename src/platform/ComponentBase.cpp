#include <tavrinscript/ComponentBase.h>

CComponentBase::CComponentBase() : m_refCount(1) {}

CComponentBase::~CComponentBase() = default;

unsigned long CComponentBase::AddRef() { return ++m_refCount; }

unsigned long CComponentBase::Release() {
    // Held in a local because m_refCount no longer exists after delete this.
    const unsigned long count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

void CComponentBase::SetErrorRecord(const char* module, const char* source, long line,
                                    const char* message, const char* detail) {
    m_errorRecord.module = module ? module : "";
    m_errorRecord.source = source ? source : "";
    m_errorRecord.line = line;
    m_errorRecord.message = message ? message : "";
    // Keeps a null detail distinguishable from an empty one, since both store empty text.
    m_errorRecord.hasDetail = detail != nullptr;
    m_errorRecord.detail = detail ? detail : "";
}

void CComponentBase::ClearErrorRecord() { m_errorRecord = tavrin::CErrorRecord(); }
