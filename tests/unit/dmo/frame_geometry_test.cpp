#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "dmo/frame_geometry.h"

namespace fx::dmo {
namespace {

struct SplitCase {
  int32_t scale;
  int32_t width;
  uint16_t bitCount;
  uint32_t skipBytes;
  uint32_t processedBytes;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << "scale " << c.scale << " width " << c.width << " bits " << c.bitCount;
}

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsTheRow) {
  const SplitCase& c = GetParam();
  const RowSplit split = ComputeSplit(c.scale, c.width, c.bitCount);
  EXPECT_EQ(split.skipBytes, c.skipBytes);
  EXPECT_EQ(split.processedBytes, c.processedBytes);
  EXPECT_EQ(split.skipBytes % 8, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitTest,
    ::testing::Values(
        // The 720-pixel, 16-bit table: the processed part is the right-hand Scale per cent,
        // rounded so that the left part is a multiple of 8 bytes.
        SplitCase{100, 720, 16, 0, 1440}, SplitCase{50, 720, 16, 720, 720}, SplitCase{33, 720, 16, 960, 480},
        SplitCase{0, 720, 16, 1440, 0}, SplitCase{1, 720, 16, 1424, 16}, SplitCase{99, 720, 16, 16, 1424},
        // Other depths and widths.
        SplitCase{50, 640, 24, 960, 960}, SplitCase{33, 101, 16, 136, 66}, SplitCase{100, 0, 16, 0, 0},
        SplitCase{50, 720, 0, 0, 0},
        // Scale outside 0 to 100 is used as its nearest end.
        SplitCase{101, 720, 16, 0, 1440}, SplitCase{1000000, 720, 16, 0, 1440}, SplitCase{INT32_MAX, 720, 16, 0, 1440},
        SplitCase{-1, 720, 16, 1440, 0}, SplitCase{INT32_MIN, 720, 16, 1440, 0}));

// Widths no media type describes sensibly still give a defined split, in wrapping 32-bit
// arithmetic (the sanitizer build turns a signed overflow into a failure).
// Widths no media type describes sensibly: the products wrap in 32 bits and the division is the
// signed one. Worked by hand, e.g. INT32_MAX at 16 bits: Scale 0 keeps 0 pixels, the left part is
// (0x7FFFFFFF × 16 mod 2^32) >> 3 = 0x1FFFFFFE rounded down to 0x1FFFFFF8 and the kernel gets the 6
// bytes left; Scale 100 gives 100 × 0x7FFFFFFF mod 2^32 = −100 as a signed product, so kept = −1,
// the left part (0x7FFFFFFF + 1) × 16 wraps to 0 and the kernel gets all 0x1FFFFFFE bytes.
TEST(SplitTest, WrapsWithoutOverflowForExtremeWidths) {
  struct Case {
    int32_t width;
    uint16_t bitCount;
    int32_t scale;
    uint32_t skipBytes;
    uint32_t processedBytes;
  };
  const Case cases[] = {
      {INT32_MAX, 16, 0, 0x1FFFFFF8u, 0x6u},
      {INT32_MAX, 16, 33, 0x1D70A3D0u, 0x28F5C2Eu},
      {INT32_MAX, 16, 100, 0x0u, 0x1FFFFFFEu},
      {INT32_MIN, 16, 0, 0x0u, 0x0u},
      {INT32_MIN, 16, 33, 0x28F5C28u, 0xFD70A3D8u},
      {INT32_MIN, 16, 100, 0x0u, 0x0u},
      {INT32_MAX, 0xFFFF, 0, 0xFFFE000u, 0x0u},
      {INT32_MAX, 0xFFFF, 33, 0x1A6655C0u, 0xF5998A40u},
      {INT32_MAX, 0xFFFF, 100, 0x10000000u, 0xFFFFE000u},
      {-720, 16, 0, 0x1FFFFA60u, 0x0u},
      {-720, 16, 33, 0x1FFFFC38u, 0xFFFFFE28u},
      {-720, 16, 100, 0x0u, 0x1FFFFA60u},
      {0x40000000, 32, 0, 0x0u, 0x0u},
      {0x40000000, 32, 33, 0x1D70A3D8u, 0xE28F5C28u},
      {0x40000000, 32, 100, 0x0u, 0x0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " bitCount " << c.bitCount << " scale " << c.scale);
    const RowSplit split = ComputeSplit(c.scale, c.width, c.bitCount);
    EXPECT_EQ(split.skipBytes, c.skipBytes);
    EXPECT_EQ(split.processedBytes, c.processedBytes);
  }
}

TEST(RowStrideTest, ShiftsTheBitProductArithmetically) {
  EXPECT_EQ(RowStride(16, 720), 1440);
  EXPECT_EQ(RowStride(24, 101), 303);  // no rounding up to a multiple of 4
  EXPECT_EQ(RowStride(12, 5), 7);
  EXPECT_EQ(RowStride(16, -720), -1440);
  EXPECT_EQ(RowStride(16, 0), 0);
  EXPECT_EQ(RowStride(16, INT32_MAX), static_cast<int32_t>(16u * 0x7FFFFFFFu) >> 3);
}

}  // namespace
}  // namespace fx::dmo
