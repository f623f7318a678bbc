/*
 * Reports that no illegal instruction is available; the call does nothing.
 */
#include "illegal_instruction.h"

namespace fx::cpu::testing {

const bool kHasIllegalInstruction = false;

void RaiseIllegalInstruction() noexcept {}

}  // namespace fx::cpu::testing
