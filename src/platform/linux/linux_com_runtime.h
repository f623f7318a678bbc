// The COM/DMO runtime on Linux: task memory over the C heap, and media-type copies made with it.
#pragma once

#include "platform/com_runtime.h"

namespace fx::platform {

class LinuxComRuntime final : public ComRuntime {
 public:
  void* TaskAlloc(size_t size) noexcept override;
  void TaskFree(void* block) noexcept override;
  HRESULT CopyMediaType(DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept override;
  HRESULT FreeMediaType(DMO_MEDIA_TYPE* type) noexcept override;
};

}  // namespace fx::platform
