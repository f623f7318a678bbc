// Buffer streaming of CVideoFxDmo: one held input buffer with its times, delivered into output
// buffers in as many pieces of whole rows as their capacity requires.
#include "dmo/video_fx_dmo.h"

namespace fx::dmo {

void CVideoFxDmo::ResetHeld() noexcept {
  heldBuffer_ = nullptr;
  heldData_ = nullptr;
  heldLength_ = 0;
  hasTimes_ = 0;
  timeStamp_ = 0;
  timeLength_ = 0;
}

void CVideoFxDmo::ReleaseHeld() noexcept {
  // Cleared first: a Release that calls back into the object finds no held buffer.
  IMediaBuffer* held = heldBuffer_;
  ResetHeld();
  if (held != nullptr) held->Release();
}

HRESULT CVideoFxDmo::Flush() noexcept {
  ReleaseHeld();
  return S_OK;
}

HRESULT CVideoFxDmo::FreeStreamingResources() noexcept { return Flush(); }

HRESULT CVideoFxDmo::Discontinuity(DWORD) noexcept { return S_OK; }

HRESULT CVideoFxDmo::AllocateStreamingResources() noexcept { return S_OK; }

HRESULT CVideoFxDmo::GetInputStatus(DWORD dwInputStreamIndex, DWORD* pdwFlags) noexcept {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (pdwFlags == nullptr) return E_POINTER;
  *pdwFlags = heldBuffer_ == nullptr ? static_cast<DWORD>(DMO_INPUT_STATUSF_ACCEPT_DATA) : 0u;
  return S_OK;
}

HRESULT CVideoFxDmo::ProcessInput(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags,
                                  REFERENCE_TIME rtTimestamp, REFERENCE_TIME rtTimelength) noexcept {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (pBuffer == nullptr) return E_POINTER;
  if (inputType_.majortype == GUID_NULL) return DMO_E_TYPE_NOT_SET;
  BYTE* data = nullptr;
  DWORD length = 0;
  const HRESULT hr = pBuffer->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  pBuffer->AddRef();
  // A buffer still held is dropped with its undelivered bytes, released once the new one is held.
  IMediaBuffer* dropped = heldBuffer_;
  heldBuffer_ = pBuffer;
  heldData_ = data;
  heldLength_ = length;
  if (dwFlags & DMO_INPUT_DATA_BUFFERF_TIME) {
    timeStamp_ = rtTimestamp;
    timeLength_ = rtTimelength;
    hasTimes_ = 1;
  } else {
    hasTimes_ = 0;
  }
  if (dropped != nullptr) dropped->Release();
  return S_OK;
}

HRESULT CVideoFxDmo::ProcessOutput(DWORD, DWORD cOutputBufferCount, DMO_OUTPUT_DATA_BUFFER* pOutputBuffers,
                                   DWORD* pdwStatus) noexcept {
  if (pOutputBuffers == nullptr) return E_POINTER;
  if (cOutputBufferCount != 1) return E_INVALIDARG;
  if (outputType_.majortype == GUID_NULL) return DMO_E_TYPE_NOT_SET;
  if (pdwStatus != nullptr) *pdwStatus = 0;
  DMO_OUTPUT_DATA_BUFFER& out = pOutputBuffers[0];
  if (heldBuffer_ == nullptr) {
    if (out.pBuffer != nullptr) out.pBuffer->SetLength(0);
    out.dwStatus = 0;
    return S_FALSE;
  }
  if (out.pBuffer == nullptr) {
    out.dwStatus = 0;
    return S_FALSE;
  }
  BYTE* data = nullptr;
  DWORD currentLength = 0;
  HRESULT hr = out.pBuffer->GetBufferAndLength(&data, &currentLength);
  if (FAILED(hr)) return hr;
  DWORD capacity = 0;
  hr = out.pBuffer->GetMaxLength(&capacity);
  if (FAILED(hr)) return hr;

  // Pieces are whole rows, as many as the held input and the capacity allow; the bytes after the
  // last whole row go with the last rows when they fit. A capacity below one output row while rows
  // remain gives no piece: nothing is consumed and the host may retry with a larger buffer.
  const PieceCut cut = CutPiece(heldLength_, capacity, geometry_.stride[0], geometry_.stride[1]);
  if (cut.inputBytes == 0 && heldLength_ != 0) return E_NOT_SUFFICIENT_BUFFER;
  const bool finished = cut.inputBytes == heldLength_;
  DWORD delivered = 0;
  // TransformRows would cut the same piece from these arguments: it takes this one.
  givenPiece_ = GivenPiece{cut, capacity, true};
  hr = TransformRows(data, capacity, heldData_, cut.inputBytes, &delivered);
  givenPiece_.valid = false;
  if (FAILED(hr)) return hr;
  hr = out.pBuffer->SetLength(delivered);
  if (FAILED(hr)) return hr;

  out.dwStatus = 0;
  if (hasTimes_ == 1) {
    out.dwStatus = DMO_OUTPUT_DATA_BUFFERF_TIME | DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
    out.rtTimestamp = timeStamp_;
    out.rtTimelength = timeLength_;
  }
  if (finished) {
    ReleaseHeld();
    return S_OK;
  }
  out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
  heldData_ += cut.inputBytes;
  heldLength_ -= cut.inputBytes;
  return S_OK;
}

}  // namespace fx::dmo
