#pragma once
// Counts the allocations that threads other than the counting one make
// while counting is on, through a replacement of the global operator new in
// this test program. A thread's own allocations (the test's) do not count.

#include <cstdint>

namespace relvane::testing {

class AllocationCounter {
public:
    // The calling thread's allocations are left out while the counter lives.
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations by other threads since the counter was made.
    uint64_t Others() const;
};

}  // namespace relvane::testing
