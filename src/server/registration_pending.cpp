// Registration is not built yet: every step reports E_NOTIMPL.
#include "server/server_registration.h"

namespace fx::server {

HRESULT RegisterServer() noexcept { return E_NOTIMPL; }
HRESULT UnregisterServer() noexcept { return E_NOTIMPL; }
HRESULT TonavexUpdateRegistry(bool) noexcept { return E_NOTIMPL; }

}  // namespace fx::server
