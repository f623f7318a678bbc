// The object wrappers. A COM class T (CTonavex) implements its interfaces' methods but not IUnknown;
// it declares its interface map as `using Interfaces = FxInterfaceList<...>` and provides
// Constructed(), FinalConstruct() and FinalRelease(). Each wrapper defines QueryInterface, AddRef and
// Release once, as the final overriders for every interface base of T:
//
//   CFxObject<T>           the plain object, with its own atomic reference count
//   CFxContainedObject<T>  T inside an aggregate: every interface forwards to the outer object
//   CFxAggObject<T>        the non-delegating inner IUnknown of an aggregate, owning a contained T
//
// Every live object of either form holds one module lock, taken after construction and given back
// after FinalRelease and the destructors.
#pragma once

#include <atomic>
#include <new>

#include "platform/com.h"
#include "com/interface_map.h"
#include "server/module.h"

namespace fx::server {

template <class T>
using FxTableOf = com::FxInterfaceTable<T, typename T::Interfaces>;

// The creation both wrappers share, for `object` just made with new (null when that failed) around
// its object of class T (Inner()): the module lock, FinalConstruct under a temporary reference,
// then the query for `riid`. Any result but S_OK destroys the object again (an object that was not
// constructed is deleted, for nothing was loaded that its release would save).
template <class Object>
HRESULT FxFinishCreation(Object* object, REFIID riid, void** ppv) noexcept {
  if (object == nullptr) return E_OUTOFMEMORY;
  if (!object->Inner().Constructed()) {
    delete object;
    return E_OUTOFMEMORY;
  }
  FxModule().Lock();
  ++object->refs_;
  HRESULT hr = object->Inner().FinalConstruct();
  --object->refs_;
  if (hr == S_OK) hr = object->QueryInterface(riid, ppv);
  if (hr != S_OK) {
    *ppv = nullptr;
    object->Destroy();
    return hr;
  }
  return S_OK;
}

template <class T>
class CFxObject final : public T {
 public:
  // Plain creation: construct, take the module lock, FinalConstruct under a temporary reference,
  // then query for `riid`. Any result but S_OK destroys the object again.
  static HRESULT CreateInstance(REFIID riid, void** ppv) noexcept {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return FxFinishCreation(new (std::nothrow) CFxObject(), riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept final {
    return com::FxInternalQueryInterface(static_cast<T*>(this), FxTableOf<T>::entries, FxTableOf<T>::count, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept final { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() noexcept final {
    const LONG count = --refs_;
    if (count == 0) Destroy();
    return static_cast<ULONG>(count);
  }

 private:
  template <class Object>
  friend HRESULT FxFinishCreation(Object* object, REFIID riid, void** ppv) noexcept;

  CFxObject() noexcept = default;
  ~CFxObject() override = default;
  T& Inner() noexcept { return *this; }

  // The count is held at 1 so that an AddRef/Release pair inside FinalRelease cannot start a
  // second destruction.
  void Destroy() noexcept {
    refs_.store(1);
    this->FinalRelease();
    delete this;
    FxModule().Unlock();
  }

  std::atomic<LONG> refs_{0};
};

template <class T>
class CFxContainedObject final : public T {
 public:
  explicit CFxContainedObject(IUnknown* outer) noexcept : outer_(outer) {}
  ~CFxContainedObject() override = default;

  // The outer object answers first; where it fails, the contained object's own map answers, and
  // the reference it hands out goes to the outer object as well.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept final {
    HRESULT hr = outer_->QueryInterface(riid, ppv);
    if (FAILED(hr)) hr = InternalQueryInterface(riid, ppv);
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept final { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() noexcept final { return outer_->Release(); }

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) noexcept {
    return com::FxInternalQueryInterface(static_cast<T*>(this), FxTableOf<T>::entries, FxTableOf<T>::count, riid, ppv);
  }

 private:
  IUnknown* outer_;  // not counted: the outer object owns the aggregate
};

template <class T>
class CFxAggObject final : public IUnknown {
 public:
  // Aggregated creation: only the inner IUnknown may be asked for, so that the aggregate's own count
  // holds the first reference.
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer == nullptr || !(riid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return FxFinishCreation(new (std::nothrow) CFxAggObject(outer), IID_IUnknown, ppv);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept final {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return contained_.InternalQueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept final { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() noexcept final {
    const LONG count = --refs_;
    if (count == 0) Destroy();
    return static_cast<ULONG>(count);
  }

  // The contained object, for tests that look inside an aggregate.
  T& Contained() noexcept { return contained_; }

 private:
  template <class Object>
  friend HRESULT FxFinishCreation(Object* object, REFIID riid, void** ppv) noexcept;

  explicit CFxAggObject(IUnknown* outer) noexcept : contained_(outer) {}
  ~CFxAggObject() = default;
  CFxContainedObject<T>& Inner() noexcept { return contained_; }

  void Destroy() noexcept {
    refs_.store(1);
    contained_.FinalRelease();
    delete this;
    FxModule().Unlock();
  }

  std::atomic<LONG> refs_{0};
  CFxContainedObject<T> contained_;
};

// The instance creator of a class-table row: plain without an outer object, aggregated with one.
template <class T>
HRESULT FxCreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  if (outer != nullptr) return CFxAggObject<T>::CreateInstance(outer, riid, ppv);
  return CFxObject<T>::CreateInstance(riid, ppv);
}

}  // namespace fx::server
