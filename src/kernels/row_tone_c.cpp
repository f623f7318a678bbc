// Portable reference of the fixed-point tone kernel, pixel pair by pixel pair. Every faster variant
// produces exactly these bytes.
//
// Lane arithmetic (signed 16-bit; hi(x, y) = floor(x * y / 65536)):
//   luma    s = Y * 128;  t = hi(s, A) + B;  t = hi(t, s) + C;  t = hi(t, s);  Y' = clamp(t, 0, 255)
//           (the additions wrap modulo 2^16)
//   chroma  p = (C - 128) * Y' of the same lane;  q = floor(p * R / 16384);
//           C' = clamp(sat16(q + 128), 0, 255)
// where R = ReciprocalTable[n] and n is the pair's second input luma, 0 replaced by 255.
//
// Tail: a span may end inside a pair (1, 2 or 3 bytes of it). That pair is computed as if the bytes
// past the span were 0, and only its bytes inside the span are written: a lone byte is a luma
// mapped through the curve; with two bytes the missing second luma is 0, which selects entry 255.
#include <array>
#include <cstdint>
#include <cstring>

#include "kernels/row_kernels.h"
#include "kernels/row_tone_internal.h"

namespace fx::effect {
namespace {

constexpr uint32_t ReciprocalEntry(uint32_t n) {
  const uint32_t r = 16384u / (n == 0 ? 256u : n);
  return r | (r << 16);
}

constexpr std::array<uint32_t, 256> MakeReciprocalTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) t[n] = ReciprocalEntry(n);
  return t;
}

// Upper 16 bits of the signed 32-bit product (an arithmetic shift: floor).
inline int16_t MulHigh(int16_t x, int16_t y) noexcept {
  return static_cast<int16_t>((static_cast<int32_t>(x) * static_cast<int32_t>(y)) >> 16);
}

inline int16_t WrapAdd(int16_t x, int16_t y) noexcept {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(x) + static_cast<uint16_t>(y)));
}

inline uint8_t SaturateToByte(int32_t v) noexcept {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline uint8_t ToneLuma(uint8_t y, int16_t a, int16_t b, int16_t c) noexcept {
  const auto s = static_cast<int16_t>(y * 128);
  int16_t t = MulHigh(s, a);
  t = WrapAdd(t, b);
  t = MulHigh(t, s);
  t = WrapAdd(t, c);
  t = MulHigh(t, s);
  return SaturateToByte(t);
}

inline uint8_t ToneChroma(uint8_t chroma, uint8_t mappedLuma, int32_t reciprocal) noexcept {
  const int32_t p = (static_cast<int32_t>(chroma) - 128) * static_cast<int32_t>(mappedLuma);
  int32_t q = (p * reciprocal) >> 14;  // floor; |q| <= |p| < 2^15
  q += 128;
  if (q > 32767) q = 32767;  // signed 16-bit saturation
  return SaturateToByte(q);
}

inline void TonePair(const uint8_t in[4], uint8_t out[4], int16_t a, int16_t b, int16_t c) noexcept {
  const uint32_t n = in[2] == 0 ? 255u : in[2];
  const uint32_t entry = ReciprocalTable[n];
  const auto r0 = static_cast<int32_t>(entry & 0xFFFFu);
  const auto r1 = static_cast<int32_t>(entry >> 16);
  const uint8_t y0 = ToneLuma(in[0], a, b, c);
  const uint8_t y1 = ToneLuma(in[2], a, b, c);
  out[0] = y0;
  out[1] = ToneChroma(in[1], y0, r0);
  out[2] = y1;
  out[3] = ToneChroma(in[3], y1, r1);
}

}  // namespace

constinit const std::array<uint32_t, 256> ReciprocalTable = MakeReciprocalTable();

void ToneChromaRow_C(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept {
  const int16_t a = curve.packedA;
  const int16_t b = curve.packedB;
  const int16_t c = curve.packedC;
  uint32_t i = 0;
  for (; count - i >= 4; i += 4) {
    uint8_t in[4];
    uint8_t out[4];
    std::memcpy(in, src + i, 4);
    TonePair(in, out, a, b, c);
    std::memcpy(dst + i, out, 4);
  }
  const uint32_t rest = count - i;
  if (rest != 0) {
    uint8_t in[4] = {};
    uint8_t out[4];
    std::memcpy(in, src + i, rest);
    TonePair(in, out, a, b, c);
    std::memcpy(dst + i, out, rest);
  }
}

}  // namespace fx::effect
