// An in-memory registry for the registration tests, with a switch that refuses every write, and a
// dump of a whole tree for before-and-after comparisons.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace fx::server::testing {

class ScratchRegistry final : public platform::Registry {
 public:
  ScratchRegistry();
  // Every write (create, set, delete) fails with kRegAccessDenied while this is set.
  bool readOnly = false;
  // Handles opened and not closed yet.
  size_t OpenHandles() const { return handles_.size(); }

  int32_t OpenKey(platform::RegKey parent, const char* subPath, uint32_t access,
                  platform::RegKey* result) noexcept override;
  int32_t CreateKey(platform::RegKey parent, const char* subPath, uint32_t options, uint32_t access,
                    platform::RegKey* result) noexcept override;
  int32_t CloseKey(platform::RegKey key) noexcept override;
  int32_t QueryValue(platform::RegKey key, const char* name, uint32_t* type, uint8_t* data,
                     uint32_t* size) noexcept override;
  int32_t SetValue(platform::RegKey key, const char* name, uint32_t type, const uint8_t* data,
                   uint32_t size) noexcept override;
  int32_t EnumValue(platform::RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type,
                    uint8_t* data, uint32_t* dataSize) noexcept override;
  int32_t EnumKey(platform::RegKey key, uint32_t index, char* name, uint32_t* nameLength) noexcept override;
  int32_t DeleteValue(platform::RegKey key, const char* name) noexcept override;
  int32_t DeleteKey(platform::RegKey parent, const char* subPath) noexcept override;
  int32_t DeleteTree(platform::RegKey parent, const char* subPath) noexcept override;

 private:
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  struct Value {
    uint32_t type;
    std::vector<uint8_t> data;
  };
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, NoCaseLess> keys;
    std::map<std::string, Value, NoCaseLess> values;
  };
  struct Path {
    platform::RegKey root;
    std::vector<std::string> names;
  };

  bool Resolve(platform::RegKey key, Path* path) const;
  Node* Find(const Path& path) const;
  static bool Split(const char* subPath, std::vector<std::string>* names);
  int32_t Walk(platform::RegKey parent, const char* subPath, bool create, Path* path);
  int32_t RemoveChild(platform::RegKey parent, const char* subPath, bool tree);

  std::map<platform::RegKey, std::unique_ptr<Node>> roots_;
  std::map<platform::RegKey, Path> handles_;
  platform::RegKey nextHandle_ = 0x1000;
};

// Every key and value below `root`, one line each, in enumeration order: "key\path" and
// "key\path : name = type:bytes" (string values as text). Read through the Registry interface.
std::string DumpTree(platform::Registry& registry, platform::RegKey root);

}  // namespace fx::server::testing
