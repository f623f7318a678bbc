/*
 * Hands out a COM class factory whose reference count also drives the module's lock count. Create
 * starts the count at zero and its query takes the first reference; the step from one to two locks
 * the module, and the step back to one unlocks it.
 */
#include "server/class_factory.h"

#include <new>

namespace fx::server {

HRESULT CFxClassFactory::Create(FxCreatorFn creator, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  auto* factory = new (std::nothrow) CFxClassFactory(creator);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  // No reference was taken, so Release would bring the count to -1 and free nothing.
  if (FAILED(hr)) delete factory;
  return hr;
}

HRESULT CFxClassFactory::QueryInterface(REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CFxClassFactory::AddRef() noexcept {
  platform::LockGuard guard(lock_);
  const LONG count = ++refs_;
  if (count == 2) FxModule().Lock();
  return static_cast<ULONG>(count);
}

ULONG CFxClassFactory::Release() noexcept {
  LONG count;
  {
    platform::LockGuard guard(lock_);
    count = --refs_;
    if (count == 1) FxModule().Unlock();
  }
  // The guard's scope has ended by now: lock_ is a member and must be unlocked before the delete.
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT CFxClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter != nullptr && !(riid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  return creator_(pUnkOuter, riid, ppv);
}

HRESULT CFxClassFactory::LockServer(BOOL fLock) noexcept {
  if (fLock != 0) {
    FxModule().Lock();
  } else {
    FxModule().Unlock();
  }
  return S_OK;
}

}  // namespace fx::server
