// The layout conversion of pictures in memory: every format hands the effect the packed frame of
// the YUV4MPEG2 layout it corresponds to and takes a processed frame back as that layout does,
// through planes of any stride, whole or in bands of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/chroma_convert.h"
#include "io/frame_io.h"

namespace fx::host {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, uint32_t seed) {
  Bytes bytes(n);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

uint32_t Half(uint32_t n) { return (n + 1) / 2; }

constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kRowSlack = 5;  // bytes after each row's samples

// A picture of one format in planes of their own, each row followed by kRowSlack untouched bytes.
struct TestPicture {
  TestPicture(PixelFormat format, uint32_t width, uint32_t height) {
    memory.format = format;
    memory.width = width;
    memory.height = height;
    const uint32_t pairs = Half(width);
    struct Plane {
      uint32_t bytes;
      uint32_t rows;
    };
    std::vector<Plane> planes;
    switch (format) {
      case PixelFormat::kYuy2:
      case PixelFormat::kYvyu:
      case PixelFormat::kUyvy:
        planes = {{4 * pairs, height}};
        break;
      case PixelFormat::kI420:
      case PixelFormat::kYv12:
        planes = {{width, height}, {pairs, Half(height)}, {pairs, Half(height)}};
        break;
      case PixelFormat::kNv12:
      case PixelFormat::kNv21:
        planes = {{width, height}, {2 * pairs, Half(height)}};
        break;
      case PixelFormat::kY42b:
        planes = {{width, height}, {pairs, height}, {pairs, height}};
        break;
      case PixelFormat::kY444:
        planes = {{width, height}, {width, height}, {width, height}};
        break;
      case PixelFormat::kY41b:
        planes = {{width, height}, {Half(pairs), height}, {Half(pairs), height}};
        break;
      case PixelFormat::kGray8:
        planes = {{width, height}};
        break;
    }
    for (size_t i = 0; i < planes.size(); ++i) {
      memory.stride[i] = planes[i].bytes + kRowSlack;
      data[i].assign(size_t{memory.stride[i]} * planes[i].rows, kUntouched);
      memory.plane[i] = data[i].data();
      rowBytes[i] = planes[i].bytes;
    }
  }

  // Every sample random, the bytes after the rows untouched.
  void Fill(uint32_t seed) {
    for (int i = 0; i < 3; ++i) {
      if (data[i].empty()) continue;
      const Bytes random = Random(data[i].size(), seed + i);
      for (size_t at = 0; at < data[i].size(); ++at) {
        if (at % memory.stride[i] < rowBytes[i]) data[i][at] = random[at];
      }
    }
  }

  bool SlackUntouched() const {
    for (int i = 0; i < 3; ++i) {
      for (size_t at = 0; at < data[i].size(); ++at) {
        if (at % memory.stride[i] >= rowBytes[i] && data[i][at] != kUntouched) return false;
      }
    }
    return true;
  }

  uint8_t At(int plane, uint32_t x, uint32_t y) const { return data[plane][size_t{y} * memory.stride[plane] + x]; }

  // The contiguous YUV4MPEG2 frame whose packed frame the effect is given: Y, then the chroma the
  // packed frame carries at its U bytes, then at its V bytes.
  Bytes Planar() const {
    const uint32_t w = memory.width;
    const uint32_t h = memory.height;
    const uint32_t pairs = Half(w);
    Bytes y;
    Bytes u;
    Bytes v;
    auto planes = [&](int lumaPlane, int uPlane, int vPlane, uint32_t cw, uint32_t ch) {
      for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t x = 0; x < w; ++x) y.push_back(At(lumaPlane, x, r));
      }
      for (uint32_t r = 0; r < ch; ++r) {
        for (uint32_t x = 0; x < cw; ++x) u.push_back(At(uPlane, x, r));
      }
      for (uint32_t r = 0; r < ch; ++r) {
        for (uint32_t x = 0; x < cw; ++x) v.push_back(At(vPlane, x, r));
      }
    };
    switch (memory.format) {
      case PixelFormat::kYuy2:
      case PixelFormat::kYvyu:
      case PixelFormat::kUyvy: {
        // Where each pair's Y0, U and V are.
        uint32_t lumaAt = 0;
        uint32_t uAt = 1;
        uint32_t vAt = 3;
        if (memory.format == PixelFormat::kUyvy) lumaAt = 1, uAt = 0, vAt = 2;
        if (memory.format == PixelFormat::kYvyu) uAt = 3, vAt = 1;
        for (uint32_t r = 0; r < h; ++r) {
          for (uint32_t x = 0; x < w; ++x) y.push_back(At(0, 2 * x + lumaAt, r));
        }
        for (uint32_t r = 0; r < h; ++r) {
          for (uint32_t i = 0; i < pairs; ++i) u.push_back(At(0, 4 * i + uAt, r));
        }
        for (uint32_t r = 0; r < h; ++r) {
          for (uint32_t i = 0; i < pairs; ++i) v.push_back(At(0, 4 * i + vAt, r));
        }
        break;
      }
      case PixelFormat::kI420:
        planes(0, 1, 2, pairs, Half(h));
        break;
      case PixelFormat::kYv12:
        planes(0, 2, 1, pairs, Half(h));
        break;
      case PixelFormat::kNv12:
      case PixelFormat::kNv21: {
        planes(0, 0, 0, 0, 0);
        const uint32_t uAt = memory.format == PixelFormat::kNv12 ? 0 : 1;
        for (uint32_t r = 0; r < Half(h); ++r) {
          for (uint32_t i = 0; i < pairs; ++i) u.push_back(At(1, 2 * i + uAt, r));
        }
        for (uint32_t r = 0; r < Half(h); ++r) {
          for (uint32_t i = 0; i < pairs; ++i) v.push_back(At(1, 2 * i + 1 - uAt, r));
        }
        break;
      }
      case PixelFormat::kY42b:
        planes(0, 1, 2, pairs, h);
        break;
      case PixelFormat::kY444:
        planes(0, 1, 2, w, h);
        break;
      case PixelFormat::kY41b:
        planes(0, 1, 2, Half(pairs), h);
        break;
      case PixelFormat::kGray8:
        planes(0, 0, 0, 0, 0);
        break;
    }
    Bytes all = y;
    all.insert(all.end(), u.begin(), u.end());
    all.insert(all.end(), v.begin(), v.end());
    return all;
  }

  PictureMemory memory;
  Bytes data[3];
  uint32_t rowBytes[3] = {0, 0, 0};
};

Chroma PlanarChroma(PixelFormat format) {
  switch (format) {
    case PixelFormat::kYuy2:
    case PixelFormat::kYvyu:
    case PixelFormat::kUyvy:
    case PixelFormat::kY42b:
      return Chroma::k422;
    case PixelFormat::kI420:
    case PixelFormat::kYv12:
    case PixelFormat::kNv12:
    case PixelFormat::kNv21:
      return Chroma::k420;
    case PixelFormat::kY444:
      return Chroma::k444;
    case PixelFormat::kY41b:
      return Chroma::k411;
    case PixelFormat::kGray8:
      return Chroma::kMono;
  }
  return Chroma::k422;
}

struct FormatCase {
  PixelFormat format;
  const char* name;
};

const FormatCase kFormats[] = {
    {PixelFormat::kYuy2, "YUY2"}, {PixelFormat::kYvyu, "YVYU"}, {PixelFormat::kUyvy, "UYVY"},
    {PixelFormat::kI420, "I420"}, {PixelFormat::kYv12, "YV12"}, {PixelFormat::kNv12, "NV12"},
    {PixelFormat::kNv21, "NV21"}, {PixelFormat::kY42b, "Y42B"}, {PixelFormat::kY444, "Y444"},
    {PixelFormat::kY41b, "Y41B"}, {PixelFormat::kGray8, "GRAY8"},
};

struct Size {
  uint32_t width;
  uint32_t height;
};
const Size kSizes[] = {{1, 1}, {3, 3}, {5, 2}, {6, 5}, {40, 4}, {67, 7}};

PictureLayout PackedLayout(PixelFormat format, uint32_t width, uint32_t height) {
  PictureLayout layout{PackedPictureWidth(format, width), height, 0};
  layout.stride = 2 * layout.PackedWidth() + 6;  // padded rows: their tails are set to 0
  return layout;
}

class LayoutConvertTest : public ::testing::TestWithParam<FormatCase> {};

// The packed frame of a format is the one of its YUV4MPEG2 layout (planes in the order the packed
// bytes carry them), and a processed frame comes back as that layout unpacks it; the bytes after
// each row's samples are never touched.
TEST_P(LayoutConvertTest, PacksAndUnpacksAsItsPlanarLayout) {
  const PixelFormat format = GetParam().format;
  const Chroma chroma = PlanarChroma(format);
  EXPECT_EQ(ChromaOfFormat(format), chroma);
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    TestPicture picture(format, size.width, size.height);
    picture.Fill(size.width * 31 + size.height);
    const PictureLayout layout = PackedLayout(format, size.width, size.height);
    Bytes packed(layout.FrameBytes(), 0xEE);
    PackRows(picture.memory, layout, packed.data(), 0, size.height);
    Bytes expected(layout.FrameBytes(), 0xEE);
    const Bytes planar = picture.Planar();
    PackPlanarFrame(chroma, size.width, planar.data(), layout, expected.data());
    EXPECT_EQ(packed, expected);

    // As the effect would leave it: any bytes at all.
    const Bytes processed = Random(packed.size(), size.height);
    TestPicture out(format, size.width, size.height);
    UnpackRows(processed.data(), layout, out.memory, 0, size.height);
    Bytes expectedPlanar(planar.size());
    UnpackPlanarFrame(chroma, size.width, processed.data(), layout, expectedPlanar.data());
    EXPECT_EQ(out.Planar(), expectedPlanar);
    EXPECT_TRUE(out.SlackUntouched());

    // Unprocessed, every sample comes back.
    TestPicture back(format, size.width, size.height);
    UnpackRows(packed.data(), layout, back.memory, 0, size.height);
    EXPECT_EQ(back.Planar(), planar);
  }
}

// Bands of rows of any length the format allows give the bytes of the whole frame.
TEST_P(LayoutConvertTest, BandsOfRowsEqualTheWholeFrame) {
  const PixelFormat format = GetParam().format;
  const uint32_t step = RowBandStep(format);
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    TestPicture picture(format, size.width, size.height);
    picture.Fill(size.width + 3 * size.height);
    const PictureLayout layout = PackedLayout(format, size.width, size.height);
    Bytes whole(layout.FrameBytes());
    PackRows(picture.memory, layout, whole.data(), 0, size.height);
    const Bytes processed = Random(whole.size(), size.width);
    TestPicture wholeOut(format, size.width, size.height);
    UnpackRows(processed.data(), layout, wholeOut.memory, 0, size.height);

    for (uint32_t band = step; band <= size.height + step; band += step) {
      SCOPED_TRACE("bands of " + std::to_string(band) + " rows");
      Bytes banded(layout.FrameBytes(), 0x11);
      TestPicture bandedOut(format, size.width, size.height);
      for (uint32_t first = 0; first < size.height; first += band) {
        const uint32_t count = std::min(band, size.height - first);
        PackRows(picture.memory, layout, banded.data(), first, count);
        UnpackRows(processed.data(), layout, bandedOut.memory, first, count);
      }
      EXPECT_EQ(banded, whole);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(bandedOut.data[i], wholeOut.data[i]) << "plane " << i;
    }
  }
}

class PairRowVariantTest : public ::testing::TestWithParam<int> {};

// Random samples at every pair count up to 70 and some long rows, each span at the end of its
// buffer with canary bytes behind it, the outputs filled differently for the reference and the
// variant, so that a byte one of them leaves unwritten or writes beyond the row shows.
TEST_P(PairRowVariantTest, MatchesTheReferenceByteForByte) {
  int count = 0;
  const PairRowVariant* rows = PairRowVariants(&count);
  if (GetParam() >= count) GTEST_SKIP() << "the build or the processor has no variant " << GetParam();
  const PairRowVariant& variant = rows[GetParam()];
  SCOPED_TRACE(variant.name);
  std::vector<uint32_t> counts;
  for (uint32_t n = 0; n <= 70; ++n) counts.push_back(n);
  counts.insert(counts.end(), {960, 1920, 4099});
  constexpr size_t kCanary = 64;
  for (const uint32_t pairs : counts) {
    SCOPED_TRACE("pairs " + std::to_string(pairs));
    const Bytes planar = Random(4 * size_t{pairs} + kCanary, pairs);
    const uint8_t* y = planar.data();
    const uint8_t* u = y + 2 * size_t{pairs};
    const uint8_t* v = u + pairs;
    const size_t bytes = 4 * size_t{pairs};
    Bytes want(bytes + kCanary, 0x11);
    Bytes got(bytes + kCanary, 0xEE);
    PackPairs_C(y, u, v, pairs, want.data());
    variant.pack(y, u, v, pairs, got.data());
    ASSERT_EQ(Bytes(got.begin(), got.begin() + bytes), Bytes(want.begin(), want.begin() + bytes));
    ASSERT_EQ(Bytes(got.begin() + bytes, got.end()), Bytes(kCanary, 0xEE));

    // Unpacked into the three spans, each followed by its canary.
    const Bytes packed = Random(bytes, pairs + 1000);
    const auto unpack = [&](void (*fn)(const uint8_t*, uint32_t, uint8_t*, uint8_t*, uint8_t*), uint8_t fill) {
      Bytes out(bytes + 3 * kCanary, fill);
      uint8_t* oy = out.data();
      uint8_t* ou = oy + 2 * size_t{pairs} + kCanary;
      uint8_t* ov = ou + pairs + kCanary;
      fn(packed.data(), pairs, oy, ou, ov);
      for (const size_t at : {2 * size_t{pairs}, 3 * size_t{pairs} + kCanary, 4 * size_t{pairs} + 2 * kCanary}) {
        EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + kCanary), Bytes(kCanary, fill)) << "canary at " << at;
        std::fill(out.begin() + at, out.begin() + at + kCanary, 0);
      }
      return out;
    };
    ASSERT_EQ(unpack(variant.unpack, 0xEE), unpack(UnpackPairs_C, 0x11));
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, PairRowVariantTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& p) { return "Variant" + std::to_string(p.param); });

INSTANTIATE_TEST_SUITE_P(Formats, LayoutConvertTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fx::host
