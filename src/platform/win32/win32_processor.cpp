#include <windows.h>

#include "platform/x86_instructions.h"
#include "win32_services.h"

#if !defined(__i386__)
#error "The Win32 processor binding is written for 32-bit x86."
#endif

namespace fx::platform {

void Win32Processor::Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept { x86::Cpuid(leaf, regs); }

bool Win32Processor::CanToggleFlagsBit21() noexcept { return x86::CanToggleFlagsBit21(); }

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

void Win32Processor::ExecuteTest(TestInstruction instruction) noexcept { x86::ExecuteTest(instruction); }

}  // namespace fx::platform
