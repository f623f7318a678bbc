/*
 * Works directly on trees in memory, with treeMutex_ held through each operation and through a
 * whole transaction.
 */
#include "linux_memory_registry.h"

#include <utility>

namespace fx::platform {

int32_t LinuxMemoryRegistry::ReadHive(int hive, ReadFn read) {
  std::lock_guard lock(treeMutex_);
  return read(hives_[hive]);
}

int32_t LinuxMemoryRegistry::ModifyHive(int hive, ModifyFn modify) {
  std::lock_guard lock(treeMutex_);
  bool changed = false;
  // Nothing has to be stored, so the changed flag is not looked at.
  return modify(hives_[hive], changed);
}

int32_t LinuxMemoryRegistry::Transact(bool (*body)(void* context), void* context) noexcept {
  std::lock_guard lock(treeMutex_);
  if (depth_ > 0) {
    ++depth_;
    body(context);
    --depth_;
    return kRegOk;
  }
  // The copies are made before the body runs, so running out of memory here leaves the hives as
  // they were.
  RegNode saved[kHiveCount];
  try {
    for (int hive = 0; hive < kHiveCount; ++hive) saved[hive] = hives_[hive];
  } catch (...) {
    return kRegNotEnoughMemory;
  }
  depth_ = 1;
  const bool keep = body(context);
  depth_ = 0;
  if (!keep) {
    for (int hive = 0; hive < kHiveCount; ++hive) hives_[hive] = std::move(saved[hive]);
  }
  return kRegOk;
}

}  // namespace fx::platform
