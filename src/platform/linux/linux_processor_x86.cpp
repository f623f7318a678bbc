// CPUID, the flags test and the test instructions on x86 and x86-64 (chosen by the build).
#include <cpuid.h>
#include <x86intrin.h>

#include <cstdint>

#include "linux_processor.h"

namespace fx::platform {
namespace {

// Targets of the prefetch tests.
volatile uint32_t g_prefetchTarget = 0;
const float g_zero = 0.0f;

constexpr unsigned kFlagsId = 0x200000;  // flags bit 21
constexpr unsigned kEdxMmx = 1u << 23;  // leaf 1, and the same bit of the extended leaf
constexpr unsigned kEdxFxsr = 1u << 24;
constexpr unsigned kEdxSse = 1u << 25;
constexpr unsigned kExtEdx3dNow = 1u << 31;

}  // namespace

void LinuxProcessor::Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, 0, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

bool LinuxProcessor::CanToggleFlagsBit21() noexcept {
  // The compiler's flags accessors, not a hand-written push/pop, which would overwrite the red
  // zone of x86-64. The flags found are put back.
  const auto before = __readeflags();
  __writeeflags(before ^ kFlagsId);
  const auto after = __readeflags();
  __writeeflags(before);
  return ((after ^ before) & kFlagsId) != 0;
}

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

void LinuxProcessor::ExecuteTest(TestInstruction instruction) noexcept {
  switch (instruction) {
    case TestInstruction::kPaddq:
      __asm__ volatile("fwait\n\tpaddq %%xmm2, %%xmm1\n\tfwait" ::: "xmm1");
      break;
    case TestInstruction::kOrps:
      __asm__ volatile("fwait\n\torps %%xmm2, %%xmm1\n\tfwait" ::: "xmm1");
      break;
    case TestInstruction::kPrefetchT0:
      __asm__ volatile("fwait\n\tprefetcht0 %0\n\tfwait" ::"m"(g_prefetchTarget));
      break;
    case TestInstruction::kPswapd:
      __asm__ volatile("fwait\n\tpswapd %%mm1, %%mm0\n\temms\n\tfwait" ::: "mm0");
      break;
    case TestInstruction::kPrefetch3dNow:
      __asm__ volatile("fwait\n\tprefetch %0\n\tfwait" ::"m"(g_prefetchTarget));
      break;
    case TestInstruction::kEmms:
      __asm__ volatile("fwait\n\temms\n\tfwait");
      break;
    case TestInstruction::kCmove:
      __asm__ volatile(
          "fwait\n\t"
          "xor %%eax, %%eax\n\t"
          "xor %%ebx, %%ebx\n\t"
          "cmove %%ebx, %%eax\n\t"
          "fwait" ::: "eax", "ebx", "cc");
      break;
    case TestInstruction::kFcmovb:
      __asm__ volatile(
          "fwait\n\t"
          "flds %0\n\t"
          "flds %0\n\t"
          "fcmovb %%st(1), %%st\n\t"
          "fstp %%st(0)\n\t"
          "fstp %%st(0)\n\t"
          "fwait" ::"m"(g_zero)
          : "cc");
      break;
    case TestInstruction::kRdtsc:
      __asm__ volatile("fwait\n\trdtsc\n\tfwait" ::: "eax", "edx");
      break;
  }
}

}  // namespace fx::platform
