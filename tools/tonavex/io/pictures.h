// Pictures the host makes: RGB from packed YUY2 (BT.601) and from planar frames (BT.601 or
// BT.709), the labelled before/after picture, PNG files, the curve as an SVG plot, and the
// generated test pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/frame_io.h"

namespace fx::host {

// BT.601 studio-range YUV (Y 16 to 235, chroma 16 to 240) to 8-bit RGB, three bytes a pixel,
// `layout.width` × `layout.height` pixels; each pixel pair shares the chroma of its YUY2 group.
std::vector<uint8_t> Yuy2ToRgb(const uint8_t* packed, const PictureLayout& layout);

// One RGB pixel from one YUV sample triple, as above.
void Bt601ToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* rgb);

enum class ColourMatrix { kBt601, kBt709 };

// A picture of 8-bit RGB, three bytes a pixel, row after row.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

// YUV of a planar frame (Y, U, V planes as in a YUV4MPEG2 frame of the layout) to RGB, studio range
// (Y 16 to 235) unless `fullRange` (Y 0 to 255, as a XCOLORRANGE=FULL stream has it); subsampled
// chroma serves every pixel it covers.
RgbImage PlanarToRgb(Chroma chroma, uint32_t width, uint32_t height, const uint8_t* planar, ColourMatrix matrix,
                     bool fullRange = false);

// The matrix a picture of this size was most likely made with: BT.709 for HD (from 1280 wide or
// 720 high), BT.601 for SD.
ColourMatrix MatrixForSize(uint32_t width, uint32_t height);

// `before` and `after` (the same size) side by side, or one above the other when they are wider
// than 16:9, each under a strip with its label, with a thin grey divider between them. Labels are
// drawn in capitals; characters without a glyph are left blank.
RgbImage BeforeAfter(const RgbImage& before, const RgbImage& after, const std::string& beforeLabel,
                     const std::string& afterLabel);

// The Scale split view `picture` (the original left of column `split`, the processed part from it
// on) under a strip labelled `leftLabel` over the left part and `rightLabel` over the right, with
// a divider inserted at the split, so that no pixel of the picture is covered. A split at 0 or at
// the width has one part and its label only.
RgbImage SplitView(const RgbImage& picture, uint32_t split, const std::string& leftLabel,
                   const std::string& rightLabel);

// A PNG file's bytes (8-bit RGB) or, on failure, an empty vector with `*error` set.
std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, std::string* error);

// The 256-entry map as an SVG plot: input value across, output value up, with a grid, the identity
// line, the curve, the studio range's ends 16 and 235 marked on both axes and, where it lies within
// 0 to 255, the crossing point `crossing` (an input value) marked on the identity line.
std::string CurveSvg(const uint8_t (&map)[256], const std::string& caption, double crossing);

// Frame `index` of the generated test pattern as a 4:2:2 planar picture (Y, then U, then V as in
// a YUV4MPEG2 frame): 75 % colour bars over the top half, a horizontal luma ramp, a vertical
// luma ramp beside a chroma sweep, and a bright square that moves from frame to frame.
std::vector<uint8_t> TestPatternFrame(uint32_t width, uint32_t height, uint32_t index, uint32_t frameCount);

}  // namespace fx::host
