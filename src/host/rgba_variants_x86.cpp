// The row variants of rgba_convert.h on x86: SSE2 is part of every x86-64 processor and checked
// on 32-bit ones; AVX2 is used when the processor and the system have it.
#include "host/rgba_convert.h"
#include "host/rgba_convert_simd.h"

namespace fx::host {

const RgbaRowVariant* RgbaRowVariants(int* count) {
  static const struct Table {
    RgbaRowVariant rows[3];
    int count;
  } table = [] {
    Table t{};
    t.rows[t.count++] = {"c", RgbaToPairsRow_C, PairsToRgbaRow_C};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) t.rows[t.count++] = {"sse2", RgbaToPairsRow_SSE2, PairsToRgbaRow_SSE2};
    if (__builtin_cpu_supports("avx2")) t.rows[t.count++] = {"avx2", RgbaToPairsRow_AVX2, PairsToRgbaRow_AVX2};
    return t;
  }();
  *count = table.count;
  return table.rows;
}

const RgbaRowVariant& BestRgbaRowVariant() {
  int count = 0;
  const RgbaRowVariant* rows = RgbaRowVariants(&count);
  return rows[count - 1];
}

}  // namespace fx::host
