/*
 * Answers registration calls from public fields set beforehand. A registration call logs itself
 * through Record, stores its arguments in fields of the object, and returns the result field for
 * that operation. Those argument fields hold only the latest call, while the log keeps the
 * sequence. CreateCategoryManager and LoadTypeLib hand out two member objects, which write to the
 * same log and fields through their owner and share one reference count with it. The text, path
 * and resource lookups answer from the object's own containers and leave no log entry.
 */
#include "fake_registration_runtime.h"

#include <algorithm>
#include <cstring>

#include "tonavex/tonavex.h"

namespace fx::platform {

// The set copies modulePath, which must stay declared before typeLibPaths in the class, because
// members are built in declaration order. A later change of modulePath doesn't reach the set. The
// library starts out as version 1.0 with LCID 0.
FakeRegistrationRuntime::FakeRegistrationRuntime()
    : typeLibPaths{modulePath}, libAttributes{LIBID_ITonavexLib, 0, kSysWin32, 1, 0, 0} {}

void FakeRegistrationRuntime::Record(std::string call) noexcept {
  // An entry that can't be stored is dropped, because an exception leaving this noexcept function
  // would end the process.
  try {
    calls.push_back(std::move(call));
  } catch (...) {
  }
}

HRESULT FakeRegistrationRuntime::DmoRegister(const WCHAR* name, REFCLSID clsid, REFGUID category, DWORD flags,
                                             DWORD inputTypeCount, const DMO_PARTIAL_MEDIATYPE* inputTypes,
                                             DWORD outputTypeCount,
                                             const DMO_PARTIAL_MEDIATYPE* outputTypes) noexcept {
  Record("DmoRegister");
  // Starting from an empty record keeps a name from an earlier call from surviving when this call
  // passes null.
  dmoRegistered = DmoRegistration{};
  // Tells a null name from an empty one, since both leave the stored name empty.
  dmoRegistered.hasName = name != nullptr;
  if (name != nullptr) dmoRegistered.name = name;
  dmoRegistered.clsid = clsid;
  dmoRegistered.category = category;
  dmoRegistered.flags = flags;
  // The types are copied, so the caller's array need not outlive the call. A null array with a
  // count of 0 gives an empty list.
  dmoRegistered.inputTypes.assign(inputTypes, inputTypes + inputTypeCount);
  dmoRegistered.outputTypes.assign(outputTypes, outputTypes + outputTypeCount);
  return dmoRegisterResult;
}

HRESULT FakeRegistrationRuntime::DmoUnregister(REFCLSID clsid, REFGUID category) noexcept {
  Record("DmoUnregister");
  dmoUnregisteredClsid = clsid;
  dmoUnregisteredCategory = category;
  return dmoUnregisterResult;
}

HRESULT FakeRegistrationRuntime::TransformRegister(REFCLSID clsid, REFGUID category, const WCHAR* name,
                                                   DWORD typeCount, const DMO_PARTIAL_MEDIATYPE* types) noexcept {
  Record("TransformRegister");
  transformRegistered = TransformRegistration{};
  transformRegistered.hasName = name != nullptr;
  if (name != nullptr) transformRegistered.name = name;
  transformRegistered.clsid = clsid;
  transformRegistered.category = category;
  transformRegistered.types.assign(types, types + typeCount);
  return transformRegisterResult;
}

HRESULT FakeRegistrationRuntime::TransformUnregister(REFCLSID clsid) noexcept {
  Record("TransformUnregister");
  transformUnregisteredClsid = clsid;
  return transformUnregisterResult;
}

HRESULT FakeRegistrationRuntime::CreateCategoryManager(CategoryRegistrar** manager) noexcept {
  Record("CreateCategoryManager");
  *manager = nullptr;
  // A scripted failure leaves the caller's pointer null and the reference count unchanged.
  if (FAILED(createCategoryManagerResult)) return createCategoryManagerResult;
  // Every success hands out the same member object, so only this count shows a missing Release:
  // two creations and one release leave 1.
  ++outstandingReferences;
  *manager = &manager_;
  return S_OK;
}

HRESULT FakeRegistrationRuntime::Manager::RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                                      const GUID* catids) noexcept {
  owner_.Record("RegisterClassImplCategories");
  owner_.categoryClsid = clsid;
  owner_.categoryIds.assign(catids, catids + count);
  return owner_.registerCategoriesResult;
}

HRESULT FakeRegistrationRuntime::Manager::UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                                        const GUID* catids) noexcept {
  owner_.Record("UnRegisterClassImplCategories");
  // Shares its fields with RegisterClassImplCategories, so only the log tells which of the two
  // filled them last.
  owner_.categoryClsid = clsid;
  owner_.categoryIds.assign(catids, catids + count);
  return owner_.unregisterCategoriesResult;
}

void FakeRegistrationRuntime::Manager::Release() noexcept {
  owner_.Record("ReleaseCategoryManager");
  // Nothing is destroyed, because the manager is a member of its owner and lives as long as it
  // does.
  --owner_.outstandingReferences;
}

HRESULT FakeRegistrationRuntime::LoadTypeLib(const char* path, TypeLibrary** library) noexcept {
  Record(std::string("LoadTypeLib ") + path);
  *library = nullptr;
  // The path must match an entry exactly, including case. The attempt is already in the log when
  // it fails.
  if (typeLibPaths.count(path) == 0) return kTypeECantLoadLibrary;
  ++outstandingReferences;
  *library = &library_;
  return S_OK;
}

HRESULT FakeRegistrationRuntime::Library::GetLibAttr(TypeLibAttributes* attributes) noexcept {
  owner_.Record("GetLibAttr");
  // On failure the caller's structure is left untouched.
  if (FAILED(owner_.getLibAttrResult)) return owner_.getLibAttrResult;
  *attributes = owner_.libAttributes;
  return S_OK;
}

void FakeRegistrationRuntime::Library::Release() noexcept {
  owner_.Record("ReleaseTypeLib");
  --owner_.outstandingReferences;
}

HRESULT FakeRegistrationRuntime::RegisterTypeLib(TypeLibrary* library, const char* fullPath,
                                                 const char* helpDir) noexcept {
  Record(std::string("RegisterTypeLib ") + fullPath + " | " + helpDir);
  // Accepts only the object LoadTypeLib hands out. The call is logged before this check, so a
  // rejected one still shows.
  if (library != &library_) return E_INVALIDARG;
  return registerTypeLibResult;
}

bool FakeRegistrationRuntime::LookUpUnRegisterTypeLib() noexcept {
  Record("LookUpUnRegisterTypeLib");
  // The flag is only reported here; UnRegisterTypeLib doesn't consult it.
  return unRegisterTypeLibPresent;
}

HRESULT FakeRegistrationRuntime::UnRegisterTypeLib(REFGUID libid, uint16_t majorVersion, uint16_t minorVersion,
                                                   uint32_t lcid, uint32_t sysKind) noexcept {
  Record("UnRegisterTypeLib");
  // The structure takes the LCID and system kind ahead of the version numbers, unlike the
  // parameter list.
  unregisteredLibrary = TypeLibAttributes{libid, lcid, sysKind, majorVersion, minorVersion, 0};
  return unRegisterTypeLibResult;
}

int32_t FakeRegistrationRuntime::LoadString(uint32_t id, char* buffer, int32_t size) noexcept {
  // Rejecting sizes below 1 also keeps size - 1 from wrapping to a huge unsigned value below.
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const auto it = strings.find(id);
  if (it == strings.end()) return 0;
  // Longer text is cut to leave room for the terminator: "Hello" with size 4 stores "Hel" and
  // returns 3.
  const size_t length = std::min(it->second.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, it->second.data(), length);
  buffer[length] = '\0';
  return static_cast<int32_t>(length);
}

int32_t FakeRegistrationRuntime::WidenAnsi(const char* text, WCHAR* buffer, int32_t size) noexcept {
  // Byte for byte, as for a Latin-1 code page.
  const size_t length = std::strlen(text);
  // The size must cover the terminator, and text is never cut: "abc" needs 4, and with 3 the
  // result is 0 and the buffer stays unwritten.
  if (length + 1 > static_cast<size_t>(size)) return 0;
  // Going through uint8_t prevents sign extension, so byte 0xE9 becomes 0x00E9 and not 0xFFE9. The
  // loop includes the terminator.
  for (size_t i = 0; i <= length; ++i) buffer[i] = static_cast<WCHAR>(static_cast<uint8_t>(text[i]));
  return static_cast<int32_t>(length + 1);
}

uint32_t FakeRegistrationRuntime::GetModuleFileName(char* buffer, uint32_t size) noexcept {
  if (modulePath.empty() || size == 0) return 0;
  // A result equal to size means the path was cut: 5 characters with size 5 store 4 and return 5,
  // while size 6 holds them all and also returns 5.
  if (modulePath.size() >= size) {
    std::memcpy(buffer, modulePath.data(), size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, modulePath.c_str(), modulePath.size() + 1);
  return static_cast<uint32_t>(modulePath.size());
}

HRESULT FakeRegistrationRuntime::FindModuleResource(const char* type, uint32_t id, const uint8_t** data,
                                                    uint32_t* size) noexcept {
  *data = nullptr;
  *size = 0;
  // The type is part of the map key and is compared with case.
  const auto it = resources.find({type, id});
  if (it == resources.end()) return HresultFromWin32(1814);
  *data = reinterpret_cast<const uint8_t*>(it->second.data());
  *size = static_cast<uint32_t>(it->second.size());
  // The data pointer refers to the string inside the map, so it holds only until that entry is
  // changed or removed.
  return S_OK;
}

}  // namespace fx::platform
