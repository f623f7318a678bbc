// SSE2 rows of rgba_convert.h: four pixels per step, the rest through the reference. Each step is
// the reference's integer arithmetic: pmaddwd forms the weighted sums exactly in 32 bits, and the
// signed and unsigned packs clamp to 0..255.
#include <emmintrin.h>

#include "host/rgba_convert_simd.h"

namespace fx::host {
namespace {

// Four 32-bit sums from the pmaddwd results of pixels 0-1 (`lo`) and 2-3 (`hi`): each pixel's
// sum is the two 32-bit halves of its 64 bits added.
inline __m128i PairSums(__m128i lo, __m128i hi) {
  const __m128 l = _mm_castsi128_ps(lo);
  const __m128 h = _mm_castsi128_ps(hi);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

inline __m128i Weights(int16_t a, int16_t b, int16_t c, int16_t d) { return _mm_setr_epi16(a, b, c, d, a, b, c, d); }

}  // namespace

void RgbaToPairsRow_SSE2(const uint8_t* rgba, uint8_t* yuy2, uint32_t pixels, const RgbaYuvCoefficients& k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wy = Weights(k.yr, k.yg, k.yb, 0);
  const __m128i wu = Weights(k.ur, k.ug, k.ub, 0);
  const __m128i wv = Weights(k.vr, k.vg, k.vb, 0);
  const __m128i yBias = _mm_set1_epi32(k.yBias);
  const __m128i cBias = _mm_set1_epi32(k.cBias);
  uint32_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * i));
    const __m128i lo = _mm_unpacklo_epi8(s, zero);  // R G B A of pixels 0 and 1, as words
    const __m128i hi = _mm_unpackhi_epi8(s, zero);
    const __m128i y = _mm_srai_epi32(_mm_add_epi32(PairSums(_mm_madd_epi16(lo, wy), _mm_madd_epi16(hi, wy)), yBias), 15);
    const __m128i u = _mm_srai_epi32(_mm_add_epi32(PairSums(_mm_madd_epi16(lo, wu), _mm_madd_epi16(hi, wu)), cBias), 15);
    const __m128i v = _mm_srai_epi32(_mm_add_epi32(PairSums(_mm_madd_epi16(lo, wv), _mm_madd_epi16(hi, wv)), cBias), 15);
    // Bytes Y0..Y3 U0..U3 V0..V3 V0..V3, clamped, then interleaved to Y U Y V per pixel.
    const __m128i p = _mm_packus_epi16(_mm_packs_epi32(y, u), _mm_packs_epi32(v, v));
    const __m128i yu = _mm_unpacklo_epi8(p, _mm_srli_si128(p, 4));
    const __m128i yv = _mm_unpacklo_epi8(p, _mm_srli_si128(p, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yuy2 + 4 * i), _mm_unpacklo_epi16(yu, yv));
  }
  RgbaToPairsRow_C(rgba + 4 * i, yuy2 + 4 * i, pixels - i, k);
}

void PairsToRgbaRow_SSE2(const uint8_t* yuy2, const uint8_t* alpha, uint8_t* rgba, uint32_t pixels,
                         const RgbaYuvCoefficients& k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep3 = Weights(-1, -1, -1, 0);
  const __m128i one4 = Weights(0, 0, 0, 1);
  const __m128i offsets = Weights(k.y0, 128, 128, 0);
  const __m128i wr = Weights(k.cy, 0, k.crv, 4096);
  const __m128i wg = Weights(k.cy, k.cgu, k.cgv, 4096);
  const __m128i wb = Weights(k.cy, k.cbu, 0, 4096);
  // Y0 U Y1 V of a pair as the words Y' U' V' 1, Y' the rounded-up mean of the two lumas.
  const auto terms = [&](__m128i pairs) {
    const __m128i swapped = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pairs, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    const __m128i mean = _mm_avg_epu16(pairs, swapped);  // mean(Y0, Y1), U, mean, V
    const __m128i yuv = _mm_shufflehi_epi16(_mm_shufflelo_epi16(mean, _MM_SHUFFLE(0, 3, 1, 0)), _MM_SHUFFLE(0, 3, 1, 0));
    return _mm_sub_epi16(_mm_or_si128(_mm_and_si128(yuv, keep3), one4), offsets);
  };
  uint32_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yuy2 + 4 * i));
    const __m128i a = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + 4 * i)), 24);
    const __m128i lo = terms(_mm_unpacklo_epi8(s, zero));
    const __m128i hi = terms(_mm_unpackhi_epi8(s, zero));
    const __m128i r = _mm_srai_epi32(PairSums(_mm_madd_epi16(lo, wr), _mm_madd_epi16(hi, wr)), 13);
    const __m128i g = _mm_srai_epi32(PairSums(_mm_madd_epi16(lo, wg), _mm_madd_epi16(hi, wg)), 13);
    const __m128i b = _mm_srai_epi32(PairSums(_mm_madd_epi16(lo, wb), _mm_madd_epi16(hi, wb)), 13);
    // Bytes R0..R3 G0..G3 B0..B3 A0..A3, clamped, then interleaved to R G B A per pixel.
    const __m128i p = _mm_packus_epi16(_mm_packs_epi32(r, g), _mm_packs_epi32(b, a));
    const __m128i rg = _mm_unpacklo_epi8(p, _mm_srli_si128(p, 4));
    const __m128i ba = _mm_unpacklo_epi8(_mm_srli_si128(p, 8), _mm_srli_si128(p, 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 4 * i), _mm_unpacklo_epi16(rg, ba));
  }
  PairsToRgbaRow_C(yuy2 + 4 * i, alpha + 4 * i, rgba + 4 * i, pixels - i, k);
}

}  // namespace fx::host
