// The category manager: HKCR\CLSID\{clsid}\Implemented Categories\{catid}.
#include "linux_registration_runtime.h"
#include "registry_keys.h"

namespace fx::platform {
namespace {

using namespace registry_keys;

// Holds no state: each call derives its registry paths from its arguments, which lets one shared
// instance serve all callers.
class LinuxCategoryRegistrar final : public CategoryRegistrar {
 public:
  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, const GUID* catids) noexcept override {
    // A null array is accepted when the count is 0.
    if (count != 0 && catids == nullptr) return E_POINTER;
    char clsidText[kGuidTextSize];
    FormatGuid(clsid, clsidText);
    for (ULONG i = 0; i < count; ++i) {
      char catidText[kGuidTextSize];
      FormatGuid(catids[i], catidText);
      char path[kPathSize];
      FormatPath(path, "CLSID\\%s\\Implemented Categories\\%s", clsidText, catidText);
      const HRESULT hr = CreateWithDefault(path, nullptr);
      // Stops at the first failure; categories created earlier in the loop stay registered.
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
      // Only the listed categories are removed, so others of the same class keep their keys.
      const HRESULT hr = DeleteTreeIfPresent(path);
      if (FAILED(hr)) return hr;
    }
    // The parent goes only once no category is left under it. This step also runs when the count
    // is 0.
    return DeleteKeyIfEmpty(parent);
  }

  // Nothing to free, because the manager is a static object that callers share.
  void Release() noexcept override {}
};

LinuxCategoryRegistrar g_categoryRegistrar;

}  // namespace

HRESULT LinuxRegistrationRuntime::CreateCategoryManager(CategoryRegistrar** manager) noexcept {
  if (manager == nullptr) return E_POINTER;
  *manager = &g_categoryRegistrar;
  return S_OK;
}

}  // namespace fx::platform
