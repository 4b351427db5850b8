/*
 * Replaces the global operator new and delete with wrappers over malloc and free that keep three
 * process-wide atomic counters. Every form replaced here goes through Allocate or Free, which move
 * the live count, and the array forms also keep counts of their own. CurrentAllocationCounts loads
 * the counters one after another, so its three values belong together only while no other thread
 * is using the heap.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_arrayNews{0};
std::atomic<int64_t> g_arrayDeletes{0};
std::atomic<int64_t> g_live{0};

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which the next line would take for exhausted memory.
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

bool AllocationCountsAreLive() {
    static const bool live = [] {
        // Called through pointers, so that the calls are not inlined and go
        // wherever a tool has redirected the operators.
        void* (*volatile allocate)(std::size_t) = &::operator new[];
        void (*volatile release)(void*) noexcept = &::operator delete[];
        const int64_t before = g_arrayNews.load();
        release(allocate(1));
        const bool counted = g_arrayNews.load() != before;
        // Takes the probe's own new[] and delete[] back out of the totals. The live count needs no
        // correction, since Allocate and Free have already cancelled out.
        g_arrayNews -= counted ? 1 : 0;
        g_arrayDeletes -= counted ? 1 : 0;
        return counted;
    }();
    return live;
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
