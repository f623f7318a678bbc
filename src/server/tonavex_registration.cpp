// The module's registration record. Kept apart from registration.cpp so that code which registers
// records of its own does not pull in the effect's type table.
#include "dmo/video_fx_dmo.h"
#include "server/registration.h"
#include "tonavex/tonavex.h"

namespace fx::server {

const ServerRegistration& TonavexServerRegistration() noexcept {
  static constexpr GUID kCategories[] = {CATID_VideoFxPlugin};
  static const ServerRegistration registration{&CLSID_Tonavex,          dmo::AcceptedTypes, dmo::AcceptedTypeCount,
                                               &TonavexUpdateRegistry, kCategories,        1};
  return registration;
}

}  // namespace fx::server
