// DMO registration: HKCR\DirectShow\MediaObjects\{clsid} and its category key. Media Foundation
// transforms have no Linux counterpart.
#include <cstring>

#include "linux_registration_runtime.h"
#include "registry_keys.h"
#include "utf_text.h"

namespace fx::platform {

using namespace registry_keys;

HRESULT LinuxRegistrationRuntime::DmoRegister(const WCHAR* name, REFCLSID clsid, REFGUID category, DWORD flags,
                                              DWORD inputTypeCount, const DMO_PARTIAL_MEDIATYPE* inputTypes,
                                              DWORD outputTypeCount,
                                              const DMO_PARTIAL_MEDIATYPE* outputTypes) noexcept {
  // A null array is an error only when its count is not 0.
  if ((inputTypeCount != 0 && inputTypes == nullptr) || (outputTypeCount != 0 && outputTypes == nullptr)) {
    return E_POINTER;
  }
  // Bounded so that the byte counts below cannot overflow.
  if (inputTypeCount > 0x10000 || outputTypeCount > 0x10000) return E_INVALIDARG;
  char narrowName[1024] = {};
  // Converted before the registry is touched, so a rejected name leaves an earlier registration in
  // place.
  if (name != nullptr && !NarrowUtf16(name, narrowName, sizeof narrowName)) return E_INVALIDARG;

  char clsidText[kGuidTextSize];
  char categoryText[kGuidTextSize];
  FormatDmoGuid(clsid, clsidText);
  FormatDmoGuid(category, categoryText);
  char path[kPathSize];
  FormatPath(path, "DirectShow\\MediaObjects\\%s", clsidText);

  // A new registration replaces an earlier one whole.
  HRESULT hr = DeleteTreeIfPresent(path);
  if (FAILED(hr)) return hr;
  RegKey key = 0;
  hr = CreateWithDefault(path, name != nullptr ? narrowName : nullptr, &key);
  if (FAILED(hr)) return hr;
  // At the limit of 0x10000 types, with two 16-byte GUIDs in each, the size is 0x200000 bytes,
  // which fits in 32 bits. The writes run in a chain: after one fails, the later ones are skipped
  // and its code is kept in rc.
  int32_t rc = Store()->SetValue(key, "InputTypes", kRegBinary, reinterpret_cast<const uint8_t*>(inputTypes),
                                 static_cast<uint32_t>(inputTypeCount * sizeof(DMO_PARTIAL_MEDIATYPE)));
  if (rc == kRegOk) {
    rc = Store()->SetValue(key, "OutputTypes", kRegBinary, reinterpret_cast<const uint8_t*>(outputTypes),
                           static_cast<uint32_t>(outputTypeCount * sizeof(DMO_PARTIAL_MEDIATYPE)));
  }
  // Flags of 0 are stored as no value at all. The old key was deleted above, so no earlier value
  // can remain.
  if (rc == kRegOk && flags != 0) {
    uint8_t bytes[4];
    // Copies the flags in the machine's byte order; on a little-endian processor 1 becomes 01 00
    // 00 00.
    std::memcpy(bytes, &flags, sizeof bytes);
    rc = Store()->SetValue(key, "Flags", kRegDword, bytes, sizeof bytes);
  }
  // Closed before rc is examined, so the handle is released on failure too.
  Store()->CloseKey(key);
  if (rc != kRegOk) return FromRegistry(rc);

  // The category entry comes last, so a failed write above returns before this call lists the
  // class there.
  FormatPath(path, "DirectShow\\MediaObjects\\Categories\\%s\\%s", categoryText, clsidText);
  return CreateWithDefault(path, nullptr);
}

// Media Foundation has no Linux counterpart: no host here loads transforms.
HRESULT LinuxRegistrationRuntime::TransformRegister(REFCLSID, REFGUID, const WCHAR*, DWORD,
                                                    const DMO_PARTIAL_MEDIATYPE*) noexcept {
  // S_FALSE is a success code, so a caller testing with FAILED carries on although nothing was
  // registered.
  return S_FALSE;
}

HRESULT LinuxRegistrationRuntime::TransformUnregister(REFCLSID) noexcept { return S_FALSE; }

// Needs the category used at registration, because the second path is built from it.
HRESULT LinuxRegistrationRuntime::DmoUnregister(REFCLSID clsid, REFGUID category) noexcept {
  char clsidText[kGuidTextSize];
  char categoryText[kGuidTextSize];
  FormatDmoGuid(clsid, clsidText);
  FormatDmoGuid(category, categoryText);
  char path[kPathSize];
  FormatPath(path, "DirectShow\\MediaObjects\\%s", clsidText);
  HRESULT hr = DeleteTreeIfPresent(path);
  // If the first deletion fails, the category entry is left as it was.
  if (FAILED(hr)) return hr;
  FormatPath(path, "DirectShow\\MediaObjects\\Categories\\%s\\%s", categoryText, clsidText);
  return DeleteTreeIfPresent(path);
}

}  // namespace fx::platform
