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
#include "effect/row_kernels.h"

namespace fx::dmo {

struct CVideoFxDmo::RowPlan {
  uint32_t rows = 0;
  uint32_t sourceStride = 0;
  uint32_t destinationStride = 0;
  uint32_t skip = 0;   // left part, bounded by the row
  uint32_t count = 0;  // kernel span from `skip` on, bounded by the row
};

CVideoFxDmo::RowPlan CVideoFxDmo::PlanRows(uint32_t inputBytes, uint32_t outputCapacity,
                                           bool inPlace) const noexcept {
  RowPlan plan;
  const int32_t in = geometry_.stride[0];
  const int32_t out = inPlace ? in : geometry_.stride[1];
  if (in <= 0 || out <= 0) return plan;
  plan.sourceStride = static_cast<uint32_t>(in);
  plan.destinationStride = static_cast<uint32_t>(out);
  plan.rows = inputBytes / plan.sourceStride;
  if (!inPlace) {
    const uint32_t fitting = outputCapacity / plan.destinationStride;
    if (fitting < plan.rows) plan.rows = fitting;
  }
  const uint32_t row = plan.sourceStride < plan.destinationStride ? plan.sourceStride : plan.destinationStride;
  const uint64_t split = split_.load();
  const uint32_t skip = static_cast<uint32_t>(split);
  const uint32_t processed = static_cast<uint32_t>(split >> 32);
  plan.skip = skip < row ? skip : row;
  plan.count = processed < row - plan.skip ? processed : row - plan.skip;
  return plan;
}

void CVideoFxDmo::RunRows(const RowPlan& plan, const BYTE* source, BYTE* destination) noexcept {
  const RowKernel kernel = rowKernel_;
  kernelCount_ = plan.count;
  BeginRows();
  for (uint32_t r = 0; r < plan.rows; ++r) {
    const BYTE* src = source + static_cast<size_t>(r) * plan.sourceStride;
    if (destination == nullptr) {
      (this->*kernel)(src + plan.skip, nullptr);
    } else {
      BYTE* dst = destination + static_cast<size_t>(r) * plan.destinationStride;
      // A host may hand the held input buffer back as the output buffer: the rows then overlap.
      if (plan.skip != 0) std::memmove(dst, src, plan.skip);
      (this->*kernel)(src + plan.skip, dst + plan.skip);
    }
  }
  EndRows();
  if (clearsMmxState_) effect::ClearMmxState();
}

HRESULT CVideoFxDmo::Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME, DWORD) noexcept {
  if (enabled_.load() == 0) return S_OK;
  if (pData == nullptr) return E_POINTER;
  if (outputType_.majortype == GUID_NULL) return DMO_E_TYPE_NOT_SET;
  RunRows(PlanRows(ulSize, 0, true), pData, nullptr);
  return S_OK;
}

HRESULT CVideoFxDmo::TransformRows(BYTE* pbOut, DWORD cbOutCapacity, const BYTE* pbIn, DWORD cbIn,
                                   DWORD* pcbDelivered) noexcept {
  if (pcbDelivered == nullptr) return E_POINTER;
  if (enabled_.load() == 0) {
    // Switched off: the bytes pass unchanged, as one block.
    const DWORD n = cbIn < cbOutCapacity ? cbIn : cbOutCapacity;
    if (n != 0) {
      if (pbOut == nullptr || pbIn == nullptr) return E_POINTER;
      std::memmove(pbOut, pbIn, n);
    }
    *pcbDelivered = n;
    return S_OK;
  }
  if (pbOut == nullptr || pbIn == nullptr) return E_POINTER;
  const RowPlan plan = PlanRows(cbIn, cbOutCapacity, false);
  RunRows(plan, pbIn, pbOut);
  // The piece keeps its length; wider output rows may reach further, never past the capacity.
  const DWORD pieceLength = cbIn < cbOutCapacity ? cbIn : cbOutCapacity;
  const DWORD rowsLength = plan.rows * plan.destinationStride;
  *pcbDelivered = rowsLength > pieceLength ? rowsLength : pieceLength;
  return S_OK;
}

}  // namespace fx::dmo
