// Column list functions. Buffers are allocated with new[] and freed with
// delete[], here and nowhere else.
#include "TavrinColumn.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// Builds a value as TavrinColumnAdd describes it; false when length + 1
// would wrap or when there are bytes to copy but no source.
bool MakeValue(int nullFlag, const char* source, uint32_t length, CTavrinColumnData& value) {
    value.nullFlag = nullFlag;
    if (nullFlag != 0) {
        value.data = nullptr;
        value.length = 0;
        return true;
    }
    if (length == std::numeric_limits<uint32_t>::max()) return false;
    if (source == nullptr && length != 0) return false;
    char* buffer = new char[static_cast<size_t>(length) + 1];
    if (length != 0) std::memcpy(buffer, source, length);
    buffer[length] = '\0';
    value.data = buffer;
    value.length = length;
    return true;
}

}  // namespace

CTavrinColumnData& CTavrinColumnData::operator=(const CTavrinColumnData& other) {
    data = other.data;
    length = other.length;
    nullFlag = other.nullFlag;
    return *this;
}

int TavrinColumnAdd(CTavrinColumnList& columns, int nullFlag, const char* source, uint32_t length) {
    CTavrinColumnData value;
    if (!MakeValue(nullFlag, source, length, value)) return -1;
    // The list may fail to grow; the new buffer must not leak then.
    std::unique_ptr<char[]> owner(value.data);
    const int index = columns.Add(value);
    owner.release();
    return index;
}

int TavrinColumnChange(CTavrinColumnList& columns, int index, int nullFlag, const char* source,
                       uint32_t length) {
    if (index < 0 || index >= columns.GetSize()) return 0;
    CTavrinColumnData value;
    if (!MakeValue(nullFlag, source, length, value)) return 0;
    delete[] columns[index].data;
    columns[index] = value;
    return 1;
}

void TavrinColumnRemoveAll(CTavrinColumnList& columns) {
    for (int i = 0; i < columns.GetSize(); ++i) delete[] columns[i].data;
    columns.RemoveAll();
}
