// The class table of the module: one creatable class, the Tonavex effect.
#include "effect/tonavex.h"
#include "server/class_factory.h"
#include "server/com_object.h"
#include "server/module.h"
#include "server/server_registration.h"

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

constinit CFxModule g_module{g_classTable};

}  // namespace

CFxModule& FxModule() noexcept { return g_module; }

}  // namespace fx::server
