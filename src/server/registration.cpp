#include "server/registration.h"

#include <cstring>

#include "platform/registration_runtime.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "server/registrar.h"

namespace fx::server {
namespace {

// Buffer sizes of the system calls: GetModuleFileNameA and LoadStringA.
constexpr uint32_t kModulePathSize = 260;
constexpr int32_t kStringSize = 512;
// ERROR_INSUFFICIENT_BUFFER: the module path does not fit the path buffer.
constexpr int32_t kErrorInsufficientBuffer = 122;

platform::RegistrationRuntime* Runtime() noexcept { return platform::GetServices().registration; }

// Reads the module path (at most 259 characters). A path that does not fit is refused rather than
// registered cut short.
HRESULT ReadModulePath(platform::RegistrationRuntime& runtime, char (&path)[kModulePathSize]) noexcept {
  std::memset(path, 0, sizeof path);
  const uint32_t length = runtime.GetModuleFileName(path, kModulePathSize);
  if (length == 0) return E_FAIL;
  if (length >= kModulePathSize) return platform::HresultFromWin32(kErrorInsufficientBuffer);
  path[length] = '\0';
  return S_OK;
}

HRESULT RegisterCategories(const FxClassEntry& row, bool doRegister) noexcept {
  GUID implemented[kMaxImplementedCategories];
  ULONG count = 0;
  for (const FxCategoryEntry* e = row.categories; e != nullptr && e->kind != kFxCategoryEnd; ++e) {
    if (e->kind != kFxCategoryImplemented || e->catid == nullptr) continue;
    if (count == kMaxImplementedCategories) return E_INVALIDARG;
    implemented[count++] = *e->catid;
  }
  if (count == 0) return S_OK;

  platform::CategoryRegistrar* manager = nullptr;
  if (FAILED(Runtime()->CreateCategoryManager(&manager)) || manager == nullptr) return S_OK;
  const HRESULT hr = doRegister ? manager->RegisterClassImplCategories(*row.clsid, count, implemented)
                                : manager->UnRegisterClassImplCategories(*row.clsid, count, implemented);
  manager->Release();
  return hr;
}

// The friendly name `id` of the string table, widened from the ANSI code page into `wide`; null
// when the string is missing.
const WCHAR* FriendlyName(platform::RegistrationRuntime& runtime, uint32_t id, WCHAR (&wide)[kStringSize]) noexcept {
  char ansi[kStringSize] = {};
  if (runtime.LoadString(id, ansi, kStringSize) > 0 && runtime.WidenAnsi(ansi, wide, kStringSize) > 0) return wide;
  return nullptr;
}

HRESULT RegisterDmo(platform::RegistrationRuntime& runtime, const FxClassEntry& row) noexcept {
  const FxDmoEntry& dmo = *row.dmo;
  WCHAR wideName[kStringSize] = {};
  const WCHAR* name = FriendlyName(runtime, dmo.friendlyNameStringId, wideName);
  return runtime.DmoRegister(name, *row.clsid, DMOCATEGORY_VIDEO_EFFECT, 0, dmo.typeCount, dmo.types, dmo.typeCount,
                             dmo.types);
}

HRESULT RegisterTransform(platform::RegistrationRuntime& runtime, const FxClassEntry& row) noexcept {
  const FxTransformEntry& transform = *row.transform;
  WCHAR wideName[kStringSize] = {};
  const WCHAR* name = FriendlyName(runtime, transform.friendlyNameStringId, wideName);
  return runtime.TransformRegister(*row.clsid, kTransformCategoryVideoEffect, name, transform.typeCount,
                                   transform.types);
}

bool UsableTable(const ServerRegistration& server) noexcept {
  if (server.classes == nullptr) return false;
  for (const FxClassEntry* row = server.classes; row->clsid != nullptr; ++row) {
    if (row->updateRegistry == nullptr) return false;
  }
  return true;
}

// Runs one step of registration as one transaction of the registry store: concurrent
// registrations and unregistrations then see each other's steps whole, never half done, and all
// end with the same result. The step's changes are kept whatever it returns, as they would be
// without a transaction.
template <class F>
HRESULT Step(F&& step) noexcept {
  HRESULT hr = S_OK;
  const int32_t rc = platform::Transact(*platform::GetServices().registry, [&]() -> bool {
    hr = step();
    return true;
  });
  return rc != platform::kRegOk ? platform::HresultFromWin32(rc) : hr;
}

}  // namespace

HRESULT RegisterServer(const ServerRegistration& server) noexcept {
  platform::RegistrationRuntime* runtime = Runtime();
  if (!UsableTable(server)) return E_UNEXPECTED;

  for (const FxClassEntry* row = server.classes; row->clsid != nullptr; ++row) {
    HRESULT hr = row->dmo != nullptr ? Step([&] { return RegisterDmo(*runtime, *row); }) : S_OK;
    if (FAILED(hr)) return hr;

    hr = row->transform != nullptr ? Step([&] { return RegisterTransform(*runtime, *row); }) : S_OK;
    if (FAILED(hr)) return hr;

    hr = Step([&] { return row->updateRegistry(true); });
    if (FAILED(hr)) return hr;

    hr = Step([&] { return RegisterCategories(*row, true); });
    if (FAILED(hr)) return hr;
  }
  return server.typeLibrary ? Step([] { return UpdateTypeLibrary(true); }) : S_OK;
}

HRESULT UnregisterServer(const ServerRegistration& server) noexcept {
  platform::RegistrationRuntime* runtime = Runtime();
  if (!UsableTable(server)) return E_UNEXPECTED;

  for (const FxClassEntry* row = server.classes; row->clsid != nullptr; ++row) {
    if (row->dmo != nullptr) {
      const HRESULT hr = Step([&] { return runtime->DmoUnregister(*row->clsid, DMOCATEGORY_VIDEO_EFFECT); });
      if (FAILED(hr)) return hr;
    }
    if (row->transform != nullptr) {
      const HRESULT hr = Step([&] { return runtime->TransformUnregister(*row->clsid); });
      if (FAILED(hr)) return hr;
    }
    Step([&] { return row->updateRegistry(false); });
    Step([&] { return RegisterCategories(*row, false); });
  }
  if (server.typeLibrary) Step([] { return UpdateTypeLibrary(false); });
  return S_OK;
}

HRESULT UpdateTypeLibrary(bool doRegister) noexcept {
  platform::RegistrationRuntime* runtime = Runtime();

  // Room for the module path with ".tlb" in place of a one-character extension, or appended.
  char path[kModulePathSize + 4] = {};
  char modulePath[kModulePathSize];
  HRESULT hr = ReadModulePath(*runtime, modulePath);
  if (FAILED(hr)) return hr;
  std::memcpy(path, modulePath, sizeof modulePath);

  platform::TypeLibrary* library = nullptr;
  hr = runtime->LoadTypeLib(path, &library);
  if (FAILED(hr)) {
    char* dot = std::strrchr(path, '.');
    char* end = dot != nullptr ? dot : path + std::strlen(path);
    std::memcpy(end, ".tlb", 5);
    library = nullptr;
    hr = runtime->LoadTypeLib(path, &library);
    if (FAILED(hr)) return hr;
  }
  if (library == nullptr) return E_UNEXPECTED;

  if (doRegister) {
    char helpDir[sizeof path] = {};
    const char* cut = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
      if (*p == '\\' || *p == '/' || *p == ':') cut = p + 1;
    }
    if (cut != nullptr) std::memcpy(helpDir, path, static_cast<size_t>(cut - path));
    hr = runtime->RegisterTypeLib(library, path, helpDir);
  } else {
    platform::TypeLibAttributes attributes{};
    hr = library->GetLibAttr(&attributes);
    // Without the function there is nothing to call; the step then ends with GetLibAttr's result.
    if (SUCCEEDED(hr) && runtime->LookUpUnRegisterTypeLib()) {
      hr = runtime->UnRegisterTypeLib(attributes.guid, attributes.majorVersion, attributes.minorVersion,
                                      attributes.lcid, attributes.sysKind);
    }
  }
  library->Release();
  return hr;
}

HRESULT UpdateRegistryWithModulePath(uint32_t scriptId, bool doRegister) noexcept {
  platform::RegistrationRuntime* runtime = Runtime();

  char path[kModulePathSize];
  const HRESULT hr = ReadModulePath(*runtime, path);
  if (FAILED(hr)) return hr;

  // Every single quote doubled, so that the quoted script string holds the path intact.
  char quoted[2 * kModulePathSize] = {};
  size_t n = 0;
  for (const char* p = path; *p != '\0'; ++p) {
    quoted[n++] = *p;
    if (*p == '\'') quoted[n++] = '\'';
  }
  const RegistrarReplacement replacements[] = {{"Module", quoted}};
  return UpdateRegistryFromResource(scriptId, doRegister, replacements);
}

HRESULT TonavexUpdateRegistry(bool doRegister) noexcept { return FxScriptUpdateRegistry<kTonavexScriptId>(doRegister); }

}  // namespace fx::server
