// Shared pieces of the fixed-point tone kernel's variants: the reciprocal table, the per-ISA rows
// (each defined only where its instruction-set file is built) and the tail helper they share.
#pragma once

#include <array>
#include <cstdint>

#include "effect/tone_curve.h"

namespace fx::effect {

// Entry n (1..255) holds floor(16384 / n) in its low and its high 16-bit half; entry 0 holds 64
// (16384 / 256), which equals entry 255, so a lookup of index 0 gives the same value as the
// replacement index 255.
extern const std::array<uint32_t, 256> ReciprocalTable;

void ToneChromaRow_SSE2(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;
void ToneChromaRow_AVX2(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;
void ToneChromaRow_AVX512BW(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;
void ToneChromaRow_MMX(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;

}  // namespace fx::effect
