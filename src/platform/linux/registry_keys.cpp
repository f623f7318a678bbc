#include "registry_keys.h"

#include <cstdarg>
#include <cstdio>

#include "platform/registration_runtime.h"
#include "platform/services.h"

namespace fx::platform::registry_keys {

void FormatGuid(const GUID& g, char (&text)[kGuidTextSize]) noexcept {
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

void FormatDmoGuid(const GUID& g, char (&text)[kGuidTextSize]) noexcept {
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

void FormatPath(char (&path)[kPathSize], const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  std::vsnprintf(path, kPathSize, format, args);
  va_end(args);
}

Registry* Store() noexcept { return GetServices().registry; }

HRESULT FromRegistry(int32_t rc) noexcept { return HresultFromWin32(rc); }

bool Missing(int32_t rc) noexcept { return rc == kRegFileNotFound; }

HRESULT CreateWithDefault(const char* path, const char* defaultValue, RegKey* opened) noexcept {
  RegKey key = 0;
  int32_t rc = Store()->CreateKey(kHkeyClassesRoot, path, 0, kKeyRead | kKeyWrite, &key);
  if (rc != kRegOk) return FromRegistry(rc);
  if (defaultValue != nullptr) {
    rc = Store()->SetValue(key, nullptr, kRegSz, reinterpret_cast<const uint8_t*>(defaultValue),
                           static_cast<uint32_t>(std::strlen(defaultValue) + 1));
  }
  if (rc == kRegOk && opened != nullptr) {
    *opened = key;
  } else {
    Store()->CloseKey(key);
  }
  return FromRegistry(rc);
}

HRESULT SetStringValue(RegKey key, const char* name, const char* value) noexcept {
  return FromRegistry(Store()->SetValue(key, name, kRegSz, reinterpret_cast<const uint8_t*>(value),
                                        static_cast<uint32_t>(std::strlen(value) + 1)));
}

HRESULT DeleteTreeIfPresent(const char* path) noexcept {
  const int32_t rc = Store()->DeleteTree(kHkeyClassesRoot, path);
  return rc == kRegOk || Missing(rc) ? S_OK : FromRegistry(rc);
}

HRESULT DeleteKeyIfEmpty(const char* path) noexcept {
  RegKey key = 0;
  int32_t rc = Store()->OpenKey(kHkeyClassesRoot, path, kKeyRead, &key);
  if (Missing(rc)) return S_OK;
  if (rc != kRegOk) return FromRegistry(rc);
  char name[256];
  uint32_t length = sizeof name;
  const bool hasSubkeys = Store()->EnumKey(key, 0, name, &length) != kRegNoMoreItems;
  Store()->CloseKey(key);
  if (hasSubkeys) return S_OK;
  rc = Store()->DeleteKey(kHkeyClassesRoot, path);
  return rc == kRegOk || Missing(rc) ? S_OK : FromRegistry(rc);
}

}  // namespace fx::platform::registry_keys
