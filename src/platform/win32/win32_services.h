// The Win32 bindings of the platform interfaces, and the set of services the module installs at
// process attach.
#pragma once

#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/version_query.h"

namespace fx::platform {

// The system registry through the ANSI registry functions of advapi32.
class Win32Registry final : public Registry {
 public:
  int32_t OpenKey(RegKey parent, const char* subPath, uint32_t access, RegKey* result) noexcept override;
  int32_t CreateKey(RegKey parent, const char* subPath, uint32_t options, uint32_t access,
                    RegKey* result) noexcept override;
  int32_t CloseKey(RegKey key) noexcept override;
  int32_t QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                     uint32_t* size) noexcept override;
  int32_t SetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                   uint32_t size) noexcept override;
  int32_t EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type,
                    uint8_t* data, uint32_t* dataSize) noexcept override;
  int32_t EnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) noexcept override;
  int32_t DeleteValue(RegKey key, const char* name) noexcept override;
  int32_t DeleteKey(RegKey parent, const char* subPath) noexcept override;
  int32_t DeleteTree(RegKey parent, const char* subPath) noexcept override;
};

// The process environment through GetEnvironmentVariableA.
class Win32Environment final : public Environment {
 public:
  uint32_t GetVariable(const char* name, char* buffer, uint32_t size) noexcept override;
};

// GetVersionExA.
class Win32VersionQuery final : public VersionQuery {
 public:
  bool GetVersion(OsVersion* version) noexcept override;
};

// The process-wide set of Win32 bindings; static objects, valid for the life of the module.
const Services& Win32Services() noexcept;

}  // namespace fx::platform
