#include "linux_memory_registry.h"

namespace fx::platform {

int32_t LinuxMemoryRegistry::ReadHive(int hive, ReadFn read) {
  std::lock_guard lock(treeMutex_);
  return read(hives_[hive]);
}

int32_t LinuxMemoryRegistry::ModifyHive(int hive, ModifyFn modify) {
  std::lock_guard lock(treeMutex_);
  bool changed = false;
  return modify(hives_[hive], changed);
}

}  // namespace fx::platform
