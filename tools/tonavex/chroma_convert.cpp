#include "chroma_convert.h"

#include <cstring>

#include "frame_io.h"

namespace fx::host {
namespace {

constexpr char kConvertHint[] =
    "tonavex takes 8-bit 4:2:0, 4:2:2, 4:4:4, 4:1:1 or mono: convert with ffmpeg -pix_fmt yuv420p (or yuv422p, "
    "yuv444p, gray), or in GStreamer with videoconvert ! video/x-raw,format=I420 (or Y42B, Y444) ! y4menc";

bool EndsWithDigits(const std::string& text, size_t from) {
  if (from >= text.size()) return false;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A printable excerpt of a tag value for a message.
std::string Shown(const std::string& text) {
  std::string out;
  for (char ch : text.substr(0, 24)) out += (ch >= 0x20 && ch < 0x7F) ? ch : '?';
  return text.size() > 24 ? out + "..." : out;
}

uint32_t Half(uint32_t n) { return n / 2 + (n & 1u); }

// One row of packed pairs from a luma row and chroma rows of Half(width) samples; an odd width
// repeats the last luma sample into the padding pixel.
void PackRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* dst) {
  const uint32_t pairs = width / 2;
  for (uint32_t i = 0; i < pairs; ++i) {
    dst[4 * i + 0] = y[2 * i];
    dst[4 * i + 1] = u[i];
    dst[4 * i + 2] = y[2 * i + 1];
    dst[4 * i + 3] = v[i];
  }
  if ((width & 1u) != 0) {
    dst[4 * pairs + 0] = y[width - 1];
    dst[4 * pairs + 1] = u[pairs];
    dst[4 * pairs + 2] = y[width - 1];
    dst[4 * pairs + 3] = v[pairs];
  }
}

void UnpackLuma(const uint8_t* src, uint32_t width, uint8_t* y) {
  for (uint32_t x = 0; x < width; ++x) y[x] = src[2 * x];
}

}  // namespace

std::optional<Chroma> ParseChromaTag(const std::optional<std::string>& tag, std::string* error) {
  error->clear();
  if (!tag) return Chroma::k420;  // a stream without a C tag is 4:2:0 (420jpeg)
  const std::string& c = *tag;
  if (c == "420jpeg" || c == "420mpeg2" || c == "420paldv" || c == "420") return Chroma::k420;
  if (c == "422") return Chroma::k422;
  if (c == "444") return Chroma::k444;
  if (c == "411") return Chroma::k411;
  if (c == "mono") return Chroma::kMono;
  std::string what;
  if (c.find("alpha") != std::string::npos) {
    what = "has an alpha plane (C" + Shown(c) + "), which the effect cannot carry";
  } else if ((c.size() > 4 && (c.compare(0, 4, "420p") == 0 || c.compare(0, 4, "422p") == 0 ||
                                c.compare(0, 4, "444p") == 0) && EndsWithDigits(c, 4)) ||
             (c.compare(0, 4, "mono") == 0 && EndsWithDigits(c, 4))) {
    what = "has more than 8 bits a sample (C" + Shown(c) + ")";
  } else {
    what = "has chroma layout C" + Shown(c) + ", which tonavex does not convert";
  }
  *error = "the YUV4MPEG2 stream " + what + "; " + kConvertHint;
  return std::nullopt;
}

const char* ChromaName(Chroma chroma) {
  switch (chroma) {
    case Chroma::k420:
      return "4:2:0";
    case Chroma::k422:
      return "4:2:2";
    case Chroma::k444:
      return "4:4:4";
    case Chroma::k411:
      return "4:1:1";
    case Chroma::kMono:
      return "mono";
  }
  return "?";
}

uint64_t PlanarFrameBytes(Chroma chroma, uint32_t width, uint32_t height) {
  const uint64_t luma = uint64_t{width} * height;
  switch (chroma) {
    case Chroma::k420:
      return luma + 2 * uint64_t{Half(width)} * Half(height);
    case Chroma::k422:
      return luma + 2 * uint64_t{Half(width)} * height;
    case Chroma::k444:
      return 3 * luma;
    case Chroma::k411:
      return luma + 2 * uint64_t{Half(Half(width))} * height;
    case Chroma::kMono:
      return luma;
  }
  return luma;
}

uint32_t PackedPictureWidth(Chroma chroma, uint32_t width) { return chroma == Chroma::k444 ? 2 * width : width; }

void PackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* planar, const PictureLayout& packed,
                     uint8_t* out) {
  const uint32_t height = packed.height;
  const size_t luma = size_t{width} * height;
  if (chroma == Chroma::k422) {
    const size_t plane = size_t{Half(width)} * height;
    PackPlanar422(planar, planar + luma, planar + luma + plane, packed, out);
    return;
  }
  const uint32_t rowBytes = 2 * packed.PackedWidth();
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* y = planar + size_t{r} * width;
    uint8_t* dst = out + size_t{r} * packed.stride;
    switch (chroma) {
      case Chroma::k420: {
        const size_t plane = size_t{Half(width)} * Half(height);
        const size_t row = size_t{r / 2} * Half(width);
        PackRow(y, planar + luma + row, planar + luma + plane + row, width, dst);
        break;
      }
      case Chroma::k444: {
        const uint8_t* u = planar + luma + size_t{r} * width;
        const uint8_t* v = u + luma;
        for (uint32_t x = 0; x < width; ++x) {
          dst[4 * x + 0] = y[x];
          dst[4 * x + 1] = u[x];
          dst[4 * x + 2] = y[x];
          dst[4 * x + 3] = v[x];
        }
        break;
      }
      case Chroma::k411: {
        // Each chroma sample serves the two pixel pairs it covers.
        const size_t plane = size_t{Half(Half(width))} * height;
        const uint8_t* u = planar + luma + size_t{r} * Half(Half(width));
        const uint8_t* v = u + plane;
        for (uint32_t i = 0; i < Half(width); ++i) {
          const uint32_t x = 2 * i;
          dst[4 * i + 0] = y[x];
          dst[4 * i + 1] = u[i / 2];
          dst[4 * i + 2] = y[x + 1 < width ? x + 1 : x];
          dst[4 * i + 3] = v[i / 2];
        }
        break;
      }
      case Chroma::kMono:
        for (uint32_t x = 0; x < width; ++x) {
          dst[2 * x] = y[x];
          dst[2 * x + 1] = 128;
        }
        if ((width & 1u) != 0) {
          dst[2 * width] = y[width - 1];
          dst[2 * width + 1] = 128;
        }
        break;
      case Chroma::k422:
        break;
    }
    std::memset(dst + rowBytes, 0, packed.stride - rowBytes);
  }
}

void UnpackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* packed, const PictureLayout& layout,
                       uint8_t* planar) {
  const uint32_t height = layout.height;
  const size_t luma = size_t{width} * height;
  switch (chroma) {
    case Chroma::k422: {
      const size_t plane = size_t{Half(width)} * height;
      UnpackPlanar422(packed, layout, planar, planar + luma, planar + luma + plane);
      return;
    }
    case Chroma::kMono:
      for (uint32_t r = 0; r < height; ++r) {
        UnpackLuma(packed + size_t{r} * layout.stride, width, planar + size_t{r} * width);
      }
      return;
    case Chroma::k444:
      for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* src = packed + size_t{r} * layout.stride;
        uint8_t* y = planar + size_t{r} * width;
        uint8_t* u = planar + luma + size_t{r} * width;
        uint8_t* v = u + luma;
        for (uint32_t x = 0; x < width; ++x) {
          y[x] = src[4 * x];
          u[x] = src[4 * x + 1];
          v[x] = src[4 * x + 3];
        }
      }
      return;
    case Chroma::k411: {
      const uint32_t pairs = Half(width);
      const uint32_t chromaWidth = Half(pairs);
      const size_t plane = size_t{chromaWidth} * height;
      for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* src = packed + size_t{r} * layout.stride;
        UnpackLuma(src, width, planar + size_t{r} * width);
        uint8_t* u = planar + luma + size_t{r} * chromaWidth;
        uint8_t* v = u + plane;
        // The two processed pairs of a chroma sample are averaged; the last alone for an odd count.
        for (uint32_t j = 0; j < chromaWidth; ++j) {
          const uint8_t* a = src + 8 * j;
          const uint8_t* b = 2 * j + 1 < pairs ? a + 4 : a;
          u[j] = static_cast<uint8_t>((a[1] + b[1] + 1) >> 1);
          v[j] = static_cast<uint8_t>((a[3] + b[3] + 1) >> 1);
        }
      }
      return;
    }
    case Chroma::k420: {
      const uint32_t chromaWidth = Half(width);
      const size_t plane = size_t{chromaWidth} * Half(height);
      for (uint32_t r = 0; r < height; ++r) {
        UnpackLuma(packed + size_t{r} * layout.stride, width, planar + size_t{r} * width);
      }
      for (uint32_t c = 0; c < Half(height); ++c) {
        // The two packed rows that carried this chroma row; the last alone for an odd height.
        const uint8_t* a = packed + size_t{2 * c} * layout.stride;
        const uint8_t* b = 2 * c + 1 < height ? a + layout.stride : a;
        uint8_t* u = planar + luma + size_t{c} * chromaWidth;
        uint8_t* v = u + plane;
        for (uint32_t i = 0; i < chromaWidth; ++i) {
          u[i] = static_cast<uint8_t>((a[4 * i + 1] + b[4 * i + 1] + 1) >> 1);
          v[i] = static_cast<uint8_t>((a[4 * i + 3] + b[4 * i + 3] + 1) >> 1);
        }
      }
      return;
    }
  }
}

}  // namespace fx::host
