// The effect class of the module where there is no Media Foundation: the DMO alone. (The Windows
// module's class is effect_class/win32/effect_class.h; the module's build chooses the folder.)
#pragma once

#include "effect/tonavex.h"
#include "server/module.h"

namespace fx::server {

using EffectClass = effect::CTonavex;

inline constexpr const FxTransformEntry* kEffectTransform = nullptr;

}  // namespace fx::server
