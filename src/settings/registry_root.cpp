#include "settings/registry_root.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/environment.h"
#include "platform/lock.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/version_query.h"

namespace fx::settings {
namespace {

constexpr char kRootVariableFormat[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_%d";
constexpr int32_t kRootVariableIndex = 4;
constexpr uint32_t kRootCapacity = 260;  // a root of up to 259 characters and its terminator
constexpr uint32_t kVariableNameCapacity = 64;

// The process-wide root state. The cache is written once, under the fill lock, before
// g_registryRoot and then g_rootCacheFilled are published with release stores; a reader that sees
// either published value therefore sees the complete cache. After the fill nobody writes them.
char g_rootCache[kRootCapacity] = {};
std::atomic<const char*> g_registryRoot{kDefaultRegistryRoot};
std::atomic<uint8_t> g_rootCacheFilled{0};
platform::Lock g_fillMutex;

// Copies `source` as step 6 of the resolution does.
int32_t CopyRoot(const char* source, char* buffer, uint32_t maxLen) {
  const size_t length = std::strlen(source);
  if (length > maxLen) return static_cast<int32_t>(length);
  std::memcpy(buffer, source, length + 1);
  return 0;
}

// The first-use fill, run by ReadRootDword while the flag is clear.
void FillRootCache() {
  if (g_rootCacheFilled.load(std::memory_order_acquire) != 0) return;
  platform::LockGuard lock(g_fillMutex);
  if (g_rootCacheFilled.load(std::memory_order_relaxed) != 0) return;
  char root[kRootCapacity] = {};
  if (ResolveRegistryRoot(kRootVariableIndex, root, kRootCapacity - 1, false) != 0 || root[0] == '\0') {
    return;  // no root in the environment: the default stays, and the next call tries again
  }
  std::memcpy(g_rootCache, root, sizeof g_rootCache);
  g_registryRoot.store(g_rootCache, std::memory_order_release);
  g_rootCacheFilled.store(1, std::memory_order_release);
}

}  // namespace

int32_t GetOsCode() noexcept {
  platform::OsVersion version;
  if (!platform::GetServices().version->GetVersion(&version)) return 0;
  switch (version.platformId) {
    case 0:
      return 1;
    case 1:
      if (version.minor == 0) return 2;
      return version.minor <= 10 ? 3 : 9;
    case 2:
      if (version.major <= 2) return 0;
      if (version.major == 3) return 4;
      if (version.major == 4) return 5;
      if (version.major == 5 && version.minor == 0) return 6;
      return 10;
    default:
      return 0;
  }
}

int32_t ResolveRegistryRoot(int32_t index, char* buffer, uint32_t maxLen, bool useDefault) noexcept {
  if (index < 0 || index > 4 || buffer == nullptr) return -1;
  // The first maxLen bytes are zeroed on every path, so that the bytes after a copied root are
  // zero and a root that is too long leaves them all zero.
  std::memset(buffer, 0, maxLen);
  if (g_rootCacheFilled.load(std::memory_order_acquire) != 0) return CopyRoot(g_rootCache, buffer, maxLen);

  char name[kVariableNameCapacity];
  std::snprintf(name, sizeof name, kRootVariableFormat, static_cast<int>(index));

  // A value of 260 characters or more does not fit the read buffer: the environment then reports
  // the size it needs and copies nothing, and such a value counts as absent.
  char value[kRootCapacity] = {};
  const uint32_t length = platform::GetServices().environment->GetVariable(name, value, kRootCapacity);
  value[kRootCapacity - 1] = '\0';
  if (length != 0 && length < kRootCapacity && value[0] != '\0') return CopyRoot(value, buffer, maxLen);

  if (!useDefault) return -1;
  return CopyRoot(g_registryRoot.load(std::memory_order_acquire), buffer, maxLen);
}

size_t ComposeSettingsKeyPath(const char* className, char* path, size_t capacity) noexcept {
  char root[kRootCapacity] = {};
  if (ResolveRegistryRoot(kRootVariableIndex, root, kRootCapacity - 1, true) != 0) root[0] = '\0';
  root[kRootCapacity - 1] = '\0';
  if (className == nullptr) className = "";
  const size_t rootLength = std::strlen(root);
  const size_t classLength = std::strlen(className);
  const size_t length = rootLength + 1 + classLength;
  if (path != nullptr && capacity > length) {
    std::memcpy(path, root, rootLength);
    path[rootLength] = '\\';
    std::memcpy(path + rootLength + 1, className, classLength + 1);
  }
  return length;
}

uint32_t ReadRootDword(const char* name, uint32_t defaultValue, bool machineOnly) noexcept {
  const int32_t osCode = GetOsCode();
  FillRootCache();
  const char* root = g_registryRoot.load(std::memory_order_acquire);

  platform::Registry& registry = *platform::GetServices().registry;
  const bool userFirst = (osCode == 6 || osCode == 10) && !machineOnly;
  const platform::RegKey userHives[] = {platform::kHkeyCurrentUser, platform::kHkeyLocalMachine};
  const platform::RegKey machineHive[] = {platform::kHkeyLocalMachine};
  const platform::RegKey* hives = userFirst ? userHives : machineHive;
  const size_t hiveCount = userFirst ? 2 : 1;

  for (size_t i = 0; i < hiveCount; ++i) {
    platform::RegKey key = 0;
    if (registry.OpenKey(hives[i], root, platform::kKeyRead, &key) != platform::kRegOk) continue;
    uint8_t data[4] = {};  // shorter data leave the remaining bytes zero
    uint32_t size = sizeof data;
    uint32_t type = 0;
    const int32_t rc = registry.QueryValue(key, name, &type, data, &size);
    registry.CloseKey(key);
    if (rc == platform::kRegOk) {
      uint32_t value = 0;
      std::memcpy(&value, data, sizeof value);
      return value;
    }
  }
  return defaultValue;
}

void ResetRegistryRootForTesting() noexcept {
  platform::LockGuard lock(g_fillMutex);
  g_rootCacheFilled.store(0, std::memory_order_release);
  g_registryRoot.store(kDefaultRegistryRoot, std::memory_order_release);
  std::memset(g_rootCache, 0, sizeof g_rootCache);
}

}  // namespace fx::settings
