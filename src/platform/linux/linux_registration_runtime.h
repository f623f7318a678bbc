// The Linux substitutes of the registration services. They write to the registry of the installed
// services (the persistent store of the Linux build) what the Windows services store:
//
//   DMO registration    HKCR\DirectShow\MediaObjects\{clsid}, default value the friendly name,
//                       binary values InputTypes and OutputTypes (the partial media types as laid
//                       out in memory), "Flags" when the flags are not 0; and the empty key
//                       HKCR\DirectShow\MediaObjects\Categories\{category}\{clsid}.
//   category manager    HKCR\CLSID\{clsid}\Implemented Categories\{catid}.
//   type library        HKCR\TypeLib\{libid}\<major>.<minor> = help string, with FLAGS, HELPDIR
//                       and <lcid>\win32 = path; HKCR\Interface\{iid} for each automation
//                       interface, with ProxyStubClsid, ProxyStubClsid32 and TypeLib (Version).
//
// Resources, strings and the type library are those of the module image attached to the binding
// (AttachModuleImage, module_image.h); the only type library that loads is that image's, through
// the module's path. Without an image the services answer as for a module without resources. The
// module path is the path of the loaded file that holds this code.
#pragma once

#include "platform/registration_runtime.h"

namespace fx::platform {

class LinuxRegistrationRuntime final : public RegistrationRuntime {
 public:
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
};

// The process-wide instance.
LinuxRegistrationRuntime& GetLinuxRegistrationRuntime() noexcept;

}  // namespace fx::platform
