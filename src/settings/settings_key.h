// CSettingsKey: one settings key, opened for a short use and closed again. It picks the hive by
// operating system, gives each user a private copy of the machine-wide key on first use, reads
// DWORD values with a fallback to the machine-wide key and writes DWORD values.
#pragma once

#include <cstdint>

#include "platform/registry.h"

namespace fx::settings {

class CSettingsKey {
 public:
  CSettingsKey(const char* path, uint32_t access) noexcept;
  virtual ~CSettingsKey();
  CSettingsKey(const CSettingsKey&) = delete;
  CSettingsKey& operator=(const CSettingsKey&) = delete;

  // 0 with `value` set, or E_FAIL with `defaultValue` stored into `value`.
  int32_t ReadDword(const char* name, uint32_t& value, uint32_t defaultValue) noexcept;
  // ReadDword with the current value as the default: a failed read leaves it in place.
  int32_t ReadDwordKeep(const char* name, uint32_t& value) noexcept { return ReadDword(name, value, value); }
  // E_FAIL when the key is not open, else the registry's result of storing a REG_DWORD.
  int32_t WriteDword(const char* name, uint32_t value) noexcept;

  bool IsOpen() const noexcept { return isOpen_ != 0; }
  platform::RegKey Hive() const noexcept { return hive_; }

 private:
  int32_t Open(const char* path) noexcept;
  int32_t CreateKey(platform::RegKey parent, const char* subPath, platform::RegKey& result, uint32_t options,
                    uint32_t access) noexcept;
  int32_t CopyTree(platform::RegKey destination, platform::RegKey source, bool recursive) noexcept;

  uint32_t isOpen_ = 0;
  uint32_t canCreate_ = 0;
  platform::RegKey hive_ = 0;
  platform::RegKey key_ = 0;
  platform::RegKey fallbackKey_ = 0;
  uint32_t access_ = 0;
  char* path_ = nullptr;  // a copy of the path, as long as it is
};

}  // namespace fx::settings
