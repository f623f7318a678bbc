// The cubic tone curve f(x) = a·x³ + b·x² + c·x on x = Y/255: its coefficients in double precision,
// the 16-bit fixed-point operands of the fast kernel, and the per-value map of the scalar path.
#pragma once

#include <cstdint>

namespace fx::effect {

struct ToneCurve {
  double a = 0.0;  // cubic coefficient
  double b = 0.0;  // quadratic coefficient
  double c = 0.0;  // linear coefficient
  int32_t intensityMax = 120;    // upper end of the intensity range, per cent ("VLUINTENSITYMAX")
  int32_t intensityMin = -120;   // lower end of the intensity range, per cent ("VLUINTENSITYMIN")
  int32_t intensityRange = 240;  // intensityMax - intensityMin
  // The lane values of the packed operands: trunc(a × 2048), trunc(b × 1024), trunc(c × 512), each
  // kept to its low 16 bits. All four lanes of a packed word hold the same value.
  int16_t packedA = 0;
  int16_t packedB = 0;
  int16_t packedC = 0;
  // The per-value map for every input byte, rebuilt with the coefficients.
  uint8_t lumaMap[256] = {};
};

// Recomputes a, b, c, the packed operands and the luma map of `curve` from Intensity and Variation,
// reading intensityMin and intensityRange of `curve` (intensityMax is not read).
void UpdateToneCurve(ToneCurve& curve, int32_t intensity, int32_t variation) noexcept;

// The per-value map: v × 0.00392156862745098, the cubic in double precision, truncated, clamped.
// Its bytes depend on the caller's floating-point state (the x87 control word in the 32-bit build,
// the MXCSR on x86-64); the effect reads the map that UpdateToneCurve built (curve.lumaMap), which
// does not.
uint8_t MapValue(const ToneCurve& curve, uint8_t v) noexcept;

// The four-lane 64-bit form of a packed operand (lane j in bits 16j to 16j+15).
inline uint64_t PackedLanes(int16_t lane) noexcept {
  const uint64_t w = static_cast<uint16_t>(lane);
  return w | (w << 16) | (w << 32) | (w << 48);
}

}  // namespace fx::effect
