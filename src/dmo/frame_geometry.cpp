/*
 * Turns a format's width and bit count into a row stride and a pass-through split, and two strides
 * with two byte counts into the rows and bytes one delivery covers; no function keeps state.
 */
#include "dmo/frame_geometry.h"

namespace fx::dmo {

RowSplit ComputeSplit(int32_t scale, int32_t width, uint16_t bitCount) noexcept {
  const int32_t percent = scale < 0 ? 0 : (scale > 100 ? 100 : scale);
  const uint32_t w = static_cast<uint32_t>(width);
  // The products wrap as 32-bit machine arithmetic does; the division is the signed one.
  const int32_t kept = static_cast<int32_t>(static_cast<uint32_t>(percent) * w) / 100;
  const uint32_t skipBits = (w - static_cast<uint32_t>(kept)) * bitCount;
  RowSplit split;
  // Rounding down to 8 hands the odd bytes to the kernel: scale 33, width 100 and 16 bits keep 33
  // pixels, so 134 bytes round to 128 and 72 of the 200 are processed.
  split.skipBytes = (skipBits >> 3) & ~7u;
  split.processedBytes = ((bitCount * w) >> 3) - split.skipBytes;
  return split;
}

PieceCut CutPiece(uint32_t inputBytes, uint32_t outputCapacity, int32_t inputStride, int32_t outputStride) noexcept {
  PieceCut cut;
  uint32_t in = 0;
  uint32_t out = 0;
  if (inputStride > 0 && outputStride > 0) {
    in = static_cast<uint32_t>(inputStride);
    out = static_cast<uint32_t>(outputStride);
    const uint32_t held = inputBytes / in;
    const uint32_t fitting = outputCapacity / out;
    cut.rows = held < fitting ? held : fitting;
    if (cut.rows == held) {
      const uint32_t remainder = inputBytes - cut.rows * in;
      const uint32_t room = outputCapacity - cut.rows * out;
      // After rows, a remainder that does not fit whole waits for the next piece.
      if (remainder <= room) {
        cut.tailBytes = remainder;
      } else if (cut.rows == 0) {
        // With less than one row of input there is no row to split, so whatever fits goes out and
        // the rest follows.
        cut.tailBytes = room;
      }
    }
  } else {
    cut.tailBytes = inputBytes < outputCapacity ? inputBytes : outputCapacity;
  }
  cut.inputBytes = cut.rows * in + cut.tailBytes;
  cut.outputBytes = cut.rows * out + cut.tailBytes;
  return cut;
}

int32_t RowStride(uint16_t bitCount, int32_t width) noexcept {
  return static_cast<int32_t>(bitCount * static_cast<uint32_t>(width)) >> 3;
}

}  // namespace fx::dmo
