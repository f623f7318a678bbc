/*
 * Chooses a chroma layout from a stream tag and converts 8-bit planar frames to packed Y U Y V
 * rows and back. Planes lie one after another without gaps, so both directions derive the plane
 * starts from the width, the height and sizes halved upwards; PlanarFrameBytes has to agree with
 * those offsets. 4:2:2 goes to the shared packer as a whole frame, 4:2:0, 4:1:1 and mono go
 * through it row by row with chroma rows prepared beside them, and 4:4:4 has its own loops. No
 * state is kept between calls, and the caller supplies both buffers.
 */
#include "chroma_convert.h"

#include <cstring>
#include <vector>

#include "frame_io.h"

namespace fx::host {
namespace {

constexpr char kConvertHint[] =
    "tonavex takes 8-bit 4:2:0, 4:2:2, 4:4:4, 4:1:1 or mono: convert with ffmpeg -pix_fmt yuv420p (or yuv422p, "
    "yuv444p, gray), or in GStreamer with videoconvert ! video/x-raw,format=I420 (or Y42B, Y444) ! y4menc";

// Tests the tail from `from` to the end: "420p10" from 4 passes on "10", while an empty tail or
// one other character gives false.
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
  // Bytes outside 0x20 to 0x7E become '?', so control characters from a stream header do not reach
  // the terminal through the message. This holds whether char is signed or not.
  for (char ch : text.substr(0, 24)) out += (ch >= 0x20 && ch < 0x7F) ? ch : '?';
  return text.size() > 24 ? out + "..." : out;
}

// Halves rounding up, 5 to 3. Adding the low bit after the division avoids the wrap that n + 1
// would have at the largest value.
uint32_t Half(uint32_t n) { return n / 2 + (n & 1u); }

// Rows go through the 4:2:2 packer and unpacker one at a time (their inner loops are the ones the
// compiler vectorises), with each layout's chroma rows beside them.
PictureLayout OneRow(uint32_t width, const PictureLayout& packed) { return PictureLayout{width, 1, packed.stride}; }

// 4:4:4 pixels in blocks of fixed length, which the compiler turns into vector code; the rest of a
// row goes pixel by pixel.
constexpr uint32_t kPixelBlock = 16;

// Writes 64 bytes for 16 pixels, with the luma in both places of the pair. __restrict is a promise
// that the four ranges do not overlap, which the caller must keep.
void Pack444Block(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
                  uint8_t* __restrict d) {
  for (uint32_t k = 0; k < kPixelBlock; ++k) {
    d[4 * k + 0] = y[k];
    d[4 * k + 1] = u[k];
    d[4 * k + 2] = y[k];
    d[4 * k + 3] = v[k];
  }
}

// Takes the first luma of the pair; the second, at 4 * k + 2, is ignored.
void Unpack444Block(const uint8_t* __restrict s, uint8_t* __restrict y, uint8_t* __restrict u,
                    uint8_t* __restrict v) {
  for (uint32_t k = 0; k < kPixelBlock; ++k) {
    y[k] = s[4 * k];
    u[k] = s[4 * k + 1];
    v[k] = s[4 * k + 3];
  }
}

// out = (a + b + 1) / 2, element by element.
void Average(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* out) {
  // The sum is computed as int, so 255 + 255 + 1 does not wrap. 10 and 13 give 12, and equal
  // inputs come back unchanged. `out` may be `a`, since an element is read before it is written.
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

}  // namespace

// Accepts exact, case-sensitive tags first; the tests after them only select the wording of the
// error. `error` must not be null, as it is cleared at once.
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
  // Tested before the sample depth, so a tag that has both an alpha plane and digits is reported
  // for its alpha.
  if (c.find("alpha") != std::string::npos) {
    what = "has an alpha plane (C" + Shown(c) + "), which the effect cannot carry";
  } else if ((c.size() > 4 && (c.compare(0, 4, "420p") == 0 || c.compare(0, 4, "422p") == 0 ||
                                c.compare(0, 4, "444p") == 0) && EndsWithDigits(c, 4)) ||
             (c.compare(0, 4, "mono") == 0 && EndsWithDigits(c, 4))) {
    // "420p10" and "mono16" end here. "420paldv" begins with "420p" too, but was accepted above.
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
  // Reached only with a value outside the enumerators, so that a string is returned in that case
  // too.
  return "?";
}

uint64_t PlanarFrameBytes(Chroma chroma, uint32_t width, uint32_t height) {
  // Widened before the multiplication, so the product is formed in 64 bits.
  const uint64_t luma = uint64_t{width} * height;
  switch (chroma) {
    case Chroma::k420:
      // Odd sizes round up in both directions: 5 x 3 gives 15 + 2 * 3 * 2 = 27 bytes.
      return luma + 2 * uint64_t{Half(width)} * Half(height);
    case Chroma::k422:
      return luma + 2 * uint64_t{Half(width)} * height;
    case Chroma::k444:
      return 3 * luma;
    case Chroma::k411:
      // Halved twice, rounding up both times: 5 pixels make 3 pairs and 2 chroma samples.
      return luma + 2 * uint64_t{Half(Half(width))} * height;
    case Chroma::kMono:
      return luma;
  }
  return luma;
}

// A 4:4:4 pixel fills a whole pair, so 5 becomes 10 and the packed width is even without padding.
uint32_t PackedPictureWidth(Chroma chroma, uint32_t width) { return chroma == Chroma::k444 ? 2 * width : width; }

// `width` is the picture's own width, which for 4:4:4 is half of packed.width; the height comes
// from `packed`.
void PackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* planar, const PictureLayout& packed,
                     uint8_t* out) {
  const uint32_t height = packed.height;
  const size_t luma = size_t{width} * height;
  const PictureLayout row = OneRow(width, packed);
  switch (chroma) {
    case Chroma::k422: {
      const size_t plane = size_t{Half(width)} * height;
      PackPlanar422(planar, planar + luma, planar + luma + plane, packed, out);
      return;
    }
    case Chroma::k420: {
      const size_t plane = size_t{Half(width)} * Half(height);
      for (uint32_t r = 0; r < height; ++r) {
        // Rows 0 and 1 read chroma row 0. With a height of 5, row 4 reads chroma row 2 alone,
        // which is why the plane size rounds the height up.
        const uint8_t* u = planar + luma + size_t{r / 2} * Half(width);
        PackPlanar422(planar + size_t{r} * width, u, u + plane, row, out + size_t{r} * packed.stride);
      }
      return;
    }
    case Chroma::kMono: {
      // One row serves as both U and V for the whole frame.
      const std::vector<uint8_t> grey(Half(width), 128);
      for (uint32_t r = 0; r < height; ++r) {
        PackPlanar422(planar + size_t{r} * width, grey.data(), grey.data(), row, out + size_t{r} * packed.stride);
      }
      return;
    }
    case Chroma::k411: {
      // Each chroma sample serves the two pixel pairs it covers.
      std::vector<uint8_t> wide(2 * size_t{Half(width)});
      uint8_t* u2 = wide.data();
      uint8_t* v2 = u2 + Half(width);
      const uint32_t chromaWidth = Half(Half(width));
      const size_t plane = size_t{chromaWidth} * height;
      for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* u = planar + luma + size_t{r} * chromaWidth;
        for (uint32_t i = 0; i < Half(width); ++i) {
          // With 3 pairs the samples used are 0, 0, 1. V is reached from the U pointer by adding
          // one plane.
          u2[i] = u[i / 2];
          v2[i] = u[plane + i / 2];
        }
        PackPlanar422(planar + size_t{r} * width, u2, v2, row, out + size_t{r} * packed.stride);
      }
      return;
    }
    case Chroma::k444: {
      const uint32_t rowBytes = 4 * width;
      for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* y = planar + size_t{r} * width;
        const uint8_t* u = planar + luma + size_t{r} * width;
        const uint8_t* v = u + luma;
        uint8_t* dst = out + size_t{r} * packed.stride;
        uint32_t x = 0;
        // Leaves 0 to 15 pixels for the loop below: a width of 37 takes blocks at 0 and 16, then 5
        // single pixels.
        for (; x + kPixelBlock <= width; x += kPixelBlock) Pack444Block(y + x, u + x, v + x, dst + 4 * x);
        for (; x < width; ++x) {
          dst[4 * x + 0] = y[x];
          dst[4 * x + 1] = u[x];
          dst[4 * x + 2] = y[x];
          dst[4 * x + 3] = v[x];
        }
        // The stride must be at least 4 * width, because the difference is unsigned.
        std::memset(dst + rowBytes, 0, packed.stride - rowBytes);
      }
      return;
    }
  }
}

// `planar` needs room for PlanarFrameBytes of this layout, width and height.
void UnpackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* packed, const PictureLayout& layout,
                       uint8_t* planar) {
  const uint32_t height = layout.height;
  const size_t luma = size_t{width} * height;
  const PictureLayout row = OneRow(width, layout);
  const uint32_t pairs = Half(width);
  switch (chroma) {
    case Chroma::k422: {
      const size_t plane = size_t{pairs} * height;
      UnpackPlanar422(packed, layout, planar, planar + luma, planar + luma + plane);
      return;
    }
    case Chroma::kMono: {
      // The unpacker writes chroma rows that a mono frame has no planes for, so they land in this
      // scratch memory and are overwritten row after row.
      std::vector<uint8_t> chromaRows(2 * size_t{pairs});
      for (uint32_t r = 0; r < height; ++r) {
        UnpackPlanar422(packed + size_t{r} * layout.stride, row, planar + size_t{r} * width, chromaRows.data(),
                        chromaRows.data() + pairs);
      }
      return;
    }
    case Chroma::k420: {
      // The two packed rows that carried a chroma row are averaged; the last alone for an odd height.
      std::vector<uint8_t> second(2 * size_t{pairs});
      const size_t plane = size_t{pairs} * Half(height);
      for (uint32_t c = 0; c < Half(height); ++c) {
        uint8_t* u = planar + luma + size_t{c} * pairs;
        uint8_t* v = u + plane;
        const uint32_t r = 2 * c;
        // The chroma of the first row goes straight into the planes, where it already stands as
        // the result if no second row follows.
        UnpackPlanar422(packed + size_t{r} * layout.stride, row, planar + size_t{r} * width, u, v);
        // With a height of 5 the last round has r = 4, and row 5 does not exist.
        if (r + 1 < height) {
          UnpackPlanar422(packed + size_t{r + 1} * layout.stride, row, planar + size_t{r + 1} * width,
                          second.data(), second.data() + pairs);
          Average(u, second.data(), pairs, u);
          Average(v, second.data() + pairs, pairs, v);
        }
      }
      return;
    }
    case Chroma::k411: {
      // The two processed pairs of a chroma sample are averaged; the last alone for an odd count.
      std::vector<uint8_t> wide(2 * size_t{pairs});
      const uint32_t chromaWidth = Half(pairs);
      const size_t plane = size_t{chromaWidth} * height;
      for (uint32_t r = 0; r < height; ++r) {
        UnpackPlanar422(packed + size_t{r} * layout.stride, row, planar + size_t{r} * width, wide.data(),
                        wide.data() + pairs);
        uint8_t* u = planar + luma + size_t{r} * chromaWidth;
        uint8_t* v = u + plane;
        for (uint32_t j = 0; j < chromaWidth; ++j) {
          // With 3 pairs, j = 1 would need pair 3, so b falls back to 2 and the sample is averaged
          // with itself, which leaves it as it is.
          const uint32_t b = 2 * j + 1 < pairs ? 2 * j + 1 : 2 * j;
          u[j] = static_cast<uint8_t>((wide[2 * j] + wide[b] + 1) >> 1);
          v[j] = static_cast<uint8_t>((wide[pairs + 2 * j] + wide[pairs + b] + 1) >> 1);
        }
      }
      return;
    }
    case Chroma::k444:
      for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* src = packed + size_t{r} * layout.stride;
        uint8_t* y = planar + size_t{r} * width;
        uint8_t* u = planar + luma + size_t{r} * width;
        uint8_t* v = u + luma;
        uint32_t x = 0;
        // Reads the same block size as the packing side, with the remaining pixels handled singly
        // below.
        for (; x + kPixelBlock <= width; x += kPixelBlock) Unpack444Block(src + 4 * x, y + x, u + x, v + x);
        for (; x < width; ++x) {
          y[x] = src[4 * x];
          u[x] = src[4 * x + 1];
          v[x] = src[4 * x + 3];
        }
      }
      return;
  }
}

}  // namespace fx::host
