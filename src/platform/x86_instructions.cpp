#include "platform/x86_instructions.h"

#include <cpuid.h>
#include <x86intrin.h>

namespace fx::platform::x86 {
namespace {

// Targets of the prefetch tests, and the single-precision zero of the FCMOVB test.
volatile uint32_t g_prefetchTarget = 0;
const float g_zero = 0.0f;

constexpr unsigned kFlagsId = 0x200000;  // flags bit 21

}  // namespace

void Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, 0, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

bool CanToggleFlagsBit21() noexcept {
  // The compiler's flags accessors, not a hand-written push/pop, which would overwrite the red
  // zone of x86-64. The flags found are put back.
  const auto before = __readeflags();
  __writeeflags(before ^ kFlagsId);
  const auto after = __readeflags();
  __writeeflags(before);
  return ((after ^ before) & kFlagsId) != 0;
}

// The instruction is written as its bytes, so that the file needs no target option for it.
uint64_t ReadExtendedControl(uint32_t index) noexcept {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(index));  // xgetbv
  return (uint64_t{hi} << 32) | lo;
}

// The tests that name vector registers: each in a function of its own whose target has the
// registers (so that they may be named as clobbered); the file as a whole is built for the i686
// base, and nothing else here uses them.
__attribute__((target("sse2"), noinline)) void TestPaddq() noexcept {
  __asm__ volatile("fwait\n\tpaddq %%xmm2, %%xmm1\n\tfwait" ::: "xmm1", "xmm2");
}

__attribute__((target("sse"), noinline)) void TestOrps() noexcept {
  __asm__ volatile("fwait\n\torps %%xmm2, %%xmm1\n\tfwait" ::: "xmm1", "xmm2");
}

__attribute__((target("3dnow"), noinline)) void TestPswapd() noexcept {
  __asm__ volatile("fwait\n\tpswapd %%mm1, %%mm0\n\temms\n\tfwait" ::: "mm0", "mm1");
}

void ExecuteTest(TestInstruction instruction) noexcept {
  switch (instruction) {
    case TestInstruction::kPaddq:
      TestPaddq();
      break;
    case TestInstruction::kOrps:
      TestOrps();
      break;
    case TestInstruction::kPrefetchT0:
      __asm__ volatile("fwait\n\tprefetcht0 %0\n\tfwait" ::"m"(g_prefetchTarget));
      break;
    case TestInstruction::kPswapd:
      TestPswapd();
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
          "xorl %%eax, %%eax\n\t"
          "xorl %%ebx, %%ebx\n\t"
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

}  // namespace fx::platform::x86
