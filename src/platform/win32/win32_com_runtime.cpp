// win32_services.h first: dmort.h needs the DMO records of mediaobj.h.
#include "win32_services.h"

// The installed dmort.h declares its functions without C linkage.
extern "C" {
#include <dmort.h>
}

namespace fx::platform {

void* Win32ComRuntime::TaskAlloc(size_t size) noexcept { return CoTaskMemAlloc(size); }

void Win32ComRuntime::TaskFree(void* block) noexcept { CoTaskMemFree(block); }

HRESULT Win32ComRuntime::CopyMediaType(DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept {
  return MoCopyMediaType(dest, src);
}

HRESULT Win32ComRuntime::FreeMediaType(DMO_MEDIA_TYPE* type) noexcept { return MoFreeMediaType(type); }

}  // namespace fx::platform
