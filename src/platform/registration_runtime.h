// What the module asks of the system when it registers and unregisters itself: the DMO registration
// store, the component category manager, the type-library functions of OLE Automation, and its own
// module file, strings and resources.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace fx::platform {

// Results of the type-library functions that bindings report themselves.
inline constexpr HRESULT kTypeECantLoadLibrary = static_cast<HRESULT>(0x80029C4Au);  // TYPE_E_CANTLOADLIBRARY
inline constexpr HRESULT kTypeERegistryAccess = static_cast<HRESULT>(0x8002801Cu);  // TYPE_E_REGISTRYACCESS

// HRESULT_FROM_WIN32 of a system error code.
constexpr HRESULT HresultFromWin32(int32_t code) noexcept {
  return code <= 0 ? static_cast<HRESULT>(code)
                   : static_cast<HRESULT>((static_cast<uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

// SYSKIND of a type library.
inline constexpr uint32_t kSysWin16 = 0;
inline constexpr uint32_t kSysWin32 = 1;

// The part of a type library's TLIBATTR that registration reads.
struct TypeLibAttributes {
  GUID guid;
  uint32_t lcid;
  uint32_t sysKind;
  uint16_t majorVersion;
  uint16_t minorVersion;
  uint16_t libFlags;
};

// The ICatRegister interface of the component category manager.
class CategoryRegistrar {
 public:
  // ICatRegister::RegisterClassImplCategories / UnRegisterClassImplCategories.
  virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, const GUID* catids) noexcept = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, const GUID* catids) noexcept = 0;
  // Gives back the reference that CreateCategoryManager handed out.
  virtual void Release() noexcept = 0;

 protected:
  ~CategoryRegistrar() = default;
};

// A loaded type library (ITypeLib).
class TypeLibrary {
 public:
  // ITypeLib::GetLibAttr, copied out, followed by ReleaseTLibAttr.
  virtual HRESULT GetLibAttr(TypeLibAttributes* attributes) noexcept = 0;
  // Gives back the reference that LoadTypeLib handed out.
  virtual void Release() noexcept = 0;

 protected:
  ~TypeLibrary() = default;
};

class RegistrationRuntime {
 public:
  virtual ~RegistrationRuntime() = default;

  // DMORegister: stores the registration of a DMO. `name` may be null.
  virtual HRESULT DmoRegister(const WCHAR* name, REFCLSID clsid, REFGUID category, DWORD flags,
                              DWORD inputTypeCount, const DMO_PARTIAL_MEDIATYPE* inputTypes,
                              DWORD outputTypeCount, const DMO_PARTIAL_MEDIATYPE* outputTypes) noexcept = 0;
  // DMOUnregister: removes it.
  virtual HRESULT DmoUnregister(REFCLSID clsid, REFGUID category) noexcept = 0;

  // MFTRegister: stores the registration of a Media Foundation transform in `category`, with
  // `types` as its input and its output types, no flags and no attributes. `name` may be null.
  // S_FALSE with nothing stored on a system without Media Foundation.
  virtual HRESULT TransformRegister(REFCLSID clsid, REFGUID category, const WCHAR* name, DWORD typeCount,
                                    const DMO_PARTIAL_MEDIATYPE* types) noexcept = 0;
  // MFTUnregister: removes it. S_FALSE when there is nothing to remove (no such registration, or no
  // Media Foundation).
  virtual HRESULT TransformUnregister(REFCLSID clsid) noexcept = 0;

  // CoCreateInstance(CLSID_StdComponentCategoriesMgr, null, CLSCTX_INPROC_SERVER, IID_ICatRegister).
  // A failure means there is no category manager on this system; `*manager` is then null.
  virtual HRESULT CreateCategoryManager(CategoryRegistrar** manager) noexcept = 0;

  // LoadTypeLib: the type library of a module file (its TYPELIB resource 1) or of a type-library
  // file. The path is in the ANSI code page; the binding widens it. `*library` is null on failure.
  virtual HRESULT LoadTypeLib(const char* path, TypeLibrary** library) noexcept = 0;
  // RegisterTypeLib(library, full path, help directory); both paths in the ANSI code page.
  virtual HRESULT RegisterTypeLib(TypeLibrary* library, const char* fullPath, const char* helpDir) noexcept = 0;
  // Looks "UnRegisterTypeLib" up by name in "oleaut32.dll". False when the library or the function
  // is missing; UnRegisterTypeLib may only be called after a look-up that returned true.
  virtual bool LookUpUnRegisterTypeLib() noexcept = 0;
  // UnRegisterTypeLib(GUID, major version, minor version, locale, system kind).
  virtual HRESULT UnRegisterTypeLib(REFGUID libid, uint16_t majorVersion, uint16_t minorVersion, uint32_t lcid,
                                    uint32_t sysKind) noexcept = 0;

  // LoadStringA of the module's string table: copies string `id` with a terminator into `buffer` of
  // `size` characters (cut to fit) and returns its length; 0 when the string is missing.
  virtual int32_t LoadString(uint32_t id, char* buffer, int32_t size) noexcept = 0;
  // MultiByteToWideChar from the ANSI code page: writes `text` with its terminator into `buffer` of
  // `size` characters and returns the count written, terminator included; 0 when it does not fit.
  virtual int32_t WidenAnsi(const char* text, WCHAR* buffer, int32_t size) noexcept = 0;
  // GetModuleFileNameA of the module: copies the full path with a terminator into `buffer` of
  // `size` characters and returns its length. 0 on failure; `size` when the path was cut to fit.
  virtual uint32_t GetModuleFileName(char* buffer, uint32_t size) noexcept = 0;
  // A resource of the module, read as data (FindResource, LoadResource, LockResource): `*data`
  // stays valid while the module is loaded. HresultFromWin32(1813) when no resource of the type
  // exists, HresultFromWin32(1814) when there is none with that id.
  virtual HRESULT FindModuleResource(const char* type, uint32_t id, const uint8_t** data,
                                     uint32_t* size) noexcept = 0;
};

}  // namespace fx::platform
