// A registry held in memory: the binding the tests build on, and a store for hosts that must not
// touch the user's settings. Thread-safe; hives are kept apart. A transaction holds the store for
// its whole run, so that other threads see all of it or none, and puts the hives back as they were
// when its body drops its changes.
#pragma once

#include <mutex>

#include "tree_registry.h"

namespace fx::platform {

class LinuxMemoryRegistry : public TreeRegistry {
 public:
  int32_t Transact(bool (*body)(void* context), void* context) noexcept override;

 protected:
  int32_t ReadHive(int hive, ReadFn read) override;
  int32_t ModifyHive(int hive, ModifyFn modify) override;

 private:
  std::recursive_mutex treeMutex_;
  int depth_ = 0;
  RegNode hives_[kHiveCount];
};

}  // namespace fx::platform
