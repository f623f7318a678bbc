// Frame geometry of the two streams and the split of every row into a left part that is passed
// through (skipBytes) and a right part that goes through the row kernel (processedBytes).
#pragma once

#include <cstdint>

namespace fx::dmo {

// The heights of the streams are not kept: nothing reads them. The split of the row (skipBytes
// and processedBytes) is kept once, where the processing reads it (CVideoFxDmo::Split).
struct FrameGeometry {
  int32_t width[2] = {0, 0};   // pixels per row; 0 input, 1 output
  int32_t stride[2] = {0, 0};  // bytes per row: (biBitCount × biWidth) >> 3
  uint16_t bitCount = 0;       // bits per pixel of the type set most recently on either stream
  int32_t scale = 0;           // per cent of each row, counted from the right, that is processed
};

// The split of a row for one Scale, input width and bit count, in wrapping 32-bit arithmetic:
//   kept           = clamp(scale, 0, 100) × width / 100      (signed, truncated toward zero)
//   skipBytes      = ((width − kept) × bitCount >> 3) & ~7   (shifted as an unsigned value)
//   processedBytes = (bitCount × width >> 3) − skipBytes     (unsigned)
// A Scale outside 0 to 100 is used as its nearest end; the stored value is not changed. For widths
// a media type cannot describe sensibly (negative, or so large that the products wrap) the result
// is still defined; the row loop bounds both parts by the row strides in any case.
struct RowSplit {
  uint32_t skipBytes = 0;       // left bytes of each row passed through; a multiple of 8
  uint32_t processedBytes = 0;  // bytes of each row from skipBytes on that go through the kernel
};
RowSplit ComputeSplit(int32_t scale, int32_t width, uint16_t bitCount) noexcept;

// One piece of buffer-to-buffer delivery: whole rows, as many as both the input bytes
// (rows × input stride) and the output capacity (rows × output stride) allow, then, once every
// whole row is in, the bytes after the last whole row (less than one input row) when they fit
// after the rows. They travel unchanged. A stride that is not positive makes every byte such a
// remainder, bounded by the capacity.
struct PieceCut {
  uint32_t rows = 0;         // whole rows transformed
  uint32_t tailBytes = 0;    // bytes after them, copied unchanged
  uint32_t inputBytes = 0;   // rows × input stride + tailBytes: what the piece consumes
  uint32_t outputBytes = 0;  // rows × output stride + tailBytes: what it delivers
};
PieceCut CutPiece(uint32_t inputBytes, uint32_t outputCapacity, int32_t inputStride, int32_t outputStride) noexcept;

// Bytes per row of a bitmap: (bitCount × width) shifted right arithmetically by 3, the product
// taken in wrapping 32-bit arithmetic.
int32_t RowStride(uint16_t bitCount, int32_t width) noexcept;

}  // namespace fx::dmo
