// The module's string table, from the attached module image.
#include <cstring>

#include "linux_registration_runtime.h"
#include "module_image.h"

namespace fx::platform {

int32_t LinuxRegistrationRuntime::LoadString(uint32_t id, char* buffer, int32_t size) noexcept {
  if (buffer == nullptr || size <= 0) return 0;
  const ModuleString* s = FindImageString(AttachedModuleImage(), id);
  if (s == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  const uint32_t length = s->length < static_cast<uint32_t>(size - 1) ? s->length : static_cast<uint32_t>(size - 1);
  std::memcpy(buffer, s->text, length);
  buffer[length] = '\0';
  return static_cast<int32_t>(length);
}

}  // namespace fx::platform
