#include "linux_services.h"

#include <new>

#include "linux_com_runtime.h"
#include "linux_environment.h"
#include "linux_file_registry.h"
#include "linux_fault_guard.h"
#include "linux_processor.h"
#include "linux_registration_runtime.h"

namespace fx::platform {

// The bindings are allocated once and never freed, so that an object released while the process
// exits still finds them.
const Services& LinuxServices() noexcept {
  static const Services services = [] {
    Services s;
    s.registry = new (std::nothrow) LinuxFileRegistry(LinuxFileRegistry::DefaultDirectory());
    s.environment = new (std::nothrow) LinuxEnvironment;
    s.version = new (std::nothrow) LinuxVersionQuery;
    s.com = new (std::nothrow) LinuxComRuntime;
    s.processor = &LinuxProcessorInstance();
    s.faultGuard = &LinuxFaultGuardInstance();
    s.registration = &GetLinuxRegistrationRuntime();
    return s;
  }();
  return services;
}

}  // namespace fx::platform
