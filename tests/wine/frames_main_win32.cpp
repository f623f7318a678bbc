// Writes the effect's bytes (frames_common.h) through Tonavex.dll, for comparison with the Linux
// module:  tonavex_wine_frames <output file>
#include <windows.h>

#include <cstdio>

#include "frames_common.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tonavex_wine_frames <output file>\n");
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
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  const int status = fx::wine::WriteEffectBytes(factory, out);
  factory->Release();
  return std::fclose(out) == 0 ? status : 1;
}
