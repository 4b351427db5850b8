// Ordered, growable array used for column lists. Indices are ints from 0.
#pragma once

#include <cassert>
#include <cstddef>
#include <vector>

namespace tavrin {

template <class T>
class CArray {
public:
    int GetSize() const { return static_cast<int>(m_items.size()); }

    T& operator[](int index) { return GetAt(index); }
    const T& operator[](int index) const { return GetAt(index); }
    T& GetAt(int index) {
        assert(index >= 0 && index < GetSize());
        return m_items[static_cast<size_t>(index)];
    }
    const T& GetAt(int index) const {
        assert(index >= 0 && index < GetSize());
        return m_items[static_cast<size_t>(index)];
    }

    // Appends a copy of item; returns its index (the size before the call).
    int Add(const T& item) {
        m_items.push_back(item);
        return GetSize() - 1;
    }

    // New elements are value-initialised. Size 0 gives up the element storage.
    void SetSize(int size) {
        if (size <= 0) {
            RemoveAll();
            return;
        }
        m_items.resize(static_cast<size_t>(size));
    }

    // Empties the array and gives up its element storage.
    void RemoveAll() { std::vector<T>().swap(m_items); }

private:
    std::vector<T> m_items;
};

}  // namespace tavrin
