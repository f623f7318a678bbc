// Self-registration of the module: the logic behind DllRegisterServer and DllUnregisterServer, and
// the registry update of the effect class's row in the class table.
#pragma once

#include "platform/com.h"

namespace fx::server {

HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

// Applies (true) or removes (false) the registry script of the Tonavex class.
HRESULT TonavexUpdateRegistry(bool doRegister) noexcept;

}  // namespace fx::server
