// Global allocation functions for a test program that count every allocation and make a chosen
// one fail: the throwing forms then throw std::bad_alloc, the nothrow forms return null. Linked
// into a program, they replace new and delete for all of it (over malloc and free).
#pragma once

#include <cstdint>

namespace fx::test {

// From now on, the nth allocation (1 is the next one) fails; 0 makes none fail.
void FailNthAllocation(uint64_t nth) noexcept;
// Whether the failure set with FailNthAllocation has happened.
bool InjectedFailureHappened() noexcept;
// Blocks allocated and not yet freed.
int64_t LiveAllocations() noexcept;

}  // namespace fx::test
