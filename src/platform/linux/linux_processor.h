// The processor on Linux. Affinity is kept per thread here, so the mask read and set is the
// calling thread's; the other threads of the process keep running where they were allowed to.
#pragma once

#include "platform/processor.h"

namespace fx::platform {

class LinuxProcessor final : public Processor {
 public:
  // Real CPUID and test instructions on x86 and x86-64; elsewhere there is no CPUID, the flags
  // test fails, the tests do nothing and the feature query cannot be found.
  void Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept override;
  bool CanToggleFlagsBit21() noexcept override;
  uint64_t ReadExtendedControl(uint32_t index) noexcept override;
  // The calling thread's mask. Fails when the thread may run on a processor whose number does
  // not fit a ProcessorMask, so that a walk never narrows what it restores.
  bool GetAffinity(ProcessorMask* mask) noexcept override;
  bool SetAffinity(ProcessorMask mask) noexcept override;
  void YieldTimeSlice() noexcept override;
  // Always found; answers from CPUID, since the kernel supports what the processor has: SSE (6)
  // when leaf 1 reports SSE and FXSR (the kernel saves that state), 3DNow! (7) when the extended
  // leaf reports it together with MMX, whose register state it uses. Any other feature is
  // answered "not present".
  bool LookUpProcessorFeature(uint32_t feature, bool* present) noexcept override;
  void ExecuteTest(TestInstruction instruction) noexcept override;
};

// The process-wide instance.
LinuxProcessor& LinuxProcessorInstance() noexcept;

}  // namespace fx::platform
