// Prints the name and CLSID of every DMO that DMOEnum finds in the video-effect category, one per
// line ("<name>\t<clsid>"):  tonavex_wine_dmo_names
#include <windows.h>

#include <dmo.h>

#include <cstdio>

int main() {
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
  return 0;
}
