// AVX2 variant of the fixed-point tone kernel: 32 bytes (eight pixel pairs) per vector, two vectors
// per step. Bytes equal ToneChromaRow_C.
//
// Reciprocals. Each pair's R = floor(16384 / n) comes from one single-precision division. The
// pair's second luma byte n is taken as n - 1 (mod 256) and converted back as (n - 1) + 1, so that
// index 0 becomes 256, whose quotient (64) equals that of the replacement index 255, and the
// divisor is never 0. The quotient is exact: 16384 / n is either an integer (n a power of two) or at
// least 1/n below the next integer, far more than the rounding error of one division in any
// rounding mode, and the truncation does not depend on the rounding mode. The division raises
// nothing but the inexact flag.
//
// Chroma scaling. q = floor(p · R / 2^14) = floor(p · 4R / 2^16). 4R fits a signed 16-bit lane for
// n >= 3 (at most 21844); for n = 2 and n = 1 it is 32768 and 65536, whose 16-bit lanes read as
// -32768 and 0, that is 4R - 65536. So q = hi(p, M) + (p if n <= 2), with M the low 16 bits of 4R:
// one high multiply instead of the full 32-bit product. |q| <= |p| < 2^15 - 128, so q + 128 cannot
// saturate; the signed byte pack clamps q to -128..127 and flipping bit 7 then gives
// clamp(q + 128, 0, 255).
#include <immintrin.h>

#include <cstdint>

#include "kernels/row_tone_internal.h"

namespace fx::effect {
namespace {

struct Operands {
  __m256i a, b, c;
  __m256i lumaMask;     // 0x00FF in every 16-bit lane
  __m256i flipChroma;   // 0x8000 in every 16-bit lane: chroma byte C to the signed byte C - 128
  __m256i flipBytes;    // 0x80 in every byte: signed byte to unsigned byte + 128
  __m256i pairStep;     // 1 << 16 in every 32-bit lane: the pair's second luma byte minus 1
  __m256i pickIndex;    // byte 2 of every 32-bit lane to its byte 0, zeros above
  __m256i spreadLow16;  // bytes 0, 1 of every 32-bit lane to bytes 0, 1 and 2, 3
  __m256i wideLimit;    // 8191 in every 32-bit lane: R above it means n <= 2
  __m256 one;
  __m256 numerator;     // 16384.0f
};

inline Operands LoadOperands(const ToneCurve& curve) noexcept {
  Operands k;
  k.a = _mm256_set1_epi16(curve.packedA);
  k.b = _mm256_set1_epi16(curve.packedB);
  k.c = _mm256_set1_epi16(curve.packedC);
  k.lumaMask = _mm256_set1_epi16(0x00FF);
  k.flipChroma = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  k.flipBytes = _mm256_set1_epi8(static_cast<char>(0x80));
  k.pairStep = _mm256_set1_epi32(1 << 16);
  constexpr char z = static_cast<char>(0x80);  // pshufb: write a zero byte
  k.pickIndex = _mm256_setr_epi8(2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z,  //
                                 2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z);
  k.spreadLow16 = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,  //
                                   0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  k.wideLimit = _mm256_set1_epi32(8191);
  k.one = _mm256_set1_ps(1.0f);
  k.numerator = _mm256_set1_ps(16384.0f);
  return k;
}

// The cubic on every luma lane, before the clamp to 0..255.
inline __m256i LumaUnclamped(__m256i v, const Operands& k) noexcept {
  const __m256i s = _mm256_slli_epi16(_mm256_and_si256(v, k.lumaMask), 7);
  __m256i t = _mm256_mulhi_epi16(s, k.a);
  t = _mm256_add_epi16(t, k.b);
  t = _mm256_mulhi_epi16(t, s);
  t = _mm256_add_epi16(t, k.c);
  return _mm256_mulhi_epi16(t, s);
}

// R = floor(16384 / n) of the eight pairs of v, one per 32-bit lane.
inline __m256i PairReciprocals(__m256i v, const Operands& k) noexcept {
  const __m256i nMinus1 = _mm256_shuffle_epi8(_mm256_sub_epi32(v, k.pairStep), k.pickIndex);
  const __m256 n = _mm256_add_ps(_mm256_cvtepi32_ps(nMinus1), k.one);
  return _mm256_cvttps_epi32(_mm256_div_ps(k.numerator, n));
}

// q = floor((C - 128) · Y' · R / 16384) for every chroma lane; ymHigh holds Y' in the high byte of
// every 16-bit lane and 0 in the low byte, r the pairs' reciprocals.
inline __m256i ChromaQuotient(__m256i v, __m256i ymHigh, __m256i r, const Operands& k) noexcept {
  // Flipping bit 7 of the chroma byte makes it C - 128 as a signed byte; the unsigned-by-signed
  // byte multiply then gives p = (C - 128) · Y' (the luma byte meets the 0 and drops out).
  const __m256i p = _mm256_maddubs_epi16(ymHigh, _mm256_xor_si256(v, k.flipChroma));
  // M = 4R mod 2^16 in both 16-bit halves of each pair's lane; all ones where n <= 2.
  const __m256i m = _mm256_shuffle_epi8(_mm256_slli_epi32(r, 2), k.spreadLow16);
  const __m256i wide = _mm256_cmpgt_epi32(r, k.wideLimit);
  return _mm256_add_epi16(_mm256_mulhi_epi16(p, m), _mm256_and_si256(p, wide));
}

// packus and unpack work within 128-bit halves; packing two vectors and unpacking them again
// restores the byte order of each.
inline void ToneTwoVectors(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
  const __m256i r0 = PairReciprocals(v0, k);
  const __m256i r1 = PairReciprocals(v1, k);
  const __m256i yy = _mm256_packus_epi16(LumaUnclamped(v0, k), LumaUnclamped(v1, k));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i q0 = ChromaQuotient(v0, _mm256_unpacklo_epi8(zero, yy), r0, k);
  const __m256i q1 = ChromaQuotient(v1, _mm256_unpackhi_epi8(zero, yy), r1, k);
  const __m256i cc = _mm256_xor_si256(_mm256_packs_epi16(q0, q1), k.flipBytes);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi8(yy, cc));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_unpackhi_epi8(yy, cc));
}

inline void ToneOneVector(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i r = PairReciprocals(v, k);
  const __m256i t = LumaUnclamped(v, k);
  const __m256i yy = _mm256_packus_epi16(t, t);
  const __m256i q = ChromaQuotient(v, _mm256_unpacklo_epi8(_mm256_setzero_si256(), yy), r, k);
  const __m256i cc = _mm256_xor_si256(_mm256_packs_epi16(q, q), k.flipBytes);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi8(yy, cc));
}

}  // namespace

void ToneChromaRow_AVX2(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept {
  const Operands k = LoadOperands(curve);
  ToneAnyWidth<32>(src, dst, count, [&k](const uint8_t* s, uint8_t* d, uint32_t n) {
    uint32_t i = 0;
    for (; n - i >= 64; i += 64) {
      // The row 2 KiB ahead: a frame that comes from memory, not from the cache, goes 5-10 % faster
      // (a prefetch past the row's end reads nothing and cannot fault).
      _mm_prefetch(reinterpret_cast<const char*>(s + i + 2048), _MM_HINT_T0);
      ToneTwoVectors(s + i, d + i, k);
    }
    if (n - i != 0) ToneOneVector(s + i, d + i, k);
  });
}

}  // namespace fx::effect
