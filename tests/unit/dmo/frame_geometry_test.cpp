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
TEST(SplitTest, WrapsWithoutOverflowForExtremeWidths) {
  struct Case {
    int32_t width;
    uint16_t bitCount;
  };
  for (const Case c : {Case{INT32_MAX, 16}, Case{INT32_MIN, 16}, Case{INT32_MAX, 0xFFFF}, Case{-720, 16},
                       Case{0x40000000, 32}}) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " bitCount " << c.bitCount);
    for (const int32_t scale : {0, 33, 100}) {
      const uint32_t w = static_cast<uint32_t>(c.width);
      const int32_t kept = static_cast<int32_t>(static_cast<uint32_t>(scale) * w) / 100;
      const uint32_t skip = (((w - static_cast<uint32_t>(kept)) * c.bitCount) >> 3) & ~7u;
      const RowSplit split = ComputeSplit(scale, c.width, c.bitCount);
      EXPECT_EQ(split.skipBytes, skip);
      EXPECT_EQ(split.processedBytes, ((c.bitCount * w) >> 3) - skip);
    }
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
