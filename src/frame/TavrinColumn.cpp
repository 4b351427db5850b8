// Column list functions. Every value buffer is made by NewValueBuffer and
// given back by FreeValueBuffer, here and nowhere else.
#include <tavrinscript/TavrinColumn.h>

#include "TavrinColumnBuffer.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

// Sanitizer builds take every buffer from the heap at its exact size and give
// it straight back, so that the sanitizer sees each buffer's bounds and
// lifetime.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRIN_CACHE_VALUE_BUFFERS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIN_CACHE_VALUE_BUFFERS 0
#endif
#endif
#ifndef TAVRIN_CACHE_VALUE_BUFFERS
#define TAVRIN_CACHE_VALUE_BUFFERS 1
#endif

namespace {

// Every value buffer follows a header of kHeaderSize bytes: its first byte
// names the buffer's cache class (0: not cached), and the size_t after the
// first eight bytes holds the buffer's capacity in bytes, so that a reader
// can refill a buffer in place when the next value fits (TavrinColumnBuffer.h).
using TavrinColumnDetail::kCapacityOffset;
using TavrinColumnDetail::kHeaderSize;  // 16 keeps the value as aligned as the heap block

void WriteHeader(char* block, unsigned char classNumber, size_t capacity) {
    block[0] = static_cast<char>(classNumber);
    std::memcpy(block + kCapacityOffset, &capacity, sizeof capacity);
}

#if TAVRIN_CACHE_VALUE_BUFFERS

// A reader replaces every value of a line with the next line's, millions of
// times, and most values are a few dozen bytes. Each thread therefore keeps
// the small buffers it gives back, by size class, and hands them out again:
// a line then costs no trip to the heap. The cache holds at most
// kMaxCachedPerClass blocks a class (about 72 KiB in all) and is emptied
// when its thread ends; a buffer may be given back on any thread.
constexpr size_t kClassSize = 32;   // bytes between the block sizes of two classes
constexpr size_t kClassCount = 8;   // classes 1 to 8: blocks of 32 to 256 bytes
constexpr unsigned kMaxCachedPerClass = 64;

class CBufferCache {
public:
    CBufferCache() = default;
    CBufferCache(const CBufferCache&) = delete;
    CBufferCache& operator=(const CBufferCache&) = delete;
    ~CBufferCache();

    // A block of class index + 1, or null when none is kept.
    char* Take(size_t index) {
        char* block = m_free[index];
        if (block != nullptr) {
            std::memcpy(&m_free[index], block + kHeaderSize, sizeof(char*));
            --m_count[index];
        }
        return block;
    }
    // Keeps a block of class index + 1; false when the class is full.
    bool Keep(char* block, size_t index) {
        if (m_count[index] == kMaxCachedPerClass) return false;
        std::memcpy(block + kHeaderSize, &m_free[index], sizeof(char*));
        m_free[index] = block;
        ++m_count[index];
        return true;
    }

private:
    char* m_free[kClassCount] = {};  // a list per class, linked through the value bytes
    unsigned m_count[kClassCount] = {};
};

thread_local CBufferCache t_cache;
// Set when the thread's cache is gone; buffers given back after that (by a
// destructor that runs later at thread exit) go to the heap.
thread_local bool t_cacheGone = false;

CBufferCache::~CBufferCache() {
    t_cacheGone = true;
    for (size_t index = 0; index < kClassCount; ++index) {
        while (char* block = Take(index)) delete[] block;
    }
}

// A buffer of size bytes at least.
char* NewValueBuffer(size_t size) {
    const size_t classNumber = (kHeaderSize + size + kClassSize - 1) / kClassSize;
    if (classNumber > kClassCount) {
        char* block = new char[kHeaderSize + size];
        WriteHeader(block, 0, size);
        return block + kHeaderSize;
    }
    char* block = t_cacheGone ? nullptr : t_cache.Take(classNumber - 1);
    if (block == nullptr) block = new char[classNumber * kClassSize];
    WriteHeader(block, static_cast<unsigned char>(classNumber), classNumber * kClassSize - kHeaderSize);
    return block + kHeaderSize;
}

// Gives back a buffer of NewValueBuffer; null is ignored.
void FreeValueBuffer(char* data) {
    if (data == nullptr) return;
    char* const block = data - kHeaderSize;
    const size_t classNumber = static_cast<unsigned char>(block[0]);
    if (classNumber == 0 || t_cacheGone || !t_cache.Keep(block, classNumber - 1)) delete[] block;
}

#else

char* NewValueBuffer(size_t size) {
    char* block = new char[kHeaderSize + size];
    WriteHeader(block, 0, size);
    return block + kHeaderSize;
}
void FreeValueBuffer(char* data) {
    if (data != nullptr) delete[] (data - kHeaderSize);
}

#endif

// Owns a buffer of NewValueBuffer until released.
struct CValueBufferFree {
    void operator()(char* data) const { FreeValueBuffer(data); }
};
using CValueBufferPtr = std::unique_ptr<char, CValueBufferFree>;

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
    char* buffer = NewValueBuffer(static_cast<size_t>(length) + 1);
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
    CValueBufferPtr owner(value.data);
    const int index = columns.Add(value);
    owner.release();
    return index;
}

int TavrinColumnChange(CTavrinColumnList& columns, int index, int nullFlag, const char* source,
                       uint32_t length) {
    if (index < 0 || index >= columns.GetSize()) return 0;
    CTavrinColumnData value;
    if (!MakeValue(nullFlag, source, length, value)) return 0;
    FreeValueBuffer(columns[index].data);
    columns[index] = value;
    return 1;
}

void TavrinColumnRemoveAll(CTavrinColumnList& columns) {
    for (int i = 0; i < columns.GetSize(); ++i) FreeValueBuffer(columns[i].data);
    columns.RemoveAll();
}

char* TavrinColumnDetail::ReplaceBuffer(CTavrinColumnList& columns, int index, uint32_t length) {
    CTavrinColumnData& value = columns[index];
    char* fresh = NewValueBuffer(static_cast<size_t>(length) + 1);
    FreeValueBuffer(value.data);
    value.data = fresh;
    value.length = length;
    value.nullFlag = 0;
    fresh[length] = '\0';
    return fresh;
}

void TavrinColumnSetNull(CTavrinColumnList& columns, int index) {
    CTavrinColumnData& value = columns[index];
    FreeValueBuffer(value.data);
    value.data = nullptr;
    value.length = 0;
    value.nullFlag = 1;
}

void TavrinColumnSetCount(CTavrinColumnList& columns, int count) {
    for (int i = count; i < columns.GetSize(); ++i) FreeValueBuffer(columns[i].data);
    columns.SetSize(count);
}
