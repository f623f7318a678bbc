// The Win32 bindings of the platform interfaces, and the set of services the module installs at
// process attach.
#pragma once

#include "platform/com_runtime.h"
#include "platform/environment.h"
#include "platform/fault_guard.h"
#include "platform/processor.h"
#include "platform/registration_runtime.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/version_query.h"

namespace fx::platform {

// The system registry through the ANSI registry functions of advapi32.
class Win32Registry final : public Registry {
 public:
  int32_t OpenKey(RegKey parent, const char* subPath, uint32_t access, RegKey* result) noexcept override;
  int32_t CreateKey(RegKey parent, const char* subPath, uint32_t options, uint32_t access,
                    RegKey* result) noexcept override;
  int32_t CloseKey(RegKey key) noexcept override;
  int32_t QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                     uint32_t* size) noexcept override;
  int32_t SetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                   uint32_t size) noexcept override;
  int32_t EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type,
                    uint8_t* data, uint32_t* dataSize) noexcept override;
  int32_t EnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) noexcept override;
  int32_t DeleteValue(RegKey key, const char* name) noexcept override;
  int32_t DeleteKey(RegKey parent, const char* subPath) noexcept override;
  int32_t DeleteTree(RegKey parent, const char* subPath) noexcept override;
};

// The process environment through GetEnvironmentVariableA.
class Win32Environment final : public Environment {
 public:
  uint32_t GetVariable(const char* name, char* buffer, uint32_t size) noexcept override;
};

// GetVersionExA.
class Win32VersionQuery final : public VersionQuery {
 public:
  bool GetVersion(OsVersion* version) noexcept override;
};

// CPUID, the flags register, the process affinity mask, Sleep(0), IsProcessorFeaturePresent
// looked up in kernel32 at run time, and the execution tests.
class Win32Processor final : public Processor {
 public:
  void Cpuid(uint32_t leaf, uint32_t regs[4]) noexcept override;
  bool CanToggleFlagsBit21() noexcept override;
  uint64_t ReadExtendedControl(uint32_t index) noexcept override;
  bool GetAffinity(ProcessorMask* mask) noexcept override;
  bool SetAffinity(ProcessorMask mask) noexcept override;
  void YieldTimeSlice() noexcept override;
  bool LookUpProcessorFeature(uint32_t feature, bool* present) noexcept override;
  void ExecuteTest(TestInstruction instruction) noexcept override;
};

// Structured exception handling around the block.
class Win32FaultGuard final : public FaultGuard {
 public:
  bool Run(Block block, void* context) noexcept override;
};

// Task memory of ole32 and the media-type functions of msdmo.
class Win32ComRuntime final : public ComRuntime {
 public:
  void* TaskAlloc(size_t size) noexcept override;
  void TaskFree(void* block) noexcept override;
  HRESULT CopyMediaType(DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept override;
  HRESULT FreeMediaType(DMO_MEDIA_TYPE* type) noexcept override;
};

// DMORegister/DMOUnregister of msdmo, the component category manager, the type-library functions
// of oleaut32 (UnRegisterTypeLib looked up by name), and the strings, path and resources of the
// module whose instance handle it is given.
//
// windows.h maps LoadString and GetModuleFileName to their ANSI names; the methods take those
// names consistently in every translation unit of this build, since all of them see windows.h.
class Win32RegistrationRuntime final : public RegistrationRuntime {
 public:
  explicit Win32RegistrationRuntime(void* instance) noexcept : instance_(instance) {}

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
  HRESULT FindModuleResource(const char* type, uint32_t id, const uint8_t** data,
                             uint32_t* size) noexcept override;

 private:
  void* instance_;
  void* unregisterTypeLib_ = nullptr;
};

// The process-wide set of Win32 bindings, for the module whose instance handle is given (the
// handle of the first call counts); static objects, valid for the life of the module.
const Services& Win32Services(void* instance) noexcept;

}  // namespace fx::platform
