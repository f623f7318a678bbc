// The effect module's resources on Linux, which has no resource section: the registry scripts, the
// type library and the string table of resources/tonavex.rc, turned into data at build time
// (resources/CMakeLists.txt, fx_embed_module_resources).
#pragma once

#include <cstdint>

#include "module_image.h"

namespace tonavex_resources {

extern const fx::platform::ModuleResource kResources[];
extern const uint32_t kResourceCount;
extern const fx::platform::ModuleString kStrings[];
extern const uint32_t kStringCount;

}  // namespace tonavex_resources
