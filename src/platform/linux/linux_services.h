// The Linux bindings of every platform interface, gathered into one set of services.
#pragma once

#include "platform/services.h"

namespace fx::platform {

// The process-wide Linux bindings: persistent registry store, process environment, processor,
// signal-based fault guard and the COM/DMO runtime. Built on first use.
const Services& LinuxServices() noexcept;

// Frees the bindings. Only for the unloading of the module that installed them: afterwards
// LinuxServices() answers an empty set.
void ReleaseLinuxServices() noexcept;

}  // namespace fx::platform
