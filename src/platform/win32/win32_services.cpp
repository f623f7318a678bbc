#include "win32_services.h"

#include <new>

namespace fx::platform {
namespace {

struct Win32Bindings {
  explicit Win32Bindings(void* instance) noexcept : registration(instance) {
    services = Services{&registry, &environment, &version, &processor, &faultGuard, &com, &registration};
  }

  Win32Registry registry;
  Win32Environment environment;
  Win32VersionQuery version;
  Win32Processor processor;
  Win32FaultGuard faultGuard;
  Win32ComRuntime com;
  Win32RegistrationRuntime registration;
  Services services;
};

// Built in static storage and never destroyed, so that an object released while the process
// exits, after the module's static destructors have run, still finds its bindings.
alignas(Win32Bindings) unsigned char g_storage[sizeof(Win32Bindings)];

}  // namespace

const Services& Win32Services(void* instance) noexcept {
  static Win32Bindings* const bindings = new (g_storage) Win32Bindings(instance);
  return bindings->services;
}

}  // namespace fx::platform
