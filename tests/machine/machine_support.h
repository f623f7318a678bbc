// What the processor the tests run on offers the kernels: the processor probe's words, found once
// through this platform's processor binding and fault guard (link tonavex_platform_linux, or
// tonavex_platform_win32 in the Windows build).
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

inline effect::ProcessorSupport MachineSupport() {
  static const effect::ProcessorSupport support = [] {
    platform::Services services = platform::GetServices();
#if defined(_WIN32)
    const platform::Services& system = platform::Win32Services(nullptr);
    services.processor = system.processor;
    services.faultGuard = system.faultGuard;
#else
    services.processor = &platform::LinuxProcessorInstance();
    services.faultGuard = &platform::LinuxFaultGuardInstance();
#endif
    const platform::ScopedServices scoped(services);
    const cpu::CCpuInfo info(0, nullptr);
    return effect::ProcessorSupport{info.features, info.vectors};
  }();
  return support;
}

}  // namespace fx::machine
