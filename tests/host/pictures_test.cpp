/*
 * Checks the picture helpers on tiny inputs whose results can be worked out by hand: YUV to RGB
 * conversion, the before/after sheet, PNG encoding, the tone curve drawing and the generated test
 * frame. The tests share no state and run in any order. Colour conversion is pinned down first
 * with known codes; the subsampling test then uses Bt601ToRgb as its reference and checks only
 * which chroma sample a pixel gets. PNG and SVG output is read back, through libpng and regular
 * expressions, instead of being compared with stored bytes.
 */
#include "io/pictures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <regex>

namespace fx::host {
namespace {

// Luma 0 and 255 lie outside the studio range 16 to 235 and must clamp to black and white, not
// wrap. Inside it luma is stretched: 126 gives (126 - 16) * 255 / 219, about 128.
TEST(Bt601Test, StudioRangeCornersAndPrimaries) {
  struct Case {
    uint8_t y, u, v;
    int r, g, b;
  };
  // The studio-range codes of black, white and the 100 % primaries (rounded), within 1 per channel.
  const Case cases[] = {{16, 128, 128, 0, 0, 0},   {235, 128, 128, 255, 255, 255}, {81, 90, 240, 255, 0, 0},
                        {145, 54, 34, 0, 255, 0},  {41, 240, 110, 0, 0, 255},      {126, 128, 128, 128, 128, 128},
                        {0, 128, 128, 0, 0, 0},    {255, 128, 128, 255, 255, 255}};
  for (const Case& c : cases) {
    // The braces widen the codes to int; a uint8_t would be streamed as a character and make the
    // trace unreadable.
    SCOPED_TRACE(::testing::Message() << "YUV " << int{c.y} << " " << int{c.u} << " " << int{c.v});
    uint8_t rgb[3];
    Bt601ToRgb(c.y, c.u, c.v, rgb);
    EXPECT_NEAR(rgb[0], c.r, 1);
    EXPECT_NEAR(rgb[1], c.g, 1);
    EXPECT_NEAR(rgb[2], c.b, 1);
  }
}

TEST(PlanarToRgbTest, Bt709StudioRangePrimaries) {
  struct Case {
    uint8_t y, u, v;
    int r, g, b;
  };
  // The BT.709 studio-range codes of the 100 % primaries and of white (rounded), within 2 per channel.
  const Case cases[] = {{63, 102, 240, 255, 0, 0}, {173, 42, 26, 0, 255, 0}, {32, 240, 118, 0, 0, 255},
                        {235, 128, 128, 255, 255, 255}};
  // The primaries tell the matrices apart: with the BT.601 factors the red code 63, 102, 240 would
  // reach only about 233 in the red channel, outside the tolerance of 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "YUV " << int{c.y} << " " << int{c.u} << " " << int{c.v});
    const uint8_t planar[3] = {c.y, c.u, c.v};
    const RgbImage image = PlanarToRgb(Chroma::k444, 1, 1, planar, ColourMatrix::kBt709);
    ASSERT_EQ(image.rgb.size(), 3u);
    EXPECT_NEAR(image.rgb[0], c.r, 2);
    EXPECT_NEAR(image.rgb[1], c.g, 2);
    EXPECT_NEAR(image.rgb[2], c.b, 2);
  }
  // The third size has fewer rows than the second yet expects BT.709, so height alone cannot
  // decide the matrix.
  EXPECT_EQ(MatrixForSize(1280, 720), ColourMatrix::kBt709);
  EXPECT_EQ(MatrixForSize(720, 576), ColourMatrix::kBt601);
  EXPECT_EQ(MatrixForSize(1920, 540), ColourMatrix::kBt709);
}

TEST(PlanarToRgbTest, FullRangeTakesLumaAsItIs) {
  struct Case {
    uint8_t y, u, v;
    int r, g, b;
  };
  // Full-range BT.601 codes: black, white, grey and 100 % red (Y 76, U 85, V 255), within 1.
  const Case cases[] = {{0, 128, 128, 0, 0, 0}, {255, 128, 128, 255, 255, 255}, {128, 128, 128, 128, 128, 128},
                        {76, 85, 255, 255, 0, 0}};
  // The grey case is the one that separates the ranges: a studio-range conversion would turn luma
  // 128 into about 130, while the black, white and red codes would clamp to the same colours
  // either way.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "YUV " << int{c.y} << " " << int{c.u} << " " << int{c.v});
    const uint8_t planar[3] = {c.y, c.u, c.v};
    const RgbImage image = PlanarToRgb(Chroma::k444, 1, 1, planar, ColourMatrix::kBt601, true);
    EXPECT_NEAR(image.rgb[0], c.r, 1);
    EXPECT_NEAR(image.rgb[1], c.g, 1);
    EXPECT_NEAR(image.rgb[2], c.b, 1);
  }
}

// Each pixel takes the chroma sample that covers it in its layout.
TEST(PlanarToRgbTest, SubsampledChromaServesThePixelsItCovers) {
  struct Case {
    Chroma chroma;
    uint32_t chromaWidth, chromaHeight;
  };
  // An odd 5 x 3 picture makes the chroma sizes round up: 4:2:0 needs 3 x 2 samples and 4:1:1
  // needs 2 across, the last of them serving pixel 4 alone.
  const Case cases[] = {{Chroma::k420, 3, 2}, {Chroma::k422, 3, 3}, {Chroma::k411, 2, 3}, {Chroma::k444, 5, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ChromaName(c.chroma));
    const uint32_t w = 5;
    const uint32_t h = 3;
    // Grey luma; U rises along each chroma row, V down the chroma rows, so every sample differs.
    std::vector<uint8_t> planar(w * h, 126);
    const uint32_t cw = c.chromaWidth;
    const uint32_t ch = c.chromaHeight;
    // The whole U plane goes in before the V plane. The largest values, 140 for U and 120 for V,
    // stay within a byte, so no two steps coincide by wrapping.
    for (uint32_t i = 0; i < cw * ch; ++i) planar.push_back(static_cast<uint8_t>(60 + 20 * (i % cw)));
    for (uint32_t i = 0; i < cw * ch; ++i) planar.push_back(static_cast<uint8_t>(60 + 30 * (i / cw)));
    ASSERT_EQ(planar.size(), PlanarFrameBytes(c.chroma, w, h));
    const RgbImage image = PlanarToRgb(c.chroma, w, h, planar.data(), ColourMatrix::kBt601);
    // Shifts that turn a pixel position into its sample's: in 4:1:1, x = 4 gives 4 >> 2 = 1, the
    // second sample of the row.
    const uint32_t xShift = c.chroma == Chroma::k444 ? 0 : (c.chroma == Chroma::k411 ? 2 : 1);
    const uint32_t yShift = c.chroma == Chroma::k420 ? 1 : 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t expected[3];
        Bt601ToRgb(126, static_cast<uint8_t>(60 + 20 * (x >> xShift)), static_cast<uint8_t>(60 + 30 * (y >> yShift)),
                   expected);
        // No tolerance here: PlanarToRgb has to agree with Bt601ToRgb byte for byte.
        EXPECT_EQ(std::memcmp(&image.rgb[(y * w + x) * 3], expected, 3), 0) << "pixel " << x << "," << y;
      }
    }
  }
}

// Side by side for 16:9 and narrower, stacked above that: the pictures below their label strips,
// a grey divider between them.
TEST(BeforeAfterTest, PlacesBothPicturesUnderTheirLabelsWithADivider) {
  auto flat = [](uint32_t w, uint32_t h, uint8_t v) { return RgbImage{w, h, std::vector<uint8_t>(w * h * 3, v)}; };
  struct Case {
    uint32_t w, h;
    uint32_t width, height;
    uint32_t afterX, afterY;
    uint32_t dividerX, dividerY;
  };
  // Label strips are 11 rows high and the divider 2 pixels thick. At 16 x 9 the width is 16 + 2 +
  // 16 = 34 and the height 11 + 9 = 20; at 17 x 9 the height is 11 + 9 + 2 + 11 + 9 = 42, so the
  // second picture starts at row 33.
  const Case cases[] = {{16, 9, 34, 20, 18, 11, 16, 15}, {17, 9, 17, 42, 0, 33, 8, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    const RgbImage out = BeforeAfter(flat(c.w, c.h, 10), flat(c.w, c.h, 200), "Before", "After");
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    // Reads the red channel only, which is enough because the sampled areas are grey.
    auto at = [&](uint32_t x, uint32_t y) { return out.rgb[(size_t{y} * out.width + x) * 3]; };
    EXPECT_EQ(at(0, 11), 10);
    EXPECT_EQ(at(c.w - 1, 11 + c.h - 1), 10);
    EXPECT_EQ(at(c.afterX, c.afterY), 200);
    EXPECT_EQ(at(c.afterX + c.w - 1, c.afterY + c.h - 1), 200);
    EXPECT_EQ(at(c.dividerX, c.dividerY), 160);
  }
}

TEST(Yuy2ToRgbTest, PixelPairsShareTheirGroupsChromaAndPaddingIsIgnored) {
  // 3 × 1 picture in a 12-byte row: pixels 0 and 1 are red, pixel 2 white; the pad pixel is junk.
  const PictureLayout layout{3, 1, 12};
  // Bytes run Y, U, Y, V for two pixels. The 7 is the luma of the pad pixel, and the last four
  // bytes only fill the row up to its stride.
  const uint8_t packed[12] = {81, 90, 81, 240, 235, 128, 7, 128, 1, 2, 3, 4};
  const auto rgb = Yuy2ToRgb(packed, layout);
  ASSERT_EQ(rgb.size(), 9u);
  EXPECT_NEAR(rgb[0], 255, 1);
  EXPECT_NEAR(rgb[4], 0, 1);
  EXPECT_NEAR(rgb[3], 255, 1);
  EXPECT_EQ(rgb[6], 255);
  EXPECT_EQ(rgb[7], 255);
  EXPECT_EQ(rgb[8], 255);
}

TEST(EncodePngTest, DecodesToTheSamePixels) {
  const uint32_t w = 5;
  const uint32_t h = 3;
  std::vector<uint8_t> rgb(w * h * 3);
  // Multiplying by the odd number 17 keeps all 45 bytes distinct even after wrapping, so swapped
  // channels, pixels or rows would show.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 17);
  std::string error;
  const auto png = EncodePng(rgb, w, h, &error);
  ASSERT_FALSE(png.empty()) << error;

  png_image image;
  // libpng's simplified reader wants the struct zeroed and its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  // Must be set between the two read calls: the first fills in the file's own format, and both
  // PNG_IMAGE_SIZE and the second call follow the value chosen here.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(back, rgb);
}

TEST(CurveSvgTest, PlotsAll256PointsAndTheIdentityLine) {
  uint8_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(255 - i);
  const std::string svg = CurveSvg(map, "Tone <curve> & co", 127.5);
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_NE(svg.find("Tone &lt;curve&gt; &amp; co"), std::string::npos);
  ASSERT_NE(svg.find("class=\"identity\""), std::string::npos);

  std::smatch m;
  // Expects the points attribute after the class inside the same tag, since [^>]* cannot cross the
  // tag's end.
  ASSERT_TRUE(std::regex_search(svg, m, std::regex("class=\"curve\"[^>]*points=\"([^\"]*)\"")));
  const std::string points = m[1];
  std::vector<std::pair<double, double>> xy;
  const std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
  for (auto it = std::sregex_iterator(points.begin(), points.end(), pair); it != std::sregex_iterator(); ++it) {
    xy.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  }
  ASSERT_EQ(xy.size(), 256u);
  // A falling map: x rises, y (downwards on screen) rises, from the top-left to the bottom-right,
  // in equal steps.
  for (size_t i = 1; i < xy.size(); ++i) {
    // A step is about 2.008 units; 0.11 leaves room for coordinates rounded to one decimal, where
    // two errors of 0.05 can add up.
    EXPECT_NEAR(xy[i].first - xy[i - 1].first, 512.0 / 255.0, 0.11);
    EXPECT_NEAR(xy[i].second - xy[i - 1].second, 512.0 / 255.0, 0.11);
  }
  // Input 0 maps to 255 on the top edge of the plot, input 255 to 0 on the bottom edge.
  EXPECT_NEAR(xy.back().second - xy.front().second, 512.0, 0.11);
}

TEST(TestPatternTest, BarsRampsAndMotion) {
  const uint32_t w = 64;
  const uint32_t h = 32;
  const auto first = TestPatternFrame(w, h, 0, 8);
  const auto later = TestPatternFrame(w, h, 4, 8);
  // Full-size luma plus two chroma planes of half width and full height, the 4:2:2 layout: 2048 +
  // 2 * 1024 = 4096 bytes.
  ASSERT_EQ(first.size(), size_t{w} * h + 2 * size_t{w / 2} * h);
  // 16 + 0.75 * 219 is about 180.
  EXPECT_NEAR(first[0], 180, 1);             // 75 % white bar
  EXPECT_NEAR(first[w - 1], 16, 1);          // black bar
  // Row 18 of the luma plane, in the lower half below the bars; the ramp may repeat a value but
  // never fall, and spans exactly 16 to 235.
  const uint8_t* ramp = first.data() + size_t{w} * (h / 2 + 2);
  for (uint32_t x = 1; x < w; ++x) EXPECT_GE(ramp[x], ramp[x - 1]);
  EXPECT_EQ(ramp[0], 16);
  EXPECT_EQ(ramp[w - 1], 235);
  EXPECT_NE(first, later);
}

}  // namespace
}  // namespace fx::host
