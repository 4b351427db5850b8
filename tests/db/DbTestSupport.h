// Helpers shared by the database tests: a fresh temporary directory, a
// connected session, reading a table back through the cursor, and a stream
// that counts what is done to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include <tavrinscript/TavrinRef.h>

// A fresh directory, removed with everything in it when the test ends.
class CTempDir {
public:
    CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    ~CTempDir();
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A data source and its session; the session is released first.
struct CConnection {
    CTavrinRef<CDbDataSource1> dataSource;
    CTavrinRef<CDbSession1> session;
};

// Connects or fails the calling test (ASSERT inside: use from a void helper
// or check session afterwards).
CConnection Connect(const char* provider, const std::string& source);

// Runs sql through a command; returns the command's result.
int Execute(CDbSession1* session, const std::string& sql);

// One value as read back: nullopt for NULL; long values as their bytes.
using CValue = std::optional<std::string>;
using CRow = std::vector<CValue>;

// Every row of table in the cursor's order, long values read in pieces of
// pieceBytes. Fails the test when a call fails.
std::vector<CRow> ReadTable(CDbSession1* session, const std::string& table,
                            uint32_t pieceBytes = 65536);

// SHA-256 of bytes, in hex.
std::string Sha256(const std::string& bytes);

// Deterministic test bytes: size bytes from seed, every byte value occurring.
std::string TestBytes(size_t size, uint32_t seed);

// A stream over given bytes that counts references and requests. It is
// owned by the test, not destroyed by its last Release; releases counts
// every Release call.
class CCountingStream final : public ISequentialStream {
public:
    explicit CCountingStream(std::string bytes) : m_bytes(std::move(bytes)) {}
    virtual ~CCountingStream() = default;

    // After failAfter bytes have been delivered, Read returns failResult
    // (S_FALSE: a failed re-read; any failure code) with no bytes.
    void FailAfter(size_t bytes, tavrin::HRESULT result) {
        m_failAfter = bytes;
        m_failResult = result;
    }

    tavrin::HRESULT QueryInterface(const tavrin::IID& iid, void** object) override;
    tavrin::ULONG AddRef() override { return ++m_references; }
    tavrin::ULONG Release() override {
        ++releases;
        return --m_references;
    }
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override;
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return S_OK; }

    tavrin::ULONG References() const { return m_references; }
    int releases = 0;
    std::vector<tavrin::ULONG> requests;  // the count of every Read call
    size_t delivered = 0;

private:
    std::string m_bytes;
    tavrin::ULONG m_references = 1;
    size_t m_failAfter = SIZE_MAX;
    tavrin::HRESULT m_failResult = S_OK;
};
