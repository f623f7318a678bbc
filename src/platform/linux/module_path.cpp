// The module path: the path of the loaded file that holds this code.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "linux_registration_runtime.h"

namespace fx::platform {
namespace {

// An object of this file, to find the loaded file that holds it.
const char kModuleAnchor = 0;

}  // namespace

uint32_t LinuxRegistrationRuntime::GetModuleFileName(char* buffer, uint32_t size) noexcept {
  if (buffer == nullptr || size == 0) return 0;
  Dl_info info{};
  if (dladdr(&kModuleAnchor, &info) == 0 || info.dli_fname == nullptr) return 0;
  // The main program may be reported without a name.
  const char* file = info.dli_fname[0] != '\0' ? info.dli_fname : "/proc/self/exe";
  char resolved[PATH_MAX];
  if (realpath(file, resolved) == nullptr) return 0;
  const size_t length = std::strlen(resolved);
  if (length >= size) {
    std::memcpy(buffer, resolved, size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, resolved, length + 1);
  return static_cast<uint32_t>(length);
}

}  // namespace fx::platform
