// The module's type library: loading it through the module's path, and its keys under HKCR\TypeLib
// and HKCR\Interface.
#include <limits.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "linux_registration_runtime.h"
#include "registry_keys.h"
#include "tonavex/tonavex.h"
#include "tonavex/type_library.h"

namespace fx::platform {

using namespace registry_keys;

namespace {

// The type library of the module, from its one description (tonavex/type_library.h).
// The universal marshaler of automation interfaces.
constexpr const char* kAutomationProxyStub = "{00020424-0000-0000-C000-000000000046}";

class ModuleTypeLibrary final : public TypeLibrary {
 public:
  HRESULT GetLibAttr(TypeLibAttributes* attributes) noexcept override {
    if (attributes == nullptr) return E_POINTER;
    *attributes = TypeLibAttributes{*tonavex_typelib::kLibId, tonavex_typelib::kLcid, kSysWin32,
                                    tonavex_typelib::kMajorVersion, tonavex_typelib::kMinorVersion,
                                    tonavex_typelib::kLibFlags};
    return S_OK;
  }
  void Release() noexcept override {}
};

ModuleTypeLibrary g_moduleTypeLibrary;

const char* SysKindName(uint32_t sysKind) noexcept {
  switch (sysKind) {
    case kSysWin16:
      return "win16";
    case kSysWin32:
      return "win32";
    case 2:
      return "mac";
    case 3:
      return "win64";
    default:
      return nullptr;
  }
}

}  // namespace

HRESULT LinuxRegistrationRuntime::LoadTypeLib(const char* path, TypeLibrary** library) noexcept {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  if (path == nullptr) return E_INVALIDARG;
  char modulePath[PATH_MAX];
  const uint32_t length = GetModuleFileName(modulePath, sizeof modulePath);
  if (length == 0 || length >= sizeof modulePath || std::strcmp(path, modulePath) != 0) {
    return kTypeECantLoadLibrary;
  }
  *library = &g_moduleTypeLibrary;
  return S_OK;
}

HRESULT LinuxRegistrationRuntime::RegisterTypeLib(TypeLibrary* library, const char* fullPath,
                                                  const char* helpDir) noexcept {
  if (library == nullptr || fullPath == nullptr) return E_INVALIDARG;
  TypeLibAttributes attributes{};
  HRESULT hr = library->GetLibAttr(&attributes);
  if (FAILED(hr)) return hr;
  const char* sysKind = SysKindName(attributes.sysKind);
  if (sysKind == nullptr) return E_INVALIDARG;

  char libidText[kGuidTextSize];
  FormatGuid(attributes.guid, libidText);
  char versionPath[kPathSize];
  FormatPath(versionPath, "TypeLib\\%s\\%x.%x", libidText, attributes.majorVersion,
                attributes.minorVersion);
  RegKey key = 0;
  hr = CreateWithDefault(versionPath, TONAVEX_TYPELIB_HELP, &key);
  if (FAILED(hr)) return hr;
  char flags[16];
  std::snprintf(flags, sizeof flags, "%u", attributes.libFlags);
  RegKey flagsKey = 0;
  int32_t rc = Store()->CreateKey(key, "FLAGS", 0, kKeyWrite, &flagsKey);
  if (rc == kRegOk) {
    hr = SetStringValue(flagsKey, nullptr, flags);
    Store()->CloseKey(flagsKey);
  } else {
    hr = FromRegistry(rc);
  }
  if (SUCCEEDED(hr)) {
    RegKey helpKey = 0;
    rc = Store()->CreateKey(key, "HELPDIR", 0, kKeyWrite, &helpKey);
    if (rc == kRegOk) {
      hr = SetStringValue(helpKey, nullptr, helpDir != nullptr ? helpDir : "");
      Store()->CloseKey(helpKey);
    } else {
      hr = FromRegistry(rc);
    }
  }
  Store()->CloseKey(key);
  if (FAILED(hr)) return hr;

  char path[kPathSize];
  FormatPath(path, "%s\\%x\\%s", versionPath, attributes.lcid, sysKind);
  hr = CreateWithDefault(path, fullPath);
  if (FAILED(hr)) return hr;

  if (!(attributes.guid == *tonavex_typelib::kLibId)) return S_OK;
  char version[16];
  std::snprintf(version, sizeof version, "%x.%x", attributes.majorVersion, attributes.minorVersion);
  for (const tonavex_typelib::Interface& itf : tonavex_typelib::kInterfaces) {
    char iidText[kGuidTextSize];
    FormatGuid(*itf.iid, iidText);
    FormatPath(path, "Interface\\%s", iidText);
    hr = CreateWithDefault(path, itf.name);
    if (FAILED(hr)) return hr;
    FormatPath(path, "Interface\\%s\\ProxyStubClsid", iidText);
    if (FAILED(hr = CreateWithDefault(path, kAutomationProxyStub))) return hr;
    FormatPath(path, "Interface\\%s\\ProxyStubClsid32", iidText);
    if (FAILED(hr = CreateWithDefault(path, kAutomationProxyStub))) return hr;
    FormatPath(path, "Interface\\%s\\TypeLib", iidText);
    RegKey typeLibKey = 0;
    if (FAILED(hr = CreateWithDefault(path, libidText, &typeLibKey))) return hr;
    hr = SetStringValue(typeLibKey, "Version", version);
    Store()->CloseKey(typeLibKey);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

bool LinuxRegistrationRuntime::LookUpUnRegisterTypeLib() noexcept { return true; }

HRESULT LinuxRegistrationRuntime::UnRegisterTypeLib(REFGUID libid, uint16_t majorVersion, uint16_t minorVersion,
                                                    uint32_t lcid, uint32_t sysKind) noexcept {
  const char* sysKindName = SysKindName(sysKind);
  if (sysKindName == nullptr) return E_INVALIDARG;
  char libidText[kGuidTextSize];
  FormatGuid(libid, libidText);
  char libPath[kPathSize];
  FormatPath(libPath, "TypeLib\\%s", libidText);
  char versionPath[kPathSize];
  FormatPath(versionPath, "%s\\%x.%x", libPath, majorVersion, minorVersion);
  RegKey key = 0;
  if (Store()->OpenKey(kHkeyClassesRoot, versionPath, kKeyRead, &key) != kRegOk) return kTypeERegistryAccess;
  Store()->CloseKey(key);

  char path[kPathSize];
  FormatPath(path, "%s\\%x\\%s", versionPath, lcid, sysKindName);
  HRESULT hr = DeleteTreeIfPresent(path);
  if (FAILED(hr)) return hr;
  FormatPath(path, "%s\\%x", versionPath, lcid);
  if (FAILED(hr = DeleteKeyIfEmpty(path))) return hr;

  // The version goes when no locale is left below it; FLAGS and HELPDIR belong to the version.
  if (Store()->OpenKey(kHkeyClassesRoot, versionPath, kKeyRead, &key) != kRegOk) return S_OK;
  bool localeLeft = false;
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t length = sizeof name;
    if (Store()->EnumKey(key, i, name, &length) != kRegOk) break;
    if (strcasecmp(name, "FLAGS") != 0 && strcasecmp(name, "HELPDIR") != 0) localeLeft = true;
  }
  Store()->CloseKey(key);
  if (localeLeft) return S_OK;
  if (FAILED(hr = DeleteTreeIfPresent(versionPath))) return hr;

  if (libid == *tonavex_typelib::kLibId) {
    for (const tonavex_typelib::Interface& itf : tonavex_typelib::kInterfaces) {
      char iidText[kGuidTextSize];
      FormatGuid(*itf.iid, iidText);
      FormatPath(path, "Interface\\%s\\TypeLib", iidText);
      if (Store()->OpenKey(kHkeyClassesRoot, path, kKeyRead, &key) != kRegOk) continue;
      char owner[kGuidTextSize + 1] = {};
      uint32_t size = sizeof owner - 1;
      uint32_t type = 0;
      const int32_t rc = Store()->QueryValue(key, nullptr, &type, reinterpret_cast<uint8_t*>(owner), &size);
      Store()->CloseKey(key);
      // Only an interface that this library registered is removed.
      if (rc != kRegOk || type != kRegSz || strcasecmp(owner, libidText) != 0) continue;
      FormatPath(path, "Interface\\%s", iidText);
      if (FAILED(hr = DeleteTreeIfPresent(path))) return hr;
    }
  }
  return DeleteKeyIfEmpty(libPath);
}

}  // namespace fx::platform
