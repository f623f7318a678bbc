// The media-type copy and release that the DMO runtime provides (MoCopyMediaType,
// MoFreeMediaType), written over a binding's task memory. Bindings without a runtime of their own
// (Linux, the test fakes) implement ComRuntime::CopyMediaType and FreeMediaType with these; a
// binding that has the real runtime functions may call those instead.
#pragma once

#include "platform/com_runtime.h"

namespace fx::platform {

// Copies every field of `src` into `dest`, gives `dest` a new format block of cbFormat bytes from
// `memory` holding a copy of the source's, and takes one reference on pUnk. A source with no
// block (cbFormat 0 or a null pbFormat) gives a copy with cbFormat 0 and a null pbFormat. On
// E_OUTOFMEMORY nothing is allocated, no reference is taken and `dest` is not touched.
HRESULT CopyMediaTypeWith(ComRuntime& memory, DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept;

// Frees the format block to `memory` and releases pUnk; leaves cbFormat 0 and both pointers null.
// Zeroing the rest of the record is the caller's.
HRESULT FreeMediaTypeWith(ComRuntime& memory, DMO_MEDIA_TYPE* type) noexcept;

}  // namespace fx::platform
