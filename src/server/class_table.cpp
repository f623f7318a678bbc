// The class table of the module: one creatable class, the Tonavex effect.
#include <new>

#include "effect/tonavex.h"
#include "server/class_factory.h"
#include "server/com_object.h"
#include "server/module.h"
#include "server/registration.h"

namespace fx::server {
namespace {

constexpr FxCategoryEntry kTonavexCategories[] = {
    {kFxCategoryImplemented, &CATID_VideoFxPlugin},
    {kFxCategoryEnd, nullptr},
};

constinit FxClassEntry g_classTable[] = {
    {&CLSID_Tonavex, &TonavexUpdateRegistry, &CFxClassFactory::Create, &FxCreateInstance<effect::CTonavex>,
     nullptr, kTonavexCategories},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The module object lives in static storage and is never destroyed: built on first use, before
// anything of the module can run, and still there for a release that arrives while the process
// exits.
alignas(CFxModule) unsigned char g_moduleStorage[sizeof(CFxModule)];

}  // namespace

CFxModule& FxModule() noexcept {
  static CFxModule* const module = new (g_moduleStorage) CFxModule(g_classTable);
  return *module;
}

}  // namespace fx::server
