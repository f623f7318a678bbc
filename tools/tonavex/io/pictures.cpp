/*
 * Turns planar and packed YUV frames into 8-bit RGB, builds labelled comparison images from RGB
 * pictures, encodes RGB as PNG in memory, draws a 256-entry luma curve as SVG text and synthesises
 * test frames. Both YUV conversions end in YuvToRgb, which takes one pixel and a coefficient set.
 * PlanarToRgb gives an RgbImage that BeforeAfter or SplitView can lay out, and the rgb bytes of
 * such an image have the tight row layout EncodePng expects. TestPatternFrame goes the other way,
 * from computed RGB through RgbToYuv into planes. The functions share constant tables but no
 * mutable state, so calls need no particular order.
 */
#include "io/pictures.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace fx::host {
namespace {

// Rounds halves up, then saturates: 254.5 gives 255 and -3.2 gives 0. The clamp has to precede the
// cast, because converting an out-of-range double to uint8_t is undefined.
uint8_t Clamp8(double v) {
  const double r = std::floor(v + 0.5);
  return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

// BT.601 RGB (0 to 1) to studio-range YUV.
void RgbToYuv(double r, double g, double b, uint8_t* y, uint8_t* u, uint8_t* v) {
  *y = Clamp8(16.0 + 65.481 * r + 128.553 * g + 24.966 * b);
  *u = Clamp8(128.0 - 37.797 * r - 74.203 * g + 112.0 * b);
  *v = Clamp8(128.0 + 112.0 * r - 93.786 * g - 18.214 * b);
}

// Studio-range YUV to RGB with the matrix's coefficients: R = c + rv e, G = c - gu d - gv e,
// B = c + bu d, where c = 1.164383 (Y - 16), d = U - 128, e = V - 128.
struct Coefficients {
  // The green factors gu and gv are stored as positive magnitudes; YuvToRgb subtracts them.
  double rv, gu, gv, bu;
};
constexpr Coefficients kBt601{1.596027, 0.391762, 0.812968, 2.017232};
constexpr Coefficients kBt709{1.792741, 0.213249, 0.532909, 2.112402};

// Full range: the luma as it is, the chroma coefficients by 224 / 255.
constexpr double kFullChroma = 224.0 / 255.0;

// Converts one pixel and writes R, G, B to rgb[0] to rgb[2]. In studio range Y = 235 with neutral
// chroma (128, 128) gives 1.164383 × 219, which rounds to 255, and Y = 16 gives 0. In full range
// the same neutral chroma returns Y unchanged in all three channels.
void YuvToRgb(const Coefficients& k, uint8_t y, uint8_t u, uint8_t v, uint8_t* rgb, bool fullRange) {
  if (fullRange) {
    // The coefficients are made for chroma spanning 224 steps, while full-range chroma spans 255,
    // so the offset is shrunk before they are applied: U = 255 gives 127 × 224 / 255, about 111.6.
    const double d = (u - 128.0) * kFullChroma;
    const double e = (v - 128.0) * kFullChroma;
    rgb[0] = Clamp8(y + k.rv * e);
    rgb[1] = Clamp8(y - k.gu * d - k.gv * e);
    rgb[2] = Clamp8(y + k.bu * d);
    return;
  }
  // Luma below 16 makes c negative and luma above 235 takes it past 255; Clamp8 cuts both off
  // after the chroma terms are added.
  const double c = 1.164383 * (y - 16.0);
  const double d = u - 128.0;
  const double e = v - 128.0;
  rgb[0] = Clamp8(c + k.rv * e);
  rgb[1] = Clamp8(c - k.gu * d - k.gv * e);
  rgb[2] = Clamp8(c + k.bu * d);
}

// A 5 x 7 pixel font for the labels: seven rows of five bits, the highest bit leftmost.
struct Glyph {
  char ch;
  // Top row first. Bit 4 is the left column and bit 0 the right one, so 0x0E (01110) lights the
  // middle three.
  uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
};

// Lower case is folded to upper case, as the table holds capitals only. Returns null for a
// character without a glyph, such as a space, which DrawText turns into a gap.
const Glyph* FindGlyph(char ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  for (const Glyph& g : kGlyphs) {
    if (g.ch == ch) return &g;
  }
  return nullptr;
}

// Paints a grey rectangle, clipped at the right and bottom edges of the image, so callers may pass
// one that reaches past them. An empty width or height paints nothing.
void Fill(RgbImage* image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t grey) {
  for (uint32_t y = y0; y < y0 + h && y < image->height; ++y) {
    for (uint32_t x = x0; x < x0 + w && x < image->width; ++x) {
      uint8_t* px = image->rgb.data() + (size_t{y} * image->width + x) * 3;
      px[0] = px[1] = px[2] = grey;
    }
  }
}

// Draws `text` with its top left corner at (x0, y0), each font pixel `scale` pixels wide, clipped
// to [x0, xEnd).
void DrawText(RgbImage* image, const std::string& text, uint32_t x0, uint32_t y0, uint32_t xEnd, uint32_t scale) {
  uint32_t x = x0;
  for (char ch : text) {
    // A character is drawn whole or not at all, and the blank column after it need not fit. With
    // scale 1, x0 = 2 and xEnd = 13, characters start at 2 and 8; the second ends exactly at 13,
    // and a third at 14 is dropped.
    if (x + 5 * scale > xEnd) break;
    if (const Glyph* g = FindGlyph(ch)) {
      for (uint32_t row = 0; row < 7; ++row) {
        for (uint32_t col = 0; col < 5; ++col) {
          if ((g->rows[row] >> (4 - col)) & 1u) Fill(image, x + col * scale, y0 + row * scale, scale, scale, 255);
        }
      }
    }
    // Five columns plus one blank. The advance also happens for characters without a glyph, which
    // keeps the spaces between words.
    x += 6 * scale;
  }
}

// Copies a whole picture row by row. Unlike Fill it does not clip, so the caller must size `to` to
// hold all of `from` at (x0, y0).
void Blit(const RgbImage& from, RgbImage* to, uint32_t x0, uint32_t y0) {
  for (uint32_t y = 0; y < from.height; ++y) {
    std::memcpy(to->rgb.data() + ((size_t{y0} + y) * to->width + x0) * 3, from.rgb.data() + size_t{y} * from.width * 3,
                size_t{from.width} * 3);
  }
}

}  // namespace

// Expects the Y, U and V planes one after another with no row padding. Each pixel takes the chroma
// sample that covers it, without interpolation. A matrix other than kBt709 is treated as BT.601.
RgbImage PlanarToRgb(Chroma chroma, uint32_t width, uint32_t height, const uint8_t* planar, ColourMatrix matrix,
                     bool fullRange) {
  const Coefficients& k = matrix == ColourMatrix::kBt709 ? kBt709 : kBt601;
  RgbImage image{width, height, std::vector<uint8_t>(size_t{3} * width * height)};
  const size_t luma = size_t{width} * height;
  // Chroma plane geometry: the horizontal and vertical subsampling shifts.
  const uint32_t sx = chroma == Chroma::k444 ? 0 : (chroma == Chroma::k411 ? 2 : 1);
  const uint32_t sy = chroma == Chroma::k420 || chroma == Chroma::k420Fields ? 1 : 0;
  // Both chroma sizes round up, so a partly covered group at the edge still has its sample: width
  // 5 in 4:1:1 gives (5 + 3) >> 2 = 2 columns, and height 5 in 4:2:0 gives (5 + 1) >> 1 = 3 rows.
  const uint32_t chromaWidth = (width + (1u << sx) - 1) >> sx;
  const uint32_t chromaHeight = (height + sy) >> sy;
  const uint8_t* u = planar + luma;
  const uint8_t* v = u + size_t{chromaWidth} * chromaHeight;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The chroma row comes from ChromaRowOf rather than a shift by sy, since k420 and k420Fields
      // have equal plane sizes here but are told apart by that call. The column is a plain shift:
      // with sx = 2, pixels 4 to 7 read column 1.
      const size_t c = size_t{ChromaRowOf(chroma, y, height)} * chromaWidth + (x >> sx);
      // A mono frame has no chroma to read, so u[c] and v[c] must not be evaluated for it; the
      // neutral 128 yields grey.
      const bool mono = chroma == Chroma::kMono;
      YuvToRgb(k, planar[size_t{y} * width + x], mono ? 128 : u[c], mono ? 128 : v[c],
               image.rgb.data() + (size_t{y} * width + x) * 3, fullRange);
    }
  }
  return image;
}

// One large side is enough: 1280 × 536 and 960 × 720 both get BT.709, while 720 × 576 gets BT.601.
ColourMatrix MatrixForSize(uint32_t width, uint32_t height) {
  return width >= 1280 || height >= 720 ? ColourMatrix::kBt709 : ColourMatrix::kBt601;
}

// Lays out two panels, each a label strip above its picture, with a divider between them. Both
// pictures must have the same size: the canvas is measured from `before` alone, and Blit copies
// all of `after` without clipping.
RgbImage BeforeAfter(const RgbImage& before, const RgbImage& after, const std::string& beforeLabel,
                     const std::string& afterLabel) {
  const uint32_t w = before.width;
  const uint32_t h = before.height;
  // Labels grow with the shorter side. For 1920 × 1080 the scale is 3, so pad is 6, strip is 21 +
  // 12 = 33 and divider is 3; below 720 the scale stays at 1.
  const uint32_t scale = std::max<uint32_t>(1, std::min(w, h) / 360);
  const uint32_t pad = 2 * scale;
  const uint32_t strip = 7 * scale + 2 * pad;
  const uint32_t divider = std::max<uint32_t>(2, scale);
  // Compares w / h with 16 / 9 by cross-multiplying in 64 bits, which avoids division and
  // overflow. Exactly 16:9 is not wider, so 1920 × 1080 goes side by side (3843 × 1113 in all),
  // while 1920 × 800 is stacked.
  const bool stacked = uint64_t{w} * 9 > uint64_t{h} * 16;
  RgbImage out;
  out.width = stacked ? w : 2 * w + divider;
  out.height = stacked ? 2 * (strip + h) + divider : strip + h;
  out.rgb.assign(size_t{3} * out.width * out.height, 40);  // label strips: dark grey
  // (ax, ay) is the corner of the second panel including its strip, so its picture starts `strip`
  // rows lower and its label is placed relative to the same point.
  const uint32_t ax = stacked ? 0 : w + divider;
  const uint32_t ay = stacked ? strip + h + divider : 0;
  Blit(before, &out, 0, strip);
  Blit(after, &out, ax, ay + strip);
  if (stacked) {
    Fill(&out, 0, strip + h, w, divider, 160);
  } else {
    Fill(&out, w, 0, divider, out.height, 160);
  }
  DrawText(&out, beforeLabel, pad, pad, w, scale);
  // Ending each label at its own panel's right edge keeps a long one from running into the
  // neighbouring panel.
  DrawText(&out, afterLabel, ax + pad, ay + pad, ax + w, scale);
  return out;
}

// Shows one picture cut at column `split`, with the divider inserted between the halves rather
// than painted over them, so no picture column is hidden and the result is wider by the divider.
RgbImage SplitView(const RgbImage& picture, uint32_t split, const std::string& leftLabel,
                   const std::string& rightLabel) {
  const uint32_t w = picture.width;
  const uint32_t h = picture.height;
  // A split past the right edge counts as the full width; otherwise w - split below would wrap
  // around.
  split = std::min(split, w);
  const uint32_t scale = std::max<uint32_t>(1, std::min(w, h) / 360);
  const uint32_t pad = 2 * scale;
  const uint32_t strip = 7 * scale + 2 * pad;
  // With the cut at either edge one side is empty, so there is no divider, the output keeps the
  // picture's width and one label is drawn.
  const uint32_t divider = split > 0 && split < w ? std::max<uint32_t>(2, scale) : 0;
  RgbImage out;
  out.width = w + divider;
  out.height = strip + h;
  out.rgb.assign(size_t{3} * out.width * out.height, 40);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* from = picture.rgb.data() + size_t{y} * w * 3;
    uint8_t* to = out.rgb.data() + (size_t{strip} + y) * out.width * 3;
    std::memcpy(to, from, size_t{split} * 3);
    // The right half lands `divider` pixels further along in the output than in the source. When
    // split equals w this copies zero bytes.
    std::memcpy(to + (size_t{split} + divider) * 3, from + size_t{split} * 3, (size_t{w} - split) * 3);
  }
  // The divider runs through the strip and the picture, white on black dashes: seen on any content.
  for (uint32_t y = 0; divider > 0 && y < out.height; y += 4 * scale) {
    // Each step paints 2 × scale white rows and then as many black ones; Fill trims the last pair
    // at the bottom edge.
    Fill(&out, split, y, divider, 2 * scale, 255);
    Fill(&out, split, y + 2 * scale, divider, 2 * scale, 0);
  }
  if (split > 0) DrawText(&out, leftLabel, pad, pad, split, scale);
  if (split < w) DrawText(&out, rightLabel, split + divider + pad, pad, out.width, scale);
  return out;
}

void Bt601ToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* rgb) { YuvToRgb(kBt601, y, u, v, rgb, false); }

// Converts packed YUY2 to tightly packed RGB, using BT.601 studio range whatever the picture size.
std::vector<uint8_t> Yuy2ToRgb(const uint8_t* packed, const PictureLayout& layout) {
  std::vector<uint8_t> rgb(size_t{3} * layout.width * layout.height);
  for (uint32_t r = 0; r < layout.height; ++r) {
    // Rows are found by the stride, which may be larger than 2 × width; the output carries no such
    // padding.
    const uint8_t* row = packed + size_t{r} * layout.stride;
    uint8_t* out = rgb.data() + size_t{3} * layout.width * r;
    for (uint32_t x = 0; x < layout.width; ++x) {
      // Four bytes Y0 U Y1 V hold two pixels, which share U and V. For x = 5 the group starts at
      // byte 8: luma is byte 10, U byte 9 and V byte 11.
      const uint8_t* group = row + 4 * (x / 2);
      Bt601ToRgb(row[2 * x], group[1], group[3], out + 3 * x);
    }
  }
  return rgb;
}

// Encodes with libpng's simplified API in two calls, one to learn the size and one to write. `rgb`
// must hold 3 × width × height bytes. On failure the result is empty and `*error` is set; on
// success `*error` is left untouched.
std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, std::string* error) {
  png_image image;
  // libpng requires the structure to be zeroed, with its version set, before first use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // This libpng macro takes the image and size by name, not by pointer. The stride argument 0
  // means rows without padding.
  if (!png_image_write_get_memory_size(image, size, 0, rgb.data(), 0, nullptr)) {
    *error = std::string("PNG encoding failed: ") + image.message;
    png_image_free(&image);
    return {};
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr)) {
    *error = std::string("PNG encoding failed: ") + image.message;
    png_image_free(&image);
    return {};
  }
  // The write stores the number of bytes it produced in `size`, so the vector is cut to that.
  bytes.resize(size);
  return bytes;
}

// Builds the SVG from back to front, since later elements cover earlier ones: grid, labels, frame,
// identity line, range marks, crossing point and finally the curve. A `crossing` outside 0 to 255
// means that no crossing point is drawn.
std::string CurveSvg(const uint8_t (&map)[256], const std::string& caption, double crossing) {
  // Plot area: 512 × 512 units, two per input value, with a margin for the labels.
  constexpr int kLeft = 60;
  constexpr int kTop = 40;
  constexpr int kSide = 512;
  // Integer mapping for grid and labels: 0 gives 60, 128 gives 317 and 255 gives 572.
  auto px = [](int value) { return kLeft + value * kSide / 255; };
  // SVG's y axis points down, so the value is subtracted: 0 lies at the bottom (552) and 255 at
  // the top (40).
  auto py = [](int value) { return kTop + kSide - value * kSide / 255; };
  std::string svg;
  char line[512];
  auto add = [&](const char* text) { svg += text; };
  std::snprintf(line, sizeof line,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
                kLeft + kSide + 30, kTop + kSide + 60, kLeft + kSide + 30, kTop + kSide + 60);
  add(line);
  add("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
  // These three characters would otherwise be read as markup. Going through the caption one
  // character at a time keeps the inserted ampersands from being escaped again.
  std::string escaped;
  for (char ch : caption) {
    if (ch == '<') escaped += "&lt;";
    else if (ch == '>') escaped += "&gt;";
    else if (ch == '&') escaped += "&amp;";
    else escaped += ch;
  }
  std::snprintf(line, sizeof line,
                "<text x=\"%d\" y=\"24\" font-family=\"sans-serif\" font-size=\"16\" text-anchor=\"middle\">",
                kLeft + kSide / 2);
  add(line);
  // The caption is appended directly instead of through `line`, whose fixed 512 bytes would
  // truncate a long one.
  svg += escaped + "</text>\n";
  add("<g stroke=\"#dddddd\" stroke-width=\"1\">\n");
  // Steps of 32 would end at 256, one past the largest value, so the last line is pulled back to
  // 255 and falls on the edge of the plot.
  for (int v = 0; v <= 256; v += 32) {
    const int value = std::min(v, 255);
    std::snprintf(line, sizeof line, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", px(value), py(0), px(value),
                  py(255));
    add(line);
    std::snprintf(line, sizeof line, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", px(0), py(value), px(255),
                  py(value));
    add(line);
  }
  add("</g>\n<g font-family=\"sans-serif\" font-size=\"12\" fill=\"#444444\">\n");
  for (int v = 0; v <= 256; v += 64) {
    const int value = std::min(v, 255);
    std::snprintf(line, sizeof line, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", px(value),
                  py(0) + 18, value);
    add(line);
    std::snprintf(line, sizeof line, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%d</text>\n", px(0) - 6,
                  py(value) + 4, value);
    add(line);
  }
  std::snprintf(line, sizeof line, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">input luma</text>\n",
                kLeft + kSide / 2, kTop + kSide + 44);
  add(line);
  std::snprintf(line, sizeof line,
                "<text x=\"16\" y=\"%d\" text-anchor=\"middle\" transform=\"rotate(-90 16 %d)\">output luma</text>\n",
                kTop + kSide / 2, kTop + kSide / 2);
  add(line);
  add("</g>\n");
  std::snprintf(line, sizeof line,
                "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#444444\"/>\n", kLeft, kTop,
                kSide, kSide);
  add(line);
  std::snprintf(line, sizeof line,
                "<line class=\"identity\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#888888\" "
                "stroke-dasharray=\"6 4\"/>\n",
                px(0), py(0), px(255), py(255));
  add(line);
  // Studio range: black at 16, white at 235.
  add("<g class=\"studio-range\" stroke=\"#2e86c1\" stroke-width=\"1\" stroke-dasharray=\"2 3\">\n");
  // Each limit gets a vertical line for the input and a horizontal one for the output.
  for (int value : {16, 235}) {
    std::snprintf(line, sizeof line, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", px(value), py(0),
                  px(value), py(255));
    add(line);
    std::snprintf(line, sizeof line, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", px(0), py(value),
                  px(255), py(value));
    add(line);
  }
  add("</g>\n<g font-family=\"sans-serif\" font-size=\"11\" fill=\"#2e86c1\">\n");
  for (int value : {16, 235}) {
    std::snprintf(line, sizeof line, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", px(value),
                  kTop - 4, value);
    add(line);
    std::snprintf(line, sizeof line, "<text x=\"%d\" y=\"%d\">%d</text>\n", px(255) + 4, py(value) + 4, value);
    add(line);
  }
  add("</g>\n");
  // Both coordinates come from the same value, so the circle sits on the identity line: 127.5
  // gives (316.0, 296.0). A NaN fails both comparisons and draws nothing.
  if (crossing >= 0.0 && crossing <= 255.0) {
    const double cx = kLeft + crossing * kSide / 255.0;
    const double cy = kTop + kSide - crossing * kSide / 255.0;
    std::snprintf(line, sizeof line,
                  "<circle class=\"crossing\" cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"none\" stroke=\"#27ae60\" "
                  "stroke-width=\"2\"/>\n<text x=\"%.1f\" y=\"%.1f\" font-family=\"sans-serif\" font-size=\"12\" "
                  "fill=\"#27ae60\">crossing point %.1f</text>\n",
                  cx, cy, cx + 9, cy + 16, crossing);
    add(line);
  }
  add("<polyline class=\"curve\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\" "
      "stroke-linejoin=\"round\" points=\"");
  for (int v = 0; v < 256; ++v) {
    // Floating point with one decimal, unlike px and py, keeps whole-unit rounding from adding
    // steps to the curve.
    const double x = kLeft + v * static_cast<double>(kSide) / 255.0;
    const double y = kTop + kSide - map[v] * static_cast<double>(kSide) / 255.0;
    std::snprintf(line, sizeof line, "%s%.1f,%.1f", v == 0 ? "" : " ", x, y);
    add(line);
  }
  add("\"/>\n</svg>\n");
  return svg;
}

// Returns a planar 4:2:2 frame: colour bars in the upper half, a horizontal grey ramp in the next
// quarter, and below it a vertical ramp on the left and a hue sweep on the right. A light square
// crosses the bottom band as `index` advances.
std::vector<uint8_t> TestPatternFrame(uint32_t width, uint32_t height, uint32_t index, uint32_t frameCount) {
  const uint32_t chromaWidth = (width + 1) / 2;
  std::vector<uint8_t> planar(size_t{width} * height + size_t{2} * chromaWidth * height);
  uint8_t* yPlane = planar.data();
  uint8_t* uPlane = yPlane + size_t{width} * height;
  uint8_t* vPlane = uPlane + size_t{chromaWidth} * height;

  // 75 % bars: white, yellow, cyan, green, magenta, red, blue, black.
  static const double kBars[8][3] = {{0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75}, {0, 0.75, 0},
                                     {0.75, 0, 0.75},    {0.75, 0, 0},    {0, 0, 0.75},    {0, 0, 0}};
  const uint32_t barsEnd = height / 2;
  const uint32_t rampEnd = barsEnd + height / 4;
  // Keeps the division below valid when frameCount is 0.
  const uint32_t period = std::max<uint32_t>(frameCount, 1);
  const uint32_t square = std::max<uint32_t>(height / 8, 2);
  // At width 720 and height 480 the square is 60 wide and travels 660 columns; frame 5 of 10 puts
  // it at 330. The inner min keeps the subtraction from wrapping when the picture is narrower than
  // the square.
  const uint32_t squareX = static_cast<uint32_t>((uint64_t{width - std::min(width, square)} * index) / period);
  // Centres the square in the bottom band, or starts it at the band's top when the band is no
  // taller than the square.
  const uint32_t squareY = rampEnd + (height - rampEnd > square ? (height - rampEnd - square) / 2 : 0);

  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t x = 0; x < width; ++x) {
      double rgb[3];
      if (r < barsEnd) {
        const double* bar = kBars[std::min<uint32_t>(x * 8 / width, 7)];
        rgb[0] = bar[0];
        rgb[1] = bar[1];
        rgb[2] = bar[2];
      } else if (r < rampEnd) {
        // Dividing by width - 1 makes the last column exactly 1.0; a single column would divide by
        // zero and gets 0.
        const double g = width > 1 ? static_cast<double>(x) / (width - 1) : 0.0;
        rgb[0] = rgb[1] = rgb[2] = g;
      } else if (x < width / 2) {
        const double g = height > rampEnd + 1 ? static_cast<double>(r - rampEnd) / (height - rampEnd - 1) : 0.0;
        rgb[0] = rgb[1] = rgb[2] = 1.0 - g;
      } else {
        // A hue sweep at half saturation across the right half.
        const double t = 6.0 * (x - width / 2) / std::max<uint32_t>(width - width / 2, 1);
        const double f = t - std::floor(t);
        // The sweep has six sectors and f is the position within one. At width 720, x = 450 gives
        // t = 1.5, so sector 1 with up and down both 0.5 and the colour (0.5, 0.75, 0.25).
        const int sector = static_cast<int>(t) % 6;
        const double lo = 0.25;
        const double hi = 0.75;
        const double up = lo + (hi - lo) * f;
        const double down = hi - (hi - lo) * f;
        // In each row one channel moves while the others hold, and neighbouring rows meet: sector
        // 0 ends at (hi, hi, lo), where sector 1 begins.
        const double table[6][3] = {{hi, up, lo}, {down, hi, lo}, {lo, hi, up},
                                    {lo, down, hi}, {up, lo, hi}, {hi, lo, down}};
        rgb[0] = table[sector][0];
        rgb[1] = table[sector][1];
        rgb[2] = table[sector][2];
      }
      // Tested after the background is chosen, so the square replaces it. Its grey of 0.95 becomes
      // luma 224.
      if (r >= squareY && r < squareY + square && x >= squareX && x < squareX + square) {
        rgb[0] = rgb[1] = rgb[2] = 0.95;
      }
      uint8_t y = 0;
      uint8_t u = 0;
      uint8_t v = 0;
      RgbToYuv(rgb[0], rgb[1], rgb[2], &y, &u, &v);
      yPlane[size_t{r} * width + x] = y;
      // Chroma is taken from the even pixel of each pair, not averaged. With width 5 the columns
      // 0, 2 and 4 fill all three samples of a chroma row.
      if (x % 2 == 0) {
        uPlane[size_t{r} * chromaWidth + x / 2] = u;
        vPlane[size_t{r} * chromaWidth + x / 2] = v;
      }
    }
  }
  return planar;
}

}  // namespace fx::host
