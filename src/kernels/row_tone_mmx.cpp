// MMX variant of the fixed-point tone kernel, for 32-bit x86: one 8-byte group (two pixel pairs)
// per step, the two reciprocals read from the table. It leaves the MMX state in use; the row loop
// clears it (ClearMmxState, also here: EMMS is an MMX instruction) once after its last row. Bytes
// equal ToneChromaRow_C. Plain MMX only: the processors this variant is for may lack SSE.
#include <mmintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/row_tone_internal.h"

namespace fx::effect {
namespace {

inline __m64 Load64(const uint8_t* p) noexcept {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void Store64(uint8_t* p, __m64 v) noexcept { std::memcpy(p, &v, 8); }

struct Operands {
  __m64 a, b, c;
  __m64 lumaMask;  // 0x00FF00FF00FF00FF
  __m64 bias128;   // 0x0080008000800080
  __m64 zero;
};

inline void ToneGroup(const uint8_t* src, uint8_t* dst, const Operands& k) noexcept {
  const __m64 v = Load64(src);
  // The table entry already holds 64 at index 0, the value of the replacement index 255.
  const __m64 r = _mm_set_pi32(static_cast<int32_t>(ReciprocalTable[src[6]]),
                               static_cast<int32_t>(ReciprocalTable[src[2]]));
  const __m64 s = _mm_slli_pi16(_mm_and_si64(v, k.lumaMask), 7);
  __m64 t = _mm_mulhi_pi16(s, k.a);
  t = _mm_add_pi16(t, k.b);
  t = _mm_mulhi_pi16(t, s);
  t = _mm_add_pi16(t, k.c);
  t = _mm_mulhi_pi16(t, s);
  const __m64 yy = _mm_packs_pu16(t, t);  // signed-to-unsigned clamp
  const __m64 ym = _mm_unpacklo_pi8(yy, k.zero);
  const __m64 d = _mm_sub_pi16(_mm_srli_pi16(v, 8), k.bias128);
  const __m64 p = _mm_mullo_pi16(d, ym);
  const __m64 lo = _mm_mullo_pi16(p, r);
  const __m64 hi = _mm_mulhi_pi16(p, r);
  const __m64 q = _mm_adds_pi16(_mm_or_si64(_mm_srli_pi16(lo, 14), _mm_slli_pi16(hi, 2)), k.bias128);
  const __m64 cc = _mm_packs_pu16(q, q);
  Store64(dst, _mm_unpacklo_pi8(yy, cc));
}

}  // namespace

void ToneChromaRow_MMX(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept {
  Operands k;
  k.a = _mm_set1_pi16(curve.packedA);
  k.b = _mm_set1_pi16(curve.packedB);
  k.c = _mm_set1_pi16(curve.packedC);
  k.lumaMask = _mm_set1_pi16(0x00FF);
  k.bias128 = _mm_set1_pi16(128);
  k.zero = _mm_setzero_si64();
  ToneAnyWidth<8>(src, dst, count, [&k](const uint8_t* s, uint8_t* d, uint32_t n) {
    for (uint32_t i = 0; i < n; i += 8) ToneGroup(s + i, d + i, k);
  });
}

void ClearMmxState() noexcept { _mm_empty(); }

}  // namespace fx::effect
