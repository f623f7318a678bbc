// The effect class of the Windows module: the effect with both faces, the DMO and the Media
// Foundation transform, registered as a transform with the DMO's types and friendly name.
// (effect_class/dmo/effect_class.h is the DMO alone, for the other platforms; the module's build
// chooses the folder.)
#pragma once

#include "dmo/video_fx_dmo.h"
#include "effect/win32/tonavex_transform.h"
#include "server/module.h"
#include "server/registration.h"

namespace fx::server {

using EffectClass = effect::CTonavexTransform;

inline constexpr FxTransformEntry kEffectTransformEntry{kFriendlyNameStringId, dmo::AcceptedTypes, 1};
inline constexpr const FxTransformEntry* kEffectTransform = &kEffectTransformEntry;

}  // namespace fx::server
