/*
 * Copies environment variables into a caller's buffer and reports a fixed version record.
 */
#include "linux_environment.h"

#include <cstdlib>
#include <cstring>

namespace fx::platform {

uint32_t LinuxEnvironment::GetVariable(const char* name, char* buffer, uint32_t size) noexcept {
  if (name == nullptr) return 0;
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  const size_t length = std::strlen(value);
  if (length == 0) {
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
    return 0;
  }
  if (length >= 0xFFFFFFFFu) return 0;
  // The size asked for counts the terminator, the length returned on success does not: for "abc",
  // size 3 returns 4 and writes nothing, size 4 returns 3.
  if (buffer == nullptr || length + 1 > size) return static_cast<uint32_t>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<uint32_t>(length);
}

bool LinuxVersionQuery::GetVersion(OsVersion* version) noexcept {
  if (version == nullptr) return false;
  *version = OsVersion{2, 10, 0, 0};
  return true;
}

}  // namespace fx::platform
