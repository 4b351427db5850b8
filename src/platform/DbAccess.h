// The database access interface: data source, session, command, rowset, and
// the read path (cursor) used to dump tables. Providers implement the
// session, command, rowset and cursor; the data source picks the provider.
//
// Every object is reference counted: a new object holds one reference for
// the caller, given up with Release. Operations return non-zero for success
// and 0 for failure; the session's GetLastError tells why the latest
// operation of any of its objects failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ComponentBase.h"
#include "TavrinExport.h"
#include "Unknown.h"

class CDbSession1;
class CDbCommand1;
class CDbRowset1;
class CDbCursor1;

// Reference counting shared by the provider objects.
class TAVRIN_API CDbObject {
public:
    CDbObject() = default;
    CDbObject(const CDbObject&) = delete;
    CDbObject& operator=(const CDbObject&) = delete;
    virtual unsigned long AddRef();
    virtual unsigned long Release();

protected:
    virtual ~CDbObject();

private:
    unsigned long m_refCount = 1;
};

// A connection. The session's objects keep it alive while they exist.
class TAVRIN_API CDbSession1 : public CDbObject {
public:
    virtual int CreateCommand(CDbCommand1** command) = 0;
    // The provider's own text of the latest failure (e.g. "UNIQUE constraint
    // failed: t.id"), or empty. Never holds a password.
    virtual std::string GetLastError() const = 0;
    // Names of the user tables, sorted.
    virtual int GetTableNames(std::vector<std::string>& names) = 0;
    // A forward-only cursor over every row of table, in primary key order
    // where there is one.
    virtual int OpenCursor(const char* table, CDbCursor1** cursor) = 0;
};

class TAVRIN_API CDbCommand1 : public CDbObject {
public:
    // Runs sql (one or more statements). reserved must be 0.
    virtual int Execute(const char* sql, int reserved) = 0;
    // Opens table for insert or update. The rowset outlives the command.
    virtual int OpenRowset(CDbRowset1** rowset, const char* table, int reserved1, int reserved2) = 0;
};

// A table opened for writing. PrepareNewRow starts an insert row; values set
// without it belong to an update row, found by the table's primary key.
class TAVRIN_API CDbRowset1 : public CDbObject {
public:
    virtual int GetColumnCount(uint32_t& count) = 0;
    virtual int GetColumnNameAt(uint32_t index, std::string& name) = 0;
    // Fails when the table has no such column.
    virtual int GetColumnOrdinal(const char* column, uint32_t& ordinal) = 0;
    virtual int IsLongColumn(const char* column, int& isLong) = 0;
    // value may be null; a non-zero nullFlag stores NULL.
    virtual int SetColumnValue(const char* column, const char* value, int nullFlag) = 0;
    virtual int SetColumnValueAt(uint32_t ordinal, const char* value, int nullFlag) = 0;
    // Takes over the stream's reference whatever the result; the stream is
    // read no later than CommitRow. stream null, size 0 and nullFlag 1 is a
    // NULL placeholder that a later call for the same column replaces.
    virtual int SetLongColumn(const char* column, ISequentialStream* stream, uint32_t size,
                              int nullFlag) = 0;
    virtual int PrepareNewRow() = 0;
    // Stores the row: inserted after PrepareNewRow, otherwise updated.
    virtual int CommitRow() = 0;
    // Makes every committed row durable (ends the pending batch). A rowset
    // released without Finish still keeps every row CommitRow acknowledged.
    virtual int Finish() = 0;
};

// A forward-only read of one table.
class TAVRIN_API CDbCursor1 : public CDbObject {
public:
    virtual int GetColumnCount(uint32_t& count) = 0;
    virtual int GetColumnNameAt(uint32_t index, std::string& name) = 0;
    virtual int IsLongColumnAt(uint32_t index, int& isLong) = 0;
    // Moves to the next row; hasRow := 0 after the last one.
    virtual int Next(int& hasRow) = 0;
    // The current row's value as text; nullFlag := 1 for NULL.
    virtual int GetValueAt(uint32_t index, std::string& value, int& nullFlag) = 0;
    // A stream over the current row's long value, read in pieces so that the
    // value is never held whole; size := its length in bytes. *stream is
    // null for NULL. Valid until Next.
    virtual int OpenLongValueAt(uint32_t index, ISequentialStream** stream, uint64_t& size) = 0;
};

// Connects to a database through a provider.
class TAVRIN_API CDbDataSource1 : public CComponentBase {
public:
    CDbDataSource1();
    ~CDbDataSource1() override;

    // provider: "sqlite" or "postgresql". source: an SQLite file path or
    // ":memory:"; a PostgreSQL connection string or URI. user and password
    // may be empty; the password is never logged or recorded. On failure the
    // error record says why.
    int Connect(const char* provider, const char* source, const char* user, const char* password);
    // The connection's session, with one reference for the caller.
    int CreateSession(CDbSession1** session);

private:
    CDbSession1* m_session = nullptr;
};

enum DB_KIND { DB_KIND_DATA_SOURCE = 1 };

// kind 1 creates a CDbDataSource1 with one reference for the caller; any
// other kind returns 0 and leaves *object alone.
TAVRIN_API int DbCreateInstance(int kind, CDbDataSource1** object);
