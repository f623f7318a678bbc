// The byte layout of the video format blocks a host passes with a media type, by the published
// structures: VIDEOINFOHEADER and VIDEOINFOHEADER2 up to the end of their BITMAPINFOHEADER. Blocks
// are bytes from the host and are read and written by these offsets with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx::dmo::format_block {

inline constexpr uint32_t kVideoInfoSize = 88;    // VIDEOINFOHEADER
inline constexpr uint32_t kVideoInfo2Size = 112;  // VIDEOINFOHEADER2
// Both start with the source and the target rectangle (four int32 each).
inline constexpr size_t kSourceRectOffset = 0;
inline constexpr size_t kTargetRectOffset = 16;
// Where the BITMAPINFOHEADER starts in each.
inline constexpr size_t kVideoInfoBitmapOffset = 48;
inline constexpr size_t kVideoInfo2BitmapOffset = 72;

// Inside BITMAPINFOHEADER.
inline constexpr uint32_t kBitmapHeaderSize = 40;
inline constexpr size_t kBiSizeOffset = 0;
inline constexpr size_t kBiWidthOffset = 4;
inline constexpr size_t kBiHeightOffset = 8;
inline constexpr size_t kBiPlanesOffset = 12;
inline constexpr size_t kBiBitCountOffset = 14;
inline constexpr size_t kBiCompressionOffset = 16;
inline constexpr size_t kBiSizeImageOffset = 20;

}  // namespace fx::dmo::format_block
