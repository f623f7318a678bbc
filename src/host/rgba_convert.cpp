/*
 * Converts rows of RGBA pixels to YUY2 pairs and back in integer arithmetic. The coefficients are
 * worked out once in floating point for a matrix and range, and both row functions then read them
 * as fixed-point weights, so both directions need the same set. The row functions keep no state,
 * and the AVX2 rows hand them the pixels left after the last group of eight.
 */
#include "host/rgba_convert.h"

#include <cmath>

namespace fx::host {
namespace {

// The cast checks nothing: the rounded product has to fit 16 bits, at most 32767.
int16_t Fixed(double value, double one) { return static_cast<int16_t>(std::lround(value * one)); }

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

RgbaYuvCoefficients MakeRgbaYuvCoefficients(YuvMatrix matrix, YuvRange range) {
  const double kr = matrix == YuvMatrix::kBt709 ? 0.2126 : 0.299;
  const double kb = matrix == YuvMatrix::kBt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const bool full = range == YuvRange::kFull;
  const double ySpan = full ? 1.0 : 219.0 / 255.0;  // of Y per unit of R, G and B
  const double cSpan = full ? 1.0 : 224.0 / 255.0;
  constexpr double kQ15 = 32768.0;
  constexpr double kQ13 = 8192.0;

  RgbaYuvCoefficients k{};
  // Luma: the green weight takes what rounding left over, so white gives the top of the range.
  const int32_t ySum = static_cast<int32_t>(std::lround(ySpan * kQ15));
  k.yr = Fixed(kr * ySpan, kQ15);
  k.yb = Fixed(kb * ySpan, kQ15);
  // BT.601 limited: 28142 less 8414 and 3208 leaves 16520. The sum stays in 32 bits because the
  // full range makes it 32768.
  k.yg = static_cast<int16_t>(ySum - k.yr - k.yb);
  // Chroma: U = (B - Y) / (2 (1 - Kb)), V = (R - Y) / (2 (1 - Kr)); the weights of each sum to 0,
  // so that any grey gives 128.
  const double su = cSpan / (2.0 * (1.0 - kb));
  const double sv = cSpan / (2.0 * (1.0 - kr));
  k.ur = Fixed(-kr * su, kQ15);
  k.ub = Fixed((1.0 - kb) * su, kQ15);
  k.ug = static_cast<int16_t>(-k.ur - k.ub);
  k.vr = Fixed((1.0 - kr) * sv, kQ15);
  k.vb = Fixed(-kb * sv, kQ15);
  k.vg = static_cast<int16_t>(-k.vr - k.vb);
  k.yBias = ((full ? 0 : 16) << 15) + (1 << 14);
  k.cBias = (128 << 15) + (1 << 14);

  // Back: R = Y + 2 (1 - Kr) V, B = Y + 2 (1 - Kb) U, G = (Y - Kr R - Kb B) / Kg.
  k.cy = Fixed(1.0 / ySpan, kQ13);
  k.crv = Fixed(2.0 * (1.0 - kr) / cSpan, kQ13);
  // Q13 leaves room for factors just under 4; the largest here, BT.709 limited, is about 2.11,
  // stored as 17305.
  k.cbu = Fixed(2.0 * (1.0 - kb) / cSpan, kQ13);
  k.cgu = Fixed(-2.0 * (1.0 - kb) * kb / kg / cSpan, kQ13);
  k.cgv = Fixed(-2.0 * (1.0 - kr) * kr / kg / cSpan, kQ13);
  k.y0 = static_cast<int16_t>(full ? 0 : 16);
  return k;
}

const char* YuvMatrixName(YuvMatrix matrix) { return matrix == YuvMatrix::kBt709 ? "bt709" : "bt601"; }
const char* YuvRangeName(YuvRange range) { return range == YuvRange::kFull ? "full" : "limited"; }

std::optional<YuvMatrix> ParseYuvMatrix(std::string_view name) {
  if (name == "bt601") return YuvMatrix::kBt601;
  if (name == "bt709") return YuvMatrix::kBt709;
  return std::nullopt;
}

std::optional<YuvRange> ParseYuvRange(std::string_view name) {
  if (name == "limited") return YuvRange::kLimited;
  if (name == "full") return YuvRange::kFull;
  return std::nullopt;
}

void RgbaToPairsRow_C(const uint8_t* rgba, uint8_t* yuy2, uint32_t pixels, const RgbaYuvCoefficients& k) {
  for (uint32_t i = 0; i < pixels; ++i) {
    const int32_t r = rgba[4 * i];
    const int32_t g = rgba[4 * i + 1];
    const int32_t b = rgba[4 * i + 2];
    const uint8_t y = Clamp255((k.yr * r + k.yg * g + k.yb * b + k.yBias) >> 15);
    // Pure blue in the full range needs the clamp: 255 × 16384 + cBias is 2^23, which shifts to
    // 256 and is stored as 255.
    const uint8_t u = Clamp255((k.ur * r + k.ug * g + k.ub * b + k.cBias) >> 15);
    const uint8_t v = Clamp255((k.vr * r + k.vg * g + k.vb * b + k.cBias) >> 15);
    yuy2[4 * i] = y;
    yuy2[4 * i + 1] = u;
    yuy2[4 * i + 2] = y;
    yuy2[4 * i + 3] = v;
  }
}

void PairsToRgbaRow_C(const uint8_t* yuy2, const uint8_t* alpha, uint8_t* rgba, uint32_t pixels,
                      const RgbaYuvCoefficients& k) {
  for (uint32_t i = 0; i < pixels; ++i) {
    // Lumas 16 and 17 average to 17, which is 1 after the limited offset; a mean below y0 goes
    // negative and is left to the clamp.
    const int32_t y = ((yuy2[4 * i] + yuy2[4 * i + 2] + 1) >> 1) - k.y0;
    const int32_t u = yuy2[4 * i + 1] - 128;
    const int32_t v = yuy2[4 * i + 3] - 128;
    const uint8_t a = alpha[4 * i + 3];
    // 4096 is half of 2^13, added once here to round all three channels. Limited white: 219 × 9539
    // + 4096 = 2093137, which shifts to 255.
    const int32_t luma = k.cy * y + 4096;
    rgba[4 * i] = Clamp255((luma + k.crv * v) >> 13);
    rgba[4 * i + 1] = Clamp255((luma + k.cgu * u + k.cgv * v) >> 13);
    rgba[4 * i + 2] = Clamp255((luma + k.cbu * u) >> 13);
    rgba[4 * i + 3] = a;
  }
}

}  // namespace fx::host
