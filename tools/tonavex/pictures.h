// Pictures the host makes: RGB from packed YUY2 (BT.601), PNG files, the curve as an SVG plot,
// and the generated test pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_io.h"

namespace fx::host {

// BT.601 studio-range YUV (Y 16 to 235, chroma 16 to 240) to 8-bit RGB, three bytes a pixel,
// `layout.width` × `layout.height` pixels; each pixel pair shares the chroma of its YUY2 group.
std::vector<uint8_t> Yuy2ToRgb(const uint8_t* packed, const PictureLayout& layout);

// One RGB pixel from one YUV sample triple, as above.
void Bt601ToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* rgb);

// A PNG file's bytes (8-bit RGB) or, on failure, an empty vector with `*error` set.
std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, std::string* error);

// The 256-entry map as an SVG plot: input value across, output value up, with a grid, the identity
// line and the curve.
std::string CurveSvg(const uint8_t (&map)[256], const std::string& caption);

// Frame `index` of the generated test pattern as a 4:2:2 planar picture (Y, then U, then V as in
// a YUV4MPEG2 frame): 75 % colour bars over the top half, a horizontal luma ramp, a vertical
// luma ramp beside a chroma sweep, and a bright square that moves from frame to frame.
std::vector<uint8_t> TestPatternFrame(uint32_t width, uint32_t height, uint32_t index, uint32_t frameCount);

}  // namespace fx::host
