// The operating system's version record.
#pragma once

#include <cstdint>

namespace fx::platform {

struct OsVersion {
  uint32_t platformId = 0;  // 0 Win32s, 1 Windows 9x, 2 NT family
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

class VersionQuery {
 public:
  virtual ~VersionQuery() = default;
  // GetVersionExA: false when the query fails.
  virtual bool GetVersion(OsVersion* version) noexcept = 0;
};

}  // namespace fx::platform
