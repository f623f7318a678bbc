// The host's media buffers: CMediaBuffer with its memory on a page boundary (see aligned_memory.h).
#pragma once

#include "host/aligned_memory.h"
#include "tonavex/media_buffer.h"

namespace fx::host {

using FrameBuffer = fx::CMediaBuffer;

// A new frame buffer with length 0, holding one reference for the caller.
inline HRESULT CreateFrameBuffer(DWORD capacity, FrameBuffer** ppBuffer) noexcept {
  return FrameBuffer::Create(capacity, ppBuffer, kFrameAlignment);
}

}  // namespace fx::host
