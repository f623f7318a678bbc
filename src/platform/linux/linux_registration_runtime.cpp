// The Linux registration services, one concern a file: DMO keys (dmo_registration.cpp), the
// category manager (category_registrar.cpp), the type library (type_library_registration.cpp), the
// string table (module_strings.cpp), text conversion (utf_text.cpp), the module path
// (module_path.cpp) and the module's resources (module_resources.cpp), over the keys of HKCR
// (registry_keys.cpp) and the attached module image (module_image.cpp).
#include "linux_registration_runtime.h"

namespace fx::platform {

LinuxRegistrationRuntime& GetLinuxRegistrationRuntime() noexcept {
  static LinuxRegistrationRuntime runtime;
  return runtime;
}

}  // namespace fx::platform
