// The component object model contract used by the BLOB stream: IUnknown and
// ISequentialStream with their standard interface ids and result codes.
#pragma once

#include <cstdint>
#include <cstring>

#include <tavrinscript/TavrinExport.h>

typedef int32_t HRESULT;
typedef uint32_t ULONG;  // 32 bits, as the interface defines it

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    unsigned char Data4[8];
};
typedef GUID IID;

// All 16 bytes compared.
inline bool IsEqualIID(const IID& a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

// 00000000-0000-0000-C000-000000000046
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// 0C733A30-2A1C-11CE-ADE5-00AA0044773D
inline constexpr IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class ISequentialStream : public IUnknown {
public:
    // Reads up to count bytes into buffer; *read (when given) := bytes read.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};
