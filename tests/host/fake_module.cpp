// A stand-in module whose entry points fail, so that the host's reporting of a module's HRESULT
// failures can be tested on its own.
#include "tonavex/com_base.h"

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv != nullptr) *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_OK; }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return E_ACCESSDENIED; }

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return static_cast<HRESULT>(0x8007000Du); }
}
