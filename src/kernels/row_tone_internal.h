// Shared pieces of the fixed-point tone kernel's variants: the reciprocal table, the per-ISA rows
// (each defined only where its instruction-set file is built) and the entry loop they share.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "kernels/tone_curve.h"

namespace fx::effect {

// Entry n (1..255) holds floor(16384 / n) in its low and its high 16-bit half; entry 0 holds 64
// (16384 / 256), which equals entry 255, so a lookup of index 0 gives the same value as the
// replacement index 255.
extern const std::array<uint32_t, 256> ReciprocalTable;

void ToneChromaRow_SSE2(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;
void ToneChromaRow_AVX2(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;
void ToneChromaRow_AVX512BW(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;
void ToneChromaRow_MMX(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;

// The one entry loop of the vector variants, for any width: `groups` processes a multiple of
// `Width` bytes (at least one group) from its first argument to its second. It runs on the whole
// groups of the row; the last `count` mod `Width` bytes go through a zeroed copy of one group and
// only they are written back, so no byte outside [0, count) is read or written. The zeros are what
// the reference assumes for a pair cut by the end of the span.
template <uint32_t Width, class Groups>
inline void ToneAnyWidth(const uint8_t* src, uint8_t* dst, uint32_t count, const Groups& groups) noexcept {
  static_assert(Width > 0 && (Width & (Width - 1)) == 0, "a group is a power of two bytes");
  const uint32_t whole = count & ~(Width - 1);
  if (whole != 0) groups(src, dst, whole);
  const uint32_t rest = count - whole;
  if (rest == 0) return;
  alignas(Width) uint8_t tail[Width] = {};
  std::memcpy(tail, src + whole, rest);
  groups(tail, tail, Width);
  std::memcpy(dst + whole, tail, rest);
}

}  // namespace fx::effect
