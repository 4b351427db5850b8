// Filling a column list in place, for the reader: each line's values go into
// the buffers that the list's values already hold when they fit, so that
// reading a file costs no allocation per value. The buffers stay the list's,
// made and freed by the column functions (TavrinColumn.h) like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <tavrinscript/TavrinColumn.h>

// Makes the value at index (0 <= index < size) a non-NULL value of length
// bytes: its buffer is kept when it has room for length + 1 bytes and is not
// much larger, else replaced by a new one. Sets length and the NUL after the
// value, and returns the buffer, whose first length bytes the caller writes.
// On an allocation failure (std::bad_alloc) the value is unchanged.
inline char* TavrinColumnBuffer(CTavrinColumnList& columns, int index, uint32_t length);
// The bytes that the buffer of a non-NULL value has room for (its length
// and the NUL at least); a caller may write that many.
inline size_t TavrinColumnCapacity(const char* data);
// The largest buffer kept for a value that needs needed bytes (its length
// and the NUL): a list then holds no more than about twice the bytes of its
// current line.
inline size_t TavrinColumnMostKept(size_t needed) { return 2 * needed + 64; }
// True when a buffer of capacity bytes is kept for a value that needs
// needed bytes: it has room, and not much more.
inline bool TavrinColumnKeeps(size_t capacity, size_t needed) {
    return capacity >= needed && capacity <= TavrinColumnMostKept(needed);
}
// Makes the value at index NULL (null flag 1), freeing its buffer.
void TavrinColumnSetNull(CTavrinColumnList& columns, int index);
// Sets the list's size to count (at least 1), freeing the buffers of the
// values past it; the list keeps its element storage, and new values are
// slots with data null, each to be filled by one of the two calls above.
void TavrinColumnSetCount(CTavrinColumnList& columns, int count);

// ---- inline part: the test whether a value's buffer can be refilled

namespace TavrinColumnDetail {
// The layout that TavrinColumn.cpp gives every value buffer: a header of
// kHeaderSize bytes whose size_t at kCapacityOffset is the buffer's capacity.
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kCapacityOffset = 8;
// Replaces the buffer of the value at index with one for length bytes.
char* ReplaceBuffer(CTavrinColumnList& columns, int index, uint32_t length);
}  // namespace TavrinColumnDetail

inline size_t TavrinColumnCapacity(const char* data) {
    size_t capacity;
    std::memcpy(&capacity, data - TavrinColumnDetail::kHeaderSize + TavrinColumnDetail::kCapacityOffset,
                sizeof capacity);
    return capacity;
}

inline char* TavrinColumnBuffer(CTavrinColumnList& columns, int index, uint32_t length) {
    CTavrinColumnData& value = columns[index];
    char* data = value.data;
    const size_t needed = static_cast<size_t>(length) + 1;
    if (data != nullptr) {
        if (TavrinColumnKeeps(TavrinColumnCapacity(data), needed)) {
            value.length = length;
            value.nullFlag = 0;
            data[length] = '\0';
            return data;
        }
    }
    return TavrinColumnDetail::ReplaceBuffer(columns, index, length);
}
