// The module object: the lock count that decides when the module may be unloaded, the class table
// with its lazily built and cached class factories, and the logic behind the module's entry points
// (process attach and detach, DllGetClassObject, DllCanUnloadNow).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com.h"
#include "platform/lock.h"

namespace fx::server {

// Builds an object of a class: plain without an outer object, aggregated with one.
using FxCreatorFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv) noexcept;
// Builds a class factory bound to an instance creator and queries it for `riid`.
using FxFactoryCreatorFn = HRESULT (*)(FxCreatorFn creator, REFIID riid, void** ppv) noexcept;
// Applies (true) or removes (false) the class's registry script.
using FxUpdateRegistryFn = HRESULT (*)(bool doRegister) noexcept;

// Kinds of a category-list entry.
inline constexpr uint32_t kFxCategoryEnd = 0;
inline constexpr uint32_t kFxCategoryImplemented = 1;

struct FxCategoryEntry {
  uint32_t kind;  // kFxCategoryEnd ends the list
  const GUID* catid;
};

// What registration needs of a class that is a DirectX Media Object: the string with its
// friendly name and its type table (registered as the input and as the output types).
struct FxDmoEntry {
  uint32_t friendlyNameStringId;
  const DMO_PARTIAL_MEDIATYPE* types;
  DWORD typeCount;
};

// What registration needs of a class that is also a Media Foundation transform: the string with
// its friendly name and its type table (registered as the input and as the output types), in the
// video-effect category of transforms.
struct FxTransformEntry {
  uint32_t friendlyNameStringId;
  const DMO_PARTIAL_MEDIATYPE* types;  // (major type, subtype): the same GUIDs in both runtimes
  DWORD typeCount;
};

// One row of the class table. The table ends with a row whose clsid is null. A module is its
// class table: the exports and registration walk the rows, so a second module built from this code
// is a table (and resources) of its own.
struct FxClassEntry {
  const CLSID* clsid;
  FxUpdateRegistryFn updateRegistry;
  FxFactoryCreatorFn createFactory;
  FxCreatorFn createInstance;
  std::atomic<IUnknown*> factory;  // the cached class factory, null until first requested
  const FxCategoryEntry* categories;
  const FxDmoEntry* dmo;  // null for a class that is not registered as a DMO
  const FxTransformEntry* transform;  // null for a class that is not registered as a transform
};

class CFxModule {
 public:
  explicit CFxModule(FxClassEntry* classTable) noexcept : classTable_(classTable) {}
  CFxModule(const CFxModule&) = delete;
  CFxModule& operator=(const CFxModule&) = delete;

  // Process attach: records the instance handle (module, resource and type-library handle) and
  // starts with a lock count of 0 and no cached factory.
  void ProcessAttach(void* instance) noexcept;
  // Process detach: releases every cached factory. Live objects are not touched.
  void ProcessDetach() noexcept;

  void* Instance() const noexcept { return instance_; }
  FxClassEntry* ClassTable() const noexcept { return classTable_; }

  // The lock count: live objects, the factory while referenced from outside, and LockServer.
  LONG Lock() noexcept { return ++lockCount_; }
  LONG Unlock() noexcept { return --lockCount_; }
  LONG LockCount() const noexcept { return lockCount_.load(); }

  // DllGetClassObject. The exports pass the caller's pointers as they came: a null class or
  // interface identifier gives E_POINTER (after *ppv is set to null).
  HRESULT GetClassObject(const CLSID* rclsid, const IID* riid, void** ppv) noexcept;
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept {
    return GetClassObject(&rclsid, &riid, ppv);
  }
  // DllCanUnloadNow: S_OK when the lock count is 0, else S_FALSE.
  HRESULT CanUnloadNow() const noexcept { return lockCount_.load() == 0 ? S_OK : S_FALSE; }

 private:
  FxClassEntry* classTable_;
  void* instance_ = nullptr;
  std::atomic<LONG> lockCount_{0};
  platform::Lock classObjectLock_;  // guards the lazy creation of class factories
};

// The module of this library. Every module defines it (and FxModuleRegistration) beside its class
// table, as FxStaticModule of that table.
CFxModule& FxModule() noexcept;

// The module object over `classTable`, made on the first call; later calls return it whatever they
// pass. It lives in static storage and is never destroyed: built on first use, before anything of
// the module can run, and still there for a release that arrives while the process exits.
CFxModule& FxStaticModule(FxClassEntry* classTable) noexcept;

}  // namespace fx::server
