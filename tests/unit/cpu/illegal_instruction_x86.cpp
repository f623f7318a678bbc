/*
 * Raises the invalid-instruction fault with UD2 and reports that it can.
 */
#include "illegal_instruction.h"

namespace fx::cpu::testing {

const bool kHasIllegalInstruction = true;

void RaiseIllegalInstruction() noexcept { __asm__ volatile("ud2"); }

}  // namespace fx::cpu::testing
