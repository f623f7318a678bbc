// Frame geometry of the two streams and the split of every row into a left part that is passed
// through (skipBytes) and a right part that goes through the row kernel (processedBytes).
#pragma once

#include <cstdint>

namespace fx::dmo {

struct FrameGeometry {
  int32_t width[2] = {0, 0};   // pixels per row; 0 input, 1 output
  int32_t height[2] = {0, 0};  // rows; recorded, not read by the processing
  int32_t stride[2] = {0, 0};  // bytes per row: (biBitCount × biWidth) >> 3
  uint16_t bitCount = 0;       // bits per pixel of the type set most recently on either stream
  int32_t scale = 0;           // per cent of each row, counted from the right, that is processed
  uint32_t skipBytes = 0;      // left bytes of each row passed through; a multiple of 8
  uint32_t processedBytes = 0; // bytes of each row from skipBytes on that go through the kernel
};

// Recomputes skipBytes and processedBytes from scale, width[0] and bitCount.
void UpdateSplit(FrameGeometry& geometry) noexcept;

}  // namespace fx::dmo
