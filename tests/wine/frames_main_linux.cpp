// Writes the effect's bytes (frames_common.h) through libtonavex.so, for comparison with the
// Windows module:  tonavex_linux_frames <libtonavex.so> table|square <output file>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frames_common.h"

namespace {

void SetKernel(const char* kernel) {
  if (kernel != nullptr) {
    setenv("TONAVEX_KERNEL", kernel, 1);
  } else {
    unsetenv("TONAVEX_KERNEL");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[2], "table") != 0 && std::strcmp(argv[2], "square") != 0)) {
    std::fprintf(stderr, "usage: tonavex_linux_frames <libtonavex.so> table|square <output file>\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  using GetClassObjectFn = HRESULT (*)(const CLSID*, const IID*, void**);
  const auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  if (getClassObject == nullptr ||
      getClassObject(&CLSID_Tonavex, &IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
    std::fprintf(stderr, "no class factory\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  // The Linux module has no MMX variant; the portable reference gives the bytes of every variant.
  static const char* const kernels[fx::wine::kSweepKernels] = {"scalar", "mmx:c", "mmx:sse2", "mmx:avx2"};
  const int status = std::strcmp(argv[2], "table") == 0
                         ? fx::wine::WriteEffectBytes(factory, out)
                         : fx::wine::WriteSquareBytes(factory, kernels, &SetKernel, nullptr, out);
  factory->Release();
  return std::fclose(out) == 0 ? status : 1;
}
