// Writes the effect's bytes (frames_common.h) through libtonavex.so, for comparison with the
// Windows module:  tonavex_linux_frames <libtonavex.so> <output file>
#include <dlfcn.h>

#include <cstdio>

#include "frames_common.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tonavex_linux_frames <libtonavex.so> <output file>\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  const auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  if (getClassObject == nullptr ||
      getClassObject(CLSID_Tonavex, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) {
    std::fprintf(stderr, "no class factory\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  const int status = fx::wine::WriteEffectBytes(factory, out);
  factory->Release();
  return std::fclose(out) == 0 ? status : 1;
}
