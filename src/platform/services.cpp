#include "platform/services.h"

namespace fx::platform {
namespace {
Services g_services;
}  // namespace

const Services& GetServices() noexcept { return g_services; }
void SetServices(const Services& services) noexcept { g_services = services; }

}  // namespace fx::platform
