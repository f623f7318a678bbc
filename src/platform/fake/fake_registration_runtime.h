// A scripted stand-in for the registration services: every operation is recorded in `calls`, in
// order, with its arguments kept, and returns the result set for it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/registration_runtime.h"

namespace fx::platform {

class FakeRegistrationRuntime final : public RegistrationRuntime {
 public:
  FakeRegistrationRuntime();

  // Scripted results.
  HRESULT dmoRegisterResult = S_OK;
  HRESULT dmoUnregisterResult = S_OK;
  HRESULT transformRegisterResult = S_OK;
  HRESULT transformUnregisterResult = S_OK;
  HRESULT createCategoryManagerResult = S_OK;  // a failure: no category manager on this system
  HRESULT registerCategoriesResult = S_OK;
  HRESULT unregisterCategoriesResult = S_OK;
  HRESULT registerTypeLibResult = S_OK;
  HRESULT getLibAttrResult = S_OK;
  HRESULT unRegisterTypeLibResult = S_OK;
  bool unRegisterTypeLibPresent = true;
  // GetModuleFileName reports this path; an empty one makes it fail.
  std::string modulePath = "/opt/tonavex/libtonavex.so";
  // Paths LoadTypeLib loads; any other fails with kTypeECantLoadLibrary. Holds `modulePath` at start.
  std::set<std::string> typeLibPaths;
  TypeLibAttributes libAttributes;
  std::map<uint32_t, std::string> strings;
  std::map<std::pair<std::string, uint32_t>, std::string> resources;

  // What was called: "DmoRegister", "DmoUnregister", "TransformRegister", "TransformUnregister",
  // "CreateCategoryManager",
  // "RegisterClassImplCategories", "UnRegisterClassImplCategories", "ReleaseCategoryManager",
  // "LoadTypeLib <path>", "RegisterTypeLib <path> | <help dir>", "GetLibAttr",
  // "LookUpUnRegisterTypeLib", "UnRegisterTypeLib", "ReleaseTypeLib". String, path and resource
  // reads are not recorded.
  std::vector<std::string> calls;

  struct DmoRegistration {
    bool hasName = false;
    std::u16string name;
    CLSID clsid{};
    GUID category{};
    DWORD flags = 0;
    std::vector<DMO_PARTIAL_MEDIATYPE> inputTypes;
    std::vector<DMO_PARTIAL_MEDIATYPE> outputTypes;
  };
  DmoRegistration dmoRegistered;
  struct TransformRegistration {
    bool hasName = false;
    std::u16string name;
    CLSID clsid{};
    GUID category{};
    std::vector<DMO_PARTIAL_MEDIATYPE> types;
  };
  TransformRegistration transformRegistered;
  CLSID transformUnregisteredClsid{};
  CLSID dmoUnregisteredClsid{};
  GUID dmoUnregisteredCategory{};
  CLSID categoryClsid{};
  std::vector<GUID> categoryIds;
  TypeLibAttributes unregisteredLibrary{};
  // References handed out by CreateCategoryManager and LoadTypeLib and not given back.
  int outstandingReferences = 0;

  HRESULT DmoRegister(const WCHAR* name, REFCLSID clsid, REFGUID category, DWORD flags, DWORD inputTypeCount,
                      const DMO_PARTIAL_MEDIATYPE* inputTypes, DWORD outputTypeCount,
                      const DMO_PARTIAL_MEDIATYPE* outputTypes) noexcept override;
  HRESULT DmoUnregister(REFCLSID clsid, REFGUID category) noexcept override;
  HRESULT TransformRegister(REFCLSID clsid, REFGUID category, const WCHAR* name, DWORD typeCount,
                            const DMO_PARTIAL_MEDIATYPE* types) noexcept override;
  HRESULT TransformUnregister(REFCLSID clsid) noexcept override;
  HRESULT CreateCategoryManager(CategoryRegistrar** manager) noexcept override;
  HRESULT LoadTypeLib(const char* path, TypeLibrary** library) noexcept override;
  HRESULT RegisterTypeLib(TypeLibrary* library, const char* fullPath, const char* helpDir) noexcept override;
  bool LookUpUnRegisterTypeLib() noexcept override;
  HRESULT UnRegisterTypeLib(REFGUID libid, uint16_t majorVersion, uint16_t minorVersion, uint32_t lcid,
                            uint32_t sysKind) noexcept override;
  int32_t LoadString(uint32_t id, char* buffer, int32_t size) noexcept override;
  int32_t WidenAnsi(const char* text, WCHAR* buffer, int32_t size) noexcept override;
  uint32_t GetModuleFileName(char* buffer, uint32_t size) noexcept override;
  HRESULT FindModuleResource(const char* type, uint32_t id, const uint8_t** data, uint32_t* size) noexcept override;

 private:
  class Manager final : public CategoryRegistrar {
   public:
    explicit Manager(FakeRegistrationRuntime& owner) : owner_(owner) {}
    HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, const GUID* catids) noexcept override;
    HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, const GUID* catids) noexcept override;
    void Release() noexcept override;

   private:
    FakeRegistrationRuntime& owner_;
  };
  class Library final : public TypeLibrary {
   public:
    explicit Library(FakeRegistrationRuntime& owner) : owner_(owner) {}
    HRESULT GetLibAttr(TypeLibAttributes* attributes) noexcept override;
    void Release() noexcept override;

   private:
    FakeRegistrationRuntime& owner_;
  };

  void Record(std::string call) noexcept;

  Manager manager_{*this};
  Library library_{*this};
};

}  // namespace fx::platform
