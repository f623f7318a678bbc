// CPUID, the flags test and the test instructions on x86 and x86-64 (chosen by the build).
#include <cpuid.h>

#include <cstdint>

#include "linux_processor.h"
#include "platform/x86_instructions.h"

namespace fx::platform {
namespace {

constexpr unsigned kEdxMmx = 1u << 23;  // leaf 1, and the same bit of the extended leaf
constexpr unsigned kEdxFxsr = 1u << 24;
constexpr unsigned kEdxSse = 1u << 25;
constexpr unsigned kExtEdx3dNow = 1u << 31;

}  // namespace

void LinuxProcessor::Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept { x86::Cpuid(leaf, regs); }

bool LinuxProcessor::CanToggleFlagsBit21() noexcept { return x86::CanToggleFlagsBit21(); }

uint64_t LinuxProcessor::ReadExtendedControl(uint32_t index) noexcept { return x86::ReadExtendedControl(index); }

bool LinuxProcessor::LookUpProcessorFeature(uint32_t feature, bool* present) noexcept {
  if (present == nullptr) return false;
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (feature == kFeatureSseInstructions) {
    // The kernel saves the SSE state wherever the processor can save it (FXSR).
    const bool hasLeaf1 = __get_cpuid(1, &a, &b, &c, &d) != 0;
    *present = hasLeaf1 && (d & kEdxSse) != 0 && (d & kEdxFxsr) != 0;
  } else if (feature == kFeature3dNowInstructions) {
    // 3DNow! works on the MMX registers, whose state is always saved.
    const bool hasExtLeaf = __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0;
    *present = hasExtLeaf && (d & kExtEdx3dNow) != 0 && (d & kEdxMmx) != 0;
  } else {
    *present = false;
  }
  return true;
}

void LinuxProcessor::ExecuteTest(TestInstruction instruction) noexcept { x86::ExecuteTest(instruction); }

}  // namespace fx::platform
