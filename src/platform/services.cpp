/*
 * Supplies a fallback object for each service and keeps the one installed set that the rest of the
 * program calls through. A set passed to SetServices goes through Completed, which replaces null
 * pointers with the fallbacks, and the result is stored in g_services, where GetServices reads it.
 * The fallbacks hold no data, and their failure codes and cleared outputs let callers take their
 * ordinary error paths.
 */
#include "platform/services.h"

#include "platform/com_runtime.h"
#include "platform/environment.h"
#include "platform/fault_guard.h"
#include "platform/processor.h"
#include "platform/registration_runtime.h"
#include "platform/registry.h"
#include "platform/version_query.h"

namespace fx::platform {
namespace {

// The stand-ins of services that are not installed (before start-up, after unload, or left out of
// a test's set): every call fails or finds nothing, as the system would without that service.
class AbsentRegistry final : public Registry {
 public:
  int32_t OpenKey(RegKey, const char*, uint32_t, RegKey* result) noexcept override { return Fail(result); }
  int32_t CreateKey(RegKey, const char*, uint32_t, uint32_t, RegKey* result) noexcept override {
    return Fail(result);
  }
  int32_t CloseKey(RegKey) noexcept override { return kRegInvalidHandle; }
  // Type, data and size are left as the caller set them, so only the return code may be relied on.
  int32_t QueryValue(RegKey, const char*, uint32_t*, uint8_t*, uint32_t*) noexcept override { return kRegFileNotFound; }
  int32_t SetValue(RegKey, const char*, uint32_t, const uint8_t*, uint32_t) noexcept override {
    return kRegInvalidHandle;
  }
  // Reporting the end at whatever index is asked makes an enumeration loop stop on its first call,
  // with no item seen.
  int32_t EnumValue(RegKey, uint32_t, char*, uint32_t*, uint32_t*, uint8_t*, uint32_t*) noexcept override {
    return kRegNoMoreItems;
  }
  int32_t EnumKey(RegKey, uint32_t, char*, uint32_t*) noexcept override { return kRegNoMoreItems; }
  int32_t DeleteValue(RegKey, const char*) noexcept override { return kRegFileNotFound; }
  int32_t DeleteKey(RegKey, const char*) noexcept override { return kRegFileNotFound; }
  int32_t DeleteTree(RegKey, const char*) noexcept override { return kRegFileNotFound; }

 private:
  // Zeroes the handle as well as failing, so a caller that looks at the result after an error
  // finds 0 and not an uninitialised value.
  static int32_t Fail(RegKey* result) noexcept {
    if (result != nullptr) *result = 0;
    return kRegFileNotFound;
  }
};

class AbsentEnvironment final : public Environment {
 public:
  // The buffer is not written, not even a terminator, so a caller must test for 0 before reading
  // it.
  uint32_t GetVariable(const char*, char*, uint32_t) noexcept override { return 0; }
};

class AbsentVersion final : public VersionQuery {
 public:
  // The record is left untouched. A default OsVersion has platformId 0, which is itself a valid
  // platform value, so callers must go by the returned false.
  bool GetVersion(OsVersion*) noexcept override { return false; }
};

// A processor without CPUID.
class AbsentProcessor final : public Processor {
 public:
  // Leaf 0 reports the highest basic leaf in EAX, so zeroes there also tell a caller that no
  // further leaf exists.
  void Cpuid(uint32_t, uint32_t regs[4]) noexcept override { regs[0] = regs[1] = regs[2] = regs[3] = 0; }
  bool CanToggleFlagsBit21() noexcept override { return false; }
  uint64_t ReadExtendedControl(uint32_t) noexcept override { return 0; }
  bool GetAffinity(ProcessorMask*) noexcept override { return false; }
  bool SetAffinity(ProcessorMask) noexcept override { return false; }
  void YieldTimeSlice() noexcept override {}
  // False means the question could not be answered, not that the feature is missing; the flag is
  // not written.
  bool LookUpProcessorFeature(uint32_t, bool*) noexcept override { return false; }
  void ExecuteTest(TestInstruction) noexcept override {}
};

// Without a guard no block may risk a fault: none runs, as if each had faulted.
class AbsentFaultGuard final : public FaultGuard {
 public:
  // The block is not called, so whatever it would have stored through its context keeps its
  // earlier value.
  bool Run(Block, void*) noexcept override { return false; }
};

class AbsentComRuntime final : public ComRuntime {
 public:
  // CopyMediaType below fails with the out-of-memory code to agree with this null result.
  void* TaskAlloc(size_t) noexcept override { return nullptr; }
  void TaskFree(void*) noexcept override {}
  HRESULT CopyMediaType(DMO_MEDIA_TYPE*, const DMO_MEDIA_TYPE*) noexcept override { return E_OUTOFMEMORY; }
  HRESULT FreeMediaType(DMO_MEDIA_TYPE*) noexcept override { return E_UNEXPECTED; }
};

class AbsentRegistrationRuntime final : public RegistrationRuntime {
 public:
  HRESULT DmoRegister(const WCHAR*, REFCLSID, REFGUID, DWORD, DWORD, const DMO_PARTIAL_MEDIATYPE*, DWORD,
                      const DMO_PARTIAL_MEDIATYPE*) noexcept override {
    return E_UNEXPECTED;
  }
  HRESULT DmoUnregister(REFCLSID, REFGUID) noexcept override { return E_UNEXPECTED; }
  HRESULT TransformRegister(REFCLSID, REFGUID, const WCHAR*, DWORD, const DMO_PARTIAL_MEDIATYPE*) noexcept override {
    return E_UNEXPECTED;
  }
  HRESULT TransformUnregister(REFCLSID) noexcept override { return E_UNEXPECTED; }
  HRESULT CreateCategoryManager(CategoryRegistrar** manager) noexcept override {
    if (manager != nullptr) *manager = nullptr;
    return E_UNEXPECTED;
  }
  HRESULT LoadTypeLib(const char*, TypeLibrary** library) noexcept override {
    if (library != nullptr) *library = nullptr;
    return E_UNEXPECTED;
  }
  HRESULT RegisterTypeLib(TypeLibrary*, const char*, const char*) noexcept override { return E_UNEXPECTED; }
  // False here goes with the E_UNEXPECTED of UnRegisterTypeLib, the same answer the Win32 binding
  // gives when its lookup found nothing.
  bool LookUpUnRegisterTypeLib() noexcept override { return false; }
  HRESULT UnRegisterTypeLib(REFGUID, uint16_t, uint16_t, uint32_t, uint32_t) noexcept override { return E_UNEXPECTED; }
  int32_t LoadString(uint32_t, char*, int32_t) noexcept override { return 0; }
  int32_t WidenAnsi(const char*, WCHAR*, int32_t) noexcept override { return 0; }
  uint32_t GetModuleFileName(char*, uint32_t) noexcept override { return 0; }
  HRESULT FindModuleResource(const char*, uint32_t, const uint8_t** data, uint32_t* size) noexcept override {
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    return E_UNEXPECTED;
  }
};

// One object of each kind is enough, since none has state. They are not const because Services
// holds pointers to non-const.
AbsentRegistry g_absentRegistry;
AbsentEnvironment g_absentEnvironment;
AbsentVersion g_absentVersion;
AbsentProcessor g_absentProcessor;
AbsentFaultGuard g_absentFaultGuard;
AbsentComRuntime g_absentCom;
AbsentRegistrationRuntime g_absentRegistration;

// Works on a copy and fills only the null members. A set with just a registry keeps that registry
// and receives the other six fallbacks. A member added to Services needs its own line here, or
// GetServices could hand out a null pointer.
constexpr Services Completed(const Services& given) noexcept {
  Services s = given;
  if (s.registry == nullptr) s.registry = &g_absentRegistry;
  if (s.environment == nullptr) s.environment = &g_absentEnvironment;
  if (s.version == nullptr) s.version = &g_absentVersion;
  if (s.processor == nullptr) s.processor = &g_absentProcessor;
  if (s.faultGuard == nullptr) s.faultGuard = &g_absentFaultGuard;
  if (s.com == nullptr) s.com = &g_absentCom;
  if (s.registration == nullptr) s.registration = &g_absentRegistration;
  return s;
}

// Constant initialisation puts the fallbacks in place before any dynamic initialiser runs, so a
// constructor of a global in another source can already call GetServices.
constinit Services g_services = Completed(Services{});

}  // namespace

// The reference is to the single global, so one held across SetServices shows the new set. Code
// that wants the old set back must copy it first, as ScopedServices does.
const Services& GetServices() noexcept { return g_services; }
// The struct is copied, but the services are kept by pointer and must outlive their time in the
// set.
void SetServices(const Services& services) noexcept { g_services = Completed(services); }

}  // namespace fx::platform
