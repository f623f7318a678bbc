// The module's type library: loading it through the module's path, and its keys under HKCR\TypeLib
// and HKCR\Interface.
#include <limits.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "linux_registration_runtime.h"
#include "module_image.h"
#include "registry_keys.h"

namespace fx::platform {

using namespace registry_keys;

namespace {

// The universal marshaler of automation interfaces.
constexpr const char* kAutomationProxyStub = "{00020424-0000-0000-C000-000000000046}";

// The library LoadTypeLib hands out: the type library of the attached image, which lives as long
// as its module.
class ImageTypeLibrary final : public TypeLibrary {
 public:
  void Load(const TypeLibraryFacts* facts) noexcept { facts_.store(facts, std::memory_order_release); }

  HRESULT GetLibAttr(TypeLibAttributes* attributes) noexcept override {
    if (attributes == nullptr) return E_POINTER;
    const TypeLibraryFacts* facts = facts_.load(std::memory_order_acquire);
    if (facts == nullptr) return E_UNEXPECTED;
    *attributes = TypeLibAttributes{*facts->libid, facts->lcid, kSysWin32, facts->majorVersion, facts->minorVersion,
                                    facts->flags};
    return S_OK;
  }
  void Release() noexcept override {}

 private:
  std::atomic<const TypeLibraryFacts*> facts_{nullptr};
};

ImageTypeLibrary g_imageTypeLibrary;

// The facts of the image's type library when `libid` names it; null otherwise.
const TypeLibraryFacts* FactsOf(const ModuleImage& image, REFGUID libid) noexcept {
  const TypeLibraryFacts* facts = image.typeLibrary;
  return facts != nullptr && libid == *facts->libid ? facts : nullptr;
}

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
  const TypeLibraryFacts* facts = AttachedModuleImage().typeLibrary;
  if (facts == nullptr || length == 0 || length >= sizeof modulePath || std::strcmp(path, modulePath) != 0) {
    return kTypeECantLoadLibrary;
  }
  g_imageTypeLibrary.Load(facts);
  *library = &g_imageTypeLibrary;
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
  const TypeLibraryFacts* facts = FactsOf(AttachedModuleImage(), attributes.guid);
  RegKey key = 0;
  hr = CreateWithDefault(versionPath, facts != nullptr && facts->helpString != nullptr ? facts->helpString : "", &key);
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

  if (facts == nullptr) return S_OK;
  char version[16];
  std::snprintf(version, sizeof version, "%x.%x", attributes.majorVersion, attributes.minorVersion);
  for (uint32_t i = 0; i < facts->interfaceCount; ++i) {
    const TypeLibraryInterface& itf = facts->interfaces[i];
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

  if (const TypeLibraryFacts* facts = FactsOf(AttachedModuleImage(), libid)) {
    for (uint32_t i = 0; i < facts->interfaceCount; ++i) {
      const TypeLibraryInterface& itf = facts->interfaces[i];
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
