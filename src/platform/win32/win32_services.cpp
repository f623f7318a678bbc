#include "win32_services.h"

namespace fx::platform {

const Services& Win32Services(void* instance) noexcept {
  static Win32Registry registry;
  static Win32Environment environment;
  static Win32VersionQuery version;
  static Win32Processor processor;
  static Win32FaultGuard faultGuard;
  static Win32ComRuntime com;
  static Win32RegistrationRuntime registration(instance);
  static const Services services{&registry, &environment, &version, &processor,
                                 &faultGuard, &com, &registration};
  return services;
}

}  // namespace fx::platform
