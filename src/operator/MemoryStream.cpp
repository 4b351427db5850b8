#include "MemoryStream.h"

#include <algorithm>
#include <cstring>

tavrin::HRESULT CMemoryStream::Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) {
    if (!buffer) return E_INVALIDARG;
    const size_t n = std::min<size_t>(count, m_bytes.size() - m_offset);
    std::memcpy(buffer, m_bytes.data() + m_offset, n);
    m_offset += n;
    if (read) *read = static_cast<tavrin::ULONG>(n);
    return S_OK;
}
