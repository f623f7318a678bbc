// The x86 instructions the processor bindings of every system share (x86 and x86-64, built by
// GCC-compatible compilers): CPUID, the flags-register identification test, XGETBV and the test
// instructions of the capability probe, each between two FWAITs.
#pragma once

#include <cstdint>

#include "platform/processor.h"

namespace fx::platform::x86 {

// CPUID with `leaf` in EAX and 0 in ECX; regs receives EAX, EBX, ECX, EDX.
void Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept;
// Whether bit 21 of the flags register can be inverted (the processor has CPUID).
bool CanToggleFlagsBit21() noexcept;
// XGETBV of extended control register `index`. Faults where CPUID leaf 1 lacks OSXSAVE.
uint64_t ReadExtendedControl(uint32_t index) noexcept;
// Executes one test instruction. A processor that lacks it faults here.
void ExecuteTest(TestInstruction instruction) noexcept;

}  // namespace fx::platform::x86
