// Writes the effect's bytes (frames_common.h) through Tonavex.dll, for comparison with the Linux
// module:
//   tonavex_wine_frames table <output file>     the settings table
//   tonavex_wine_frames square <output prefix>  the nominal square, once for each host
//                                               floating-point state below, into <prefix>.<name>.bin
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frames_common.h"

namespace {

#if defined(__x86_64__)
// Host MXCSR values (doubles live in SSE registers), every exception masked:
//   nearest: round to nearest, as a Windows process starts;
//   down: rounding down;
//   zero-ftz-daz: rounding toward zero, denormal results and inputs flushed to zero.
struct HostState {
  const char* name;
  unsigned word;
};
constexpr HostState kHostStates[] = {{"sse-nearest", 0x1F80}, {"sse-down", 0x3F80}, {"sse-zero-ftz-daz", 0xFFC0}};
constexpr char kStateName[] = "MXCSR";

// The control bits; the exception flags (bits 0 to 5) are sticky status, as the x87 status word
// is, which the 32-bit check does not compare either.
unsigned CurrentState() {
  unsigned word = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(word));
  return word & ~0x3Fu;
}

void SetState(unsigned word) { __asm__ volatile("ldmxcsr %0" ::"m"(word)); }
#else
// Host x87 control words: every exception masked, and
//   53: 53-bit precision, round to nearest, as a Windows process starts;
//   64down: 64-bit precision, rounding down;
//   24: 24-bit precision, round to nearest.
struct HostState {
  const char* name;
  unsigned word;
};
constexpr HostState kHostStates[] = {{"53", 0x027F}, {"64down", 0x077F}, {"24", 0x007F}};
constexpr char kStateName[] = "control word";

unsigned CurrentState() {
  unsigned short word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void SetState(unsigned word) {
  const unsigned short x87 = static_cast<unsigned short>(word);
  __asm__ volatile("fnclex\n\tfldcw %0" ::"m"(x87));
}
#endif

unsigned g_hostWord = 0;

bool CheckHost(const char* step, int intensity, int variation) {
  const unsigned now = CurrentState();
  if (now == g_hostWord) return true;
  std::fprintf(stderr, "%s (Intensity %d, Variation %d) left the host's %s 0x%04x as 0x%04x\n", step, intensity,
               variation, kStateName, g_hostWord, now);
  return false;
}

void SetKernel(const char* kernel) { SetEnvironmentVariableA("TONAVEX_KERNEL", kernel); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "table") != 0 && std::strcmp(argv[1], "square") != 0)) {
    std::fprintf(stderr, "usage: tonavex_wine_frames table|square <output>\n");
    return 2;
  }
  // A settings root of this program's own, so that no stored value takes part. The variable's
  // name holds '@', which the shell under Wine does not pass on; the process sets it itself.
  SetEnvironmentVariableA("__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4", "Software\\TonavexWineFrames");
  HMODULE module = LoadLibraryA("Tonavex.dll");
  if (module == nullptr) {
    std::fprintf(stderr, "Tonavex.dll not loaded: %lu\n", GetLastError());
    return 1;
  }
  using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto getClassObject =
      reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  if (getClassObject == nullptr ||
      getClassObject(CLSID_Tonavex, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
    std::fprintf(stderr, "no class factory\n");
    return 1;
  }
  int status = 0;
  if (std::strcmp(argv[1], "table") == 0) {
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
    status = fx::wine::WriteEffectBytes(factory, out);
    if (std::fclose(out) != 0) status = 1;
  } else {
    // The 32-bit module runs the MMX variant where the Linux module has none; its bytes are those
    // of the portable reference, which the 64-bit module runs in its place.
#if defined(__x86_64__)
    static const char* const kernels[fx::wine::kSweepKernels] = {"scalar", "mmx:c", "mmx:sse2", "mmx:avx2"};
#else
    static const char* const kernels[fx::wine::kSweepKernels] = {"scalar", "mmx:mmx", "mmx:sse2", "mmx:avx2"};
#endif
    const unsigned initial = CurrentState();
    for (const HostState& host : kHostStates) {
      const std::string path = std::string(argv[2]) + "." + host.name + ".bin";
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      g_hostWord = host.word;
      SetState(host.word);
      const int written = fx::wine::WriteSquareBytes(factory, kernels, &SetKernel, &CheckHost, out);
      SetState(initial);
      if (std::fclose(out) != 0 || written != 0) {
        std::fprintf(stderr, "square with the host's %s %s failed\n", kStateName, host.name);
        status = 1;
      }
    }
  }
  factory->Release();
  return status;
}
