#include "dmo/frame_geometry.h"

namespace fx::dmo {

RowSplit ComputeSplit(int32_t scale, int32_t width, uint16_t bitCount) noexcept {
  const int32_t percent = scale < 0 ? 0 : (scale > 100 ? 100 : scale);
  const uint32_t w = static_cast<uint32_t>(width);
  // The products wrap as 32-bit machine arithmetic does; the division is the signed one.
  const int32_t kept = static_cast<int32_t>(static_cast<uint32_t>(percent) * w) / 100;
  const uint32_t skipBits = (w - static_cast<uint32_t>(kept)) * bitCount;
  RowSplit split;
  split.skipBytes = (skipBits >> 3) & ~7u;
  split.processedBytes = ((bitCount * w) >> 3) - split.skipBytes;
  return split;
}

void UpdateSplit(FrameGeometry& geometry) noexcept {
  const RowSplit split = ComputeSplit(geometry.scale, geometry.width[0], geometry.bitCount);
  geometry.skipBytes = split.skipBytes;
  geometry.processedBytes = split.processedBytes;
}

int32_t RowStride(uint16_t bitCount, int32_t width) noexcept {
  return static_cast<int32_t>(bitCount * static_cast<uint32_t>(width)) >> 3;
}

}  // namespace fx::dmo
