#include "server/module.h"

#include <new>

namespace fx::server {

void CFxModule::ProcessAttach(void* instance) noexcept {
  instance_ = instance;
  lockCount_.store(0);
  for (FxClassEntry* row = classTable_; row->clsid != nullptr; ++row) row->factory.store(nullptr);
}

void CFxModule::ProcessDetach() noexcept {
  for (FxClassEntry* row = classTable_; row->clsid != nullptr; ++row) {
    // Emptying the slot first leaves no pointer to a factory that Release may delete.
    IUnknown* factory = row->factory.exchange(nullptr);
    if (factory != nullptr) factory->Release();
  }
}

HRESULT CFxModule::GetClassObject(const CLSID* rclsid, const IID* riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (rclsid == nullptr || riid == nullptr) return E_POINTER;
  FxClassEntry* row = classTable_;
  while (row->clsid != nullptr && !(*row->clsid == *rclsid)) ++row;
  if (row->clsid == nullptr) return CLASS_E_CLASSNOTAVAILABLE;

  HRESULT hr = S_OK;
  if (row->factory.load(std::memory_order_acquire) == nullptr) {
    platform::LockGuard guard(classObjectLock_);
    if (row->factory.load(std::memory_order_relaxed) == nullptr) {
      void* factory = nullptr;
      hr = row->createFactory(row->createInstance, IID_IUnknown, &factory);
      if (SUCCEEDED(hr)) row->factory.store(static_cast<IUnknown*>(factory), std::memory_order_release);
    }
  }
  IUnknown* factory = row->factory.load(std::memory_order_acquire);
  if (factory != nullptr) hr = factory->QueryInterface(*riid, ppv);
  if (*ppv == nullptr && hr == S_OK) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

CFxModule& FxStaticModule(FxClassEntry* classTable) noexcept {
  alignas(CFxModule) static unsigned char storage[sizeof(CFxModule)];
  static CFxModule* const module = new (storage) CFxModule(classTable);
  return *module;
}

}  // namespace fx::server
