#include "kernels/tone_curve.h"

#include <cstdint>
#include <numbers>

#include "platform/x87_control.h"

namespace fx::effect {
namespace {

// 32-bit sum that wraps modulo 2^32 instead of overflowing; Intensity and Variation are never
// clamped, so any int32 can arrive here.
int32_t WrappingAdd(int32_t x, int32_t y) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y));
}

// trunc(v) kept to its low 16 bits. A value that is NaN, infinite or outside the range of int64
// has no integer to truncate to; its lane is 0.
int16_t PackedLane(double v) noexcept {
  constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
  if (!(v > -kInt64Limit && v < kInt64Limit)) return 0;
  const auto truncated = static_cast<int64_t>(v);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(truncated)));
}

struct CurveInputs {
  ToneCurve* curve;
  int32_t intensity;
  int32_t variation;
};

// The coefficients, the packed operands and the map, in binary64 arithmetic (on the x87 unit the
// caller has set the control word for it).
void ComputeToneCurve(void* context) noexcept {
  const CurveInputs& in = *static_cast<const CurveInputs*>(context);
  ToneCurve& curve = *in.curve;
  const int32_t vb = WrappingAdd(in.variation, 64);
  const int32_t ib = WrappingAdd(in.intensity, 64);
  const double k = static_cast<double>(vb) * 0.00546875 + 0.15;
  const double e =
      ((static_cast<double>(ib) * static_cast<double>(curve.intensityRange)) * 0.0078125 +
       static_cast<double>(curve.intensityMin)) *
      0.01;
  const double t = platform::x87::Exp(e * std::numbers::ln2);
  const double a = ((t - 1.0) / k) / (k - 1.0);
  const double b = -((k + 1.0) * a);
  const double c = (1.0 - a) - b;
  curve.a = a;
  curve.b = b;
  curve.c = c;
  curve.packedA = PackedLane(a * 2048.0);
  curve.packedB = PackedLane(b * 1024.0);
  curve.packedC = PackedLane(c * 512.0);
  for (int v = 0; v < 256; ++v) {
    curve.lumaMap[v] = MapValue(curve, static_cast<uint8_t>(v));
  }
}

}  // namespace

void UpdateToneCurve(ToneCurve& curve, int32_t intensity, int32_t variation) noexcept {
  CurveInputs inputs{&curve, intensity, variation};
  platform::x87::RunAtDoublePrecision(&ComputeToneCurve, &inputs);
}

uint8_t MapValue(const ToneCurve& curve, uint8_t v) noexcept {
  const double x = static_cast<double>(v) * 0.00392156862745098;
  const double y = ((x * curve.a + curve.b) * x + curve.c) * x * 255.0;
  // Truncation toward zero, then the clamp to 0..255: every y at or above 256 truncates above 255,
  // every y below 1 truncates to 0 or less. NaN fails both tests and gives 0.
  if (y >= 256.0) return 255;
  if (y >= 1.0) return static_cast<uint8_t>(static_cast<int32_t>(y));
  return 0;
}

}  // namespace fx::effect
