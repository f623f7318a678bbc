/*
 * Answers environment-variable and OS-version queries by direct calls to the ANSI Win32 API;
 * GetVariable passes the result of GetEnvironmentVariableA through unchanged.
 */
#include <windows.h>

#include "win32_services.h"

namespace fx::platform {

uint32_t Win32Environment::GetVariable(const char* name, char* buffer, uint32_t size) noexcept {
  return GetEnvironmentVariableA(name, buffer, size);
}

bool Win32VersionQuery::GetVersion(OsVersion* version) noexcept {
  if (version == nullptr) return false;
  OSVERSIONINFOA info{};
  // GetVersionExA fails unless the structure size is set before the call.
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return false;
  version->platformId = info.dwPlatformId;
  version->major = info.dwMajorVersion;
  version->minor = info.dwMinorVersion;
  version->build = info.dwBuildNumber;
  return true;
}

}  // namespace fx::platform
