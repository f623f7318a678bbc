/*
 * Implements the registry calls on handles that hold a hive number, a key path and the granted
 * access instead of a node pointer. A typical call copies its handle out with Lookup, checks the
 * access, then passes ReadHive or ModifyHive a function that walks the path from the hive root
 * again. A key deleted through one handle is therefore noticed as kRegKeyDeleted through another.
 * Functions given to ModifyHive set `changed` only when they have altered the tree. In this code
 * mutex_ is held just around the handle table, not during the hive work.
 */
#include "tree_registry.h"

#include <cstring>
#include <iterator>
#include <new>

namespace fx::platform {
namespace {

// Generic bits of a Windows access mask, which a caller may pass instead of the registry's own
// rights.
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kGenericExecute = 0x20000000u;
constexpr uint32_t kGenericAll = 0x10000000u;
constexpr uint32_t kMaximumAllowed = 0x02000000u;

// Adds the registry rights that the generic bits stand for and keeps the original bits; the later
// checks test only the kKey rights, so an unmapped generic bit would grant nothing.
uint32_t MapAccess(uint32_t access) {
  uint32_t mapped = access;
  if (access & (kGenericRead | kGenericExecute)) mapped |= kKeyRead;
  if (access & kGenericWrite) mapped |= kKeyWrite;
  if (access & (kGenericAll | kMaximumAllowed)) mapped |= kKeyAllAccess;
  return mapped;
}

// Runs `f`, turning an allocation failure into the registry's code.
template <class F>
int32_t Guarded(F&& f) noexcept {
  // The public methods are noexcept, so an exception that got past this point would end the
  // process. Any exception, not just std::bad_alloc, is reported as lack of memory.
  try {
    return f();
  } catch (...) {
    return kRegNotEnoughMemory;
  }
}

std::vector<std::string> Join(const std::vector<std::string>& base, const std::vector<std::string>& more) {
  std::vector<std::string> full = base;
  full.insert(full.end(), more.begin(), more.end());
  return full;
}

}  // namespace

// Gives -1 for anything but the three predefined roots; callers use that to tell a root from a
// handle in the table.
int TreeRegistry::HiveOf(RegKey root) noexcept {
  switch (root) {
    case kHkeyClassesRoot:
      return kClassesRootHive;
    case kHkeyCurrentUser:
      return kCurrentUserHive;
    case kHkeyLocalMachine:
      return kLocalMachineHive;
    default:
      return -1;
  }
}

// Predefined roots have no table entry: they get an empty path, which Find resolves to the hive
// root, and full access. Other handles are copied out under the lock, so a concurrent CloseKey
// cannot pull the entry away from a running call.
int32_t TreeRegistry::Lookup(RegKey key, Handle* handle) const {
  const int hive = HiveOf(key);
  if (hive >= 0) {
    handle->hive = hive;
    handle->path.clear();
    handle->access = kKeyAllAccess;
    return kRegOk;
  }
  std::lock_guard lock(mutex_);
  auto it = handles_.find(key);
  if (it == handles_.end()) return kRegInvalidHandle;
  *handle = it->second;
  return kRegOk;
}

// The counter moves on only after the insertion, so a throwing emplace uses up no number. Closing
// a key does not give its number back, so the next open does not take over a stale handle.
RegKey TreeRegistry::AddHandle(Handle handle) {
  std::lock_guard lock(mutex_);
  const RegKey key = nextHandle_;
  handles_.emplace(key, std::move(handle));
  nextHandle_ += 4;
  return key;
}

size_t TreeRegistry::OpenHandleCount() const noexcept {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

int32_t TreeRegistry::OpenKey(RegKey parent, const char* subPath, uint32_t access, RegKey* result) noexcept {
  if (result == nullptr) return kRegInvalidParameter;
  *result = 0;
  return Guarded([&]() -> int32_t {
    Handle base;
    // This form returns on any nonzero code and so relies on kRegOk being zero.
    if (const int32_t rc = Lookup(parent, &base)) return rc;
    std::vector<std::string> parts;
    if (!SplitKeyPath(subPath, &parts)) return kRegBadPathname;
    // CreateKey refuses this depth as a bad path, while opening reports a missing key. A base of
    // 510 components plus 3 gives 513, over the limit of 512.
    if (base.path.size() + parts.size() > kMaxKeyDepth) return kRegFileNotFound;
    Handle opened{base.hive, Join(base.path, parts), MapAccess(access)};
    const int32_t rc = ReadHive(base.hive, [&](const RegNode& root) -> int32_t {
      // The base is checked first, so that a deleted parent is told apart from a subkey that was
      // never there.
      if (root.Find(base.path) == nullptr) return kRegKeyDeleted;
      return root.Find(opened.path) == nullptr ? kRegFileNotFound : kRegOk;
    });
    // The handle is added only after the lookup succeeded, so a failed open leaves no entry behind
    // and `*result` stays 0.
    if (rc != kRegOk) return rc;
    *result = AddHandle(std::move(opened));
    return kRegOk;
  });
}

int32_t TreeRegistry::CreateKey(RegKey parent, const char* subPath, uint32_t /*options*/, uint32_t access,
                                RegKey* result) noexcept {
  if (result == nullptr) return kRegInvalidParameter;
  *result = 0;
  return Guarded([&]() -> int32_t {
    Handle base;
    if (const int32_t rc = Lookup(parent, &base)) return rc;
    std::vector<std::string> parts;
    if (!SplitKeyPath(subPath, &parts) || base.path.size() + parts.size() > kMaxKeyDepth) {
      return kRegBadPathname;
    }
    Handle created{base.hive, Join(base.path, parts), MapAccess(access)};
    const int32_t rc = ModifyHive(base.hive, [&](RegNode& root, bool& changed) -> int32_t {
      RegNode* node = root.Find(base.path);
      if (node == nullptr) return kRegKeyDeleted;
      // Walks down from the parent, opening what exists and creating the rest. With no components
      // the loop does nothing and the caller gets a second handle to the same key.
      for (const std::string& part : parts) {
        RegNode* child = node->FindChild(part);
        if (child == nullptr) {
          // The right to create is needed only once a component is missing, so existing keys open
          // without it. The first missing component already triggers the refusal, before anything
          // has been added.
          if ((base.access & kKeyCreateSubKey) == 0) return kRegAccessDenied;
          child = &node->Child(part);
          changed = true;
        }
        node = child;
      }
      return kRegOk;
    });
    if (rc != kRegOk) return rc;
    *result = AddHandle(std::move(created));
    return kRegOk;
  });
}

int32_t TreeRegistry::CloseKey(RegKey key) noexcept {
  // Closing a predefined root succeeds and does nothing; closing any other handle twice gives
  // kRegInvalidHandle the second time.
  if (HiveOf(key) >= 0) return kRegOk;
  std::lock_guard lock(mutex_);
  return handles_.erase(key) == 1 ? kRegOk : kRegInvalidHandle;
}

int32_t TreeRegistry::QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                                 uint32_t* size) noexcept {
  return Guarded([&]() -> int32_t {
    Handle h;
    if (const int32_t rc = Lookup(key, &h)) return rc;
    if ((h.access & kKeyQueryValue) == 0) return kRegAccessDenied;
    if (data != nullptr && size == nullptr) return kRegInvalidParameter;
    return ReadHive(h.hive, [&](const RegNode& root) -> int32_t {
      const RegNode* node = root.Find(h.path);
      if (node == nullptr) return kRegKeyDeleted;
      // A null name means the default value, which is stored under the empty name.
      const RegValue* value = node->FindValue(name == nullptr ? "" : name);
      if (value == nullptr) return kRegFileNotFound;
      const auto needed = static_cast<uint32_t>(value->data.size());
      if (type != nullptr) *type = value->type;
      // Without a buffer the call only reports type and size. For a value of 10 bytes and `*size`
      // 4, `*size` becomes 10, the buffer is left alone and kRegMoreData is returned, with the
      // type already set.
      if (data != nullptr) {
        if (*size < needed) {
          *size = needed;
          return kRegMoreData;
        }
        // An empty vector may give a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (needed != 0) std::memcpy(data, value->data.data(), needed);
      }
      if (size != nullptr) *size = needed;
      return kRegOk;
    });
  });
}

int32_t TreeRegistry::SetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                               uint32_t size) noexcept {
  return Guarded([&]() -> int32_t {
    Handle h;
    if (const int32_t rc = Lookup(key, &h)) return rc;
    if ((h.access & kKeySetValue) == 0) return kRegAccessDenied;
    if (data == nullptr && size != 0) return kRegInvalidParameter;
    std::vector<uint8_t> bytes;
    // Null data with size 0 is accepted and stores an empty value.
    if (size != 0) bytes.assign(data, data + size);
    const std::string valueName = name == nullptr ? "" : name;
    return ModifyHive(h.hive, [&](RegNode& root, bool& changed) -> int32_t {
      RegNode* node = root.Find(h.path);
      if (node == nullptr) return kRegKeyDeleted;
      const RegValue* old = node->FindValue(valueName);
      // Storing the same type and bytes again leaves `changed` false. Names match without regard
      // to case, so a different spelling alone is no change either.
      if (old != nullptr && old->type == type && old->data == bytes) return kRegOk;
      // `bytes` is moved out here, so this function must not run twice for one call: a second run
      // would store empty data.
      node->SetValue(valueName, type, std::move(bytes));
      changed = true;
      return kRegOk;
    });
  });
}

int32_t TreeRegistry::EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type,
                                uint8_t* data, uint32_t* dataSize) noexcept {
  return Guarded([&]() -> int32_t {
    Handle h;
    if (const int32_t rc = Lookup(key, &h)) return rc;
    if ((h.access & kKeyQueryValue) == 0) return kRegAccessDenied;
    if (name == nullptr || nameLength == nullptr || (data != nullptr && dataSize == nullptr)) {
      return kRegInvalidParameter;
    }
    return ReadHive(h.hive, [&](const RegNode& root) -> int32_t {
      const RegNode* node = root.Find(h.path);
      if (node == nullptr) return kRegKeyDeleted;
      // Indexes follow the stored order. Removing a value moves the later ones down by one, so a
      // caller that deletes while counting upwards skips entries.
      if (index >= node->Values().size()) return kRegNoMoreItems;
      const RegValue& value = node->Values()[index];
      const auto needed = static_cast<uint32_t>(value.data.size());
      // On entry `*nameLength` counts room for the terminator, on return it does not: a name of 5
      // bytes needs 6 and comes back as 5. When the name does not fit, `*nameLength` is left as it
      // was.
      if (value.name.size() >= *nameLength) return kRegMoreData;
      // Both size checks come before the first copy, so kRegMoreData never leaves a name without
      // its data.
      if (data != nullptr && *dataSize < needed) {
        *dataSize = needed;
        return kRegMoreData;
      }
      std::memcpy(name, value.name.c_str(), value.name.size() + 1);
      *nameLength = static_cast<uint32_t>(value.name.size());
      if (type != nullptr) *type = value.type;
      if (data != nullptr && needed != 0) std::memcpy(data, value.data.data(), needed);
      if (dataSize != nullptr) *dataSize = needed;
      return kRegOk;
    });
  });
}

int32_t TreeRegistry::EnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) noexcept {
  return Guarded([&]() -> int32_t {
    Handle h;
    if (const int32_t rc = Lookup(key, &h)) return rc;
    if ((h.access & kKeyEnumerateSubKeys) == 0) return kRegAccessDenied;
    if (name == nullptr || nameLength == nullptr) return kRegInvalidParameter;
    return ReadHive(h.hive, [&](const RegNode& root) -> int32_t {
      const RegNode* node = root.Find(h.path);
      if (node == nullptr) return kRegKeyDeleted;
      if (index >= node->Subkeys().size()) return kRegNoMoreItems;
      auto it = node->Subkeys().begin();
      // Map iterators step one at a time, so the cost grows with the index. Subkeys come in name
      // order, and a key added or removed earlier in that order shifts the later indexes.
      std::advance(it, index);
      const std::string& childName = it->first;
      if (childName.size() >= *nameLength) return kRegMoreData;
      std::memcpy(name, childName.c_str(), childName.size() + 1);
      *nameLength = static_cast<uint32_t>(childName.size());
      return kRegOk;
    });
  });
}

int32_t TreeRegistry::DeleteValue(RegKey key, const char* name) noexcept {
  return Guarded([&]() -> int32_t {
    Handle h;
    if (const int32_t rc = Lookup(key, &h)) return rc;
    if ((h.access & kKeySetValue) == 0) return kRegAccessDenied;
    const std::string valueName = name == nullptr ? "" : name;
    return ModifyHive(h.hive, [&](RegNode& root, bool& changed) -> int32_t {
      RegNode* node = root.Find(h.path);
      if (node == nullptr) return kRegKeyDeleted;
      // A missing value returns before `changed` is set, so the hive counts as unmodified.
      if (!node->RemoveValue(valueName)) return kRegFileNotFound;
      changed = true;
      return kRegOk;
    });
  });
}

int32_t TreeRegistry::DeleteKey(RegKey parent, const char* subPath) noexcept {
  return Guarded([&]() -> int32_t {
    Handle base;
    if (const int32_t rc = Lookup(parent, &base)) return rc;
    std::vector<std::string> parts;
    if (!SplitKeyPath(subPath, &parts)) return kRegBadPathname;
    // The path is taken from the hive root so that an empty `subPath` deletes the parent key
    // itself. Base `A` with `B\C` gives the holder `A\B` and the last name `C`.
    std::vector<std::string> target = Join(base.path, parts);
    if (target.empty()) return kRegAccessDenied;  // a root cannot be deleted
    // Must be a copy, as pop_back destroys the string it comes from.
    const std::string last = target.back();
    target.pop_back();
    return ModifyHive(base.hive, [&](RegNode& root, bool& changed) -> int32_t {
      if (root.Find(base.path) == nullptr) return kRegKeyDeleted;
      RegNode* holder = root.Find(target);
      const RegNode* node = holder == nullptr ? nullptr : holder->FindChild(last);
      if (node == nullptr) return kRegFileNotFound;
      // Only subkeys block the deletion, values do not; DeleteTree removes a key together with its
      // subkeys.
      if (!node->Subkeys().empty()) return kRegAccessDenied;
      holder->RemoveChild(last);
      changed = true;
      return kRegOk;
    });
  });
}

int32_t TreeRegistry::DeleteTree(RegKey parent, const char* subPath) noexcept {
  return Guarded([&]() -> int32_t {
    Handle base;
    if (const int32_t rc = Lookup(parent, &base)) return rc;
    std::vector<std::string> parts;
    if (!SplitKeyPath(subPath, &parts)) return kRegBadPathname;
    if (parts.empty() && base.path.empty()) return kRegAccessDenied;  // a whole hive
    return ModifyHive(base.hive, [&](RegNode& root, bool& changed) -> int32_t {
      RegNode* node = root.Find(base.path);
      if (node == nullptr) return kRegKeyDeleted;
      // Without a subpath the key is emptied but stays, so handles to it keep working. With a
      // subpath the named key goes too.
      if (parts.empty()) {
        // Has to be worked out before Clear, after which the node is always empty.
        changed = !node->Empty();
        node->Clear();
        return kRegOk;
      }
      std::vector<std::string> holderPath = parts;
      const std::string last = holderPath.back();
      holderPath.pop_back();
      // For a single component `holderPath` is empty and Find returns `node` itself.
      RegNode* holder = node->Find(holderPath);
      if (holder == nullptr || !holder->RemoveChild(last)) return kRegFileNotFound;
      changed = true;
      return kRegOk;
    });
  });
}

int32_t TreeRegistry::ReadHiveTree(RegKey root, RegNode* tree) noexcept {
  const int hive = HiveOf(root);
  // Only predefined roots are accepted; a handle from OpenKey is refused even when it refers to a
  // hive root.
  if (hive < 0 || tree == nullptr) return kRegInvalidHandle;
  return Guarded([&]() -> int32_t {
    // The tree is copied inside the callback, while the hive's root is at hand. RegNode's
    // assignment copies first, so running out of memory leaves `*tree` as it was.
    return ReadHive(hive, [&](const RegNode& stored) -> int32_t {
      *tree = stored;
      return kRegOk;
    });
  });
}

int32_t TreeRegistry::WriteHiveTree(RegKey root, const RegNode& tree) noexcept {
  const int hive = HiveOf(root);
  if (hive < 0) return kRegInvalidHandle;
  return Guarded([&]() -> int32_t {
    return ModifyHive(hive, [&](RegNode& stored, bool& changed) -> int32_t {
      // The comparison covers spelling and value order, so a tree that differs only in those still
      // replaces the stored one.
      if (stored == tree) return kRegOk;
      stored = tree;
      changed = true;
      return kRegOk;
    });
  });
}

}  // namespace fx::platform
