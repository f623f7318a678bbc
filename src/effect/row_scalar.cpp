// Scalar row kernel: every luma byte (even offset) through the curve's 256-entry map, every chroma
// byte (odd offset) copied.
#include <cstdint>
#include <cstring>

#include "effect/row_kernels.h"

namespace fx::effect {

void LumaMapRow_C(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept {
  const uint8_t* map = curve.lumaMap;
  uint32_t i = 0;
  // Eight bytes at a time: one load, four table reads, one store. Bytes are assembled in memory
  // order, so the word's byte order does not matter.
  for (; count - i >= 8; i += 8) {
    uint8_t b[8];
    std::memcpy(b, src + i, 8);
    b[0] = map[b[0]];
    b[2] = map[b[2]];
    b[4] = map[b[4]];
    b[6] = map[b[6]];
    std::memcpy(dst + i, b, 8);
  }
  for (; i < count; ++i) {
    dst[i] = (i & 1u) == 0 ? map[src[i]] : src[i];
  }
}

}  // namespace fx::effect
