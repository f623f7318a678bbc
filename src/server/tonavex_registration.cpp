// The module's registration record, built from the effect class's row of the class table. Kept
// apart from registration.cpp so that code which registers records of its own does not pull in
// the effect and its type table.
#include "dmo/video_fx_dmo.h"
#include "server/module.h"
#include "server/registration.h"
#include "tonavex/tonavex.h"

namespace fx::server {

const ServerRegistration& TonavexServerRegistration() noexcept {
  static const ServerRegistration registration = [] {
    ServerRegistration r{&CLSID_Tonavex, dmo::AcceptedTypes, dmo::AcceptedTypeCount, nullptr, nullptr};
    for (const FxClassEntry* row = FxModule().ClassTable(); row->clsid != nullptr; ++row) {
      if (*row->clsid == CLSID_Tonavex) {
        r.updateRegistry = row->updateRegistry;
        r.categories = row->categories;
        break;
      }
    }
    return r;
  }();
  return registration;
}

}  // namespace fx::server
