// The 8-bit YUV4MPEG2 chroma layouts the host takes, and their conversion to and from the packed
// YUY2 frames the effect processes. Each layout comes back out as it went in:
//
// - 4:2:2: the planes are packed as they are.
// - 4:2:0 (420jpeg, 420mpeg2, 420paldv, plain 420, and a stream without a C tag): each chroma row
//   serves the two luma rows it covers on the way in; on the way out the two processed chroma rows
//   are averaged (rounding up), so that a frame the effect leaves alone comes back byte for byte.
// - 4:2:0 by fields (an interlaced stream, I tag t or b): each field has chroma rows of its own,
//   so chroma row c serves the luma rows 4 (c / 2) + c % 2 and two rows below it, those of its
//   field; otherwise as 4:2:0. A chroma row beyond the plane (a height that is not a multiple of
//   4) is the last one, serving the rows left.
// - 4:1:1: each chroma sample serves the two pixel pairs it covers; on the way out the two
//   processed samples are averaged, as for 4:2:0 rows.
// - mono: the chroma of every pair is 128 (grey, which the effect keeps), dropped on the way out.
// - 4:4:4: every pixel becomes a pixel pair of its own (its luma twice, its U and V), so the effect
//   sees a frame twice as wide and each pixel keeps its own chroma; on the way out the pair gives
//   the pixel back.
//
// The same conversions serve pictures in memory of the formats the GStreamer element takes (planes
// anywhere, rows of any stride), and work on bands of rows, so that a frame can be converted in
// pieces by several threads, each band beside the effect's work on it.
//
// The unit does no I/O. It throws nothing but std::bad_alloc (the rows it converts through a
// buffer of its own: interleaved chroma, 4:1:1 and mono).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/picture_layout.h"

namespace fx::host {

enum class Chroma { k420, k422, k444, k411, kMono, k420Fields };

// The chroma row that serves luma row `row` of a picture `height` rows high: the row itself but
// for 4:2:0 (row / 2) and 4:2:0 by fields (see above).
uint32_t ChromaRowOf(Chroma chroma, uint32_t row, uint32_t height);

// The value of a YUV4MPEG2 C tag ("420jpeg", "422", ...), or nullopt when the stream has none
// (which means 4:2:0). On failure returns nullopt and sets `*error` to a message that names the
// layout and how to convert it; `*error` stays empty on success.
std::optional<Chroma> ParseChromaTag(const std::optional<std::string>& tag, std::string* error);

// "4:2:0", "4:2:2", "4:4:4", "4:1:1", "mono", "4:2:0 interlaced".
const char* ChromaName(Chroma chroma);

// Bytes of one planar frame of a `width` x `height` picture.
uint64_t PlanarFrameBytes(Chroma chroma, uint32_t width, uint32_t height);

// Pixels per row of the packed YUY2 frame that carries a picture `width` pixels wide: the width,
// or twice it for 4:4:4.
uint32_t PackedPictureWidth(Chroma chroma, uint32_t width);

// Packs one planar frame (Y, then U, then V, as in a YUV4MPEG2 frame) into the packed YUY2 frame of
// `packed` (layout.width == PackedPictureWidth(chroma, width), layout.height == the picture's).
// An odd packed width repeats the last pixel into the padding pixel; the bytes after the packed
// pixels of each row are set to 0.
void PackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* planar, const PictureLayout& packed,
                     uint8_t* out);

// The reverse: the planar frame of the picture out of a packed YUY2 frame; padding is dropped.
void UnpackPlanarFrame(Chroma chroma, uint32_t width, const uint8_t* packed, const PictureLayout& layout,
                       uint8_t* planar);

// Picture formats in memory. The planar and semi-planar ones are the YUV4MPEG2 layouts above with
// their planes in another order or their chroma interleaved:
//   kYuy2 Y0 U Y1 V, kYvyu Y0 V Y1 U, kUyvy U Y0 V Y1 (packed 4:2:2, one plane);
//   kI420 Y, U, V and kYv12 Y, V, U (4:2:0); kNv12 Y, UV and kNv21 Y, VU (4:2:0, interleaved
//   chroma); kY42b Y, U, V (4:2:2); kY444 Y, U, V (4:4:4); kY41b Y, U, V (4:1:1); kGray8 Y (mono).
// Chroma planes of subsampled formats are (width + 1) / 2 samples wide ((width + 3) / 4 for
// 4:1:1) and, for 4:2:0, (height + 1) / 2 rows high.
enum class PixelFormat { kYuy2, kYvyu, kUyvy, kI420, kYv12, kNv12, kNv21, kY42b, kY444, kY41b, kGray8 };

// A picture in memory: the planes in the format's order, each with its bytes per row. Packing
// only reads the planes; unpacking writes every sample of the picture and nothing else (the
// bytes of a row after its samples are left alone).
struct PictureMemory {
  PixelFormat format = PixelFormat::kYuy2;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  uint32_t stride[3] = {0, 0, 0};
  // 4:2:0 formats: the chroma rows by fields (Chroma::k420Fields), as an interlaced picture has them.
  bool fields = false;
};

// The YUV4MPEG2 layout's format with its planes in the YUV4MPEG2 order (Y, U, V).
PixelFormat FormatOfChroma(Chroma chroma);
// The chroma layout of a format (packed 4:2:2 formats are 4:2:2).
Chroma ChromaOfFormat(PixelFormat format);
// Pixels per row of the packed YUY2 frame that carries a picture `width` pixels wide.
uint32_t PackedPictureWidth(PixelFormat format, uint32_t width);
// True when the effect can process the picture's own bytes (YUY2). The effect scales each chroma
// byte by the change of the luma before it, so YVYU and UYVY are reordered on the way in and out.
bool EffectTakesAsIs(PixelFormat format);
// Bands of rows start at a multiple of this (2 where two rows share a chroma row, 4 for 4:2:0 by
// fields); a band ends at such a row too, or at the last row of the picture.
uint32_t RowBandStep(PixelFormat format, bool fields = false);

// Packs rows [first, first + count) of the picture into the same rows of the packed YUY2 frame at
// `packed` (layout.width == PackedPictureWidth(format, width), layout.height == the picture's).
// An odd width repeats the last luma sample into the padding pixel; the bytes after the packed
// pixels of each row are set to 0.
void PackRows(const PictureMemory& picture, const PictureLayout& layout, uint8_t* packed, uint32_t first,
              uint32_t count);
// The reverse for rows [first, first + count): 4:2:0 chroma rows are the average of the two packed
// rows that carried them, rounding up; the padding pixel of an odd width is dropped, except in the
// packed formats, whose rows have a place for it.
void UnpackRows(const uint8_t* packed, const PictureLayout& layout, const PictureMemory& picture, uint32_t first,
                uint32_t count);

// The contiguous planes of a YUV4MPEG2 frame (Y, then U, then V) as a picture in memory.
PictureMemory Y4mFramePicture(Chroma chroma, uint32_t width, uint32_t height, const uint8_t* planar);
// Rows [first, first + count) of a picture as a picture of their own; `first` is a multiple of
// RowBandStep(picture.format, picture.fields).
PictureMemory RowBand(const PictureMemory& picture, uint32_t first, uint32_t count);

// One packed YUY2 row of 4:2:2 samples: `width` luma, (width + 1) / 2 of each chroma; an odd width
// repeats the last luma sample into the padding pixel. Writes 2 × PackedWidth bytes.
void PackRow422(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width, uint8_t* dst);
// The reverse; the padding pixel's luma is dropped.
void UnpackRow422(const uint8_t* src, uint32_t width, uint8_t* y, uint8_t* u, uint8_t* v);

// The rows under PackRow422 and UnpackRow422, on whole pixel pairs (`pairs` of them: 2 × pairs luma,
// pairs of each chroma, 4 × pairs packed bytes): "c", the portable reference, first; then, on x86,
// "sse2" and, where the processor and the system have it, "avx2". Every variant writes the same
// bytes as the reference; the last one is the one the conversions use.
struct PairRowVariant {
  const char* name;
  void (*pack)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t pairs, uint8_t* dst);
  void (*unpack)(const uint8_t* src, uint32_t pairs, uint8_t* y, uint8_t* u, uint8_t* v);
};
const PairRowVariant* PairRowVariants(int* count);

void PackPairs_C(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t pairs, uint8_t* dst);
void UnpackPairs_C(const uint8_t* src, uint32_t pairs, uint8_t* y, uint8_t* u, uint8_t* v);
void PackPairs_AVX2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t pairs, uint8_t* dst);
void UnpackPairs_AVX2(const uint8_t* src, uint32_t pairs, uint8_t* y, uint8_t* u, uint8_t* v);

// Packs one 4:2:2 planar picture (Y: width × height, U and V: (width + 1) / 2 × height) into packed
// YUY2 rows of `stride` bytes. An odd width repeats the last luma sample into the padding pixel;
// the bytes after the packed pixels of each row are set to 0.
void PackPlanar422(const uint8_t* y, const uint8_t* u, const uint8_t* v, const PictureLayout& layout,
                   uint8_t* packed);
// The reverse: the picture's pixels out of packed YUY2 rows; padding is dropped.
void UnpackPlanar422(const uint8_t* packed, const PictureLayout& layout, uint8_t* y, uint8_t* u, uint8_t* v);

// Bytes of one 4:2:2 planar picture.
uint64_t Planar422Bytes(const PictureLayout& layout);

// The planes of a format, and the bytes of samples in each row and the rows of plane `plane` of a
// picture `width` x `height` (packed formats: 4 bytes per pixel pair).
uint32_t PlaneCount(PixelFormat format);
uint32_t PlaneRowBytes(PixelFormat format, uint32_t width, uint32_t plane);
uint32_t PlaneRows(PixelFormat format, uint32_t height, uint32_t plane);

}  // namespace fx::host
