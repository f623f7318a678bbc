#include "linux_services.h"

#include "linux_fault_guard.h"
#include "linux_processor.h"

namespace fx::platform {

const Services& LinuxServices() noexcept {
  static const Services services = [] {
    Services s;
    s.processor = &LinuxProcessorInstance();
    s.faultGuard = &LinuxFaultGuardInstance();
    return s;
  }();
  return services;
}

}  // namespace fx::platform
