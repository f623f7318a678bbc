#include <windows.h>

#include "platform/x86_instructions.h"
#include "win32_services.h"

#if !defined(__i386__) && !defined(__x86_64__)
#error "The Win32 processor binding is written for x86 and x86-64."
#endif

namespace fx::platform {

void Win32Processor::Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept { x86::Cpuid(leaf, regs); }

bool Win32Processor::CanToggleFlagsBit21() noexcept { return x86::CanToggleFlagsBit21(); }

uint64_t Win32Processor::ReadExtendedControl(uint32_t index) noexcept { return x86::ReadExtendedControl(index); }

namespace {

// The affinity functions are found at run time: Windows 95, 98 and Me do not have them all, and
// the module would not load there if it imported them. Without them the probe sees no processor
// mask, as on a failed query.
template <typename Fn>
Fn Kernel32Function(const char* name) noexcept {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

}  // namespace

bool Win32Processor::GetAffinity(ProcessorMask* mask) noexcept {
  if (mask == nullptr) return false;
  using GetFn = BOOL(WINAPI*)(HANDLE, PDWORD_PTR, PDWORD_PTR);
  const auto get = Kernel32Function<GetFn>("GetProcessAffinityMask");
  DWORD_PTR process = 0, system = 0;
  if (get == nullptr || !get(GetCurrentProcess(), &process, &system)) return false;
  *mask = process;
  return true;
}

bool Win32Processor::SetAffinity(ProcessorMask mask) noexcept {
  using SetFn = BOOL(WINAPI*)(HANDLE, DWORD_PTR);
  const auto set = Kernel32Function<SetFn>("SetProcessAffinityMask");
  return set != nullptr && set(GetCurrentProcess(), mask) != 0;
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
