// Task memory and media-type services of the COM/DMO runtime.
#pragma once

#include <cstddef>

#include "platform/com.h"

namespace fx::platform {

class ComRuntime {
 public:
  virtual ~ComRuntime() = default;

  // Task memory (CoTaskMemAlloc / CoTaskMemFree): memory handed across the COM boundary.
  virtual void* TaskAlloc(size_t size) noexcept = 0;
  virtual void TaskFree(void* block) noexcept = 0;

  // MoCopyMediaType: every field copied, a new format block of cbFormat bytes holding a copy of the
  // source's, one more reference on pUnk. S_OK, or E_OUTOFMEMORY with nothing allocated.
  virtual HRESULT CopyMediaType(DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept = 0;
  // MoFreeMediaType: the format block freed and pUnk released; the caller zeroes the record.
  virtual HRESULT FreeMediaType(DMO_MEDIA_TYPE* type) noexcept = 0;
};

}  // namespace fx::platform
