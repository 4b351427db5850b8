// Counts the frame tests' heap traffic. The test program replaces the global
// operator new and delete (AllocationCounter.cpp) so that a test can tell how
// many blocks a call allocated or freed.
#pragma once

#include <cstdint>

struct CAllocationCounts {
    int64_t arrayNews = 0;     // blocks from new[]
    int64_t arrayDeletes = 0;  // non-null blocks given to delete[]
    int64_t live = 0;          // blocks allocated and not yet freed, all forms
};

// The counts since the program started.
CAllocationCounts CurrentAllocationCounts();

// False when a tool (valgrind, for one) has put its own operator new in
// place of ours, so that the counts stand still; tests then skip their
// count checks and leave leaks to the tool.
bool AllocationCountsAreLive();
