// AVX2 rows of rgba_convert.h: eight pixels per step, the rest through the reference. Every
// instruction here works within 128-bit lanes, so each lane runs the SSE2 step on its own four
// pixels and writes them where they came from: the reference's arithmetic, byte for byte.
#include <immintrin.h>

#include "host/rgba_convert_simd.h"

namespace fx::host {
namespace {

// Per lane, four 32-bit sums from the pmaddwd results of its pixels 0-1 (`lo`) and 2-3 (`hi`):
// each pixel's sum is the two 32-bit halves of its 64 bits added.
inline __m256i PairSums(__m256i lo, __m256i hi) {
  const __m256 l = _mm256_castsi256_ps(lo);
  const __m256 h = _mm256_castsi256_ps(hi);
  const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm256_add_epi32(even, odd);
}

inline __m256i Weights(int16_t a, int16_t b, int16_t c, int16_t d) {
  return _mm256_setr_epi16(a, b, c, d, a, b, c, d, a, b, c, d, a, b, c, d);
}

}  // namespace

void RgbaToPairsRow_AVX2(const uint8_t* rgba, uint8_t* yuy2, uint32_t pixels, const RgbaYuvCoefficients& k) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wy = Weights(k.yr, k.yg, k.yb, 0);
  const __m256i wu = Weights(k.ur, k.ug, k.ub, 0);
  const __m256i wv = Weights(k.vr, k.vg, k.vb, 0);
  const __m256i yBias = _mm256_set1_epi32(k.yBias);
  const __m256i cBias = _mm256_set1_epi32(k.cBias);
  uint32_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    const __m256i lo = _mm256_unpacklo_epi8(s, zero);  // R G B A of pixels 0, 1 and 4, 5, as words
    const __m256i hi = _mm256_unpackhi_epi8(s, zero);
    const __m256i y = _mm256_srai_epi32(_mm256_add_epi32(PairSums(_mm256_madd_epi16(lo, wy), _mm256_madd_epi16(hi, wy)), yBias), 15);
    const __m256i u = _mm256_srai_epi32(_mm256_add_epi32(PairSums(_mm256_madd_epi16(lo, wu), _mm256_madd_epi16(hi, wu)), cBias), 15);
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(PairSums(_mm256_madd_epi16(lo, wv), _mm256_madd_epi16(hi, wv)), cBias), 15);
    // Bytes Y0..Y3 U0..U3 V0..V3 V0..V3, clamped, then interleaved to Y U Y V per pixel.
    const __m256i p = _mm256_packus_epi16(_mm256_packs_epi32(y, u), _mm256_packs_epi32(v, v));
    const __m256i yu = _mm256_unpacklo_epi8(p, _mm256_bsrli_epi128(p, 4));
    const __m256i yv = _mm256_unpacklo_epi8(p, _mm256_bsrli_epi128(p, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yuy2 + 4 * i), _mm256_unpacklo_epi16(yu, yv));
  }
  RgbaToPairsRow_C(rgba + 4 * i, yuy2 + 4 * i, pixels - i, k);
}

void PairsToRgbaRow_AVX2(const uint8_t* yuy2, const uint8_t* alpha, uint8_t* rgba, uint32_t pixels,
                         const RgbaYuvCoefficients& k) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i keep3 = Weights(-1, -1, -1, 0);
  const __m256i one4 = Weights(0, 0, 0, 1);
  const __m256i offsets = Weights(k.y0, 128, 128, 0);
  const __m256i wr = Weights(k.cy, 0, k.crv, 4096);
  const __m256i wg = Weights(k.cy, k.cgu, k.cgv, 4096);
  const __m256i wb = Weights(k.cy, k.cbu, 0, 4096);
  // Y0 U Y1 V of a pair as the words Y' U' V' 1, Y' the rounded-up mean of the two lumas.
  const auto terms = [&](__m256i pairs) {
    const __m256i swapped = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(pairs, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    const __m256i mean = _mm256_avg_epu16(pairs, swapped);  // mean(Y0, Y1), U, mean, V
    const __m256i yuv = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(mean, _MM_SHUFFLE(0, 3, 1, 0)), _MM_SHUFFLE(0, 3, 1, 0));
    return _mm256_sub_epi16(_mm256_or_si256(_mm256_and_si256(yuv, keep3), one4), offsets);
  };
  uint32_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yuy2 + 4 * i));
    const __m256i a = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(alpha + 4 * i)), 24);
    const __m256i lo = terms(_mm256_unpacklo_epi8(s, zero));
    const __m256i hi = terms(_mm256_unpackhi_epi8(s, zero));
    const __m256i r = _mm256_srai_epi32(PairSums(_mm256_madd_epi16(lo, wr), _mm256_madd_epi16(hi, wr)), 13);
    const __m256i g = _mm256_srai_epi32(PairSums(_mm256_madd_epi16(lo, wg), _mm256_madd_epi16(hi, wg)), 13);
    const __m256i b = _mm256_srai_epi32(PairSums(_mm256_madd_epi16(lo, wb), _mm256_madd_epi16(hi, wb)), 13);
    // Bytes R0..R3 G0..G3 B0..B3 A0..A3, clamped, then interleaved to R G B A per pixel.
    const __m256i p = _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, a));
    const __m256i rg = _mm256_unpacklo_epi8(p, _mm256_bsrli_epi128(p, 4));
    const __m256i ba = _mm256_unpacklo_epi8(_mm256_bsrli_epi128(p, 8), _mm256_bsrli_epi128(p, 12));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgba + 4 * i), _mm256_unpacklo_epi16(rg, ba));
  }
  PairsToRgbaRow_C(yuy2 + 4 * i, alpha + 4 * i, rgba + 4 * i, pixels - i, k);
}

}  // namespace fx::host
