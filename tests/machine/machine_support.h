// The processor the tests run on, through this platform's processor binding and fault guard (link
// tonavex_platform_linux, or tonavex_platform_win32 in the Windows build): the services that reach
// it, and what the processor probe finds there for the kernels.
#pragma once

#include "cpu/cpu_info.h"
#include "kernels/row_kernels.h"
#include "platform/services.h"
#if defined(_WIN32)
#include "win32_services.h"
#else
#include "linux_fault_guard.h"
#include "linux_processor.h"
#endif

namespace fx::machine {

// The installed services with this platform's processor and fault guard in place of theirs.
inline platform::Services WithMachineProcessor() {
  platform::Services services = platform::GetServices();
#if defined(_WIN32)
  const platform::Services& system = platform::Win32Services(nullptr);
  services.processor = system.processor;
  services.faultGuard = system.faultGuard;
#else
  services.processor = &platform::LinuxProcessorInstance();
  services.faultGuard = &platform::LinuxFaultGuardInstance();
#endif
  return services;
}

// The probe's two words on this processor, found once.
inline effect::ProcessorSupport MachineSupport() {
  static const effect::ProcessorSupport support = [] {
    const platform::ScopedServices scoped(WithMachineProcessor());
    const cpu::CCpuInfo info(0, nullptr);
    return effect::ProcessorSupport{info.features, info.vectors};
  }();
  return support;
}

}  // namespace fx::machine
