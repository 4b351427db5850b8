// Common base class of the library's reference-counted objects that keep an
// error record: the script reader, writer and operator, and the database
// data source.
#pragma once

#include <string>

#include <tavrinscript/TavrinExport.h>

namespace tavrin {

// The latest failure an object reported. All fields are empty (line 0,
// hasDetail false) until the first report.
struct CErrorRecord {
    std::string module;   // always "TavrinScript" for the script objects
    std::string source;   // reporting source unit, e.g. "TavrinReader"
    std::string message;  // code page 932 text, or a file error's text
    std::string detail;   // "ECS010" / "ECS020", or empty
    long line = 0;        // line of the reporting statement in its source unit
    bool hasDetail = false;
};

}  // namespace tavrin

class TAVRIN_API CComponentBase {
public:
    // A new object holds one reference, which belongs to its creator.
    CComponentBase();
    CComponentBase(const CComponentBase&) = delete;
    CComponentBase& operator=(const CComponentBase&) = delete;

    // Virtual slot order is part of the interface: destructor, AddRef,
    // Release, SetErrorRecord, ClearErrorRecord. Do not reorder.
    virtual ~CComponentBase();
    // Returns the new reference count.
    virtual unsigned long AddRef();
    // Returns the new reference count; the last Release destroys the object.
    virtual unsigned long Release();

    // The latest report; valid until the next report or the object's end.
    const tavrin::CErrorRecord& GetErrorRecord() const { return m_errorRecord; }

protected:
    // Records one failure. detail may be null (no detail).
    virtual void SetErrorRecord(const char* module, const char* source, long line,
                                const char* message, const char* detail);
    virtual void ClearErrorRecord();

private:
    unsigned long m_refCount;
    tavrin::CErrorRecord m_errorRecord;
};
