// SSE2 variant of the fixed-point tone kernel: 16 bytes (four pixel pairs) per vector, two vectors
// per step. Bytes equal ToneChromaRow_C. The four reciprocals of a vector are read from the table
// by the pairs' second luma bytes (entry 0 holds the value of entry 255).
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "effect/row_tone_internal.h"

namespace fx::effect {
namespace {

struct Operands {
  __m128i a, b, c;
  __m128i lumaMask;  // 0x00FF in every 16-bit lane
  __m128i bias128;   // 128 in every 16-bit lane
};

inline Operands LoadOperands(const ToneCurve& curve) noexcept {
  Operands k;
  k.a = _mm_set1_epi16(curve.packedA);
  k.b = _mm_set1_epi16(curve.packedB);
  k.c = _mm_set1_epi16(curve.packedC);
  k.lumaMask = _mm_set1_epi16(0x00FF);
  k.bias128 = _mm_set1_epi16(128);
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

// The table entries of the four pairs at src: the reciprocal in both 16-bit halves.
inline __m128i PairReciprocals(const uint8_t* src) noexcept {
  const uint32_t* t = ReciprocalTable.data();
  return _mm_setr_epi32(static_cast<int32_t>(t[src[2]]), static_cast<int32_t>(t[src[6]]),
                        static_cast<int32_t>(t[src[10]]), static_cast<int32_t>(t[src[14]]));
}

// sat16(floor((C - 128) · Y' · R / 16384) + 128) for every chroma lane; ym holds Y' (0..255).
inline __m128i ChromaUnclamped(__m128i v, __m128i ym, __m128i r, const Operands& k) noexcept {
  const __m128i d = _mm_sub_epi16(_mm_srli_epi16(v, 8), k.bias128);
  const __m128i p = _mm_mullo_epi16(d, ym);
  // The 32-bit product p · R shifted right by 14, from its two halves; the result fits 16 bits.
  const __m128i lo = _mm_mullo_epi16(p, r);
  const __m128i hi = _mm_mulhi_epi16(p, r);
  const __m128i q = _mm_or_si128(_mm_srli_epi16(lo, 14), _mm_slli_epi16(hi, 2));
  return _mm_adds_epi16(q, k.bias128);
}

inline void ToneTwoVectors(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  const __m128i r0 = PairReciprocals(src);
  const __m128i r1 = PairReciprocals(src + 16);
  // packus is the signed-to-unsigned clamp; the mapped luma goes back to 16-bit lanes for chroma.
  const __m128i yy = _mm_packus_epi16(LumaUnclamped(v0, k), LumaUnclamped(v1, k));
  const __m128i zero = _mm_setzero_si128();
  const __m128i cc = _mm_packus_epi16(ChromaUnclamped(v0, _mm_unpacklo_epi8(yy, zero), r0, k),
                                      ChromaUnclamped(v1, _mm_unpackhi_epi8(yy, zero), r1, k));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(yy, cc));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi8(yy, cc));
}

inline void ToneOneVector(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i r = PairReciprocals(src);
  const __m128i t = LumaUnclamped(v, k);
  const __m128i yy = _mm_packus_epi16(t, t);
  const __m128i q = ChromaUnclamped(v, _mm_unpacklo_epi8(yy, _mm_setzero_si128()), r, k);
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
    // The last 1..15 bytes go through a zeroed copy; only they are written back.
    alignas(16) uint8_t tail[16] = {};
    std::memcpy(tail, src + i, rest);
    ToneOneVector(tail, tail, k);
    std::memcpy(dst + i, tail, rest);
  }
}

}  // namespace fx::effect
