// The locks of the module, behind the platform: a critical section on Windows, the standard
// library's mutexes on Linux. The Windows module thereby needs no threading runtime of the
// compiler's: no thread-local storage callbacks, no imports newer than the system's oldest.
// Their storage is opaque here so that the core includes no system header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx::platform {

// Room for the system's lock record (CRITICAL_SECTION: 24 bytes on 32-bit Windows; std::mutex:
// 40 bytes on 64-bit Linux); each binding checks that its record fits.
inline constexpr size_t kLockStorage = 48;
// Room for the owner lock: a lock record, its owner and depth (and on Linux a condition variable).
inline constexpr size_t kOwnerLockStorage = 128;

// An exclusive, non-recursive lock (BasicLockable, so std::lock_guard and std::scoped_lock take it).
class Lock {
 public:
  Lock() noexcept;
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock() noexcept;
  void unlock() noexcept;

 private:
  alignas(8) unsigned char storage_[kLockStorage];
};

// A recursive lock that only its owner can leave: Leave without holding it does nothing.
class OwnerLock {
 public:
  OwnerLock() noexcept;
  ~OwnerLock();
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

  void Enter() noexcept;
  void Leave() noexcept;

 private:
  alignas(8) unsigned char storage_[kOwnerLockStorage];
};

// Holds a Lock for its scope.
class LockGuard {
 public:
  explicit LockGuard(Lock& lock) noexcept : lock_(lock) { lock_.lock(); }
  ~LockGuard() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace fx::platform
