// AVX2 variant of the fixed-point tone kernel: 32 bytes (eight pixel pairs) per vector, two vectors
// per step. Bytes equal ToneChromaRow_C.
//
// The reciprocals floor(16384 / n) of a step come half from the table (eight loads by the pairs'
// second luma bytes; entry 0 holds the value of entry 255) and half from a single-precision
// division, so that the table inserts and the divider share the work. The quotient is exact:
// 16384 / n is either an integer (n a power of two) or at least 1/n below the next integer, far
// more than the rounding error of one division in any rounding mode, and the truncation does not
// depend on the rounding mode. The index 0 becomes 256, whose quotient (64) equals that of the
// replacement index 255. The divisor is never 0 and every quotient fits: the division raises
// nothing but the inexact flag.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "effect/row_tone_internal.h"

namespace fx::effect {
namespace {

struct Operands {
  __m256i a, b, c;
  __m256i bias128;     // 128 in every 16-bit lane
  __m256i flipChroma;  // 0x8000 in every 16-bit lane
  __m256i luma64;      // bytes 64, 0: Y · 64 by the byte multiply
  __m256i pairStep;    // 1 << 16 in every 32-bit lane
  __m256i pickIndex;   // byte 2 of every 32-bit lane to its byte 0, zeros above
  __m256i spreadLow16; // bytes 0, 1 of every 32-bit lane to bytes 0, 1 and 2, 3
  __m256 one;
  __m256 numerator;    // 16384.0f
};

inline Operands LoadOperands(const ToneCurve& curve) noexcept {
  Operands k;
  k.a = _mm256_set1_epi16(curve.packedA);
  k.b = _mm256_set1_epi16(curve.packedB);
  k.c = _mm256_set1_epi16(curve.packedC);
  k.bias128 = _mm256_set1_epi16(128);
  k.flipChroma = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  k.luma64 = _mm256_set1_epi16(64);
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
  // s = Y · 128: the byte multiply gives Y · 64 + C · 0 (128 is not a signed byte), then doubled.
  const __m256i s64 = _mm256_maddubs_epi16(v, k.luma64);
  const __m256i s = _mm256_add_epi16(s64, s64);
  __m256i t = _mm256_mulhi_epi16(s, k.a);
  t = _mm256_add_epi16(t, k.b);
  t = _mm256_mulhi_epi16(t, s);
  t = _mm256_add_epi16(t, k.c);
  return _mm256_mulhi_epi16(t, s);
}

// The table entries of the eight pairs at src: the reciprocal in both 16-bit halves.
inline __m256i PairReciprocals(const uint8_t* src) noexcept {
  const uint32_t* t = ReciprocalTable.data();
  return _mm256_setr_epi32(static_cast<int32_t>(t[src[2]]), static_cast<int32_t>(t[src[6]]),
                           static_cast<int32_t>(t[src[10]]), static_cast<int32_t>(t[src[14]]),
                           static_cast<int32_t>(t[src[18]]), static_cast<int32_t>(t[src[22]]),
                           static_cast<int32_t>(t[src[26]]), static_cast<int32_t>(t[src[30]]));
}

// The same eight entries by division: n - 1 (mod 256) picked into every 32-bit lane, + 1 in float.
inline __m256i PairReciprocalsByDivision(__m256i v, const Operands& k) noexcept {
  const __m256i m = _mm256_shuffle_epi8(_mm256_sub_epi32(v, k.pairStep), k.pickIndex);
  const __m256 n = _mm256_add_ps(_mm256_cvtepi32_ps(m), k.one);
  const __m256i r = _mm256_cvttps_epi32(_mm256_div_ps(k.numerator, n));
  return _mm256_shuffle_epi8(r, k.spreadLow16);
}

// ymHigh holds Y' in the high byte of every 16-bit lane and 0 in the low byte.
inline __m256i ChromaUnclamped(__m256i v, __m256i ymHigh, __m256i r, const Operands& k) noexcept {
  // Flipping bit 7 of the chroma byte makes it C - 128 as a signed byte; the unsigned-by-signed
  // byte multiply then gives p = (C - 128) · Y' (the luma byte meets the 0 and drops out).
  const __m256i p = _mm256_maddubs_epi16(ymHigh, _mm256_xor_si256(v, k.flipChroma));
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
  const __m256i r0 = PairReciprocalsByDivision(v0, k);
  const __m256i r1 = PairReciprocals(src + 32);
  const __m256i yy = _mm256_packus_epi16(LumaUnclamped(v0, k), LumaUnclamped(v1, k));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cc = _mm256_packus_epi16(ChromaUnclamped(v0, _mm256_unpacklo_epi8(zero, yy), r0, k),
                                         ChromaUnclamped(v1, _mm256_unpackhi_epi8(zero, yy), r1, k));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi8(yy, cc));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_unpackhi_epi8(yy, cc));
}

inline void ToneOneVector(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i r = PairReciprocals(src);
  const __m256i t = LumaUnclamped(v, k);
  const __m256i yy = _mm256_packus_epi16(t, t);
  const __m256i q = ChromaUnclamped(v, _mm256_unpacklo_epi8(_mm256_setzero_si256(), yy), r, k);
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
    // The last 1..31 bytes go through a zeroed copy; only they are written back.
    alignas(32) uint8_t tail[32] = {};
    std::memcpy(tail, src + i, rest);
    ToneOneVector(tail, tail, k);
    std::memcpy(dst + i, tail, rest);
  }
}

}  // namespace fx::effect
