/*
 * Converts pictures between YUV and RGB and turns buffers in memory into viewable output, keeping
 * no state between calls. A packed frame goes through Yuy2ToRgb, which calls Bt601ToRgb for each
 * pixel and leaves tightly packed rows, the layout EncodePng reads. The test pattern takes the
 * opposite way: each pixel is painted in RGB, then converted to studio range and stored in planes.
 * Both directions round and limit their results through Clamp8. The curve plot shares none of this
 * and is built up as text.
 */
#include "pictures.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace fx::host {
namespace {

// Rounds halves up and limits before the cast, since converting a double outside the range of
// uint8_t is undefined: 254.5 gives 255, -0.97 gives 0 and 300 gives 255.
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

}  // namespace

// The factor 1.164383 is 255/219, so Y 16 maps to 0 and Y 235 to 255. Combinations outside the RGB
// cube are cut off per channel: Y 81, U 90, V 240 gives about 254.4, -0.5 and -1.0, stored as 254,
// 0, 0.
void Bt601ToRgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* rgb) {
  const double c = 1.164383 * (y - 16.0);
  const double d = u - 128.0;
  const double e = v - 128.0;
  rgb[0] = Clamp8(c + 1.596027 * e);
  rgb[1] = Clamp8(c - 0.391762 * d - 0.812968 * e);
  rgb[2] = Clamp8(c + 2.017232 * d);
}

std::vector<uint8_t> Yuy2ToRgb(const uint8_t* packed, const PictureLayout& layout) {
  std::vector<uint8_t> rgb(size_t{3} * layout.width * layout.height);
  for (uint32_t r = 0; r < layout.height; ++r) {
    // Input rows are `stride` bytes apart and may carry padding; output rows follow each other
    // without any.
    const uint8_t* row = packed + size_t{r} * layout.stride;
    uint8_t* out = rgb.data() + size_t{3} * layout.width * r;
    for (uint32_t x = 0; x < layout.width; ++x) {
      // A group is four bytes, Y0 U Y1 V, for two pixels. Pixel 3 takes its luma from byte 6 and
      // its chroma from bytes 5 and 7. With an odd width the last pixel still reads a whole group,
      // so a row of 5 pixels needs 12 bytes.
      const uint8_t* group = row + 4 * (x / 2);
      Bt601ToRgb(row[2 * x], group[1], group[3], out + 3 * x);
    }
  }
  return rgb;
}

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, std::string* error) {
  png_image image;
  // libpng requires the structure zeroed, with only the version set, before its first use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // Asks for the encoded size first, without writing anything. The row stride 0 tells libpng that
  // rows are tightly packed, so `rgb` must hold 3 × width × height bytes.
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
  // The second call sets `size` to the bytes really written, so the vector ends where the PNG
  // does.
  bytes.resize(size);
  return bytes;
}

std::string CurveSvg(const uint8_t (&map)[256], const std::string& caption) {
  // Plot area: 512 × 512 units, two per input value, with a margin for the labels.
  constexpr int kLeft = 60;
  constexpr int kTop = 40;
  constexpr int kSide = 512;
  // Integer positions for grid and labels: value 128 lies at 60 + 257 = 317. SVG's y axis points
  // down, so `py` subtracts: value 0 is at 552 and 255 at 40.
  auto px = [](int value) { return kLeft + value * kSide / 255; };
  auto py = [](int value) { return kTop + kSide - value * kSide / 255; };
  std::string svg;
  char line[256];
  auto add = [&](const char* text) { svg += text; };
  std::snprintf(line, sizeof line,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
                kLeft + kSide + 30, kTop + kSide + 60, kLeft + kSide + 30, kTop + kSide + 60);
  add(line);
  add("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n");
  // The caption is text content, where escaping these three characters is enough; quotes matter
  // only inside attributes. It is appended to `svg` directly because its length is not bounded by
  // `line`.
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
  svg += escaped + "</text>\n";
  add("<g stroke=\"#dddddd\" stroke-width=\"1\">\n");
  // Runs to 256 and limits to 255, so that the last grid line falls on the plot's edge: 0, 32, up
  // to 224, then 255.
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
  add("<polyline class=\"curve\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\" "
      "stroke-linejoin=\"round\" points=\"");
  // Uses fractions instead of `px` and `py`, which would put steps into the curve: input 100 is
  // drawn at 260.8, not 260.
  for (int v = 0; v < 256; ++v) {
    const double x = kLeft + v * static_cast<double>(kSide) / 255.0;
    const double y = kTop + kSide - map[v] * static_cast<double>(kSide) / 255.0;
    std::snprintf(line, sizeof line, "%s%.1f,%.1f", v == 0 ? "" : " ", x, y);
    add(line);
  }
  add("\"/>\n</svg>\n");
  return svg;
}

std::vector<uint8_t> TestPatternFrame(uint32_t width, uint32_t height, uint32_t index, uint32_t frameCount) {
  // Rounds up, so an odd last column has its own chroma sample: width 5 needs 3. Chroma keeps the
  // full height.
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
  const uint32_t period = std::max<uint32_t>(frameCount, 1);
  const uint32_t square = std::max<uint32_t>(height / 8, 2);
  // The product is taken in 64 bits so it cannot overflow. At width 1920 and height 1080 the
  // square is 135 wide, and frame 12 of 24 puts it at 1785 × 12 / 24 = 892.
  const uint32_t squareX = static_cast<uint32_t>((uint64_t{width - std::min(width, square)} * index) / period);
  // Centres the square in the lowest band, or starts it at the band's top when the band is no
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
        const double g = width > 1 ? static_cast<double>(x) / (width - 1) : 0.0;
        rgb[0] = rgb[1] = rgb[2] = g;
      } else if (x < width / 2) {
        const double g = height > rampEnd + 1 ? static_cast<double>(r - rampEnd) / (height - rampEnd - 1) : 0.0;
        rgb[0] = rgb[1] = rgb[2] = 1.0 - g;
      } else {
        // A hue sweep at half saturation across the right half.
        const double t = 6.0 * (x - width / 2) / std::max<uint32_t>(width - width / 2, 1);
        const double f = t - std::floor(t);
        const int sector = static_cast<int>(t) % 6;
        const double lo = 0.25;
        const double hi = 0.75;
        const double up = lo + (hi - lo) * f;
        const double down = hi - (hi - lo) * f;
        const double table[6][3] = {{hi, up, lo}, {down, hi, lo}, {lo, hi, up},
                                    {lo, down, hi}, {up, lo, hi}, {hi, lo, down}};
        rgb[0] = table[sector][0];
        rgb[1] = table[sector][1];
        rgb[2] = table[sector][2];
      }
      // Comes after the background so that the square covers it. The grey 0.95 becomes Y 224 with
      // neutral chroma 128.
      if (r >= squareY && r < squareY + square && x >= squareX && x < squareX + square) {
        rgb[0] = rgb[1] = rgb[2] = 0.95;
      }
      uint8_t y = 0;
      uint8_t u = 0;
      uint8_t v = 0;
      RgbToYuv(rgb[0], rgb[1], rgb[2], &y, &u, &v);
      yPlane[size_t{r} * width + x] = y;
      // The even pixel of each pair supplies the chroma for both; nothing is averaged.
      if (x % 2 == 0) {
        uPlane[size_t{r} * chromaWidth + x / 2] = u;
        vPlane[size_t{r} * chromaWidth + x / 2] = v;
      }
    }
  }
  return planar;
}

}  // namespace fx::host
