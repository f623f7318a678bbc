// The entry points of the Linux module. Loading the library is process attach: it installs the
// Linux bindings of the platform services, hands them the module's image (its resources, strings
// and type library, which each module defines as LinuxModuleImage) and starts the module;
// unloading is process detach.
#include "linux_services.h"
#include "module_image.h"
#include "platform/com.h"
#include "platform/services.h"
#include "server/module.h"
#include "server/registration.h"

#define FX_MODULE_EXPORT __attribute__((visibility("default")))

namespace {

// An address inside this module: its instance handle.
char g_moduleAnchor;

__attribute__((constructor)) void TonavexProcessAttach() {
  fx::platform::SetServices(fx::platform::LinuxServices());
  fx::platform::AttachModuleImage(&fx::platform::LinuxModuleImage());
  fx::server::FxModule().ProcessAttach(&g_moduleAnchor);
}

// Nothing of the module runs after this, so the bindings it installed can go with it.
__attribute__((destructor)) void TonavexProcessDetach() {
  fx::server::FxModule().ProcessDetach();
  fx::platform::AttachModuleImage(nullptr);
  fx::platform::SetServices(fx::platform::Services{});
  fx::platform::ReleaseLinuxServices();
}

}  // namespace

extern "C" {

// The identifiers as pointers: a caller may pass null for either.
FX_MODULE_EXPORT HRESULT DllGetClassObject(const CLSID* rclsid, const IID* riid, void** ppv) {
  return fx::server::FxModule().GetClassObject(rclsid, riid, ppv);
}

FX_MODULE_EXPORT HRESULT DllCanUnloadNow() { return fx::server::FxModule().CanUnloadNow(); }

FX_MODULE_EXPORT HRESULT DllRegisterServer() { return fx::server::RegisterServer(fx::server::FxModuleRegistration()); }

FX_MODULE_EXPORT HRESULT DllUnregisterServer() { return fx::server::UnregisterServer(fx::server::FxModuleRegistration()); }

}  // extern "C"
