// The row variants of rgba_convert.h where the build has no vector rows: the reference alone.
#include "host/rgba_convert.h"

namespace fx::host {

const RgbaRowVariant* RgbaRowVariants(int* count) {
  static const RgbaRowVariant rows[] = {{"c", RgbaToPairsRow_C, PairsToRgbaRow_C}};
  *count = 1;
  return rows;
}

const RgbaRowVariant& BestRgbaRowVariant() {
  int count = 0;
  return RgbaRowVariants(&count)[0];
}

}  // namespace fx::host
