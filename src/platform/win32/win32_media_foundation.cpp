#include "win32_media_foundation.h"

#include <atomic>

namespace fx::platform::win32 {
namespace {

// mfplat.dll, loaded once and kept for the life of the process: a transform object may be
// created long after a first call, and the library stays loaded in any process that uses
// Media Foundation.
HMODULE MfPlat() noexcept {
  static std::atomic<HMODULE> module{nullptr};
  HMODULE loaded = module.load();
  if (loaded == nullptr) {
    loaded = LoadLibraryA("mfplat.dll");
    // A second thread that loaded it as well keeps its reference; the library is loaded either way.
    if (loaded != nullptr) module.store(loaded);
  }
  return loaded;
}

template <class Fn>
Fn Find(const char* name) noexcept {
  HMODULE mfplat = MfPlat();
  if (mfplat == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(mfplat, name)));
}

// MFTUnregister of a class that is not registered.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

}  // namespace

HRESULT MfCreateMediaType(IMFMediaType** type) noexcept {
  using Fn = HRESULT(WINAPI*)(IMFMediaType**);
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  const Fn create = Find<Fn>("MFCreateMediaType");
  return create != nullptr ? create(type) : E_NOTIMPL;
}

HRESULT MfTransformRegister(REFCLSID clsid, REFGUID category, const WCHAR* name, UINT32 typeCount,
                            const MFT_REGISTER_TYPE_INFO* types) noexcept {
  using Fn = HRESULT(WINAPI*)(CLSID, GUID, LPWSTR, UINT32, UINT32, MFT_REGISTER_TYPE_INFO*, UINT32,
                              MFT_REGISTER_TYPE_INFO*, IMFAttributes*);
  const Fn mftRegister = Find<Fn>("MFTRegister");
  if (mftRegister == nullptr) return S_FALSE;
  auto* list = const_cast<MFT_REGISTER_TYPE_INFO*>(types);
  return mftRegister(clsid, category, const_cast<LPWSTR>(name), 0, typeCount, list, typeCount, list, nullptr);
}

HRESULT MfTransformUnregister(REFCLSID clsid) noexcept {
  using Fn = HRESULT(WINAPI*)(CLSID);
  const Fn mftUnregister = Find<Fn>("MFTUnregister");
  if (mftUnregister == nullptr) return S_FALSE;
  const HRESULT hr = mftUnregister(clsid);
  return hr == kNotFound ? S_FALSE : hr;
}

}  // namespace fx::platform::win32
