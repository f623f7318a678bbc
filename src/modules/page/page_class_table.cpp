// The class table of the page module TonavexPage.dll: one creatable class, the settings page
// TonavexPropPage, with the page class's registry script (107). It is no DMO, implements no
// category, and the module has no type library.
#include <new>

#include "page/prop_page.h"
#include "server/class_factory.h"
#include "server/com_object.h"
#include "server/module.h"
#include "server/registration.h"

namespace fx::server {
namespace {

constinit FxClassEntry g_classTable[] = {
    {&CLSID_TonavexPropPage, &FxScriptUpdateRegistry<kPropPageScriptId>, &CFxClassFactory::Create,
     &FxCreateInstance<page::CTonavexPropPage>, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

CFxModule& FxModule() noexcept { return FxStaticModule(g_classTable); }

const ServerRegistration& FxModuleRegistration() noexcept {
  static constexpr ServerRegistration registration{g_classTable, false};
  return registration;
}

}  // namespace fx::server
