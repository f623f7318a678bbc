// The registry operations written once over hives held as trees. A binding supplies how a hive is
// read and how it is changed: in memory, or in a file per hive.
//
// A handle remembers its hive, the path of its key and the access it was opened with; every
// operation follows the path afresh. An operation through a handle whose key has been deleted
// fails with kRegKeyDeleted. Access is checked as on Windows: values are read with
// kKeyQueryValue, written and deleted with kKeySetValue, subkeys enumerated with
// kKeyEnumerateSubKeys and created below an open key with kKeyCreateSubKey; the predefined roots
// allow everything. The three roots are separate hives.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "reg_tree.h"

namespace fx::platform {

// A non-owning reference to a callable, valid for the duration of a call.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f) noexcept  // NOLINT: implicit on purpose, like a function pointer
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

class TreeRegistry : public Registry {
 public:
  enum Hive : int { kClassesRootHive = 0, kCurrentUserHive = 1, kLocalMachineHive = 2, kHiveCount = 3 };

  int32_t OpenKey(RegKey parent, const char* subPath, uint32_t access, RegKey* result) noexcept override;
  int32_t CreateKey(RegKey parent, const char* subPath, uint32_t options, uint32_t access,
                    RegKey* result) noexcept override;
  int32_t CloseKey(RegKey key) noexcept override;
  int32_t QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) noexcept override;
  int32_t SetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) noexcept override;
  int32_t EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type, uint8_t* data,
                    uint32_t* dataSize) noexcept override;
  int32_t EnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) noexcept override;
  int32_t DeleteValue(RegKey key, const char* name) noexcept override;
  // An empty `subPath` deletes the key of the handle itself (not a root).
  int32_t DeleteKey(RegKey parent, const char* subPath) noexcept override;
  // An empty `subPath` empties the key of the handle (not a root) of its values and subkeys.
  int32_t DeleteTree(RegKey parent, const char* subPath) noexcept override;

  // The whole hive of a predefined root, copied out, or replaced in one step.
  int32_t ReadHiveTree(RegKey root, RegNode* tree) noexcept;
  int32_t WriteHiveTree(RegKey root, const RegNode& tree) noexcept;

  // Handles handed out and not yet closed.
  size_t OpenHandleCount() const noexcept;

  // The hive of a predefined root, or -1.
  static int HiveOf(RegKey root) noexcept;

 protected:
  using ReadFn = FunctionRef<int32_t(const RegNode&)>;
  using ModifyFn = FunctionRef<int32_t(RegNode&, bool&)>;

  // Runs `read` over the hive as it is stored now and returns its result, or an error of the store.
  virtual int32_t ReadHive(int hive, ReadFn read) = 0;
  // Runs `modify` over the hive. When it returns 0 and has set its flag, the changed tree is
  // stored; the store's error is returned when that fails. Concurrent changes do not overlap.
  virtual int32_t ModifyHive(int hive, ModifyFn modify) = 0;

 private:
  struct Handle {
    int hive = 0;
    std::vector<std::string> path;
    uint32_t access = 0;
  };

  int32_t Lookup(RegKey key, Handle* handle) const;
  RegKey AddHandle(Handle handle);

  mutable std::mutex mutex_;
  std::unordered_map<RegKey, Handle> handles_;
  RegKey nextHandle_ = 0x1000;
};

}  // namespace fx::platform
