// A registry for tests: an in-memory registry (or any other binding) behind a layer that records
// every call and makes chosen calls fail.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "linux_memory_registry.h"
#include "platform/registry.h"

namespace fx::platform {

enum class RegOp {
  kOpenKey,
  kCreateKey,
  kCloseKey,
  kQueryValue,
  kSetValue,
  kEnumValue,
  kEnumKey,
  kDeleteValue,
  kDeleteKey,
  kDeleteTree,
};

struct RegCall {
  RegOp op = RegOp::kOpenKey;
  // The key the call concerns, as "HKEY_CURRENT_USER\Software\..." (for opens, creates and
  // deletions the key named by the parent and the sub-path); "?" for an unknown handle.
  std::string path = {};
  std::string name = {};  // the value name of value calls
  uint32_t index = 0;  // enumerations
  int32_t result = 0;
};

struct RegFailure {
  RegOp op = RegOp::kOpenKey;
  int32_t code = kRegAccessDenied;
  std::string path = {};  // when not empty, only calls on this key (compared without case)
  std::string name = {};  // when not empty, only calls for this value name
  int64_t index = -1;  // when not negative, only enumerations of this index
  int skip = 0;        // matching calls that pass before the first failure
  int count = -1;      // failures to inject; negative: every matching call from then on
};

class FakeRegistry : public Registry {
 public:
  // Over an in-memory registry of its own.
  FakeRegistry();
  // Over another binding, which must outlive this one.
  explicit FakeRegistry(Registry& inner);

  void AddFailure(RegFailure failure);
  void ClearFailures();

  std::vector<RegCall> Calls() const;
  size_t CountCalls(RegOp op) const;
  void ClearCalls();
  // Handles opened through this registry and not closed.
  size_t OpenHandleCount() const;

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
  int32_t DeleteKey(RegKey parent, const char* subPath) noexcept override;
  int32_t DeleteTree(RegKey parent, const char* subPath) noexcept override;
  // Forwarded to the binding underneath; not recorded.
  int32_t Transact(bool (*body)(void* context), void* context) noexcept override;

 private:
  std::string PathOf(RegKey key, const char* subPath) const;
  // Records the call; returns true with `*code` set when it is to fail.
  bool Intercept(RegCall call, int32_t* code);
  int32_t Record(RegCall call, int32_t result);

  std::unique_ptr<LinuxMemoryRegistry> own_;
  Registry& inner_;
  mutable std::mutex mutex_;
  std::vector<RegCall> calls_;
  std::vector<RegFailure> failures_;
  std::unordered_map<RegKey, std::string> paths_;
};

}  // namespace fx::platform
