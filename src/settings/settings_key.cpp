/*
 * Binds an object to one settings path and reads and writes 32-bit values there. The constructor
 * does all the opening: GetOsCode picks the machine-wide hive or the user's hive, and a missing
 * user key may be created and filled from the machine-wide key. The per-user case also keeps a
 * query-only machine-wide handle, which ReadDword consults when the user's key gives no value.
 * Failures while opening are not reported; they show only in isOpen_, which ReadDword and
 * WriteDword test first.
 */
#include "settings/settings_key.h"

#include <cstring>
#include <new>

#include "platform/services.h"
#include "settings/registry_root.h"
#include "tonavex/com_base.h"

namespace fx::settings {
namespace {

using platform::RegKey;

constexpr uint32_t kNameCapacity = 260;
constexpr uint32_t kDataCapacity = 260;

platform::Registry& Reg() noexcept { return *platform::GetServices().registry; }

}  // namespace

CSettingsKey::CSettingsKey(const char* path, uint32_t access) noexcept : access_(access) {
  // Must be set before Open, which reaches CreateKey and its test of this flag. Exactly the two
  // read-only masks give 0; any other mask, even one that merely contains them, allows creation.
  canCreate_ = (access == platform::kKeyQueryValue || access == platform::kKeyRead) ? 0 : 1;
  Open(path);
}

CSettingsKey::~CSettingsKey() {
  if (key_ != 0) Reg().CloseKey(key_);
  if (fallbackKey_ != 0) Reg().CloseKey(fallbackKey_);
  delete[] path_;
}

int32_t CSettingsKey::Open(const char* path) noexcept {
  const int32_t osCode = GetOsCode();
  const bool machineOnly = osCode == 2 || osCode == 3 || osCode == 9;
  const bool perUser = osCode == 5 || osCode == 6 || osCode == 10;
  // Codes 0, 1 and 4 fit neither group, so the object stays closed and reads deliver their
  // defaults. Code 3, for example, uses the machine hive alone, while code 10 uses the user's hive
  // with the fallback.
  if (!machineOnly && !perUser) return 0;
  // The path is copied whole, however long the root; a missing path, or no memory for its copy,
  // leaves the object closed.
  if (path == nullptr) return 0;
  const size_t pathLength = std::strlen(path);
  path_ = new (std::nothrow) char[pathLength + 1];
  if (path_ == nullptr) return 0;
  std::memcpy(path_, path, pathLength + 1);

  platform::Registry& registry = Reg();
  if (machineOnly) {
    hive_ = platform::kHkeyLocalMachine;
    RegKey opened = 0;
    if (registry.OpenKey(platform::kHkeyLocalMachine, path_, access_, &opened) == platform::kRegOk) {
      key_ = opened;
      isOpen_ = 1;
    } else if (CreateKey(platform::kHkeyLocalMachine, path_, opened, 0, platform::kKeyAllAccess) ==
               platform::kRegOk) {
      key_ = opened;
      isOpen_ = 1;
    }
    return 0;
  }

  hive_ = platform::kHkeyCurrentUser;
  RegKey opened = 0;
  if (registry.OpenKey(platform::kHkeyCurrentUser, path_, access_, &opened) == platform::kRegOk) {
    key_ = opened;
    isOpen_ = 1;
  } else if (canCreate_ != 0) {
    // The user's key and its copy of the machine-wide key are made in one transaction of the
    // store, and the copy adds only what the user's key still lacks: a value that another process
    // stored after the open above failed stands, and nobody sees a half-made copy.
    const int32_t stored = platform::Transact(registry, [&]() -> bool {
      RegKey source = 0;
      if (registry.OpenKey(platform::kHkeyLocalMachine, path_, platform::kKeyRead, &source) == platform::kRegOk) {
        if (CreateKey(platform::kHkeyCurrentUser, path_, opened, 0, platform::kKeyAllAccess) == platform::kRegOk) {
          key_ = opened;
          CopyTree(key_, source, true);  // a partial copy still leaves the key usable
          isOpen_ = 1;
        }
        registry.CloseKey(source);
      } else if (CreateKey(platform::kHkeyCurrentUser, path_, opened, 0, platform::kKeyAllAccess) ==
                 platform::kRegOk) {
        key_ = opened;
        isOpen_ = 1;
      }
      return true;
    });
    if (stored != platform::kRegOk && key_ != 0) {
      // The store could not keep the new key: the handle names a key that does not exist.
      registry.CloseKey(key_);
      key_ = 0;
      isOpen_ = 0;
    }
  }
  // Tried whether or not the user's key was opened, so isOpen_ means that at least one of the two
  // handles is held.
  RegKey fallback = 0;
  if (registry.OpenKey(platform::kHkeyLocalMachine, path_, platform::kKeyQueryValue, &fallback) ==
      platform::kRegOk) {
    fallbackKey_ = fallback;
    isOpen_ = 1;
  }
  return 0;
}

// The gate for every key creation here. A read-only object gets E_FAIL with `result` untouched,
// other failures give the registry's code with `result` 0, so callers compare with kRegOk only.
int32_t CSettingsKey::CreateKey(RegKey parent, const char* subPath, RegKey& result, uint32_t options,
                                uint32_t access) noexcept {
  if (canCreate_ == 0) return E_FAIL;
  RegKey created = 0;
  const int32_t rc = Reg().CreateKey(parent, subPath, options, access, &created);
  result = rc == platform::kRegOk ? created : 0;
  return rc;
}

// Copies values first, then descends into subkeys, merging into whatever the destination holds. An
// enumeration that ends with anything but kRegNoMoreItems gives E_FAIL, and in the value pass that
// also skips the subkeys. Failures inside a subkey do not reach the result.
int32_t CSettingsKey::CopyTree(RegKey destination, RegKey source, bool recursive) noexcept {
  platform::Registry& registry = Reg();
  char name[kNameCapacity];
  uint8_t data[kDataCapacity];

  int32_t rc = platform::kRegOk;
  for (uint32_t index = 0;; ++index) {
    // Both sizes are in-out arguments, so each round has to restore the full capacities.
    uint32_t nameLength = kNameCapacity;
    uint32_t dataSize = kDataCapacity;
    uint32_t type = 0;
    rc = registry.EnumValue(source, index, name, &nameLength, &type, data, &dataSize);
    if (rc != platform::kRegOk) break;
    // A value the destination holds already is newer than the machine-wide one: it stays.
    if (registry.QueryValue(destination, name, nullptr, nullptr, nullptr) == platform::kRegOk) continue;
    registry.SetValue(destination, name, type, data, dataSize);
  }
  if (rc != platform::kRegNoMoreItems) return E_FAIL;
  if (!recursive) return 0;

  for (uint32_t index = 0;; ++index) {
    uint32_t nameLength = kNameCapacity;
    rc = registry.EnumKey(source, index, name, &nameLength);
    if (rc != platform::kRegOk) break;
    RegKey childSource = 0;
    if (registry.OpenKey(source, name, platform::kKeyRead, &childSource) != platform::kRegOk) continue;
    RegKey child = 0;
    if (CreateKey(destination, name, child, 0, platform::kKeyAllAccess) != platform::kRegOk) {
      registry.CloseKey(childSource);
      continue;
    }
    CopyTree(child, childSource, true);
    registry.CloseKey(child);
    registry.CloseKey(childSource);
  }
  return rc == platform::kRegNoMoreItems ? 0 : E_FAIL;
}

int32_t CSettingsKey::ReadDword(const char* name, uint32_t& value, uint32_t defaultValue) noexcept {
  if (isOpen_ == 0) {
    value = defaultValue;
    return E_FAIL;
  }
  platform::Registry& registry = Reg();
  uint8_t data[4] = {};
  uint32_t size = sizeof data;
  uint32_t type = 0;
  int32_t rc = registry.QueryValue(key_, name, &type, data, &size);
  // Only a failed query leads to the fallback. A user value of another type, such as a string,
  // still counts as found and yields the default, even where the machine-wide key holds a proper
  // DWORD.
  if (rc != platform::kRegOk && hive_ == platform::kHkeyCurrentUser && fallbackKey_ != 0) {
    size = sizeof data;
    type = 0;
    rc = registry.QueryValue(fallbackKey_, name, &type, data, &size);
  }
  if (rc == platform::kRegOk && type == platform::kRegDword && size == 4) {
    std::memcpy(&value, data, sizeof value);
    return 0;
  }
  value = defaultValue;
  return E_FAIL;
}

// Writes go to key_ alone, never to the fallback; in the per-user case the stored value then hides
// the machine-wide one from ReadDword.
int32_t CSettingsKey::WriteDword(const char* name, uint32_t value) noexcept {
  if (isOpen_ == 0) return E_FAIL;
  uint8_t data[4];
  std::memcpy(data, &value, sizeof data);
  return Reg().SetValue(key_, name, platform::kRegDword, data, sizeof data);
}

}  // namespace fx::settings
