// CFxClassFactory: the class factory of one class-table row, bound to the row's instance creator.
// Its count is real: the class table keeps one reference, and while anybody else holds one the
// factory holds one module lock.
#pragma once

#include <atomic>

#include "platform/com.h"
#include "platform/lock.h"
#include "server/module.h"

namespace fx::server {

class CFxClassFactory final : public IClassFactory {
 public:
  // The factory creator of a class-table row: builds a factory bound to `creator` and queries it
  // for `riid`; a failed query destroys it again.
  static HRESULT Create(FxCreatorFn creator, REFIID riid, void** ppv) noexcept;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;

  // A null `ppv` gives E_POINTER; an outer object with any IID but IUnknown gives
  // CLASS_E_NOAGGREGATION before anything is built; otherwise the instance creator answers.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept override;
  // Nonzero adds one module lock, zero gives one back; always S_OK.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) noexcept override;

 private:
  explicit CFxClassFactory(FxCreatorFn creator) noexcept : creator_(creator) {}
  ~CFxClassFactory() = default;

  FxCreatorFn creator_;
  platform::Lock lock_;  // makes each count change and its module-lock decision one step
  std::atomic<LONG> refs_{0};
};

}  // namespace fx::server
