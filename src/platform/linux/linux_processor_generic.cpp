// Processors without CPUID (chosen by the build for every instruction set but x86): nothing can be
// identified, so the probe finds no extension and the scalar kernel is used.
#include "linux_processor.h"

namespace fx::platform {

void LinuxProcessor::Cpuid(uint32_t, uint32_t regs[4]) noexcept {
  regs[0] = 0;
  regs[1] = 0;
  regs[2] = 0;
  regs[3] = 0;
}

bool LinuxProcessor::CanToggleFlagsBit21() noexcept { return false; }

uint64_t LinuxProcessor::ReadExtendedControl(uint32_t) noexcept { return 0; }

bool LinuxProcessor::LookUpProcessorFeature(uint32_t, bool*) noexcept { return false; }

void LinuxProcessor::ExecuteTest(TestInstruction) noexcept {}

}  // namespace fx::platform
