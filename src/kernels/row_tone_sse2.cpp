// SSE2 variant of the fixed-point tone kernel: 16 bytes (four pixel pairs) per vector, two vectors
// per step. Bytes equal ToneChromaRow_C.
//
// Chroma scaling. q = floor(p · R / 2^14) = floor(p · 4R / 2^16), R = ReciprocalTable[n]. 4R fits
// a signed 16-bit lane for n >= 3 (at most 21844); for n = 2 and n = 1 it is 32768 and 65536, whose
// 16-bit lanes read as -32768 and 0, that is 4R - 65536. So q = hi(p, M) + (p if M <= 0), with M
// the low 16 bits of 4R, read per pair from a table by the second luma byte (entry 0 holds the
// value of entry 255). |q| <= |p| < 2^15 - 128, so q + 128 cannot saturate; the signed byte pack
// clamps q to -128..127 and flipping bit 7 then gives clamp(q + 128, 0, 255).
#include <emmintrin.h>

#include <array>
#include <cstdint>

#include "kernels/row_tone_internal.h"

namespace fx::effect {
namespace {

// Entry n: the low 16 bits of 4 · ReciprocalTable[n], in both 16-bit halves.
constexpr std::array<uint32_t, 256> MakeMultiplierTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    const uint32_t m = (4u * (16384u / (n == 0 ? 255u : n))) & 0xFFFFu;
    t[n] = m | (m << 16);
  }
  return t;
}
constexpr std::array<uint32_t, 256> kMultipliers = MakeMultiplierTable();

// Only the three curve words and one mask stay in registers: the 32-bit build has eight vector
// registers, and the shifts below need no mask constants.
struct Operands {
  __m128i a, b, c;
  __m128i flipBytes;  // 0x80 in every byte: signed byte to unsigned byte + 128
};

inline Operands LoadOperands(const ToneCurve& curve) noexcept {
  Operands k;
  k.a = _mm_set1_epi16(curve.packedA);
  k.b = _mm_set1_epi16(curve.packedB);
  k.c = _mm_set1_epi16(curve.packedC);
  k.flipBytes = _mm_set1_epi8(static_cast<char>(0x80));
  return k;
}

// The cubic on every luma lane, before the clamp to 0..255. s = Y · 128: the luma byte shifted to
// the top of its lane and back by one.
inline __m128i LumaUnclamped(__m128i v, const Operands& k) noexcept {
  const __m128i s = _mm_srli_epi16(_mm_slli_epi16(v, 8), 1);
  __m128i t = _mm_mulhi_epi16(s, k.a);
  t = _mm_add_epi16(t, k.b);
  t = _mm_mulhi_epi16(t, s);
  t = _mm_add_epi16(t, k.c);
  return _mm_mulhi_epi16(t, s);
}

// The multipliers M of the four pairs at src. Each entry is loaded straight into a vector register
// and the four are joined by three unpacks: fewer instructions than joining them in general
// registers first (measured faster on x86-64; the 32-bit build has always done it this way).
inline __m128i PairMultipliers(const uint8_t* src) noexcept {
  const uint32_t* t = kMultipliers.data();
  const __m128i e0 = _mm_cvtsi32_si128(static_cast<int32_t>(t[src[2]]));
  const __m128i e1 = _mm_cvtsi32_si128(static_cast<int32_t>(t[src[6]]));
  const __m128i e2 = _mm_cvtsi32_si128(static_cast<int32_t>(t[src[10]]));
  const __m128i e3 = _mm_cvtsi32_si128(static_cast<int32_t>(t[src[14]]));
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(e0, e1), _mm_unpacklo_epi32(e2, e3));
}

// q = floor((C - 128) · Y' · R / 16384) for every chroma lane; ym holds Y' (0..255).
inline __m128i ChromaQuotient(__m128i v, __m128i ym, __m128i m, const Operands& k) noexcept {
  // Flipping bit 7 of the chroma byte and shifting it down with the sign gives C - 128.
  const __m128i d = _mm_srai_epi16(_mm_xor_si128(v, _mm_slli_epi16(k.flipBytes, 8)), 8);
  const __m128i p = _mm_mullo_epi16(d, ym);
  // M > 0 for n >= 3; elsewhere (n is 1 or 2) p is added, one and-not with the compare's mask.
  const __m128i narrow = _mm_cmpgt_epi16(m, _mm_setzero_si128());
  return _mm_add_epi16(_mm_mulhi_epi16(p, m), _mm_andnot_si128(narrow, p));
}

inline void ToneTwoVectors(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  const __m128i m0 = PairMultipliers(src);
  const __m128i m1 = PairMultipliers(src + 16);
  // packus is the signed-to-unsigned clamp; the mapped luma goes back to 16-bit lanes for chroma.
  const __m128i yy = _mm_packus_epi16(LumaUnclamped(v0, k), LumaUnclamped(v1, k));
  const __m128i zero = _mm_setzero_si128();
  const __m128i cc = _mm_xor_si128(_mm_packs_epi16(ChromaQuotient(v0, _mm_unpacklo_epi8(yy, zero), m0, k),
                                                   ChromaQuotient(v1, _mm_unpackhi_epi8(yy, zero), m1, k)),
                                   k.flipBytes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(yy, cc));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi8(yy, cc));
}

inline void ToneOneVector(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i m = PairMultipliers(src);
  const __m128i t = LumaUnclamped(v, k);
  const __m128i yy = _mm_packus_epi16(t, t);
  const __m128i q = ChromaQuotient(v, _mm_unpacklo_epi8(yy, _mm_setzero_si128()), m, k);
  const __m128i cc = _mm_xor_si128(_mm_packs_epi16(q, q), k.flipBytes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(yy, cc));
}

}  // namespace

void ToneChromaRow_SSE2(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept {
  const Operands k = LoadOperands(curve);
  ToneAnyWidth<16>(src, dst, count, [&k](const uint8_t* s, uint8_t* d, uint32_t n) {
    uint32_t i = 0;
    for (; n - i >= 32; i += 32) ToneTwoVectors(s + i, d + i, k);
    if (n - i != 0) ToneOneVector(s + i, d + i, k);
  });
}

}  // namespace fx::effect
