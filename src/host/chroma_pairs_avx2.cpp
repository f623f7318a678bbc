// AVX2 rows of the 4:2:2 pair packing: 16 pairs a step when packing, 32 when unpacking, the rest
// through the portable rows. The byte shuffles work within 128-bit lanes; a lane crossing per
// step puts each piece where the reference writes it.
#include <immintrin.h>

#include "host/chroma_convert.h"

namespace fx::host {

void PackPairs_AVX2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t pairs, uint8_t* dst) {
  uint32_t i = 0;
  for (; i + 16 <= pairs; i += 16) {
    const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 2 * i));
    const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
    const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    // U V of pairs 0-7 in the low lane, 8-15 in the high one, beside the lumas of the same pairs.
    const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(us, vs), _mm_unpacklo_epi8(us, vs));
    const __m256i lo = _mm256_unpacklo_epi8(ys, uv);  // pairs 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi8(ys, uv);  // pairs 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  PackPairs_C(y + 2 * i, u + i, v + i, pairs - i, dst + 4 * i);
}

void UnpackPairs_AVX2(const uint8_t* src, uint32_t pairs, uint8_t* y, uint8_t* u, uint8_t* v) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  // Per lane the packs below give groups of 4 pairs in the order 0 2 4 6 | 1 3 5 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint32_t i = 0;
  for (; i + 32 <= pairs; i += 32) {
    __m256i s[4];
    for (int k = 0; k < 4; ++k) s[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i + 32 * k));
    // Even bytes are luma: per lane pairs 0-3, 8-11 | 4-7, 12-15, put in order by 64-bit groups.
    const __m256i y01 = _mm256_packus_epi16(_mm256_and_si256(s[0], low), _mm256_and_si256(s[1], low));
    const __m256i y23 = _mm256_packus_epi16(_mm256_and_si256(s[2], low), _mm256_and_si256(s[3], low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * i), _mm256_permute4x64_epi64(y01, 0xD8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * i + 32), _mm256_permute4x64_epi64(y23, 0xD8));
    // Odd bytes are chroma (U V U V ...), split the same way once more.
    const __m256i c01 = _mm256_packus_epi16(_mm256_srli_epi16(s[0], 8), _mm256_srli_epi16(s[1], 8));
    const __m256i c23 = _mm256_packus_epi16(_mm256_srli_epi16(s[2], 8), _mm256_srli_epi16(s[3], 8));
    const __m256i us = _mm256_packus_epi16(_mm256_and_si256(c01, low), _mm256_and_si256(c23, low));
    const __m256i vs = _mm256_packus_epi16(_mm256_srli_epi16(c01, 8), _mm256_srli_epi16(c23, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + i), _mm256_permutevar8x32_epi32(us, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), _mm256_permutevar8x32_epi32(vs, order));
  }
  UnpackPairs_C(src + 4 * i, pairs - i, y + 2 * i, u + i, v + i);
}

}  // namespace fx::host
