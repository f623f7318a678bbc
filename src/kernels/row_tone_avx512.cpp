// AVX-512BW variant of the fixed-point tone kernel: 64 bytes (sixteen pixel pairs) per vector, two
// vectors per step. Bytes equal ToneChromaRow_C. The arithmetic is that of the AVX2 variant on
// vectors twice as wide:
//
// Reciprocals. Each pair's R = floor(16384 / n) comes from one single-precision division of
// 16384 by (n - 1 mod 256) + 1, so that index 0 becomes 256, whose quotient (64) equals that of the
// replacement index 255. The quotient is exact: 16384 / n is an integer or at least 1/n below the
// next one, far more than the rounding error of one division, and the truncation does not depend
// on the rounding mode.
//
// Chroma scaling. q = floor(p · 4R / 2^16) with M = 4R mod 2^16 in a 16-bit lane: M reads as
// -32768 and 0 for n = 2 and n = 1 (4R - 65536), the only lanes where M <= 0, so
// q = hi(p, M) + (p where M <= 0), the addition done under an opmask. |q| < 2^15 - 128, the signed
// byte pack clamps it to -128..127 and flipping bit 7 gives clamp(q + 128, 0, 255).
//
// The prefetch hint may name an address past the span; a prefetch never faults.
//
// GCC 12's 512-bit intrinsics start some results from a self-initialised "undefined" vector, which
// its own uninitialised-use warnings then report at every use; the values are all defined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "kernels/row_tone_internal.h"


namespace fx::effect {
namespace {

// Bytes ahead of the loads that the loop asks the cache for. The hardware prefetcher stops at every
// 4 KiB page; where frames are not in large pages (the 32-bit build under a Windows loader) the
// loop otherwise waits on memory at each page, and the cold 512-bit loop ran slower than the 256-bit
// one. 2 KiB ahead measured best of 512, 2048 (and none).
constexpr uint32_t kPrefetchAhead = 2048;

struct Operands {
  __m512i a, b, c;
  __m512i lumaMask;     // 0x00FF in every 16-bit lane
  __m512i flipChroma;   // 0x8000 in every 16-bit lane: chroma byte C to the signed byte C - 128
  __m512i flipBytes;    // 0x80 in every byte: signed byte to unsigned byte + 128
  __m512i pairStep;     // 1 << 16 in every 32-bit lane: the pair's second luma byte minus 1
  __m512i pickIndex;    // byte 2 of every 32-bit lane to its byte 0, zeros above
  __m512i spreadLow16;  // bytes 0, 1 of every 32-bit lane to bytes 0, 1 and 2, 3
  __m512i one16;        // 1 in every 16-bit lane
  __m512 one;
  __m512 numerator;     // 16384.0f
};

inline Operands LoadOperands(const ToneCurve& curve) noexcept {
  Operands k;
  k.a = _mm512_set1_epi16(curve.packedA);
  k.b = _mm512_set1_epi16(curve.packedB);
  k.c = _mm512_set1_epi16(curve.packedC);
  k.lumaMask = _mm512_set1_epi16(0x00FF);
  k.flipChroma = _mm512_set1_epi16(static_cast<int16_t>(0x8000));
  k.flipBytes = _mm512_set1_epi8(static_cast<char>(0x80));
  k.pairStep = _mm512_set1_epi32(1 << 16);
  // pshufb works within 128-bit blocks; every block gets the same pattern. A set high bit writes 0.
  constexpr char z = static_cast<char>(0x80);
  k.pickIndex = _mm512_broadcast_i32x4(_mm_setr_epi8(2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z));
  k.spreadLow16 = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13));
  k.one16 = _mm512_set1_epi16(1);
  k.one = _mm512_set1_ps(1.0f);
  k.numerator = _mm512_set1_ps(16384.0f);
  return k;
}

// The cubic on every luma lane, before the clamp to 0..255.
inline __m512i LumaUnclamped(__m512i v, const Operands& k) noexcept {
  const __m512i s = _mm512_slli_epi16(_mm512_and_si512(v, k.lumaMask), 7);
  __m512i t = _mm512_mulhi_epi16(s, k.a);
  t = _mm512_add_epi16(t, k.b);
  t = _mm512_mulhi_epi16(t, s);
  t = _mm512_add_epi16(t, k.c);
  return _mm512_mulhi_epi16(t, s);
}

// M = 4R mod 2^16 of the sixteen pairs of v, in both 16-bit halves of each pair's 32-bit lane.
inline __m512i PairMultipliers(__m512i v, const Operands& k) noexcept {
  const __m512i nMinus1 = _mm512_shuffle_epi8(_mm512_sub_epi32(v, k.pairStep), k.pickIndex);
  const __m512 n = _mm512_add_ps(_mm512_cvtepi32_ps(nMinus1), k.one);
  const __m512i r = _mm512_cvttps_epi32(_mm512_div_ps(k.numerator, n));
  return _mm512_shuffle_epi8(_mm512_slli_epi32(r, 2), k.spreadLow16);
}

// q = floor((C - 128) · Y' · R / 16384) for every chroma lane; ymHigh holds Y' in the high byte of
// every 16-bit lane and 0 in the low byte.
inline __m512i ChromaQuotient(__m512i v, __m512i ymHigh, __m512i m, const Operands& k) noexcept {
  // Flipping bit 7 of the chroma byte makes it C - 128 as a signed byte; the unsigned-by-signed
  // byte multiply then gives p = (C - 128) · Y' (the luma byte meets the 0 and drops out).
  const __m512i p = _mm512_maddubs_epi16(ymHigh, _mm512_xor_si512(v, k.flipChroma));
  const __mmask32 wide = _mm512_cmplt_epi16_mask(m, k.one16);  // M <= 0: n is 1 or 2
  const __m512i q = _mm512_mulhi_epi16(p, m);
  return _mm512_mask_add_epi16(q, wide, q, p);
}

// packus and unpack work within 128-bit blocks; packing two vectors and unpacking them again
// restores the byte order of each.
inline void ToneTwoVectors(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m512i v0 = _mm512_loadu_si512(src);
  const __m512i v1 = _mm512_loadu_si512(src + 64);
  const __m512i m0 = PairMultipliers(v0, k);
  const __m512i m1 = PairMultipliers(v1, k);
  const __m512i yy = _mm512_packus_epi16(LumaUnclamped(v0, k), LumaUnclamped(v1, k));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i q0 = ChromaQuotient(v0, _mm512_unpacklo_epi8(zero, yy), m0, k);
  const __m512i q1 = ChromaQuotient(v1, _mm512_unpackhi_epi8(zero, yy), m1, k);
  const __m512i cc = _mm512_xor_si512(_mm512_packs_epi16(q0, q1), k.flipBytes);
  _mm512_storeu_si512(dst, _mm512_unpacklo_epi8(yy, cc));
  _mm512_storeu_si512(dst + 64, _mm512_unpackhi_epi8(yy, cc));
}

inline __m512i ToneOneVector(__m512i v, const Operands& k) noexcept {
  const __m512i m = PairMultipliers(v, k);
  const __m512i t = LumaUnclamped(v, k);
  const __m512i yy = _mm512_packus_epi16(t, t);
  const __m512i q = ChromaQuotient(v, _mm512_unpacklo_epi8(_mm512_setzero_si512(), yy), m, k);
  const __m512i cc = _mm512_xor_si512(_mm512_packs_epi16(q, q), k.flipBytes);
  return _mm512_unpacklo_epi8(yy, cc);
}

}  // namespace

void ToneChromaRow_AVX512BW(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept {
  const Operands k = LoadOperands(curve);
  ToneAnyWidth<64>(src, dst, count, [&k](const uint8_t* s, uint8_t* d, uint32_t n) {
    uint32_t i = 0;
    for (; n - i >= 128; i += 128) {
      _mm_prefetch(reinterpret_cast<const char*>(s + i + kPrefetchAhead), _MM_HINT_T0);
      ToneTwoVectors(s + i, d + i, k);
    }
    if (n - i != 0) _mm512_storeu_si512(d + i, ToneOneVector(_mm512_loadu_si512(s + i), k));
  });
}

}  // namespace fx::effect
