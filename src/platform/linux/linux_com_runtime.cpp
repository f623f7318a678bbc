/*
 * Backs task memory with malloc and free, and passes itself to the shared media-type helpers as
 * the runtime they work with.
 */
#include "linux_com_runtime.h"

#include <cstdlib>

#include "platform/media_type_copy.h"

namespace fx::platform {

void* LinuxComRuntime::TaskAlloc(size_t size) noexcept { return std::malloc(size); }

void LinuxComRuntime::TaskFree(void* block) noexcept { std::free(block); }

HRESULT LinuxComRuntime::CopyMediaType(DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept {
  return CopyMediaTypeWith(*this, dest, src);
}

HRESULT LinuxComRuntime::FreeMediaType(DMO_MEDIA_TYPE* type) noexcept { return FreeMediaTypeWith(*this, type); }

}  // namespace fx::platform
