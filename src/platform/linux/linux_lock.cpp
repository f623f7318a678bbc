// The module's locks on Linux: the standard library's mutex, and a recursive owner lock built on
// a mutex and a condition variable.
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/lock.h"

namespace fx::platform {
namespace {

// The mutex guards owner and depth and is held only inside Enter and Leave, not while the lock is
// owned. Depth 0 means free.
struct OwnerRecord {
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;
  uint32_t depth = 0;
};

// The objects are built in raw byte storage, so one that outgrows it must stop the build.
static_assert(sizeof(std::mutex) <= kLockStorage && alignof(std::mutex) <= 8);
static_assert(sizeof(OwnerRecord) <= kOwnerLockStorage && alignof(OwnerRecord) <= 8);

std::mutex* Mutex(unsigned char* storage) noexcept { return std::launder(reinterpret_cast<std::mutex*>(storage)); }
OwnerRecord* Owner(unsigned char* storage) noexcept { return std::launder(reinterpret_cast<OwnerRecord*>(storage)); }

}  // namespace

Lock::Lock() noexcept { new (storage_) std::mutex; }
Lock::~Lock() { Mutex(storage_)->~mutex(); }
void Lock::lock() noexcept { Mutex(storage_)->lock(); }
void Lock::unlock() noexcept { Mutex(storage_)->unlock(); }

OwnerLock::OwnerLock() noexcept { new (storage_) OwnerRecord; }
OwnerLock::~OwnerLock() { Owner(storage_)->~OwnerRecord(); }

void OwnerLock::Enter() noexcept {
  OwnerRecord& record = *Owner(storage_);
  std::unique_lock<std::mutex> guard(record.mutex);
  const std::thread::id self = std::this_thread::get_id();
  // Two Enters by one thread take depth to 1 and 2; two Leaves bring it back to 1 and 0, and only
  // the last frees the lock.
  if (record.depth > 0 && record.owner == self) {
    ++record.depth;
    return;
  }
  // Testing depth again after each wake-up covers spurious ones and a lock taken by another thread
  // first.
  record.released.wait(guard, [&record] { return record.depth == 0; });
  record.owner = self;
  record.depth = 1;
}

void OwnerLock::Leave() noexcept {
  OwnerRecord& record = *Owner(storage_);
  std::lock_guard<std::mutex> guard(record.mutex);
  // A Leave by a thread that does not own the lock changes nothing.
  if (record.depth == 0 || record.owner != std::this_thread::get_id()) return;
  if (--record.depth == 0) {
    record.owner = std::thread::id();
    record.released.notify_one();
  }
}

}  // namespace fx::platform
