/*
 * Carries out registration work through the Win32, COM and DMO functions. Category managers and
 * type libraries are handed out as heap wrappers that own one COM reference, which the caller
 * gives back with Release. A library from LoadTypeLib is unwrapped again by RegisterTypeLib, while
 * removing one needs LookUpUnRegisterTypeLib to succeed before UnRegisterTypeLib. The string, file
 * name and resource functions work on the module in instance_.
 */
#include <windows.h>
#include <comcat.h>
#include <dmoreg.h>
#include <oleauto.h>

#include <new>

#include "win32_media_foundation.h"
#include "win32_services.h"

namespace fx::platform {
namespace {

// A null instance would make FindResourceA and GetModuleFileNameA work on the executable of the
// process.
HMODULE Module(void* instance) noexcept { return static_cast<HMODULE>(instance); }

// An ANSI path widened into a buffer of MAX_PATH characters and more.
class WidePath {
 public:
  // The length of -1 converts the terminator too. Text that needs more than 1024 characters with
  // its terminator makes the conversion return 0, so ok_ stays false and the buffer must not be
  // used.
  explicit WidePath(const char* text) noexcept {
    if (text != nullptr && MultiByteToWideChar(CP_ACP, 0, text, -1, buffer_, kSize) > 0) ok_ = true;
  }
  bool ok() const noexcept { return ok_; }
  OLECHAR* get() noexcept { return buffer_; }

 private:
  // At two bytes a character the buffer takes 2048 bytes, which the callers here put on the heap
  // rather than the stack.
  static constexpr int kSize = 1024;
  OLECHAR buffer_[kSize] = {};
  bool ok_ = false;
};

// Takes over the caller's reference to the manager without adding one.
class Win32CategoryRegistrar final : public CategoryRegistrar {
 public:
  explicit Win32CategoryRegistrar(ICatRegister* manager) noexcept : manager_(manager) {}

  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, const GUID* catids) noexcept override {
    // CATID is another name for GUID; the cast only removes const, as the COM method declares its
    // input array without it.
    return manager_->RegisterClassImplCategories(clsid, count, const_cast<CATID*>(catids));
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, const GUID* catids) noexcept override {
    return manager_->UnRegisterClassImplCategories(clsid, count, const_cast<CATID*>(catids));
  }
  // There is no count in the wrapper: one call drops the COM reference and destroys the object, so
  // it must be called once and be the last use. The private destructor keeps other code from
  // deleting the wrapper directly.
  void Release() noexcept override {
    manager_->Release();
    delete this;
  }

 private:
  ~Win32CategoryRegistrar() = default;
  ICatRegister* manager_;
};

// Owns its library reference in the same way as Win32CategoryRegistrar.
class Win32TypeLibrary final : public TypeLibrary {
 public:
  explicit Win32TypeLibrary(ITypeLib* library) noexcept : library_(library) {}

  // The TLIBATTR belongs to the library, so its fields are copied out before ReleaseTLibAttr gives
  // it back. On failure the caller's record is unchanged. The copied identifier, version, locale
  // and system kind are the values UnRegisterTypeLib takes.
  HRESULT GetLibAttr(TypeLibAttributes* attributes) noexcept override {
    if (attributes == nullptr) return E_POINTER;
    TLIBATTR* attr = nullptr;
    const HRESULT hr = library_->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    attributes->guid = attr->guid;
    attributes->lcid = attr->lcid;
    attributes->sysKind = static_cast<uint32_t>(attr->syskind);
    attributes->majorVersion = attr->wMajorVerNum;
    attributes->minorVersion = attr->wMinorVerNum;
    attributes->libFlags = attr->wLibFlags;
    library_->ReleaseTLibAttr(attr);
    return S_OK;
  }
  void Release() noexcept override {
    library_->Release();
    delete this;
  }
  // Lends the pointer without adding a reference; it is good only while the wrapper lives.
  ITypeLib* get() const noexcept { return library_; }

 private:
  ~Win32TypeLibrary() = default;
  ITypeLib* library_;
};

}  // namespace

HRESULT Win32RegistrationRuntime::DmoRegister(const WCHAR* name, REFCLSID clsid, REFGUID category, DWORD flags,
                                              DWORD inputTypeCount, const DMO_PARTIAL_MEDIATYPE* inputTypes,
                                              DWORD outputTypeCount,
                                              const DMO_PARTIAL_MEDIATYPE* outputTypes) noexcept {
  return DMORegister(name, clsid, category, flags, inputTypeCount, inputTypes, outputTypeCount, outputTypes);
}

HRESULT Win32RegistrationRuntime::DmoUnregister(REFCLSID clsid, REFGUID category) noexcept {
  return DMOUnregister(clsid, category);
}

HRESULT Win32RegistrationRuntime::TransformRegister(REFCLSID clsid, REFGUID category, const WCHAR* name,
                                                    DWORD typeCount, const DMO_PARTIAL_MEDIATYPE* types) noexcept {
  // The published records of both runtimes are two GUIDs each: major type and subtype.
  constexpr DWORD kMaxTypes = 16;
  // Must come before the loop, which writes into a fixed array: 16 types fit, 17 are refused with
  // nothing registered. With a count of 0 the loop does not touch types.
  if (typeCount > kMaxTypes) return E_INVALIDARG;
  MFT_REGISTER_TYPE_INFO list[kMaxTypes] = {};
  for (DWORD i = 0; i < typeCount; ++i) list[i] = MFT_REGISTER_TYPE_INFO{types[i].type, types[i].subtype};
  // The helper passes this one list as both the input and the output types, and returns S_FALSE
  // where Media Foundation is missing.
  return win32::MfTransformRegister(clsid, category, name, typeCount, list);
}

HRESULT Win32RegistrationRuntime::TransformUnregister(REFCLSID clsid) noexcept {
  return win32::MfTransformUnregister(clsid);
}

HRESULT Win32RegistrationRuntime::CreateCategoryManager(CategoryRegistrar** manager) noexcept {
  if (manager == nullptr) return E_POINTER;
  *manager = nullptr;
  ICatRegister* registrar = nullptr;
  // COM must already be initialised on the calling thread, otherwise this fails and the code goes
  // back to the caller.
  const HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ICatRegister, reinterpret_cast<void**>(&registrar));
  if (FAILED(hr)) return hr;
  // The method is noexcept, so a throwing new would end the process; the null result is turned
  // into an error code instead.
  auto* wrapper = new (std::nothrow) Win32CategoryRegistrar(registrar);
  if (wrapper == nullptr) {
    // No wrapper took over the reference, so it has to be dropped here.
    registrar->Release();
    return E_OUTOFMEMORY;
  }
  *manager = wrapper;
  return S_OK;
}

HRESULT Win32RegistrationRuntime::LoadTypeLib(const char* path, TypeLibrary** library) noexcept {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  auto* wide = new (std::nothrow) WidePath(path);
  if (wide == nullptr) return E_OUTOFMEMORY;
  if (!wide->ok()) {
    delete wide;
    return E_INVALIDARG;
  }
  ITypeLib* loaded = nullptr;
  const HRESULT hr = ::LoadTypeLib(wide->get(), &loaded);
  // Freed before the result is tested, so one delete serves both success and failure.
  delete wide;
  if (FAILED(hr)) return hr;
  auto* wrapper = new (std::nothrow) Win32TypeLibrary(loaded);
  if (wrapper == nullptr) {
    loaded->Release();
    return E_OUTOFMEMORY;
  }
  *library = wrapper;
  return S_OK;
}

HRESULT Win32RegistrationRuntime::RegisterTypeLib(TypeLibrary* library, const char* fullPath,
                                                  const char* helpDir) noexcept {
  if (library == nullptr) return E_POINTER;
  // Every TypeLibrary handed out by this binding is a Win32TypeLibrary.
  ITypeLib* loaded = static_cast<Win32TypeLibrary*>(library)->get();
  // Both allocations are made before either is tested. Deleting null does nothing, so the two
  // deletes at the end cover every outcome, and hr keeps E_OUTOFMEMORY if either failed.
  auto* path = new (std::nothrow) WidePath(fullPath);
  // WidePath rejects a null pointer, so an omitted help directory is replaced here, whereas a null
  // fullPath ends in E_INVALIDARG.
  auto* help = new (std::nothrow) WidePath(helpDir != nullptr ? helpDir : "");
  HRESULT hr = E_OUTOFMEMORY;
  if (path != nullptr && help != nullptr) {
    hr = path->ok() && help->ok() ? ::RegisterTypeLib(loaded, path->get(), help->get()) : E_INVALIDARG;
  }
  delete path;
  delete help;
  return hr;
}

bool Win32RegistrationRuntime::LookUpUnRegisterTypeLib() noexcept {
  // Cleared first, so a failed lookup cannot leave the pointer of an earlier one in use.
  unregisterTypeLib_ = nullptr;
  // oleaut32 is imported by the module anyway, so the reference taken here keeps nothing loaded
  // that would otherwise go away.
  HMODULE oleaut = LoadLibraryA("oleaut32.dll");
  if (oleaut == nullptr) return false;
  unregisterTypeLib_ = reinterpret_cast<void*>(GetProcAddress(oleaut, "UnRegisterTypeLib"));
  return unregisterTypeLib_ != nullptr;
}

HRESULT Win32RegistrationRuntime::UnRegisterTypeLib(REFGUID libid, uint16_t majorVersion, uint16_t minorVersion,
                                                    uint32_t lcid, uint32_t sysKind) noexcept {
  using UnRegisterFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
  // Reached without a successful LookUpUnRegisterTypeLib, the call is refused. The function type
  // above must match the system's declaration, calling convention included, because the cast from
  // void* turns off the compiler's check.
  if (unregisterTypeLib_ == nullptr) return E_UNEXPECTED;
  const auto unregister = reinterpret_cast<UnRegisterFn>(unregisterTypeLib_);
  return unregister(libid, majorVersion, minorVersion, lcid, static_cast<SYSKIND>(sysKind));
}

int32_t Win32RegistrationRuntime::LoadString(uint32_t id, char* buffer, int32_t size) noexcept {
  if (buffer == nullptr || size <= 0) return 0;
  // Returns the characters copied without the terminator, or 0 if the string is not found; longer
  // text is cut to fit.
  return ::LoadStringA(Module(instance_), id, buffer, size);
}

int32_t Win32RegistrationRuntime::WidenAnsi(const char* text, WCHAR* buffer, int32_t size) noexcept {
  // A size of 0 would make MultiByteToWideChar return the length it needs and write nothing, which
  // a caller could take for success.
  if (text == nullptr || buffer == nullptr || size <= 0) return 0;
  // The count includes the terminator: "abc" gives 4, and with a size of 3 the result is 0.
  return MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, size);
}

uint32_t Win32RegistrationRuntime::GetModuleFileName(char* buffer, uint32_t size) noexcept {
  if (buffer == nullptr || size == 0) return 0;
  // A path that does not fit is cut and the return value equals size, so a result below size is
  // the sign of a complete path.
  return ::GetModuleFileNameA(Module(instance_), buffer, size);
}

HRESULT Win32RegistrationRuntime::FindModuleResource(const char* type, uint32_t id, const uint8_t** data,
                                                     uint32_t* size) noexcept {
  if (type == nullptr || data == nullptr || size == nullptr) return E_POINTER;
  *data = nullptr;
  *size = 0;
  // MAKEINTRESOURCEA keeps the low 16 bits of the id, so ids must lie within 0 to 65535; 65537
  // would look up 1.
  HRSRC found = FindResourceA(Module(instance_), MAKEINTRESOURCEA(id), type);
  // The error code is read at once, before another system call can replace it.
  if (found == nullptr) return HresultFromWin32(static_cast<int32_t>(GetLastError()));
  HGLOBAL loaded = LoadResource(Module(instance_), found);
  if (loaded == nullptr) return HresultFromWin32(static_cast<int32_t>(GetLastError()));
  // The bytes lie in the loaded module itself. The caller must not free them, and they last only
  // as long as the module stays loaded.
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return E_FAIL;
  *data = static_cast<const uint8_t*>(bytes);
  *size = SizeofResource(Module(instance_), found);
  return S_OK;
}

}  // namespace fx::platform
