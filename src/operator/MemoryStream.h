// A long value given on a "ColumnData" line: its bytes, copied, so that the
// rowset may read them whenever it likes.
#pragma once

#include <cstdint>
#include <string>

#include "HeapStream.h"

class CMemoryStream final : public tavrin::CHeapStream {
public:
    CMemoryStream(const char* data, uint32_t length) : m_bytes(data ? data : "", data ? length : 0) {}

    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override;
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return S_OK; }

private:
    ~CMemoryStream() = default;

    std::string m_bytes;
    size_t m_offset = 0;
};
