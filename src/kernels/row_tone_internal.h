// Shared pieces of the fixed-point tone kernel's variants: the reciprocal table, the per-ISA rows
// (each defined only where its instruction-set file is built) and the tail helper they share.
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

// The last `rest` bytes of a row (fewer than one block of `Width` bytes) through `block`, which
// processes one whole block from its first argument to its second: the bytes go through a zeroed
// copy and only they are written back, so no byte outside the row is read or written.
template <uint32_t Width, class Block>
inline void ToneTail(const uint8_t* src, uint8_t* dst, uint32_t rest, const Block& block) noexcept {
  static_assert(Width > 0);
  if (rest == 0) return;
  alignas(Width) uint8_t tail[Width] = {};
  std::memcpy(tail, src, rest);
  block(tail, tail);
  std::memcpy(dst, tail, rest);
}

}  // namespace fx::effect
