#include "linux_services.h"

#include "linux_com_runtime.h"

namespace fx::platform {

const Services& LinuxServices() noexcept {
  static LinuxComRuntime com;
  static const Services services = [] {
    Services s{};
    s.com = &com;
    return s;
  }();
  return services;
}

}  // namespace fx::platform
