// Media-type negotiation of CVideoFxDmo: stream counts and flags, type offers, setting, testing
// and clearing a type, the current types, the size requirements and the frame geometry of every
// type that is set.
#include <cstring>

#include "dmo/atomic_field.h"
#include "dmo/format_block.h"
#include "dmo/video_fx_dmo.h"
#include "platform/com_runtime.h"
#include "platform/services.h"

namespace fx::dmo {

const DMO_PARTIAL_MEDIATYPE AcceptedTypes[] = {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}};
const uint32_t AcceptedTypeCount = sizeof(AcceptedTypes) / sizeof(AcceptedTypes[0]);

namespace {

using namespace format_block;

// A zeroed record counts as unset, which is why clearing it with memset is enough to unset a
// stream.
bool IsSet(const DMO_MEDIA_TYPE& type) noexcept { return !(type.majortype == GUID_NULL); }

// The block need not be aligned for T, hence the memcpy. The caller must have checked the block's
// length first.
template <class T>
T ReadAt(const BYTE* block, size_t offset) noexcept {
  T value;
  std::memcpy(&value, block + offset, sizeof(T));
  return value;
}

RECT ReadRect(const BYTE* block, size_t offset) noexcept {
  RECT rect;
  rect.left = ReadAt<LONG>(block, offset);
  rect.top = ReadAt<LONG>(block, offset + 4);
  rect.right = ReadAt<LONG>(block, offset + 8);
  rect.bottom = ReadAt<LONG>(block, offset + 12);
  return rect;
}

// Negative heights mark top-down bitmaps. Widening before the negation keeps INT32_MIN
// representable: it gives 2147483648.
int64_t AbsHeight(int32_t height) noexcept { return height < 0 ? -static_cast<int64_t>(height) : height; }

bool IsAccepted(const DMO_MEDIA_TYPE& type) noexcept {
  for (uint32_t i = 0; i < AcceptedTypeCount; ++i) {
    if (type.majortype == AcceptedTypes[i].type && type.subtype == AcceptedTypes[i].subtype) return true;
  }
  return false;
}

bool HasKnownFormatSize(const DMO_MEDIA_TYPE& type) noexcept {
  if (type.formattype == FORMAT_VideoInfo2) return type.cbFormat >= kVideoInfo2Size;
  if (type.formattype == FORMAT_VideoInfo) return type.cbFormat >= kVideoInfoSize;
  return false;
}

// A right edge of 0 means no rectangle was given. The edge itself counts as the width, so left 8
// and right 328 give 328.
int32_t PictureWidth(const VideoFormat& format) noexcept {
  return format.rcTarget.right != 0 ? format.rcTarget.right : format.biWidth;
}

int64_t PictureHeight(const VideoFormat& format) noexcept {
  return format.rcTarget.bottom != 0 ? format.rcTarget.bottom : AbsHeight(format.biHeight);
}

// The bytes of one frame of a type that is set (its block was read and accepted): biSizeImage, or
// when that is 0 the row stride times the bitmap's height. 0 when neither gives a size that a
// DWORD holds.
DWORD FrameBytes(const DMO_MEDIA_TYPE& type) noexcept {
  const size_t bitmapOffset = type.formattype == FORMAT_VideoInfo2 ? kVideoInfo2BitmapOffset : kVideoInfoBitmapOffset;
  const uint32_t sizeImage = ReadAt<uint32_t>(type.pbFormat, bitmapOffset + kBiSizeImageOffset);
  if (sizeImage != 0) return sizeImage;
  const int32_t stride = RowStride(ReadAt<uint16_t>(type.pbFormat, bitmapOffset + kBiBitCountOffset),
                                   ReadAt<int32_t>(type.pbFormat, bitmapOffset + kBiWidthOffset));
  const int64_t bytes = stride * AbsHeight(ReadAt<int32_t>(type.pbFormat, bitmapOffset + kBiHeightOffset));
  return stride > 0 && bytes <= 0xFFFFFFFF ? static_cast<DWORD>(bytes) : 0;
}

}  // namespace

HRESULT CVideoFxDmo::GetVideoFormat(const DMO_MEDIA_TYPE* pmt, VideoFormat* format) noexcept {
  if (pmt == nullptr || format == nullptr) return E_POINTER;
  size_t bitmapOffset = 0;
  if (pmt->formattype == FORMAT_VideoInfo) {
    if (pmt->cbFormat < kVideoInfoSize || pmt->pbFormat == nullptr) return DMO_E_TYPE_NOT_ACCEPTED;
    bitmapOffset = kVideoInfoBitmapOffset;
  } else if (pmt->formattype == FORMAT_VideoInfo2) {
    if (pmt->cbFormat < kVideoInfo2Size || pmt->pbFormat == nullptr) return DMO_E_TYPE_NOT_ACCEPTED;
    bitmapOffset = kVideoInfo2BitmapOffset;
  } else {
    *format = VideoFormat{};
    return DMO_E_TYPE_NOT_ACCEPTED;
  }
  const BYTE* block = pmt->pbFormat;
  format->rcSource = ReadRect(block, kSourceRectOffset);
  format->rcTarget = ReadRect(block, kTargetRectOffset);
  format->biWidth = ReadAt<int32_t>(block, bitmapOffset + kBiWidthOffset);
  format->biHeight = ReadAt<int32_t>(block, bitmapOffset + kBiHeightOffset);
  format->biBitCount = ReadAt<uint16_t>(block, bitmapOffset + kBiBitCountOffset);

  const int32_t right = format->rcSource.right > format->rcTarget.right ? format->rcSource.right
                                                                        : format->rcTarget.right;
  // The larger right edge decides: with biWidth 720, edges of 704 and 720 pass while 704 and 724
  // are refused. Edges of 0 pass for any width that is not negative.
  if (right > format->biWidth) return DMO_E_TYPE_NOT_ACCEPTED;
  const int32_t bottom = format->rcSource.bottom > format->rcTarget.bottom ? format->rcSource.bottom
                                                                           : format->rcTarget.bottom;
  if (bottom > AbsHeight(format->biHeight)) return DMO_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

void CVideoFxDmo::UpdateGeometry(int stream, const VideoFormat& format) noexcept {
  const RECT& rect = stream == 0 ? format.rcTarget : format.rcSource;
  StoreShared(geometry_.bitCount, format.biBitCount);
  // The stride follows biWidth, not the rectangle, because rows lie in memory at full bitmap
  // width: biWidth 736 with a right edge of 720 at 16 bits gives stride 1472 and width 720. A
  // plain write is enough, since a scale change on another thread reads only the input width and
  // bit count.
  geometry_.stride[stream] = RowStride(format.biBitCount, format.biWidth);
  StoreShared<int32_t>(geometry_.width[stream], rect.right != 0 ? rect.right : format.biWidth);
  // Must come last, since it reads the bit count and input width just stored. Setting the output
  // matters here too, because both streams write the same bit count.
  UpdateSplit();
}

HRESULT CVideoFxDmo::CheckTypePair(int stream, const DMO_MEDIA_TYPE* pmt, const VideoFormat* format,
                                   const DMO_MEDIA_TYPE* pmtOther) noexcept {
  if (pmt == nullptr || pmtOther == nullptr) return DMO_E_TYPE_NOT_ACCEPTED;
  if (pmt->bFixedSizeSamples == 0) return DMO_E_TYPE_NOT_ACCEPTED;
  if (pmt->bTemporalCompression == 1) return DMO_E_TYPE_NOT_ACCEPTED;
  if (!IsAccepted(*pmt)) return DMO_E_TYPE_NOT_ACCEPTED;
  if (!HasKnownFormatSize(*pmt)) return DMO_E_TYPE_NOT_ACCEPTED;
  // With nothing to compare against, an unreadable format still passes here; SetStreamType refuses
  // it afterwards.
  if (!IsSet(*pmtOther)) return S_OK;
  if (!(pmt->majortype == pmtOther->majortype) || !(pmt->subtype == pmtOther->subtype)) {
    return DMO_E_TYPE_NOT_ACCEPTED;
  }
  VideoFormat other;
  if (format == nullptr || FAILED(GetVideoFormat(pmtOther, &other))) return DMO_E_TYPE_NOT_ACCEPTED;
  const VideoFormat& in = stream == 0 ? *format : other;
  const VideoFormat& out = stream == 0 ? other : *format;
  // The stored count is that of the type set last on either stream, and clearing a type does not
  // reset it.
  if (out.biBitCount != LoadShared(geometry_.bitCount)) return DMO_E_TYPE_NOT_ACCEPTED;
  // The output picture may be larger than the input but not smaller: 640 into 720 passes, 720 into
  // 640 is refused.
  if (PictureWidth(in) > PictureWidth(out)) return DMO_E_TYPE_NOT_ACCEPTED;
  if (PictureHeight(in) > PictureHeight(out)) return DMO_E_TYPE_NOT_ACCEPTED;
  // Without a target rectangle on either side nothing says where a smaller picture would sit, so
  // 640 into 720, which passed above, is refused here.
  if (in.rcTarget.right == 0 && out.rcTarget.right == 0 && in.biWidth != out.biWidth) {
    return DMO_E_TYPE_NOT_ACCEPTED;
  }
  // Signs are dropped, so heights of 480 and −480 match.
  if (in.rcTarget.bottom == 0 && out.rcTarget.bottom == 0 && AbsHeight(in.biHeight) != AbsHeight(out.biHeight)) {
    return DMO_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CVideoFxDmo::SetStreamType(int stream, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) noexcept {
  DMO_MEDIA_TYPE& type = stream == 0 ? inputType_ : outputType_;
  const DMO_MEDIA_TYPE& other = stream == 0 ? outputType_ : inputType_;
  // Clearing comes before pmt is looked at, so pmt may be null. The geometry keeps its last
  // values: whether a stream is set is read from its type alone.
  if (dwFlags & DMO_SET_TYPEF_CLEAR) {
    FreeType(type);
    return S_OK;
  }
  if (pmt == nullptr) return E_POINTER;
  // The block is read once; the pair test and the geometry use what was read.
  VideoFormat format;
  const bool readable = SUCCEEDED(GetVideoFormat(pmt, &format));
  HRESULT hr = CheckTypePair(stream, pmt, readable ? &format : nullptr, &other);
  if (SUCCEEDED(hr) && !readable) hr = DMO_E_TYPE_NOT_ACCEPTED;
  // A test reports refusal as S_FALSE, a real set as the error code. A null pmt has already
  // returned E_POINTER in both cases.
  if (FAILED(hr)) return (dwFlags & DMO_SET_TYPEF_TEST_ONLY) ? S_FALSE : hr;
  if (dwFlags != 0) return S_OK;
  UpdateGeometry(stream, format);
  // The old type is taken out of the field before the new one is copied in and only freed after:
  // a release of its pUnk that calls back into the object sees a consistent stream.
  DMO_MEDIA_TYPE old = type;
  // From here `old` is the sole owner of the previous format block and pUnk; without the clearing,
  // both records would refer to the same memory and it could be freed twice.
  std::memset(&type, 0, sizeof(type));
  hr = platform::GetServices().com->CopyMediaType(&type, pmt);
  // A failed copy leaves the stream not set, whatever the runtime left in the record.
  if (FAILED(hr)) std::memset(&type, 0, sizeof(type));
  // Runs after a failed copy too, so the previous type is lost in that case and the stream must be
  // set again.
  FreeType(old);
  return hr;
}

HRESULT CVideoFxDmo::OfferType(const DMO_MEDIA_TYPE& other, DMO_MEDIA_TYPE* pmt) noexcept {
  if (!IsSet(other)) {
    // Only the two GUIDs are filled in, with no format block, so the host has to complete the
    // offer: passed back unchanged, it fails the format size check.
    std::memset(pmt, 0, sizeof(*pmt));
    pmt->majortype = AcceptedTypes[0].type;
    pmt->subtype = AcceptedTypes[0].subtype;
    return S_OK;
  }
  return platform::GetServices().com->CopyMediaType(pmt, &other);
}

HRESULT CVideoFxDmo::CopyCurrentType(const DMO_MEDIA_TYPE& type, DMO_MEDIA_TYPE* pmt) noexcept {
  if (pmt == nullptr) return E_POINTER;
  if (!IsSet(type)) return DMO_E_TYPE_NOT_SET;
  return platform::GetServices().com->CopyMediaType(pmt, &type);
}

HRESULT CVideoFxDmo::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) noexcept {
  if (pcInputStreams == nullptr || pcOutputStreams == nullptr) return E_POINTER;
  *pcInputStreams = 1;
  *pcOutputStreams = 1;
  return S_OK;
}

// The pointer is tested before the index here, unlike in the type methods, so a null pointer with
// a bad index gives E_POINTER.
HRESULT CVideoFxDmo::GetInputStreamInfo(DWORD dwInputStreamIndex, DWORD* pdwFlags) noexcept {
  if (pdwFlags == nullptr) return E_POINTER;
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  *pdwFlags = 0;
  return S_OK;
}

HRESULT CVideoFxDmo::GetOutputStreamInfo(DWORD dwOutputStreamIndex, DWORD* pdwFlags) noexcept {
  return GetInputStreamInfo(dwOutputStreamIndex, pdwFlags);
}

HRESULT CVideoFxDmo::GetInputType(DWORD dwInputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) noexcept {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  // There is exactly one offer per stream, and an enumeration past it ends with
  // DMO_E_NO_MORE_ITEMS whether or not pmt is null.
  if (dwTypeIndex != 0) return DMO_E_NO_MORE_ITEMS;
  if (pmt == nullptr) return E_POINTER;
  return OfferType(outputType_, pmt);
}

HRESULT CVideoFxDmo::GetOutputType(DWORD dwOutputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) noexcept {
  if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (dwTypeIndex != 0) return DMO_E_NO_MORE_ITEMS;
  if (pmt == nullptr) return E_POINTER;
  return OfferType(inputType_, pmt);
}

HRESULT CVideoFxDmo::SetInputType(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) noexcept {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  return SetStreamType(0, pmt, dwFlags);
}

HRESULT CVideoFxDmo::SetOutputType(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) noexcept {
  if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  return SetStreamType(1, pmt, dwFlags);
}

HRESULT CVideoFxDmo::GetInputCurrentType(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) noexcept {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  return CopyCurrentType(inputType_, pmt);
}

HRESULT CVideoFxDmo::GetOutputCurrentType(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) noexcept {
  if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  return CopyCurrentType(outputType_, pmt);
}

HRESULT CVideoFxDmo::GetInputSizeInfo(DWORD dwInputStreamIndex, DWORD* pcbSize, DWORD* pcbMaxLookahead,
                                      DWORD* pcbAlignment) noexcept {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (pcbSize == nullptr || pcbMaxLookahead == nullptr || pcbAlignment == nullptr) return E_POINTER;
  // The size comes from the type's lSampleSize, so there is no answer until a type is set.
  if (!IsSet(inputType_)) return DMO_E_TYPE_NOT_SET;
  *pcbSize = inputType_.lSampleSize;
  *pcbMaxLookahead = 0;
  *pcbAlignment = 1;
  return S_OK;
}

HRESULT CVideoFxDmo::GetOutputSizeInfo(DWORD dwOutputStreamIndex, DWORD* pcbSize, DWORD* pcbAlignment) noexcept {
  if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (pcbSize == nullptr || pcbAlignment == nullptr) return E_POINTER;
  if (!IsSet(outputType_)) return DMO_E_TYPE_NOT_SET;
  // A type without a sample size (variable-size samples) still carries whole frames here: the
  // host is told the size of one, so that it does not hand out buffers that cut frames apart.
  *pcbSize = outputType_.lSampleSize != 0 ? outputType_.lSampleSize : FrameBytes(outputType_);
  *pcbAlignment = 1;
  return S_OK;
}

// Latency is not supported: the host's variable is left untouched.
HRESULT CVideoFxDmo::GetInputMaxLatency(DWORD, REFERENCE_TIME*) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxDmo::SetInputMaxLatency(DWORD, REFERENCE_TIME) noexcept { return E_NOTIMPL; }

}  // namespace fx::dmo
