// A replacement of the global allocation functions for tests: the nth nothrow allocation from now
// on this thread returns null. Linked into a test binary, it replaces new and delete for the whole
// binary (over malloc and free, so that every pair matches).
#pragma once

#include <cstdint>

namespace fx::test {

// The nth `new (std::nothrow)` from now (1 is the next one) fails; 0 cancels.
void FailNthNothrowAllocation(uint32_t nth) noexcept;
// Nothrow allocations that failed on purpose so far, on this thread.
uint32_t FailedNothrowAllocations() noexcept;

}  // namespace fx::test
