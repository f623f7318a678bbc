// SSE2 variant of the fixed-point tone kernel: 16 bytes (four pixel pairs) per vector, two vectors
// per step. Bytes equal ToneChromaRow_C.
//
// The reciprocal floor(16384 / n) of a pair is computed in single precision rather than read from
// the table: 16384 / n is either an integer (n a power of two, exact in float) or at least 1/n
// below the next integer, which is far more than the rounding error of one float division, so the
// truncated quotient is exact for n = 1..256. The index 0 becomes 256, whose quotient (64) equals
// that of the replacement index 255.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "effect/row_tone_internal.h"

namespace fx::effect {
namespace {

struct Operands {
  __m128i a, b, c;
  __m128i lumaMask;    // 0x00FF in every 16-bit lane
  __m128i bias128;     // 128 in every 16-bit lane
  __m128i pairStep;    // 1 << 16 in every 32-bit lane
  __m128i indexMask;   // 0xFF in every 32-bit lane
  __m128 one;
  __m128 numerator;    // 16384.0f
};

inline Operands LoadOperands(const ToneCurve& curve) noexcept {
  Operands k;
  k.a = _mm_set1_epi16(curve.packedA);
  k.b = _mm_set1_epi16(curve.packedB);
  k.c = _mm_set1_epi16(curve.packedC);
  k.lumaMask = _mm_set1_epi16(0x00FF);
  k.bias128 = _mm_set1_epi16(128);
  k.pairStep = _mm_set1_epi32(1 << 16);
  k.indexMask = _mm_set1_epi32(0xFF);
  k.one = _mm_set1_ps(1.0f);
  k.numerator = _mm_set1_ps(16384.0f);
  return k;
}

// The cubic on every luma lane, before the clamp to 0..255.
inline __m128i LumaUnclamped(__m128i v, const Operands& k) noexcept {
  const __m128i s = _mm_slli_epi16(_mm_and_si128(v, k.lumaMask), 7);
  __m128i t = _mm_mulhi_epi16(s, k.a);
  t = _mm_add_epi16(t, k.b);
  t = _mm_mulhi_epi16(t, s);
  t = _mm_add_epi16(t, k.c);
  return _mm_mulhi_epi16(t, s);
}

// floor(16384 / n) of every pair in both 16-bit halves of its 32-bit lane, n the pair's second
// luma with 0 read as 256.
inline __m128i PairReciprocal(__m128i v, const Operands& k) noexcept {
  // (n - 1) mod 256 sits in bits 16..23 after the subtraction; + 1 in float gives 1..256.
  const __m128i m = _mm_and_si128(_mm_srli_epi32(_mm_sub_epi32(v, k.pairStep), 16), k.indexMask);
  const __m128 n = _mm_add_ps(_mm_cvtepi32_ps(m), k.one);
  const __m128i r = _mm_cvttps_epi32(_mm_div_ps(k.numerator, n));
  return _mm_or_si128(r, _mm_slli_epi32(r, 16));
}

// sat16(floor((C - 128) * Y' * R / 16384) + 128) for every chroma lane; ym holds Y' (0..255).
inline __m128i ChromaUnclamped(__m128i v, __m128i ym, const Operands& k) noexcept {
  const __m128i d = _mm_sub_epi16(_mm_srli_epi16(v, 8), k.bias128);
  const __m128i p = _mm_mullo_epi16(d, ym);
  const __m128i r = PairReciprocal(v, k);
  // The 32-bit product p * r shifted right by 14, from its two halves; the result fits 16 bits.
  const __m128i lo = _mm_mullo_epi16(p, r);
  const __m128i hi = _mm_mulhi_epi16(p, r);
  const __m128i q = _mm_or_si128(_mm_srli_epi16(lo, 14), _mm_slli_epi16(hi, 2));
  return _mm_adds_epi16(q, k.bias128);
}

inline void ToneTwoVectors(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  // packus is the signed-to-unsigned clamp; the mapped luma goes back to 16-bit lanes for chroma.
  const __m128i yy = _mm_packus_epi16(LumaUnclamped(v0, k), LumaUnclamped(v1, k));
  const __m128i zero = _mm_setzero_si128();
  const __m128i cc = _mm_packus_epi16(ChromaUnclamped(v0, _mm_unpacklo_epi8(yy, zero), k),
                                      ChromaUnclamped(v1, _mm_unpackhi_epi8(yy, zero), k));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(yy, cc));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi8(yy, cc));
}

inline void ToneOneVector(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i yy = _mm_packus_epi16(LumaUnclamped(v, k), LumaUnclamped(v, k));
  const __m128i ym = _mm_unpacklo_epi8(yy, _mm_setzero_si128());
  const __m128i q = ChromaUnclamped(v, ym, k);
  const __m128i cc = _mm_packus_epi16(q, q);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(yy, cc));
}

}  // namespace

void ToneChromaRow_SSE2(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept {
  const Operands k = LoadOperands(curve);
  uint32_t i = 0;
  for (; count - i >= 32; i += 32) ToneTwoVectors(src + i, dst + i, k);
  if (count - i >= 16) {
    ToneOneVector(src + i, dst + i, k);
    i += 16;
  }
  const uint32_t rest = count - i;
  if (rest != 0) {
    // The last 1..15 bytes go through a zeroed stack copy; only they are written back.
    alignas(16) uint8_t tail[16] = {};
    std::memcpy(tail, src + i, rest);
    ToneOneVector(tail, tail, k);
    std::memcpy(dst + i, tail, rest);
  }
}

}  // namespace fx::effect
