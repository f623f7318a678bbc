#include <windows.h>

#include "win32_services.h"

#if !defined(__i386__)
#error "The Win32 processor binding is written for 32-bit x86."
#endif

namespace fx::platform {
namespace {

// Targets of the prefetch tests.
volatile uint32_t g_prefetchTarget[16];

}  // namespace

void Win32Processor::Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0u));
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

bool Win32Processor::CanToggleFlagsBit21() noexcept {
  uint32_t before = 0, after = 0;
  __asm__ volatile(
      "pushfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  return ((before ^ after) & 0x200000u) != 0;
}

bool Win32Processor::GetAffinity(ProcessorMask* mask) noexcept {
  if (mask == nullptr) return false;
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
  *mask = process;
  return true;
}

bool Win32Processor::SetAffinity(ProcessorMask mask) noexcept {
  return SetProcessAffinityMask(GetCurrentProcess(), mask) != 0;
}

void Win32Processor::YieldTimeSlice() noexcept { Sleep(0); }

bool Win32Processor::LookUpProcessorFeature(uint32_t feature, bool* present) noexcept {
  HMODULE kernel = LoadLibraryA("kernel32.dll");
  if (kernel == nullptr) return false;
  using QueryFn = BOOL(WINAPI*)(DWORD);
  const auto query =
      reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsProcessorFeaturePresent")));
  bool found = false;
  if (query != nullptr) {
    const bool answer = query(feature) != 0;
    if (present != nullptr) *present = answer;
    found = true;
  }
  FreeLibrary(kernel);
  return found;
}

void Win32Processor::ExecuteTest(TestInstruction instruction) noexcept {
  switch (instruction) {
    case TestInstruction::kPaddq:
      __asm__ volatile("fwait\n\tpaddq %%xmm2, %%xmm1\n\tfwait" ::: "xmm1", "xmm2");
      break;
    case TestInstruction::kOrps:
      __asm__ volatile("fwait\n\torps %%xmm2, %%xmm1\n\tfwait" ::: "xmm1", "xmm2");
      break;
    case TestInstruction::kPrefetchT0:
      __asm__ volatile("fwait\n\tprefetcht0 %0\n\tfwait" : : "m"(g_prefetchTarget[0]));
      break;
    case TestInstruction::kPswapd:
      __asm__ volatile("fwait\n\tpswapd %%mm1, %%mm0\n\temms\n\tfwait" ::: "mm0", "mm1");
      break;
    case TestInstruction::kPrefetch3dNow:
      __asm__ volatile("fwait\n\tprefetch %0\n\tfwait" : : "m"(g_prefetchTarget[0]));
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
          "fldz\n\t"
          "fldz\n\t"
          "fcmovb %%st(1), %%st(0)\n\t"
          "fstp %%st(0)\n\t"
          "fstp %%st(0)\n\t"
          "fwait" ::: "st", "st(1)", "cc");
      break;
    case TestInstruction::kRdtsc:
      __asm__ volatile("fwait\n\trdtsc\n\tfwait" ::: "eax", "edx");
      break;
  }
}

}  // namespace fx::platform
