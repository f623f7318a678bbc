// CVideoFxDmo: construction from resolved values, destruction, the split, and the small control
// interfaces (IMediaObjectInPlace apart from Process, IFxEnable, IMediaParamInfo, the base
// IMediaParams, IFxHandshake, IFxMerit, IFxRowKernel).
#include "dmo/video_fx_dmo.h"

#include <cmath>
#include <cstring>
#include <new>

#include "dmo/atomic_field.h"
#include "platform/com_runtime.h"
#include "platform/services.h"

namespace fx::dmo {

CVideoFxDmo::CVideoFxDmo(uint32_t paramCount, const char* keyPath, uint32_t merit,
                         const effect::RowKernelChoice& kernel) noexcept
    : paramCount_(paramCount), merit_(merit) {
  const size_t pathLength = keyPath != nullptr ? std::strlen(keyPath) : 0;
  paramInfo_ = new (std::nothrow) MP_PARAMINFO[paramCount]();
  if (paramInfo_ != nullptr) keyPath_ = new (std::nothrow) char[pathLength + 1]();
  if (keyPath_ == nullptr) {
    // Creation fails with E_OUTOFMEMORY; nothing stays allocated.
    delete[] paramInfo_;
    paramInfo_ = nullptr;
  } else if (pathLength != 0) {
    std::memcpy(keyPath_, keyPath, pathLength + 1);
  }
  SetKernel(kernel);
}

void CVideoFxDmo::SetKernel(const effect::RowKernelChoice& kernel) noexcept {
  useMmx_ = kernel.useMmx ? 1 : 0;
  rowKernel_ = useMmx_ ? &CVideoFxDmo::ProcessRowMmx : &CVideoFxDmo::ProcessRowScalar;
  kernelVariant_ = kernel.variant != nullptr ? kernel.variant : effect::ToneChromaVariants(nullptr);
  clearMmxState_ = kernel.clearsMmxState ? &effect::ClearMmxState : nullptr;
}

CVideoFxDmo::~CVideoFxDmo() {
  FreeType(inputType_);
  FreeType(outputType_);
  delete[] paramInfo_;
  delete[] keyPath_;
  ReleaseHeld();
}

void CVideoFxDmo::FreeType(DMO_MEDIA_TYPE& type) noexcept {
  // The field is cleared before anything is released: a release that calls back into the object
  // (clearing or setting the same stream) finds the stream already unset and frees nothing twice.
  DMO_MEDIA_TYPE detached = type;
  std::memset(&type, 0, sizeof(type));
  if (detached.pbFormat != nullptr || detached.pUnk != nullptr) {
    platform::GetServices().com->FreeMediaType(&detached);
  }
}

void CVideoFxDmo::UpdateSplit() noexcept {
  // Concurrent writers (a parameter change beside a media type being set) each publish the split
  // of the inputs they saw; a writer that finds the inputs changed after its store computes again,
  // so the last published split always belongs to the last inputs.
  for (;;) {
    const int32_t scale = LoadShared(geometry_.scale);
    const int32_t width = LoadShared(geometry_.width[0]);
    const uint16_t bitCount = LoadShared(geometry_.bitCount);
    const RowSplit split = ComputeSplit(scale, width, bitCount);
    split_.store(split.skipBytes | (static_cast<uint64_t>(split.processedBytes) << 32));
    if (scale == LoadShared(geometry_.scale) && width == LoadShared(geometry_.width[0]) &&
        bitCount == LoadShared(geometry_.bitCount)) {
      return;
    }
  }
}

// IMediaObjectInPlace

HRESULT CVideoFxDmo::Clone(IMediaObjectInPlace**) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxDmo::GetLatency(REFERENCE_TIME*) noexcept { return E_NOTIMPL; }

// IFxEnable

HRESULT CVideoFxDmo::SetEnabled(DWORD enabled) noexcept {
  enabled_.store(enabled);
  return S_OK;
}

HRESULT CVideoFxDmo::GetEnabled(DWORD* pEnabled) noexcept {
  if (pEnabled == nullptr) return E_POINTER;
  *pEnabled = enabled_.load();
  return S_OK;
}

// IMediaParamInfo

HRESULT CVideoFxDmo::GetParamCount(DWORD* pdwParams) noexcept {
  if (pdwParams == nullptr) return E_POINTER;
  *pdwParams = paramCount_;
  return S_OK;
}

HRESULT CVideoFxDmo::GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo) noexcept {
  if (dwParamIndex >= paramCount_) return E_INVALIDARG;
  if (pInfo == nullptr) return E_POINTER;
  if (paramInfo_ == nullptr) return E_OUTOFMEMORY;
  *pInfo = paramInfo_[dwParamIndex];
  return S_OK;
}

HRESULT CVideoFxDmo::GetParamText(DWORD, WCHAR**) noexcept { return E_NOTIMPL; }

HRESULT CVideoFxDmo::GetNumTimeFormats(DWORD* pdwNumTimeFormats) noexcept {
  if (pdwNumTimeFormats == nullptr) return E_POINTER;
  *pdwNumTimeFormats = 0;
  return S_OK;
}

HRESULT CVideoFxDmo::GetSupportedTimeFormat(DWORD, GUID*) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxDmo::GetCurrentTimeFormat(GUID*, MP_TIMEDATA*) noexcept { return E_NOTIMPL; }

// IMediaParams

HRESULT CVideoFxDmo::GetParam(DWORD dwParamIndex, MP_DATA* pValue) noexcept {
  if (dwParamIndex != 0) return E_INVALIDARG;
  if (pValue == nullptr) return E_POINTER;
  *pValue = static_cast<MP_DATA>(LoadShared(geometry_.scale));
  return S_OK;
}

HRESULT CVideoFxDmo::SetParam(DWORD dwParamIndex, MP_DATA value) noexcept {
  if (dwParamIndex != 0) return E_INVALIDARG;
  StoreShared(geometry_.scale, ParamValueToInt(value));
  UpdateSplit();
  return S_OK;
}

HRESULT CVideoFxDmo::AddEnvelope(DWORD, DWORD, MP_ENVELOPE_SEGMENT*) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxDmo::FlushEnvelope(DWORD, REFERENCE_TIME, REFERENCE_TIME) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxDmo::SetTimeFormat(GUID, MP_TIMEDATA) noexcept { return E_NOTIMPL; }

// Scale

HRESULT CVideoFxDmo::get_scale(LONG* pVal) noexcept {
  if (pVal == nullptr) return E_POINTER;
  *pVal = LoadShared(geometry_.scale);
  return S_OK;
}

HRESULT CVideoFxDmo::put_scale(LONG newVal) noexcept {
  StoreShared(geometry_.scale, static_cast<int32_t>(newVal));
  UpdateSplit();
  return S_OK;
}

// IFxHandshake

// The answer words are the public header's TonavexHandshakeAnswer, the one statement of the
// function that hosts compare against: a fixed function of both challenges in wrapping 32-bit
// arithmetic, each bit of either challenge changing about half the bits of both answers, the same
// for every object and every call.
HRESULT CVideoFxDmo::Answer(DWORD challenge1, DWORD* answer1, DWORD challenge2, DWORD* answer2) noexcept {
  if (answer1 == nullptr || answer2 == nullptr) return E_POINTER;
  TonavexHandshakeAnswer(challenge1, challenge2, answer1, answer2);
  return S_OK;
}

// IFxMerit

HRESULT CVideoFxDmo::GetMerit(DWORD* pMerit) noexcept {
  if (pMerit == nullptr) return E_POINTER;
  *pMerit = merit_;
  return S_OK;
}

// IFxRowKernel

HRESULT CVideoFxDmo::GetRowKernel(DWORD* fixedPoint, char* variant, DWORD size) noexcept {
  if (fixedPoint == nullptr || variant == nullptr) return E_POINTER;
  const size_t length = std::strlen(kernelVariant_->name);
  if (size <= length) return E_INVALIDARG;
  std::memcpy(variant, kernelVariant_->name, length + 1);
  *fixedPoint = useMmx_ ? 1 : 0;
  return S_OK;
}

int32_t ParamValueToInt(MP_DATA value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace fx::dmo
