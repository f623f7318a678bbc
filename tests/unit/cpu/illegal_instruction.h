// An instruction the processor refuses, for the fault-guard tests on the machine itself.
#pragma once

namespace fx::cpu::testing {

// Whether RaiseIllegalInstruction is available on this instruction set.
extern const bool kHasIllegalInstruction;
// Executes an invalid instruction (UD2 on x86), which raises the invalid-instruction fault.
void RaiseIllegalInstruction() noexcept;

}  // namespace fx::cpu::testing
