// The component object model contract used by the BLOB stream: IUnknown and
// ISequentialStream with their standard interface ids and result codes.
#pragma once

#include <cstdint>
#include <cstring>

#include <tavrinscript/TavrinExport.h>

// The types and helpers of the contract live in namespace tavrin, so that a
// host's own (a Windows-like HRESULT, an E_FAIL of its own) do not clash;
// the interfaces, their ids and the four result codes the stream returns
// keep their usual global names.
namespace tavrin {

typedef int32_t HRESULT;
typedef uint32_t ULONG;  // 32 bits, as the interface defines it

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

}  // namespace tavrin

inline constexpr tavrin::HRESULT S_OK = 0;
inline constexpr tavrin::HRESULT S_FALSE = 1;
inline constexpr tavrin::HRESULT E_INVALIDARG = static_cast<tavrin::HRESULT>(0x80070057u);
inline constexpr tavrin::HRESULT E_NOINTERFACE = static_cast<tavrin::HRESULT>(0x80004002u);

// 00000000-0000-0000-C000-000000000046
inline constexpr tavrin::IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// 0C733A30-2A1C-11CE-ADE5-00AA0044773D
inline constexpr tavrin::IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

class IUnknown {
public:
    virtual tavrin::HRESULT QueryInterface(const tavrin::IID& iid, void** object) = 0;
    virtual tavrin::ULONG AddRef() = 0;
    virtual tavrin::ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class ISequentialStream : public IUnknown {
public:
    // Reads up to count bytes into buffer; *read (when given) := bytes read.
    virtual tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) = 0;
    virtual tavrin::HRESULT Write(const void* buffer, tavrin::ULONG count, tavrin::ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};
