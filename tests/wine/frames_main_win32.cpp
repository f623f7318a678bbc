// Writes the effect's bytes (frames_common.h) through Tonavex.dll, for comparison with the Linux
// module:
//   tonavex_wine_frames table <output file>     the settings table
//   tonavex_wine_frames square <output prefix>  the nominal square, once for each host x87 control
//                                               word below, into <prefix>.<name>.bin
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frames_common.h"

namespace {

// Host x87 control words: every exception masked, and
//   53: 53-bit precision, round to nearest, as a Windows process starts;
//   64down: 64-bit precision, rounding down;
//   24: 24-bit precision, round to nearest.
struct HostControlWord {
  const char* name;
  unsigned short word;
};
constexpr HostControlWord kHostControlWords[] = {{"53", 0x027F}, {"64down", 0x077F}, {"24", 0x007F}};

unsigned short g_hostWord = 0;

unsigned short ControlWord() {
  unsigned short word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void SetControlWord(unsigned short word) {
  __asm__ volatile("fnclex\n\tfldcw %0" ::"m"(word));
}

bool CheckHost(const char* step, int intensity, int variation) {
  const unsigned short now = ControlWord();
  if (now == g_hostWord) return true;
  std::fprintf(stderr, "%s (Intensity %d, Variation %d) left the host's control word 0x%04x as 0x%04x\n", step,
               intensity, variation, g_hostWord, now);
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
    // The Windows module runs the MMX variant where the Linux module has none; its bytes are those
    // of the portable reference.
    static const char* const kernels[fx::wine::kSweepKernels] = {"scalar", "mmx:mmx", "mmx:sse2", "mmx:avx2"};
    const unsigned short initial = ControlWord();
    for (const HostControlWord& host : kHostControlWords) {
      const std::string path = std::string(argv[2]) + "." + host.name + ".bin";
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      g_hostWord = host.word;
      SetControlWord(host.word);
      const int written = fx::wine::WriteSquareBytes(factory, kernels, &SetKernel, &CheckHost, out);
      SetControlWord(initial);
      if (std::fclose(out) != 0 || written != 0) {
        std::fprintf(stderr, "square with the host's control word %s failed\n", host.name);
        status = 1;
      }
    }
  }
  factory->Release();
  return status;
}
