#include "win32_services.h"

namespace fx::platform {

const Services& Win32Services() noexcept {
  static Win32Registry registry;
  static Win32Environment environment;
  static Win32VersionQuery version;
  static const Services services{&registry, &environment, &version, nullptr, nullptr, nullptr, nullptr};
  return services;
}

}  // namespace fx::platform
