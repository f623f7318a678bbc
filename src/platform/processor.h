// The processor as the capability probe sees it: the CPUID instruction, the flags-register test
// for its presence, the register state the operating system saves (XGETBV), the processor mask,
// giving up the time slice, the system's feature query and the instructions the probe executes
// to prove an extension works.
// Bindings: Win32Processor (process affinity, Sleep, IsProcessorFeaturePresent looked up at run
// time), LinuxProcessor (the calling thread's affinity), FakeProcessor (scripted, for tests).
#pragma once

#include <cstdint>

namespace fx::platform {

// One bit per processor, bit n for processor n: the DWORD_PTR of the Windows affinity calls.
using ProcessorMask = uintptr_t;

// Arguments of the system's processor feature query.
inline constexpr uint32_t kFeatureSseInstructions = 6;  // PF_XMMI_INSTRUCTIONS_AVAILABLE
inline constexpr uint32_t kFeature3dNowInstructions = 7;  // PF_3DNOW_INSTRUCTIONS_AVAILABLE

// The instructions of the execution tests. ExecuteTest runs FWAIT, the instruction, then FWAIT.
enum class TestInstruction : uint32_t {
  kPaddq,  // PADDQ xmm1, xmm2
  kOrps,  // ORPS xmm1, xmm2
  kPrefetchT0,  // PREFETCHT0 on a module variable
  kPswapd,  // PSWAPD mm0, mm1, then EMMS
  kPrefetch3dNow,  // the 3DNow! PREFETCH on a module variable
  kEmms,  // EMMS
  kCmove,  // CMOVE eax, ebx after zeroing both
  kFcmovb,  // two single-precision zeros onto the x87 stack, FCMOVB st(0), st(1), both popped
  kRdtsc,  // RDTSC
};

class Processor {
 public:
  virtual ~Processor() = default;

  // CPUID with `leaf` in EAX and 0 in ECX; `regs` receives EAX, EBX, ECX, EDX. May raise a
  // processor fault, so callers run it under the fault guard where a fault must be survived.
  virtual void Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept = 0;

  // Whether bit 21 (0x200000) of the flags register can be inverted: the processor has CPUID.
  // The flags register is left as it was found.
  virtual bool CanToggleFlagsBit21() noexcept = 0;

  // XGETBV: extended control register `index` (0: XCR0, one bit per register state the operating
  // system saves on a context switch). Only a processor whose CPUID leaf 1 reports OSXSAVE (ECX
  // bit 27) has it; any other faults, so callers check that bit and run it under the fault guard.
  virtual uint64_t ReadExtendedControl(uint32_t index) noexcept = 0;

  // The processors the caller may run on: the process mask on Windows, the calling thread's mask
  // where affinity is kept per thread. False when it cannot be read or does not fit the mask.
  virtual bool GetAffinity(ProcessorMask* mask) noexcept = 0;

  // Confines the caller (process or calling thread, as GetAffinity) to `mask`. False on failure;
  // the setting is then unchanged.
  virtual bool SetAffinity(ProcessorMask mask) noexcept = 0;

  // Gives up the rest of the time slice (Sleep(0)); the caller resumes on an allowed processor.
  // (Not called Yield: the Windows headers define Yield() as a macro.)
  virtual void YieldTimeSlice() noexcept = 0;

  // IsProcessorFeaturePresent(feature), found at run time. False when the query cannot be found;
  // then `*present` is untouched. Otherwise `*present` receives the answer.
  virtual bool LookUpProcessorFeature(uint32_t feature, bool* present) noexcept = 0;

  // Executes one test instruction between two FWAITs. May raise a processor fault: run it under
  // the fault guard.
  virtual void ExecuteTest(TestInstruction instruction) noexcept = 0;
};

}  // namespace fx::platform
