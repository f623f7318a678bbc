// AVX2 variant of the fixed-point tone kernel: 32 bytes (eight pixel pairs) per vector, two vectors
// per step. Bytes equal ToneChromaRow_C. The reciprocal of a pair is computed as in the SSE2
// variant (an exact single-precision quotient, index 0 read as 256).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "effect/row_tone_internal.h"

namespace fx::effect {
namespace {

struct Operands {
  __m256i a, b, c;
  __m256i lumaMask;      // 0x00FF in every 16-bit lane
  __m256i bias128;       // 128 in every 16-bit lane
  __m256i pairStep;      // 1 << 16 in every 32-bit lane
  __m256i pickIndex;     // byte 2 of every 32-bit lane to its byte 0, zeros above
  __m256i spreadLow16;   // bytes 0, 1 of every 32-bit lane to bytes 0, 1 and 2, 3
  __m256 one;
  __m256 numerator;      // 16384.0f
};

inline Operands LoadOperands(const ToneCurve& curve) noexcept {
  Operands k;
  k.a = _mm256_set1_epi16(curve.packedA);
  k.b = _mm256_set1_epi16(curve.packedB);
  k.c = _mm256_set1_epi16(curve.packedC);
  k.lumaMask = _mm256_set1_epi16(0x00FF);
  k.bias128 = _mm256_set1_epi16(128);
  k.pairStep = _mm256_set1_epi32(1 << 16);
  constexpr char z = static_cast<char>(0x80);  // pshufb: write a zero byte
  k.pickIndex = _mm256_setr_epi8(2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z,  //
                                 2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z);
  k.spreadLow16 = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,  //
                                   0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  k.one = _mm256_set1_ps(1.0f);
  k.numerator = _mm256_set1_ps(16384.0f);
  return k;
}

inline __m256i LumaUnclamped(__m256i v, const Operands& k) noexcept {
  const __m256i s = _mm256_slli_epi16(_mm256_and_si256(v, k.lumaMask), 7);
  __m256i t = _mm256_mulhi_epi16(s, k.a);
  t = _mm256_add_epi16(t, k.b);
  t = _mm256_mulhi_epi16(t, s);
  t = _mm256_add_epi16(t, k.c);
  return _mm256_mulhi_epi16(t, s);
}

inline __m256i PairReciprocal(__m256i v, const Operands& k) noexcept {
  const __m256i m = _mm256_shuffle_epi8(_mm256_sub_epi32(v, k.pairStep), k.pickIndex);
  const __m256 n = _mm256_add_ps(_mm256_cvtepi32_ps(m), k.one);
  const __m256i r = _mm256_cvttps_epi32(_mm256_div_ps(k.numerator, n));
  return _mm256_shuffle_epi8(r, k.spreadLow16);
}

inline __m256i ChromaUnclamped(__m256i v, __m256i ym, const Operands& k) noexcept {
  const __m256i d = _mm256_sub_epi16(_mm256_srli_epi16(v, 8), k.bias128);
  const __m256i p = _mm256_mullo_epi16(d, ym);
  const __m256i r = PairReciprocal(v, k);
  const __m256i lo = _mm256_mullo_epi16(p, r);
  const __m256i hi = _mm256_mulhi_epi16(p, r);
  const __m256i q = _mm256_or_si256(_mm256_srli_epi16(lo, 14), _mm256_slli_epi16(hi, 2));
  return _mm256_adds_epi16(q, k.bias128);
}

// packus and unpack work within 128-bit halves; packing two vectors and unpacking them again
// restores the byte order of each.
inline void ToneTwoVectors(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
  const __m256i yy = _mm256_packus_epi16(LumaUnclamped(v0, k), LumaUnclamped(v1, k));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cc = _mm256_packus_epi16(ChromaUnclamped(v0, _mm256_unpacklo_epi8(yy, zero), k),
                                         ChromaUnclamped(v1, _mm256_unpackhi_epi8(yy, zero), k));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi8(yy, cc));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_unpackhi_epi8(yy, cc));
}

inline void ToneOneVector(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i t = LumaUnclamped(v, k);
  const __m256i yy = _mm256_packus_epi16(t, t);
  const __m256i ym = _mm256_unpacklo_epi8(yy, _mm256_setzero_si256());
  const __m256i q = ChromaUnclamped(v, ym, k);
  const __m256i cc = _mm256_packus_epi16(q, q);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi8(yy, cc));
}

}  // namespace

void ToneChromaRow_AVX2(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept {
  const Operands k = LoadOperands(curve);
  uint32_t i = 0;
  for (; count - i >= 64; i += 64) ToneTwoVectors(src + i, dst + i, k);
  if (count - i >= 32) {
    ToneOneVector(src + i, dst + i, k);
    i += 32;
  }
  const uint32_t rest = count - i;
  if (rest != 0) {
    alignas(32) uint8_t tail[32] = {};
    std::memcpy(tail, src + i, rest);
    ToneOneVector(tail, tail, k);
    std::memcpy(dst + i, tail, rest);
  }
}

}  // namespace fx::effect
