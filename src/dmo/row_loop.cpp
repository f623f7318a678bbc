// The row loop of CVideoFxDmo: in place (IMediaObjectInPlace::Process) and from input rows to
// output rows (TransformRows). The kernel is chosen once, at construction, and called through
// rowKernel_ once per row; the left part of a row is moved as one block.
//
// Whatever the geometry holds (the bit count is shared by both streams and may come from the other
// stream's type; widths may come from rectangles), no byte outside the buffers of the call or
// outside a row is read or written: the left part and the kernel span are bounded by the row
// strides, the row count by the buffer lengths, and a stride that is not positive gives no rows.
#include <cstring>

#include "dmo/video_fx_dmo.h"

namespace fx::dmo {

struct CVideoFxDmo::RowPlan {
  uint32_t rows = 0;
  ptrdiff_t sourceStride = 0;       // from one row to the next; negative for a bottom-up surface
  ptrdiff_t destinationStride = 0;
  uint32_t skip = 0;   // left part, bounded by the row
  uint32_t count = 0;  // kernel span from `skip` on, bounded by the row
};

CVideoFxDmo::RowPlan CVideoFxDmo::PlanRows(uint32_t rows, bool inPlace) const noexcept {
  const int32_t in = geometry_.stride[0];
  const int32_t out = inPlace ? in : geometry_.stride[1];
  if (in <= 0 || out <= 0) return RowPlan{};
  return PlanRows(rows, in, out, static_cast<uint32_t>(in < out ? in : out));
}

CVideoFxDmo::RowPlan CVideoFxDmo::PlanRows(uint32_t rows, ptrdiff_t sourceStride, ptrdiff_t destinationStride,
                                           uint32_t row) const noexcept {
  RowPlan plan;
  plan.rows = rows;
  plan.sourceStride = sourceStride;
  plan.destinationStride = destinationStride;
  const RowSplit split = Split();
  const uint32_t skip = split.skipBytes;
  const uint32_t processed = split.processedBytes;
  plan.skip = skip < row ? skip : row;
  plan.count = processed < row - plan.skip ? processed : row - plan.skip;
  return plan;
}

void CVideoFxDmo::RunRows(const RowPlan& plan, const BYTE* source, BYTE* destination) noexcept {
  const RowKernel kernel = rowKernel_;
  kernelCount_ = plan.count;
  BeginRows();
  for (uint32_t r = 0; r < plan.rows; ++r) {
    const BYTE* src = source + static_cast<ptrdiff_t>(r) * plan.sourceStride;
    if (destination == nullptr) {
      (this->*kernel)(src + plan.skip, nullptr);
    } else {
      BYTE* dst = destination + static_cast<ptrdiff_t>(r) * plan.destinationStride;
      // A host may hand the held input buffer back as the output buffer: the rows then overlap.
      if (plan.skip != 0) std::memmove(dst, src, plan.skip);
      (this->*kernel)(src + plan.skip, dst + plan.skip);
    }
  }
  EndRows();
  if (clearMmxState_ != nullptr) clearMmxState_();
}

HRESULT CVideoFxDmo::Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME, DWORD) noexcept {
  if (enabled_.load() == 0) return S_OK;
  if (pData == nullptr) return E_POINTER;
  if (outputType_.majortype == GUID_NULL) return DMO_E_TYPE_NOT_SET;
  const int32_t stride = geometry_.stride[0];
  RunRows(PlanRows(stride > 0 ? ulSize / static_cast<uint32_t>(stride) : 0, true), pData, nullptr);
  return S_OK;
}

PieceCut CVideoFxDmo::PieceFor(DWORD cbIn, DWORD cbOutCapacity) const noexcept {
  // A piece is its own cut: CutPiece of its input bytes and the same capacity gives it again.
  if (givenPiece_.valid && givenPiece_.cut.inputBytes == cbIn && givenPiece_.capacity == cbOutCapacity) {
    return givenPiece_.cut;
  }
  return CutPiece(cbIn, cbOutCapacity, geometry_.stride[0], geometry_.stride[1]);
}

HRESULT CVideoFxDmo::TransformRows(BYTE* pbOut, DWORD cbOutCapacity, const BYTE* pbIn, DWORD cbIn,
                                   DWORD* pcbDelivered) noexcept {
  if (pcbDelivered == nullptr) return E_POINTER;
  const PieceCut cut = PieceFor(cbIn, cbOutCapacity);
  const bool enabled = enabled_.load() != 0;
  if (cut.outputBytes != 0 || enabled) {
    if (pbOut == nullptr || pbIn == nullptr) return E_POINTER;
  }
  if (enabled) {
    RunRows(PlanRows(cut.rows, false), pbIn, pbOut);
  } else if (cut.rows != 0) {
    // Switched off: every row passes unchanged, cut as when processing.
    const auto in = static_cast<uint32_t>(geometry_.stride[0]);
    const auto out = static_cast<uint32_t>(geometry_.stride[1]);
    if (in == out) {
      std::memmove(pbOut, pbIn, static_cast<size_t>(cut.rows) * in);
    } else {
      const uint32_t row = in < out ? in : out;
      for (uint32_t r = 0; r < cut.rows; ++r) {
        std::memmove(pbOut + static_cast<size_t>(r) * out, pbIn + static_cast<size_t>(r) * in, row);
      }
    }
  }
  // The bytes after the last whole row travel unchanged, as in place leaves them.
  if (cut.tailBytes != 0) {
    std::memmove(pbOut + (cut.outputBytes - cut.tailBytes), pbIn + (cut.inputBytes - cut.tailBytes), cut.tailBytes);
  }
  *pcbDelivered = cut.outputBytes;
  return S_OK;
}

HRESULT CVideoFxDmo::TransformFrame(const BYTE* source, ptrdiff_t sourcePitch, BYTE* destination,
                                    ptrdiff_t destinationPitch, uint32_t rows, uint32_t rowBytes) noexcept {
  if (source == nullptr) return E_POINTER;
  if (destination == source && destinationPitch == sourcePitch) destination = nullptr;
  const bool enabled = enabled_.load() != 0;
  if (enabled) {
    // In place the kernel writes over its source; the plan is the same.
    RunRows(PlanRows(rows, sourcePitch, destination != nullptr ? destinationPitch : sourcePitch, rowBytes),
            source, destination);
  } else if (destination != nullptr) {
    for (uint32_t r = 0; r < rows; ++r) {
      std::memmove(destination + static_cast<ptrdiff_t>(r) * destinationPitch,
                   source + static_cast<ptrdiff_t>(r) * sourcePitch, rowBytes);
    }
  }
  return S_OK;
}

}  // namespace fx::dmo
