// The packed YUY2 frame of a picture, as the host lays it out for the effect.
#pragma once

#include <cstdint>

namespace fx::host {

// The picture of one stream and its packed YUY2 frame layout.
struct PictureLayout {
  uint32_t width = 0;   // pixels
  uint32_t height = 0;  // rows
  uint32_t stride = 0;  // bytes per packed row, at least 2 × PackedWidth()

  // Packed YUY2 carries pixels in pairs: an odd picture width is padded by one pixel.
  uint32_t PackedWidth() const { return width + (width & 1u); }
  uint64_t FrameBytes() const { return uint64_t{stride} * height; }
};

// The largest picture side accepted, and the largest packed frame.
inline constexpr uint32_t kMaxPictureSide = 16384;
inline constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 30;
// The longest packed row: the effect computes a row's bytes as 16 x (stride / 2) in signed 32-bit
// arithmetic, which holds strides below 2^28 bytes.
inline constexpr uint32_t kMaxStrideBytes = (uint32_t{1} << 28) - 2;

}  // namespace fx::host
