#include "linux_registration_runtime.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "embedded_resources.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tonavex/tonavex.h"
#include "tonavex/type_library.h"

namespace fx::platform {
namespace {

constexpr int32_t kErrorResourceTypeNotFound = 1813;
constexpr int32_t kErrorResourceNameNotFound = 1814;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its terminator.
constexpr size_t kGuidTextSize = 39;
// Longest key path these functions build.
constexpr size_t kPathSize = 192;

void FormatGuid(const GUID& g, char (&text)[kGuidTextSize]) noexcept {
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// The GUID as DMORegister names its keys: no braces, lower case
// ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"); DMOEnum finds only keys named so.
void FormatDmoGuid(const GUID& g, char (&text)[kGuidTextSize]) noexcept {
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// snprintf into a key path buffer. The paths are built from GUID texts and short numbers, so they
// stay far below the buffer size.
[[gnu::format(printf, 2, 3)]] void FormatPath(char (&path)[kPathSize], const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  std::vsnprintf(path, kPathSize, format, args);
  va_end(args);
}

Registry* Store() noexcept { return GetServices().registry; }

HRESULT FromRegistry(int32_t rc) noexcept { return HresultFromWin32(rc); }

bool Missing(int32_t rc) noexcept { return rc == kRegFileNotFound; }

// Creates HKCR\<path> and sets its default value when `defaultValue` is given.
HRESULT CreateWithDefault(const char* path, const char* defaultValue, RegKey* opened = nullptr) noexcept {
  RegKey key = 0;
  int32_t rc = Store()->CreateKey(kHkeyClassesRoot, path, 0, kKeyRead | kKeyWrite, &key);
  if (rc != kRegOk) return FromRegistry(rc);
  if (defaultValue != nullptr) {
    rc = Store()->SetValue(key, nullptr, kRegSz, reinterpret_cast<const uint8_t*>(defaultValue),
                           static_cast<uint32_t>(std::strlen(defaultValue) + 1));
  }
  if (rc == kRegOk && opened != nullptr) {
    *opened = key;
  } else {
    Store()->CloseKey(key);
  }
  return FromRegistry(rc);
}

HRESULT SetStringValue(RegKey key, const char* name, const char* value) noexcept {
  return FromRegistry(Store()->SetValue(key, name, kRegSz, reinterpret_cast<const uint8_t*>(value),
                                        static_cast<uint32_t>(std::strlen(value) + 1)));
}

// Deletes HKCR\<path> with its subtree; a missing key is no failure.
HRESULT DeleteTreeIfPresent(const char* path) noexcept {
  const int32_t rc = Store()->DeleteTree(kHkeyClassesRoot, path);
  return rc == kRegOk || Missing(rc) ? S_OK : FromRegistry(rc);
}

// Deletes HKCR\<path> when it exists and has no subkeys.
HRESULT DeleteKeyIfEmpty(const char* path) noexcept {
  RegKey key = 0;
  int32_t rc = Store()->OpenKey(kHkeyClassesRoot, path, kKeyRead, &key);
  if (Missing(rc)) return S_OK;
  if (rc != kRegOk) return FromRegistry(rc);
  char name[256];
  uint32_t length = sizeof name;
  const bool hasSubkeys = Store()->EnumKey(key, 0, name, &length) != kRegNoMoreItems;
  Store()->CloseKey(key);
  if (hasSubkeys) return S_OK;
  rc = Store()->DeleteKey(kHkeyClassesRoot, path);
  return rc == kRegOk || Missing(rc) ? S_OK : FromRegistry(rc);
}

// UTF-16 to UTF-8, for the friendly name; unpaired surrogates become U+FFFD. False when it does not fit.
bool NarrowUtf16(const WCHAR* text, char* out, size_t size) noexcept {
  size_t n = 0;
  auto put = [&](uint32_t c) {
    char bytes[4];
    size_t count = 0;
    if (c < 0x80) {
      bytes[count++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[count++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[count++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[count++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[count++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    if (n + count >= size) return false;
    std::memcpy(out + n, bytes, count);
    n += count;
    return true;
  };
  for (const WCHAR* p = text; *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (!put(c)) return false;
  }
  out[n] = '\0';
  return true;
}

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

class LinuxCategoryRegistrar final : public CategoryRegistrar {
 public:
  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, const GUID* catids) noexcept override {
    if (count != 0 && catids == nullptr) return E_POINTER;
    char clsidText[kGuidTextSize];
    FormatGuid(clsid, clsidText);
    for (ULONG i = 0; i < count; ++i) {
      char catidText[kGuidTextSize];
      FormatGuid(catids[i], catidText);
      char path[kPathSize];
      FormatPath(path, "CLSID\\%s\\Implemented Categories\\%s", clsidText, catidText);
      const HRESULT hr = CreateWithDefault(path, nullptr);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, const GUID* catids) noexcept override {
    if (count != 0 && catids == nullptr) return E_POINTER;
    char clsidText[kGuidTextSize];
    FormatGuid(clsid, clsidText);
    char parent[kPathSize];
    FormatPath(parent, "CLSID\\%s\\Implemented Categories", clsidText);
    for (ULONG i = 0; i < count; ++i) {
      char catidText[kGuidTextSize];
      FormatGuid(catids[i], catidText);
      char path[kPathSize];
      FormatPath(path, "%s\\%s", parent, catidText);
      const HRESULT hr = DeleteTreeIfPresent(path);
      if (FAILED(hr)) return hr;
    }
    return DeleteKeyIfEmpty(parent);
  }

  void Release() noexcept override {}
};

LinuxCategoryRegistrar g_categoryRegistrar;

// An object of this file, to find the loaded file that holds it.
const char kModuleAnchor = 0;

}  // namespace

HRESULT LinuxRegistrationRuntime::DmoRegister(const WCHAR* name, REFCLSID clsid, REFGUID category, DWORD flags,
                                              DWORD inputTypeCount, const DMO_PARTIAL_MEDIATYPE* inputTypes,
                                              DWORD outputTypeCount,
                                              const DMO_PARTIAL_MEDIATYPE* outputTypes) noexcept {
  if ((inputTypeCount != 0 && inputTypes == nullptr) || (outputTypeCount != 0 && outputTypes == nullptr)) {
    return E_POINTER;
  }
  // Bounded so that the byte counts below cannot overflow.
  if (inputTypeCount > 0x10000 || outputTypeCount > 0x10000) return E_INVALIDARG;
  char narrowName[1024] = {};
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
  int32_t rc = Store()->SetValue(key, "InputTypes", kRegBinary, reinterpret_cast<const uint8_t*>(inputTypes),
                                 static_cast<uint32_t>(inputTypeCount * sizeof(DMO_PARTIAL_MEDIATYPE)));
  if (rc == kRegOk) {
    rc = Store()->SetValue(key, "OutputTypes", kRegBinary, reinterpret_cast<const uint8_t*>(outputTypes),
                           static_cast<uint32_t>(outputTypeCount * sizeof(DMO_PARTIAL_MEDIATYPE)));
  }
  if (rc == kRegOk && flags != 0) {
    uint8_t bytes[4];
    std::memcpy(bytes, &flags, sizeof bytes);
    rc = Store()->SetValue(key, "Flags", kRegDword, bytes, sizeof bytes);
  }
  Store()->CloseKey(key);
  if (rc != kRegOk) return FromRegistry(rc);

  FormatPath(path, "DirectShow\\MediaObjects\\Categories\\%s\\%s", categoryText, clsidText);
  return CreateWithDefault(path, nullptr);
}

// Media Foundation has no Linux counterpart: no host here loads transforms.
HRESULT LinuxRegistrationRuntime::TransformRegister(REFCLSID, REFGUID, const WCHAR*, DWORD,
                                                    const DMO_PARTIAL_MEDIATYPE*) noexcept {
  return S_FALSE;
}

HRESULT LinuxRegistrationRuntime::TransformUnregister(REFCLSID) noexcept { return S_FALSE; }

HRESULT LinuxRegistrationRuntime::DmoUnregister(REFCLSID clsid, REFGUID category) noexcept {
  char clsidText[kGuidTextSize];
  char categoryText[kGuidTextSize];
  FormatDmoGuid(clsid, clsidText);
  FormatDmoGuid(category, categoryText);
  char path[kPathSize];
  FormatPath(path, "DirectShow\\MediaObjects\\%s", clsidText);
  HRESULT hr = DeleteTreeIfPresent(path);
  if (FAILED(hr)) return hr;
  FormatPath(path, "DirectShow\\MediaObjects\\Categories\\%s\\%s", categoryText, clsidText);
  return DeleteTreeIfPresent(path);
}

HRESULT LinuxRegistrationRuntime::CreateCategoryManager(CategoryRegistrar** manager) noexcept {
  if (manager == nullptr) return E_POINTER;
  *manager = &g_categoryRegistrar;
  return S_OK;
}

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

int32_t LinuxRegistrationRuntime::LoadString(uint32_t id, char* buffer, int32_t size) noexcept {
  if (buffer == nullptr || size <= 0) return 0;
  const EmbeddedString* s = FindEmbeddedString(id);
  if (s == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  const uint32_t length = s->length < static_cast<uint32_t>(size - 1) ? s->length : static_cast<uint32_t>(size - 1);
  std::memcpy(buffer, s->text, length);
  buffer[length] = '\0';
  return static_cast<int32_t>(length);
}

int32_t LinuxRegistrationRuntime::WidenAnsi(const char* text, WCHAR* buffer, int32_t size) noexcept {
  // The ANSI code page of the Linux build is UTF-8; malformed sequences become U+FFFD.
  if (text == nullptr || buffer == nullptr || size <= 0) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  int32_t n = 0;
  auto put = [&](uint32_t unit) {
    if (n >= size) return false;
    buffer[n++] = static_cast<WCHAR>(unit);
    return true;
  };
  while (*p != 0) {
    uint32_t c = *p;
    int extra = 0;
    uint32_t minimum = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      extra = 1;
      minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      extra = 2;
      minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07;
      extra = 3;
      minimum = 0x10000;
    } else {
      c = 0xFFFD;
      extra = -1;
    }
    ++p;
    if (extra > 0) {
      int i = 0;
      for (; i < extra && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3Fu);
      if (i < extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = 0xFFFD;
        p += i;
      } else {
        p += extra;
      }
    }
    if (c >= 0x10000) {
      if (!put(0xD800 + ((c - 0x10000) >> 10)) || !put(0xDC00 + ((c - 0x10000) & 0x3FF))) return 0;
    } else if (!put(c)) {
      return 0;
    }
  }
  if (!put(0)) return 0;
  return n;
}

uint32_t LinuxRegistrationRuntime::GetModuleFileName(char* buffer, uint32_t size) noexcept {
  if (buffer == nullptr || size == 0) return 0;
  Dl_info info{};
  if (dladdr(&kModuleAnchor, &info) == 0 || info.dli_fname == nullptr) return 0;
  // The main program may be reported without a name.
  const char* file = info.dli_fname[0] != '\0' ? info.dli_fname : "/proc/self/exe";
  char resolved[PATH_MAX];
  if (realpath(file, resolved) == nullptr) return 0;
  const size_t length = std::strlen(resolved);
  if (length >= size) {
    std::memcpy(buffer, resolved, size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, resolved, length + 1);
  return static_cast<uint32_t>(length);
}

HRESULT LinuxRegistrationRuntime::FindModuleResource(const char* type, uint32_t id, const uint8_t** data,
                                                     uint32_t* size) noexcept {
  if (data == nullptr || size == nullptr) return E_POINTER;
  *data = nullptr;
  *size = 0;
  const EmbeddedResource* r = FindEmbeddedResource(type, id);
  if (r == nullptr) {
    return HresultFromWin32(HasEmbeddedResourceType(type) ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
  }
  *data = r->data;
  *size = r->size;
  return S_OK;
}

LinuxRegistrationRuntime& GetLinuxRegistrationRuntime() noexcept {
  static LinuxRegistrationRuntime runtime;
  return runtime;
}

}  // namespace fx::platform
