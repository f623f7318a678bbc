// Row kernels of the effect. Every tier has one signature: it processes `count` bytes of packed
// YUY2 (Y0 U0 Y1 V0 ...) at `src` and writes the results at the same offsets of `dst`, which may
// equal `src` for processing in place. No kernel reads or writes a byte outside [0, count).
//
//   LumaMapRow_C         luma through the curve's per-value map, chroma unchanged
//   ToneChromaRow_C      portable reference of the fixed-point kernel: luma through the 16-bit
//                        cubic at Y/256, chroma scaled by the change of luma
//   ToneChromaRow_<ISA>  faster variants of exactly the bytes of ToneChromaRow_C
#pragma once

#include <cstdint>

#include "effect/tone_curve.h"

namespace fx::effect {

using ToneRowFn = void (*)(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve);

void LumaMapRow_C(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;
void ToneChromaRow_C(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;

// One variant of the fixed-point kernel, as the processor runs it.
struct ToneChromaVariant {
  const char* name;       // "c", "sse2", "avx2", ...
  ToneRowFn row;
  bool usesMmxRegisters;  // the row loop clears the MMX state once after the rows
};

// Every variant this build and this processor can run, the reference first.
const ToneChromaVariant* ToneChromaVariants(uint32_t* count) noexcept;
// The fastest of them, or the one named (null when the name is unknown or cannot run here).
const ToneChromaVariant* SelectToneChromaVariant(const char* name = nullptr) noexcept;

// Leaves the MMX/x87 state clean (EMMS) where the build has MMX; does nothing elsewhere.
void ClearMmxState() noexcept;

}  // namespace fx::effect
