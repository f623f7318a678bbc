#include "linux_services.h"

namespace fx::platform {

const Services& LinuxServices() noexcept {
  static const Services services{};
  return services;
}

}  // namespace fx::platform
