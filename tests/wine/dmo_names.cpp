// Prints the name and CLSID of every DMO that DMOEnum finds in the video-effect category, one per
// line ("<name>\t<clsid>"):  tonavex_wine_dmo_names
// With --load it then creates the effect through COM and prints the file of the module that the
// system loaded for it ("module\t<path>"):  tonavex_wine_dmo_names --load
#include <windows.h>

#include <dmo.h>

#include <cstdio>
#include <cstring>

#include "tonavex/tonavex.h"

namespace {

int PrintLoadedModule() {
  if (FAILED(CoInitialize(nullptr))) return 1;
  IUnknown* effect = nullptr;
  const HRESULT hr =
      CoCreateInstance(CLSID_Tonavex, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&effect));
  int status = 1;
  if (FAILED(hr) || effect == nullptr) {
    std::fprintf(stderr, "CoCreateInstance returned 0x%08lx\n", static_cast<unsigned long>(hr));
  } else {
    char path[MAX_PATH] = {};
    HMODULE module = GetModuleHandleA("Tonavex.dll");
    if (module != nullptr && GetModuleFileNameA(module, path, MAX_PATH) != 0) {
      std::printf("module\t%s\n", path);
      status = 0;
    } else {
      std::fprintf(stderr, "the effect was created, but no Tonavex.dll is loaded\n");
    }
    effect->Release();
  }
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  IEnumDMO* dmos = nullptr;
  const HRESULT hr = DMOEnum(DMOCATEGORY_VIDEO_EFFECT, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr, &dmos);
  if (hr != S_OK || dmos == nullptr) {
    std::fprintf(stderr, "DMOEnum returned 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  CLSID clsid;
  WCHAR* name = nullptr;
  DWORD fetched = 0;
  while (dmos->Next(1, &clsid, &name, &fetched) == S_OK && fetched == 1) {
    char narrow[256] = {};
    WideCharToMultiByte(CP_UTF8, 0, name != nullptr ? name : L"", -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    WCHAR clsidText[40] = {};
    StringFromGUID2(clsid, clsidText, 40);
    char clsidNarrow[40] = {};
    WideCharToMultiByte(CP_UTF8, 0, clsidText, -1, clsidNarrow, sizeof clsidNarrow - 1, nullptr, nullptr);
    std::printf("%s\t%s\n", narrow, clsidNarrow);
    CoTaskMemFree(name);
    name = nullptr;
  }
  dmos->Release();
  if (argc == 2 && std::strcmp(argv[1], "--load") == 0) return PrintLoadedModule();
  return 0;
}
