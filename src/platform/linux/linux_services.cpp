#include "linux_services.h"

#include <new>

#include "linux_com_runtime.h"
#include "linux_environment.h"
#include "linux_fault_guard.h"
#include "linux_file_registry.h"
#include "linux_processor.h"
#include "linux_registration_runtime.h"

namespace fx::platform {
namespace {

struct LinuxBindings {
  LinuxBindings() : registry(LinuxFileRegistry::DefaultDirectory()) {
    services.registry = &registry;
    services.environment = &environment;
    services.version = &version;
    services.com = &com;
    services.processor = &LinuxProcessorInstance();
    services.faultGuard = &LinuxFaultGuardInstance();
    services.registration = &GetLinuxRegistrationRuntime();
  }

  LinuxFileRegistry registry;
  LinuxEnvironment environment;
  LinuxVersionQuery version;
  LinuxComRuntime com;
  Services services;
};

LinuxBindings*& Bindings() noexcept {
  static LinuxBindings* bindings = new (std::nothrow) LinuxBindings;
  return bindings;
}

const Services kNoServices{};

}  // namespace

// The bindings are allocated once and freed only when the module that owns them is unloaded, so
// that an object released while the process exits still finds them.
const Services& LinuxServices() noexcept {
  const LinuxBindings* bindings = Bindings();
  return bindings != nullptr ? bindings->services : kNoServices;
}

void ReleaseLinuxServices() noexcept {
  LinuxBindings*& bindings = Bindings();
  delete bindings;
  bindings = nullptr;
}

}  // namespace fx::platform
