// One owned reference to a reference-counted object (anything with Release):
// released when the holder is reset or destroyed.
#pragma once

#include <utility>

template <class T>
class CTavrinRef {
public:
    CTavrinRef() = default;
    // Takes over the reference the caller holds on object (may be null).
    explicit CTavrinRef(T* object) : m_object(object) {}
    CTavrinRef(const CTavrinRef&) = delete;
    CTavrinRef& operator=(const CTavrinRef&) = delete;
    CTavrinRef(CTavrinRef&& other) noexcept : m_object(other.Detach()) {}
    CTavrinRef& operator=(CTavrinRef&& other) noexcept {
        Reset(other.Detach());
        return *this;
    }
    ~CTavrinRef() { Reset(); }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Releases the reference held and takes over object's.
    void Reset(T* object = nullptr) {
        T* old = std::exchange(m_object, object);
        if (old) old->Release();
    }
    // Gives the reference up to the caller without releasing it.
    T* Detach() { return std::exchange(m_object, nullptr); }

private:
    T* m_object = nullptr;
};
