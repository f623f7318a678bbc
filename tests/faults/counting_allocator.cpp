/*
 * Replaces the global new and delete with versions over malloc and free that count live blocks and
 * can make one chosen allocation fail. The new forms go through Allocate, which first spends a
 * step of the countdown, and the delete forms through Free. The counters are atomics shared by all
 * threads.
 */
#include "counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace fx::test {
namespace {

std::atomic<uint64_t> g_countdown{0};
std::atomic<bool> g_happened{false};
std::atomic<int64_t> g_live{0};

// The compare-exchange gives each countdown step to one thread, so a single allocation sees 1
// become 0; armed with 3, the third call fails.
bool ShouldFail() noexcept {
  uint64_t left = g_countdown.load();
  while (left != 0) {
    if (g_countdown.compare_exchange_weak(left, left - 1)) {
      if (left == 1) {
        g_happened = true;
        return true;
      }
      return false;
    }
  }
  return false;
}

void* Allocate(std::size_t size) noexcept {
  if (ShouldFail()) return nullptr;
  // malloc(0) may return null, which would pass for a failure.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) ++g_live;
  return block;
}

void* AllocateOrThrow(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Free(void* block) noexcept {
  if (block == nullptr) return;
  --g_live;
  std::free(block);
}

}  // namespace

void FailNthAllocation(uint64_t nth) noexcept {
  // Cleared before arming, so that a failure in another thread right afterwards is not erased.
  g_happened = false;
  g_countdown = nth;
}
bool InjectedFailureHappened() noexcept { return g_happened.load(); }
int64_t LiveAllocations() noexcept { return g_live.load(); }

}  // namespace fx::test

void* operator new(std::size_t size) { return fx::test::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return fx::test::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return fx::test::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return fx::test::Allocate(size); }
void operator delete(void* block) noexcept { fx::test::Free(block); }
void operator delete[](void* block) noexcept { fx::test::Free(block); }
void operator delete(void* block, std::size_t) noexcept { fx::test::Free(block); }
void operator delete[](void* block, std::size_t) noexcept { fx::test::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { fx::test::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { fx::test::Free(block); }
