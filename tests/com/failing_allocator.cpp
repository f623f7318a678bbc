/*
 * Replaces new and delete with malloc and free, and lets a test make one chosen nothrow allocation
 * fail. Only the nothrow forms count down; the throwing forms bypass the counter and fail only
 * when malloc does. The counters are thread-local, so allocations on other threads neither use up
 * the count nor fail by it.
 */
#include "com/failing_allocator.h"

#include <cstdlib>
#include <new>

namespace fx::test {
namespace {
thread_local uint32_t t_countdown = 0;
thread_local uint32_t t_failed = 0;

// malloc(0) may return null, which would pass for a failed allocation.
void* Allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* AllocateNothrow(std::size_t size) noexcept {
  // Zero means disarmed and is tested first, so the count can't wrap. With 2, the first call
  // leaves 1, the second reaches 0 and fails, and later ones go to malloc again.
  if (t_countdown != 0 && --t_countdown == 0) {
    ++t_failed;
    return nullptr;
  }
  return Allocate(size);
}

void* AllocateOrThrow(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
}  // namespace

void FailNthNothrowAllocation(uint32_t nth) noexcept { t_countdown = nth; }
uint32_t FailedNothrowAllocations() noexcept { return t_failed; }

}  // namespace fx::test

void* operator new(std::size_t size) { return fx::test::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return fx::test::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return fx::test::AllocateNothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return fx::test::AllocateNothrow(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
