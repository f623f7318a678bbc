/*
 * Keeps a registry in memory as one tree of nodes for each root key. A handle stands for a path of
 * names, not for a node, so calls on an open key look the node up again and report 1018 once the
 * key has been deleted. Opening, creating and removing keys share one walk along the sub path, and
 * `readOnly` makes changes fail with kRegAccessDenied. The dump at the end reads a tree back
 * through the Registry interface only.
 */
#include "scratch_registry.h"

#include <cstring>
#include <strings.h>

namespace fx::server::testing {

using platform::RegKey;

// Names that differ only in case count as equal, because neither sorts before the other: a map
// with this order holds TypeLib and TYPELIB as one entry, under the spelling that came first.
bool ScratchRegistry::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

ScratchRegistry::ScratchRegistry() {
  // The same range of roots is tested in Resolve and CloseKey; the three have to agree.
  for (RegKey root = platform::kHkeyClassesRoot; root <= 0x80000005u; ++root) roots_[root] = std::make_unique<Node>();
}

// A null or empty sub path gives no names and so means the parent key itself.
bool ScratchRegistry::Split(const char* subPath, std::vector<std::string>* names) {
  if (subPath == nullptr || *subPath == '\0') return true;
  std::string part;
  for (const char* p = subPath;; ++p) {
    if (*p == '\\' || *p == '\0') {
      // Refuses a leading, doubled or trailing backslash. "CLSID\\" fails at the closing null,
      // where the part after the separator is empty.
      if (part.empty()) return false;
      names->push_back(part);
      part.clear();
      if (*p == '\0') return true;
    } else {
      part.push_back(*p);
    }
  }
}

// The roots are valid without having been opened; any other key must be in the handle table.
bool ScratchRegistry::Resolve(RegKey key, Path* path) const {
  if (key >= platform::kHkeyClassesRoot && key <= 0x80000005u) {
    *path = Path{key, {}};
    return true;
  }
  const auto it = handles_.find(key);
  if (it == handles_.end()) return false;
  *path = it->second;
  return true;
}

// Gives null as soon as one name is missing, which happens when a key is deleted while a handle to
// it is open. If the key is created again, the old handle finds the new node.
ScratchRegistry::Node* ScratchRegistry::Find(const Path& path) const {
  const auto root = roots_.find(path.root);
  if (root == roots_.end()) return nullptr;
  Node* node = root->second.get();
  for (const std::string& name : path.names) {
    const auto it = node->keys.find(name);
    if (it == node->keys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

// Extends the parent's path name by name, creating missing keys at every level if asked. On an
// error `path` may be extended only in part, so callers use it only after kRegOk.
int32_t ScratchRegistry::Walk(RegKey parent, const char* subPath, bool create, Path* path) {
  if (!Resolve(parent, path)) return platform::kRegInvalidHandle;
  std::vector<std::string> names;
  if (!Split(subPath, &names)) return platform::kRegInvalidParameter;
  Node* node = Find(*path);
  if (node == nullptr) return 1018;  // ERROR_KEY_DELETED
  for (const std::string& name : names) {
    auto it = node->keys.find(name);
    if (it == node->keys.end()) {
      if (!create) return platform::kRegFileNotFound;
      it = node->keys.emplace(name, std::make_unique<Node>()).first;
    }
    node = it->second.get();
    // Takes the stored spelling of the name, not the caller's.
    path->names.push_back(it->first);
  }
  return platform::kRegOk;
}

// The access mask is ignored, and `result` is written only on success.
int32_t ScratchRegistry::OpenKey(RegKey parent, const char* subPath, uint32_t, RegKey* result) noexcept {
  Path path;
  const int32_t rc = Walk(parent, subPath, false, &path);
  if (rc != platform::kRegOk) return rc;
  *result = nextHandle_++;
  handles_[*result] = path;
  return platform::kRegOk;
}

// The first walk creates nothing, so a read-only registry still opens an existing key and refuses
// only when a key would have to be made. Errors other than a missing key are returned without a
// second walk.
int32_t ScratchRegistry::CreateKey(RegKey parent, const char* subPath, uint32_t, uint32_t, RegKey* result) noexcept {
  Path path;
  int32_t rc = Walk(parent, subPath, false, &path);
  if (rc == platform::kRegFileNotFound) {
    if (readOnly) return platform::kRegAccessDenied;
    rc = Walk(parent, subPath, true, &path);
  }
  if (rc != platform::kRegOk) return rc;
  *result = nextHandle_++;
  handles_[*result] = path;
  return platform::kRegOk;
}

int32_t ScratchRegistry::CloseKey(RegKey key) noexcept {
  if (key >= platform::kHkeyClassesRoot && key <= 0x80000005u) return platform::kRegOk;
  // Closing a handle twice gives kRegInvalidHandle the second time.
  return handles_.erase(key) == 1 ? platform::kRegOk : platform::kRegInvalidHandle;
}

int32_t ScratchRegistry::QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                                    uint32_t* size) noexcept {
  Path path;
  if (!Resolve(key, &path)) return platform::kRegInvalidHandle;
  Node* node = Find(path);
  if (node == nullptr) return 1018;
  // The default value is stored under the empty name, so null and "" address the same value.
  const auto it = node->values.find(name != nullptr ? name : "");
  if (it == node->values.end()) return platform::kRegFileNotFound;
  if (type != nullptr) *type = it->second.type;
  const uint32_t needed = static_cast<uint32_t>(it->second.data.size());
  if (data != nullptr) {
    if (size == nullptr) return platform::kRegInvalidParameter;
    // A short buffer gets no data, only the needed size: for 6 stored bytes and a size of 4 the
    // caller gets kRegMoreData and 6. With null data the call reports the size alone.
    if (*size < needed) {
      *size = needed;
      return platform::kRegMoreData;
    }
    std::memcpy(data, it->second.data.data(), needed);
  }
  if (size != nullptr) *size = needed;
  return platform::kRegOk;
}

int32_t ScratchRegistry::SetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                                  uint32_t size) noexcept {
  if (readOnly) return platform::kRegAccessDenied;
  Path path;
  if (!Resolve(key, &path)) return platform::kRegInvalidHandle;
  Node* node = Find(path);
  if (node == nullptr) return 1018;
  // Adds the value or replaces the type and data of an existing one.
  Value& v = node->values[name != nullptr ? name : ""];
  v.type = type;
  v.data.assign(data, data + size);
  return platform::kRegOk;
}

int32_t ScratchRegistry::EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type,
                                   uint8_t* data, uint32_t* dataSize) noexcept {
  Path path;
  if (!Resolve(key, &path)) return platform::kRegInvalidHandle;
  Node* node = Find(path);
  if (node == nullptr) return 1018;
  // The index counts in map order, so deleting a value during an enumeration shifts those after
  // it.
  if (index >= node->values.size()) return platform::kRegNoMoreItems;
  auto it = node->values.begin();
  std::advance(it, index);
  // The buffer must also hold the closing null, while the length handed back leaves it out: a name
  // of 255 characters needs 256 and returns 255.
  if (it->first.size() + 1 > *nameLength) return platform::kRegMoreData;
  std::memcpy(name, it->first.c_str(), it->first.size() + 1);
  *nameLength = static_cast<uint32_t>(it->first.size());
  if (type != nullptr) *type = it->second.type;
  if (dataSize != nullptr) {
    const uint32_t needed = static_cast<uint32_t>(it->second.data.size());
    // The name and type have already been written at this point; only the data and its size are
    // left untouched.
    if (data != nullptr && *dataSize < needed) return platform::kRegMoreData;
    if (data != nullptr) std::memcpy(data, it->second.data.data(), needed);
    *dataSize = needed;
  }
  return platform::kRegOk;
}

int32_t ScratchRegistry::EnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) noexcept {
  Path path;
  if (!Resolve(key, &path)) return platform::kRegInvalidHandle;
  Node* node = Find(path);
  if (node == nullptr) return 1018;
  if (index >= node->keys.size()) return platform::kRegNoMoreItems;
  auto it = node->keys.begin();
  std::advance(it, index);
  // Follows the same length rule as EnumValue.
  if (it->first.size() + 1 > *nameLength) return platform::kRegMoreData;
  std::memcpy(name, it->first.c_str(), it->first.size() + 1);
  *nameLength = static_cast<uint32_t>(it->first.size());
  return platform::kRegOk;
}

int32_t ScratchRegistry::DeleteValue(RegKey key, const char* name) noexcept {
  if (readOnly) return platform::kRegAccessDenied;
  Path path;
  if (!Resolve(key, &path)) return platform::kRegInvalidHandle;
  Node* node = Find(path);
  if (node == nullptr) return 1018;
  return node->values.erase(name != nullptr ? name : "") == 1 ? platform::kRegOk : platform::kRegFileNotFound;
}

// Shared by DeleteKey and DeleteTree. An empty sub path is refused because a key is removed from
// its parent's map; it also guarantees that the path has a last name to take off.
int32_t ScratchRegistry::RemoveChild(RegKey parent, const char* subPath, bool tree) {
  if (subPath == nullptr || *subPath == '\0') return platform::kRegInvalidParameter;
  Path path;
  const int32_t rc = Walk(parent, subPath, false, &path);
  if (rc != platform::kRegOk) return rc;
  // Tested after the walk, so a missing key is reported as missing even when the registry is
  // read-only.
  if (readOnly) return platform::kRegAccessDenied;
  const std::string last = path.names.back();
  path.names.pop_back();
  Node* owner = Find(path);
  const auto it = owner->keys.find(last);
  // Without `tree` only a key with no subkeys can go; its values do not matter.
  if (!tree && !it->second->keys.empty()) return platform::kRegAccessDenied;
  // The map owns the node, so this frees the whole subtree. Handles into it stay in the table
  // until closed.
  owner->keys.erase(it);
  return platform::kRegOk;
}

int32_t ScratchRegistry::DeleteKey(RegKey parent, const char* subPath) noexcept {
  return RemoveChild(parent, subPath, false);
}

int32_t ScratchRegistry::DeleteTree(RegKey parent, const char* subPath) noexcept {
  return RemoveChild(parent, subPath, true);
}

namespace {

// Lists the key, then its values, then its subkeys by recursion; each child is closed before the
// next is opened.
void DumpKey(platform::Registry& registry, RegKey key, const std::string& path, std::string* out) {
  *out += path + "\n";
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t nameLength = sizeof name;
    uint8_t data[2048];
    uint32_t dataSize = sizeof data;
    uint32_t type = 0;
    if (registry.EnumValue(key, i, name, &nameLength, &type, data, &dataSize) != platform::kRegOk) break;
    *out += path + " : " + name + " = " + std::to_string(type) + ":";
    if (type == platform::kRegSz) {
      // Leaves out a single closing null, so text stored with or without one looks the same.
      const uint32_t length = dataSize > 0 && data[dataSize - 1] == 0 ? dataSize - 1 : dataSize;
      out->append(reinterpret_cast<const char*>(data), length);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      for (uint32_t b = 0; b < dataSize; ++b) {
        // Two hex digits for each byte, high half first: 0x1F becomes 1F.
        out->push_back(kHex[data[b] >> 4]);
        out->push_back(kHex[data[b] & 15]);
      }
    }
    *out += "\n";
  }
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t nameLength = sizeof name;
    if (registry.EnumKey(key, i, name, &nameLength) != platform::kRegOk) break;
    RegKey child = 0;
    if (registry.OpenKey(key, name, platform::kKeyRead, &child) != platform::kRegOk) continue;
    DumpKey(registry, child, path + "\\" + name, out);
    registry.CloseKey(child);
  }
}

}  // namespace

// The root handle belongs to the caller and is not closed here.
std::string DumpTree(platform::Registry& registry, RegKey root) {
  std::string out;
  DumpKey(registry, root, "ROOT", &out);
  return out;
}

}  // namespace fx::server::testing
