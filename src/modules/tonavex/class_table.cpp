// The class table of the effect module (Tonavex.dll, libtonavex.so): one creatable class, the
// Tonavex effect, registered as a DMO with the accepted type table (and, where the effect is also
// a Media Foundation transform, as a transform with the same types); the module registers its type
// library.
#include <new>

#include "dmo/video_fx_dmo.h"
#include "effect_class.h"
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

const FxDmoEntry kTonavexDmo{kFriendlyNameStringId, dmo::AcceptedTypes, dmo::AcceptedTypeCount};

constinit FxClassEntry g_classTable[] = {
    {&CLSID_Tonavex, &TonavexUpdateRegistry, &CFxClassFactory::Create, &FxCreateInstance<EffectClass>, nullptr, kTonavexCategories,
     &kTonavexDmo, kEffectTransform},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

CFxModule& FxModule() noexcept { return FxStaticModule(g_classTable); }

const ServerRegistration& FxModuleRegistration() noexcept {
  static constexpr ServerRegistration registration{g_classTable, true};
  return registration;
}

}  // namespace fx::server
