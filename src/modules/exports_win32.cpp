// The module's exports on Windows: DllMain installs the Win32 services and starts the module
// object; the COM in-process server entry points lead to the module's logic.

#include <windows.h>

#include "server/module.h"
#include "server/registration.h"
#include "win32_services.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      fx::platform::SetServices(fx::platform::Win32Services(instance));
      fx::server::FxModule().ProcessAttach(instance);
      // Fails while the module has a static TLS directory (the mingw runtime's start-up object
      // links one); the thread notifications that then arrive find nothing to do below.
      DisableThreadLibraryCalls(instance);
      break;
    case DLL_PROCESS_DETACH:
      fx::server::FxModule().ProcessDetach();
      break;
    default:  // thread attach and detach: no per-thread work
      break;
  }
  return TRUE;
}

// Exported as DllGetClassObject (the .def file): the system headers declare that name with
// references, but a caller may pass null for either identifier, which this form can test.
HRESULT STDAPICALLTYPE FxDllGetClassObject(const CLSID* rclsid, const IID* riid, void** ppv) {
  return fx::server::FxModule().GetClassObject(rclsid, riid, ppv);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return fx::server::FxModule().CanUnloadNow(); }

HRESULT STDAPICALLTYPE DllRegisterServer() {
  return fx::server::RegisterServer(fx::server::FxModuleRegistration());
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return fx::server::UnregisterServer(fx::server::FxModuleRegistration());
}

}  // extern "C"
