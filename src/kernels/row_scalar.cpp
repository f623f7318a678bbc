// Scalar row kernel: every luma byte (even offset) through the curve's 256-entry map, every chroma
// byte (odd offset) copied.
#include <cstdint>
#include <cstring>

#include "kernels/row_kernels.h"

namespace fx::effect {

void LumaMapRow_C(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept {
  const uint8_t* map = curve.lumaMap;
  uint32_t i = 0;
#if defined(__i386__)
  // The 32-bit build (the i686 base, seven general registers): one pixel pair per 32-bit word, the
  // chroma bytes kept in place by a mask, the two luma bytes replaced. Twice as fast there as the
  // block form below, which holds eight looked-up values at once and spills them.
  for (; count - i >= 8; i += 8) {
    uint32_t w0;
    uint32_t w1;
    std::memcpy(&w0, src + i, 4);
    std::memcpy(&w1, src + i + 4, 4);
    w0 = (w0 & 0xFF00FF00u) | map[w0 & 0xFFu] | (uint32_t{map[(w0 >> 16) & 0xFFu]} << 16);
    w1 = (w1 & 0xFF00FF00u) | map[w1 & 0xFFu] | (uint32_t{map[(w1 >> 16) & 0xFFu]} << 16);
    std::memcpy(dst + i, &w0, 4);
    std::memcpy(dst + i + 4, &w1, 4);
  }
#endif
  // Sixteen bytes at a time: the eight mapped luma values are looked up first, the block is
  // copied whole (which places the chroma), then the luma bytes are overwritten. Every source byte
  // is read before anything is written, so this also holds in place.
  for (; count - i >= 16; i += 16) {
    const uint8_t* s = src + i;
    uint8_t* d = dst + i;
    const uint8_t y0 = map[s[0]], y1 = map[s[2]], y2 = map[s[4]], y3 = map[s[6]];
    const uint8_t y4 = map[s[8]], y5 = map[s[10]], y6 = map[s[12]], y7 = map[s[14]];
    uint8_t block[16];
    std::memcpy(block, s, 16);
    std::memcpy(d, block, 16);
    d[0] = y0, d[2] = y1, d[4] = y2, d[6] = y3, d[8] = y4, d[10] = y5, d[12] = y6, d[14] = y7;
  }
  for (; i < count; ++i) {
    dst[i] = (i & 1u) == 0 ? map[src[i]] : src[i];
  }
}

}  // namespace fx::effect
