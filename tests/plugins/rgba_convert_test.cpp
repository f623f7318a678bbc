// The RGBA8888 <-> YUY2 pair conversion: known colours, the round-trip bound, and every vector
// variant against the portable reference, byte for byte.
#include "host/rgba_convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace fx::host {
namespace {

struct Conversion {
  YuvMatrix matrix;
  YuvRange range;
  int roundTripBound;  // largest change of any channel, over all colours
};

const Conversion kConversions[] = {
    {YuvMatrix::kBt601, YuvRange::kLimited, 2},
    {YuvMatrix::kBt709, YuvRange::kLimited, 2},
    {YuvMatrix::kBt601, YuvRange::kFull, 1},
    {YuvMatrix::kBt709, YuvRange::kFull, 1},
};

std::string Name(const Conversion& c) { return std::string(YuvMatrixName(c.matrix)) + YuvRangeName(c.range); }

std::vector<uint8_t> Pairs(const RgbaRowVariant& rows, const std::vector<uint8_t>& rgba, const RgbaYuvCoefficients& k) {
  std::vector<uint8_t> yuy2(rgba.size(), 0xA5);
  rows.toPairs(rgba.data(), yuy2.data(), static_cast<uint32_t>(rgba.size() / 4), k);
  return yuy2;
}

struct Known {
  YuvMatrix matrix;
  YuvRange range;
  uint8_t r, g, b;
  uint8_t y, u, v;
};

// Black, white and grey at the ends of each range; the primaries at their textbook codes.
TEST(RgbaConvertTest, KnownColoursGiveTheirCodes) {
  const Known cases[] = {
      {YuvMatrix::kBt601, YuvRange::kLimited, 0, 0, 0, 16, 128, 128},
      {YuvMatrix::kBt601, YuvRange::kLimited, 255, 255, 255, 235, 128, 128},
      {YuvMatrix::kBt601, YuvRange::kLimited, 128, 128, 128, 126, 128, 128},
      {YuvMatrix::kBt601, YuvRange::kLimited, 255, 0, 0, 81, 90, 240},
      {YuvMatrix::kBt601, YuvRange::kLimited, 0, 255, 0, 145, 54, 34},
      {YuvMatrix::kBt601, YuvRange::kLimited, 0, 0, 255, 41, 240, 110},
      {YuvMatrix::kBt709, YuvRange::kLimited, 255, 0, 0, 63, 102, 240},
      {YuvMatrix::kBt709, YuvRange::kLimited, 0, 255, 0, 173, 42, 26},
      {YuvMatrix::kBt709, YuvRange::kLimited, 0, 0, 255, 32, 240, 118},
      {YuvMatrix::kBt601, YuvRange::kFull, 0, 0, 0, 0, 128, 128},
      {YuvMatrix::kBt601, YuvRange::kFull, 255, 255, 255, 255, 128, 128},
      {YuvMatrix::kBt601, YuvRange::kFull, 255, 0, 0, 76, 85, 255},
      {YuvMatrix::kBt709, YuvRange::kFull, 0, 0, 255, 18, 255, 116},
  };
  for (const Known& c : cases) {
    SCOPED_TRACE(std::string(YuvMatrixName(c.matrix)) + " " + YuvRangeName(c.range) + " rgb " + std::to_string(c.r) +
                 "," + std::to_string(c.g) + "," + std::to_string(c.b));
    const auto k = MakeRgbaYuvCoefficients(c.matrix, c.range);
    const std::vector<uint8_t> rgba = {c.r, c.g, c.b, 7};
    int count = 0;
    const auto yuy2 = Pairs(RgbaRowVariants(&count)[0], rgba, k);
    EXPECT_EQ(yuy2, (std::vector<uint8_t>{c.y, c.u, c.y, c.v}));
  }
}

class RoundTripTest : public ::testing::TestWithParam<Conversion> {};

// Every colour with channels in steps of 3 (and 255), there and back through the reference; the
// alpha is the original's whatever the pair holds.
TEST_P(RoundTripTest, StaysWithinTheStatedBound) {
  const Conversion c = GetParam();
  const auto k = MakeRgbaYuvCoefficients(c.matrix, c.range);
  std::vector<uint8_t> rgba;
  for (int r = 0; r <= 255; r = r == 255 ? 256 : std::min(r + 3, 255)) {
    for (int g = 0; g <= 255; g = g == 255 ? 256 : std::min(g + 3, 255)) {
      for (int b = 0; b <= 255; b = b == 255 ? 256 : std::min(b + 3, 255)) {
        rgba.insert(rgba.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                                 static_cast<uint8_t>(r ^ b)});
      }
    }
  }
  const auto pixels = static_cast<uint32_t>(rgba.size() / 4);
  std::vector<uint8_t> yuy2(rgba.size());
  std::vector<uint8_t> back(rgba.size(), 0);
  RgbaToPairsRow_C(rgba.data(), yuy2.data(), pixels, k);
  PairsToRgbaRow_C(yuy2.data(), rgba.data(), back.data(), pixels, k);
  int worst = 0;
  for (size_t i = 0; i < rgba.size(); ++i) {
    const int d = std::abs(int{back[i]} - int{rgba[i]});
    if (i % 4 == 3) {
      ASSERT_EQ(d, 0) << "alpha of pixel " << i / 4;
    }
    worst = std::max(worst, d);
  }
  EXPECT_LE(worst, c.roundTripBound);
}

INSTANTIATE_TEST_SUITE_P(Conversions, RoundTripTest, ::testing::ValuesIn(kConversions),
                         [](const auto& p) { return Name(p.param); });

// A variant index (0 is the reference itself) and a conversion.
class RgbaVariantTest : public ::testing::TestWithParam<std::tuple<int, Conversion>> {
 protected:
  void SetUp() override {
    int count = 0;
    const RgbaRowVariant* rows = RgbaRowVariants(&count);
    const int index = std::get<0>(GetParam());
    if (index >= count) GTEST_SKIP() << "the build or the processor has no variant " << index;
    rows_ = &rows[index];
    reference_ = &rows[0];
    k_ = MakeRgbaYuvCoefficients(std::get<1>(GetParam()).matrix, std::get<1>(GetParam()).range);
  }
  const RgbaRowVariant* rows_ = nullptr;
  const RgbaRowVariant* reference_ = nullptr;
  RgbaYuvCoefficients k_{};
};

// Random pixels at every count up to 70 and some long rows, each span at the end of its buffer
// with canary bytes behind it, the outputs filled differently before each run so that a byte one
// variant leaves unwritten shows.
TEST_P(RgbaVariantTest, MatchesTheReferenceByteForByte) {
  SCOPED_TRACE(rows_->name);
  std::mt19937 random(20270102);
  std::vector<uint32_t> counts;
  for (uint32_t n = 0; n <= 70; ++n) counts.push_back(n);
  counts.insert(counts.end(), {255, 1920, 4099});
  constexpr size_t kCanary = 64;
  for (const uint32_t pixels : counts) {
    SCOPED_TRACE("pixels " + std::to_string(pixels));
    const size_t bytes = size_t{pixels} * 4;
    std::vector<uint8_t> rgba(bytes + kCanary);
    std::vector<uint8_t> alpha(bytes + kCanary);
    for (auto& b : rgba) b = static_cast<uint8_t>(random());
    for (auto& b : alpha) b = static_cast<uint8_t>(random());
    // Some pairs with two different lumas, as a processed frame never has but a host may give.
    std::vector<uint8_t> yuy2(rgba.begin(), rgba.end());

    std::vector<uint8_t> want(bytes + kCanary, 0x11);
    std::vector<uint8_t> got(bytes + kCanary, 0xEE);
    reference_->toPairs(rgba.data(), want.data(), pixels, k_);
    rows_->toPairs(rgba.data(), got.data(), pixels, k_);
    ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + bytes), std::vector<uint8_t>(want.begin(), want.begin() + bytes));
    ASSERT_EQ(std::vector<uint8_t>(got.begin() + bytes, got.end()), std::vector<uint8_t>(kCanary, 0xEE));

    std::fill(want.begin(), want.end(), 0x11);
    std::fill(got.begin(), got.end(), 0xEE);
    reference_->toRgba(yuy2.data(), alpha.data(), want.data(), pixels, k_);
    rows_->toRgba(yuy2.data(), alpha.data(), got.data(), pixels, k_);
    ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + bytes), std::vector<uint8_t>(want.begin(), want.begin() + bytes));
    ASSERT_EQ(std::vector<uint8_t>(got.begin() + bytes, got.end()), std::vector<uint8_t>(kCanary, 0xEE));

    // Back into the RGBA row that gives the alpha, as the plugin does for a host that passes
    // one frame as input and output.
    std::vector<uint8_t> inPlace(alpha);
    rows_->toRgba(yuy2.data(), inPlace.data(), inPlace.data(), pixels, k_);
    ASSERT_EQ(std::vector<uint8_t>(inPlace.begin(), inPlace.begin() + bytes),
              std::vector<uint8_t>(want.begin(), want.begin() + bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, RgbaVariantTest,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::ValuesIn(kConversions)),
                         [](const auto& p) {
                           return "Variant" + std::to_string(std::get<0>(p.param)) + Name(std::get<1>(p.param));
                         });

TEST(RgbaConvertTest, NamesParseBackAndNothingElseDoes) {
  for (const YuvMatrix m : {YuvMatrix::kBt601, YuvMatrix::kBt709}) EXPECT_EQ(ParseYuvMatrix(YuvMatrixName(m)), m);
  for (const YuvRange r : {YuvRange::kLimited, YuvRange::kFull}) EXPECT_EQ(ParseYuvRange(YuvRangeName(r)), r);
  for (const char* bad : {"", "BT601", "bt2020", "bt601 "}) EXPECT_FALSE(ParseYuvMatrix(bad)) << bad;
  for (const char* bad : {"", "tv", "Full"}) EXPECT_FALSE(ParseYuvRange(bad)) << bad;
}

}  // namespace
}  // namespace fx::host
