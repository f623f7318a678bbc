// The Linux processor and fault guard installed for one test.
#pragma once

#include "linux_fault_guard.h"
#include "linux_processor.h"
#include "platform/services.h"

namespace fx::cpu::testing {

inline platform::Services WithLinuxProcessor() {
  platform::Services services = platform::GetServices();
  services.processor = &platform::LinuxProcessorInstance();
  services.faultGuard = &platform::LinuxFaultGuardInstance();
  return services;
}

}  // namespace fx::cpu::testing
