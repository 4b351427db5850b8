// Shared plumbing of the library's own ISequentialStream objects.
#pragma once

#include <tavrinscript/Unknown.h>

namespace tavrin {

// The IUnknown half of a stream that lives on the heap and is reached only
// through its references: it starts with one, for its creator, and deletes
// itself when the last one is released. It answers for IUnknown and
// ISequentialStream.
class CHeapStream : public ISequentialStream {
public:
    CHeapStream() = default;
    CHeapStream(const CHeapStream&) = delete;
    CHeapStream& operator=(const CHeapStream&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ISequentialStream)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<ISequentialStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override {
        const ULONG count = --m_refCount;
        if (count == 0) delete this;
        return count;
    }

protected:
    virtual ~CHeapStream() = default;

private:
    ULONG m_refCount = 1;
};

// Holds one reference on a stream and releases it exactly once: on Reset,
// on assignment of another holder and at the end of its life.
class CStreamReference {
public:
    CStreamReference() = default;
    explicit CStreamReference(ISequentialStream* stream) : m_stream(stream) {}
    CStreamReference(CStreamReference&& other) noexcept : m_stream(other.m_stream) {
        other.m_stream = nullptr;
    }
    CStreamReference& operator=(CStreamReference&& other) noexcept {
        if (this != &other) {
            Reset();
            m_stream = other.m_stream;
            other.m_stream = nullptr;
        }
        return *this;
    }
    ~CStreamReference() { Reset(); }

    void Reset() {
        if (m_stream) m_stream->Release();
        m_stream = nullptr;
    }
    ISequentialStream* Get() const { return m_stream; }
    // Gives the reference up to the caller.
    ISequentialStream* Release() {
        ISequentialStream* stream = m_stream;
        m_stream = nullptr;
        return stream;
    }

private:
    ISequentialStream* m_stream = nullptr;
};

}  // namespace tavrin
