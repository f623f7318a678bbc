// A registry held in memory: the binding the tests build on, and a store for hosts that must not
// touch the user's settings. Thread-safe; hives are kept apart.
#pragma once

#include <mutex>

#include "tree_registry.h"

namespace fx::platform {

class LinuxMemoryRegistry : public TreeRegistry {
 protected:
  int32_t ReadHive(int hive, ReadFn read) override;
  int32_t ModifyHive(int hive, ModifyFn modify) override;

 private:
  std::mutex treeMutex_;
  RegNode hives_[kHiveCount];
};

}  // namespace fx::platform
