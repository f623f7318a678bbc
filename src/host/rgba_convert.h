// RGBA8888 pictures as the packed YUY2 frames the effect processes, and back. Every pixel becomes
// a pixel pair of its own (Y U Y V: its luma twice, its own chroma), so a row of N pixels is a YUY2
// row of 2N pixels and the same 4N bytes, and no chroma is shared or lost. On the way back the two
// lumas of a pair are averaged (rounding up) and the alpha comes from the original picture.
//
// The arithmetic is integer and the same for every variant, byte for byte:
//   to YUY2   Y = (yr·R + yg·G + yb·B + yBias) >> 15, U and V alike around 128, each clamped to
//             0..255; coefficients in 1/32768, rounded so that the luma coefficients sum to the
//             range's luma span and the chroma ones to 0 (white and grey come out exact).
//   to RGBA   R = (cy·(Y - y0) + crv·(V - 128) + 4096) >> 13, G and B alike, clamped to 0..255;
//             coefficients in 1/8192.
// Matrices BT.601 (Kr 0.299, Kb 0.114) and BT.709 (Kr 0.2126, Kb 0.0722); ranges limited (Y 16..235,
// chroma 16..240) and full (0..255). Over every 24-bit colour a round trip changes no channel by
// more than 1 in the full range and by more than 2 in the limited one; alpha is kept exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fx::host {

enum class YuvMatrix { kBt601, kBt709 };
enum class YuvRange { kLimited, kFull };

// The coefficients of one matrix and range, in the form every row variant reads.
struct RgbaYuvCoefficients {
  // To YUY2, Q15: R, G, B weights of Y, U and V, and the biases (offset << 15 plus the rounding half).
  int16_t yr, yg, yb;
  int16_t ur, ug, ub;
  int16_t vr, vg, vb;
  int32_t yBias, cBias;
  // To RGBA, Q13: the luma weight, the chroma weights, and the luma offset subtracted first.
  int16_t cy, crv, cgu, cgv, cbu;
  int16_t y0;
};

RgbaYuvCoefficients MakeRgbaYuvCoefficients(YuvMatrix matrix, YuvRange range);

// "bt601", "bt709"; "limited", "full". The parsers take these names (and nothing else).
const char* YuvMatrixName(YuvMatrix matrix);
const char* YuvRangeName(YuvRange range);
std::optional<YuvMatrix> ParseYuvMatrix(std::string_view name);
std::optional<YuvRange> ParseYuvRange(std::string_view name);

// One row: `pixels` RGBA pixels into 4 × `pixels` bytes of YUY2 pairs.
using RgbaToPairsRowFn = void (*)(const uint8_t* rgba, uint8_t* yuy2, uint32_t pixels,
                                  const RgbaYuvCoefficients& k);
// One row back: `pixels` pairs into RGBA, each pixel's alpha taken from `alpha` (an RGBA row; it
// may be `rgba` itself, which is then read before it is written).
using PairsToRgbaRowFn = void (*)(const uint8_t* yuy2, const uint8_t* alpha, uint8_t* rgba, uint32_t pixels,
                                  const RgbaYuvCoefficients& k);

// The portable reference, and the vector variants (whole groups of 4 or 8 pixels in vectors, the
// rest through the reference). A variant the build or the processor lacks is null in the table.
void RgbaToPairsRow_C(const uint8_t* rgba, uint8_t* yuy2, uint32_t pixels, const RgbaYuvCoefficients& k);
void PairsToRgbaRow_C(const uint8_t* yuy2, const uint8_t* alpha, uint8_t* rgba, uint32_t pixels,
                      const RgbaYuvCoefficients& k);

struct RgbaRowVariant {
  const char* name;  // "c", "sse2", "avx2"
  RgbaToPairsRowFn toPairs;
  PairsToRgbaRowFn toRgba;
};

// Every variant this build has and this processor runs, the reference first.
const RgbaRowVariant* RgbaRowVariants(int* count);
// The fastest of them.
const RgbaRowVariant& BestRgbaRowVariant();

}  // namespace fx::host
