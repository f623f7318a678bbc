#include "linux_services.h"

#include "linux_registration_runtime.h"

namespace fx::platform {

const Services& LinuxServices() noexcept {
  static const Services services = [] {
    Services s{};
    s.registration = &GetLinuxRegistrationRuntime();
    return s;
  }();
  return services;
}

}  // namespace fx::platform
