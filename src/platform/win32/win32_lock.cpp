// The module's locks on Windows: critical sections, which every 32-bit Windows system has.
#include <windows.h>

#include <new>

#include "platform/lock.h"

namespace fx::platform {
namespace {

// The owner lock: a critical section and the thread that holds it. owner and depth are written
// only by the holder; another thread reads owner only to learn that it is not the holder.
struct OwnerRecord {
  CRITICAL_SECTION section;
  volatile LONG owner;
  DWORD depth;
};

static_assert(sizeof(CRITICAL_SECTION) <= kLockStorage && alignof(CRITICAL_SECTION) <= 8);
static_assert(sizeof(OwnerRecord) <= kOwnerLockStorage && alignof(OwnerRecord) <= 8);

CRITICAL_SECTION* Section(unsigned char* storage) noexcept {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

OwnerRecord* Owner(unsigned char* storage) noexcept {
  return std::launder(reinterpret_cast<OwnerRecord*>(storage));
}

LONG Self() noexcept { return static_cast<LONG>(GetCurrentThreadId()); }

}  // namespace

Lock::Lock() noexcept { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
Lock::~Lock() { DeleteCriticalSection(Section(storage_)); }
void Lock::lock() noexcept { EnterCriticalSection(Section(storage_)); }
void Lock::unlock() noexcept { LeaveCriticalSection(Section(storage_)); }

OwnerLock::OwnerLock() noexcept {
  OwnerRecord* record = new (storage_) OwnerRecord{};
  InitializeCriticalSection(&record->section);
}

OwnerLock::~OwnerLock() { DeleteCriticalSection(&Owner(storage_)->section); }

void OwnerLock::Enter() noexcept {
  OwnerRecord* record = Owner(storage_);
  EnterCriticalSection(&record->section);
  if (record->depth++ == 0) InterlockedExchange(&record->owner, Self());
}

void OwnerLock::Leave() noexcept {
  OwnerRecord* record = Owner(storage_);
  if (InterlockedCompareExchange(&record->owner, 0, 0) != Self()) return;
  if (--record->depth == 0) InterlockedExchange(&record->owner, 0);
  LeaveCriticalSection(&record->section);
}

}  // namespace fx::platform
