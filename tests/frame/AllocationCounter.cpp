#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_arrayNews{0};
std::atomic<int64_t> g_arrayDeletes{0};
std::atomic<int64_t> g_live{0};

void* Allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    ++g_live;
    return block;
}

void Free(void* block) {
    if (block == nullptr) return;
    --g_live;
    std::free(block);
}

}  // namespace

CAllocationCounts CurrentAllocationCounts() {
    return CAllocationCounts{g_arrayNews.load(), g_arrayDeletes.load(), g_live.load()};
}

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) {
    ++g_arrayNews;
    return Allocate(size);
}
void operator delete(void* block) noexcept { Free(block); }
void operator delete(void* block, std::size_t) noexcept { Free(block); }
void operator delete[](void* block) noexcept {
    if (block != nullptr) ++g_arrayDeletes;
    Free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    if (block != nullptr) ++g_arrayDeletes;
    Free(block);
}
