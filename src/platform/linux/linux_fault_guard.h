// The fault guard on Linux: SIGILL, SIGSEGV, SIGBUS and SIGFPE raised by the block's thread end
// the block through siglongjmp. The handlers are installed while at least one block runs, and the
// handlers found before are put back when the last block ends. A signal that arrives on a thread
// outside any block goes to the handler that was installed before.
#pragma once

#include "platform/fault_guard.h"

namespace fx::platform {

class LinuxFaultGuard final : public FaultGuard {
 public:
  bool Run(Block block, void* context) noexcept override;
};

// The process-wide instance.
LinuxFaultGuard& LinuxFaultGuardInstance() noexcept;

}  // namespace fx::platform
