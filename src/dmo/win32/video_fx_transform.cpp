/*
 * Puts the video effect object dmo_ behind the Media Foundation transform interface, with one YUY2
 * stream in and one out. SetType turns a media type into a Frame and a DMO type, and stores it in
 * streams_ once dmo_ has accepted it. ProcessInput only keeps a reference to one sample in held_.
 * The pixel work happens in ProcessOutput, which locks the buffers through LockedFrame and passes
 * row addresses and pitches to TransformFrame. Both types must be set before samples flow, and a
 * held sample blocks further input and type changes until ProcessOutput or a flush gives it up.
 */
#include "dmo/win32/video_fx_transform.h"

#include <cstring>

#include "dmo/format_block.h"

namespace fx::dmo {
namespace {

constexpr DWORD kStreamId = 0;
constexpr uint16_t kYuy2Bits = 16;
using namespace format_block;
constexpr size_t kBitmapOffset = kVideoInfoBitmapOffset;
constexpr uint32_t kYuy2FourCc = 0x32595559;  // 'Y' 'U' 'Y' '2'

// Copies bytewise because the block is a plain byte array in which a field need not be aligned for
// T. The explicit template argument at each call fixes the width of the field, and the caller must
// keep offset + sizeof(T) inside the block.
template <class T>
void WriteAt(BYTE* block, size_t offset, T value) noexcept {
  std::memcpy(block + offset, &value, sizeof(T));
}

// The four fields go in RECT order: left, top, right, bottom. With the origin at 0, right and
// bottom equal the width and the height.
void WriteRect(BYTE* block, size_t offset, uint32_t width, uint32_t height) noexcept {
  WriteAt<int32_t>(block, offset, 0);
  WriteAt<int32_t>(block, offset + 4, 0);
  WriteAt<int32_t>(block, offset + 8, static_cast<int32_t>(width));
  WriteAt<int32_t>(block, offset + 12, static_cast<int32_t>(height));
}

// The subtraction is done unsigned because negating INT32_MIN as a signed value would overflow;
// here it gives 0x80000000. ReadTransformFrame refuses that stride, but a pitch reported by Lock2D
// arrives unchecked.
uint32_t Magnitude(int32_t stride) noexcept {
  return stride < 0 ? 0u - static_cast<uint32_t>(stride) : static_cast<uint32_t>(stride);
}

// The DMO type of a frame: the picture in both rectangles of a bitmap as wide as the stride.
struct DmoType {
  // Needs a frame that ReadTransformFrame has accepted: the 32-bit products and the casts to
  // int32_t below rely on its limits.
  explicit DmoType(const CVideoFxTransform::Frame& frame) noexcept {
    std::memset(block, 0, sizeof block);
    WriteRect(block, kSourceRectOffset, frame.width, frame.height);
    WriteRect(block, kTargetRectOffset, frame.width, frame.height);
    WriteAt<uint32_t>(block, kBitmapOffset + kBiSizeOffset, kBitmapHeaderSize);
    // YUY2 takes two bytes per pixel, so the row padding is expressed as extra bitmap width. A
    // 1920 pixel picture with a stride of 4096 gets biWidth 2048, while the rectangles keep 1920.
    WriteAt<int32_t>(block, kBitmapOffset + kBiWidthOffset, static_cast<int32_t>(Magnitude(frame.stride) / 2));
    // The height stays positive for a negative stride too. The row direction reaches the effect
    // through the signed pitch given to TransformFrame, not through this type.
    WriteAt<int32_t>(block, kBitmapOffset + kBiHeightOffset, static_cast<int32_t>(frame.height));
    WriteAt<uint16_t>(block, kBitmapOffset + kBiPlanesOffset, 1);
    WriteAt<uint16_t>(block, kBitmapOffset + kBiBitCountOffset, kYuy2Bits);
    WriteAt<uint32_t>(block, kBitmapOffset + kBiCompressionOffset, kYuy2FourCc);
    WriteAt<uint32_t>(block, kBitmapOffset + kBiSizeImageOffset, Magnitude(frame.stride) * frame.height);
    std::memset(&type, 0, sizeof type);
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_YUY2;
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = Magnitude(frame.stride) * frame.height;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = kVideoInfoSize;
    // The format block is lent from this object, not allocated, so the type must not be freed as
    // an owned media type and is usable only while this object lives.
    type.pbFormat = block;
  }
  // A copy's pbFormat would still point into the block of the object it was copied from.
  DmoType(const DmoType&) = delete;
  DmoType& operator=(const DmoType&) = delete;

  BYTE block[kVideoInfoSize];
  DMO_MEDIA_TYPE type;
};

// Hands out an independent copy with one reference for the caller, so that later changes to either
// type do not reach the other. `*copy` is written only on success.
HRESULT CopyType(IMFMediaType* source, IMFMediaType** copy) noexcept {
  IMFMediaType* created = nullptr;
  HRESULT hr = platform::win32::MfCreateMediaType(&created);
  if (FAILED(hr)) return hr;
  hr = source->CopyAllItems(created);
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *copy = created;
  return S_OK;
}

// The product is formed in 64 bits so that it cannot wrap before it is compared with the capacity.
// For a pitch of 16 and 4 rows it gives 64, or 60 when the buffer holds only 60 bytes because the
// last row has no padding.
DWORD WholeRows(uint32_t pitch, uint32_t height, DWORD capacity) noexcept {
  const uint64_t bytes = static_cast<uint64_t>(pitch) * height;
  return bytes < capacity ? static_cast<DWORD>(bytes) : capacity;
}

// One buffer of a sample, locked for the frame it must hold: the address of the picture's top row
// and the step to the next row, with every row of the frame inside the buffer.
class LockedFrame {
 public:
  LockedFrame() = default;
  // Two objects owning one lock would unlock the buffer twice.
  LockedFrame(const LockedFrame&) = delete;
  LockedFrame& operator=(const LockedFrame&) = delete;
  ~LockedFrame() { Unlock(); }

  // `needData`: the buffer's current length must cover the frame (an input); otherwise its
  // capacity must (an output). MF_E_BUFFERTOOSMALL when it does not.
  HRESULT Lock(IMFMediaBuffer* buffer, const CVideoFxTransform::Frame& frame, bool needData) noexcept {
    buffer_ = buffer;
    DWORD capacity = 0;
    DWORD length = 0;
    HRESULT hr = buffer->GetMaxLength(&capacity);
    if (SUCCEEDED(hr)) hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr)) return hr;
    // A buffer that offers IMF2DBuffer is locked through it. The pitch it reports then replaces
    // the stride of the media type, which describes only plain buffers.
    IMF2DBuffer* surface = nullptr;
    if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(&surface))) && surface != nullptr) {
      BYTE* scan0 = nullptr;
      LONG pitch = 0;
      hr = surface->Lock2D(&scan0, &pitch);
      if (FAILED(hr)) {
        // surface_ is not set yet, so Unlock would not drop this reference.
        surface->Release();
        return hr;
      }
      // Stored before the size checks, so that Unlock or the destructor undoes the lock when one
      // of them refuses the surface.
      surface_ = surface;
      top_ = scan0;
      pitch_ = pitch;
      // The surface's rows lie |pitch| apart from its top row on; the whole surface is in its
      // allocation, so the frame's rows fit when the capacity covers them.
      if (Magnitude(pitch) < frame.rowBytes) return MF_E_BUFFERTOOSMALL;
      // The last row needs no padding, so only rowBytes is counted for it. The height is at least
      // 1 in an accepted frame; with 0 the subtraction would wrap.
      const uint64_t needed = static_cast<uint64_t>(Magnitude(pitch)) * (frame.height - 1) + frame.rowBytes;
      if (capacity < needed) return MF_E_BUFFERTOOSMALL;
      bytes_ = WholeRows(Magnitude(pitch), frame.height, capacity);
      return S_OK;
    }
    // Checked before locking, so a refusal leaves nothing to undo. For a width of 6, a height of 4
    // and a stride of 16, frameBytes is 16 * 3 + 12 = 60.
    if ((needData ? length : capacity) < frame.frameBytes) return MF_E_BUFFERTOOSMALL;
    BYTE* data = nullptr;
    hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    locked_ = true;
    // In memory order the rows run from the bottom row up when the stride is negative.
    top_ = frame.stride < 0 ? data + static_cast<size_t>(Magnitude(frame.stride)) * (frame.height - 1) : data;
    // Stays negative for a bottom-up frame. With a stride of -16 and 4 rows the top row lies at
    // data + 48, and stepping by the pitch reaches data + 0 at the last row.
    pitch_ = frame.stride;
    bytes_ = WholeRows(Magnitude(frame.stride), frame.height, capacity);
    return S_OK;
  }

  BYTE* Top() const noexcept { return top_; }
  // The length of the frame in the buffer: every row with its padding, as far as the capacity goes.
  ptrdiff_t Pitch() const noexcept { return pitch_; }
  DWORD Bytes() const noexcept { return bytes_; }

  // May be called more than once: each lock is forgotten as it is undone, so an explicit call
  // followed by the destructor unlocks once. bytes_ keeps its value, but the address from Top is
  // no longer valid afterwards.
  void Unlock() noexcept {
    if (surface_ != nullptr) {
      surface_->Unlock2D();
      surface_->Release();
      surface_ = nullptr;
    }
    if (locked_) {
      buffer_->Unlock();
      locked_ = false;
    }
  }

 private:
  // Borrowed without a reference: the caller must keep the buffer alive until Unlock has run.
  IMFMediaBuffer* buffer_ = nullptr;
  // Holds the reference from QueryInterface. At most one of surface_ and locked_ is set, depending
  // on which way the buffer was locked.
  IMF2DBuffer* surface_ = nullptr;
  bool locked_ = false;
  BYTE* top_ = nullptr;
  ptrdiff_t pitch_ = 0;
  DWORD bytes_ = 0;
};

// The one buffer of a sample, with a reference: its only buffer, or the buffers joined into one
// (which the sample then holds in their place). E_INVALIDARG for a sample without a buffer.
HRESULT SampleBuffer(IMFSample* sample, IMFMediaBuffer** buffer) noexcept {
  DWORD count = 0;
  HRESULT hr = sample->GetBufferCount(&count);
  if (FAILED(hr)) return hr;
  if (count == 0) return E_INVALIDARG;
  hr = count == 1 ? sample->GetBufferByIndex(0, buffer) : sample->ConvertToContiguousBuffer(buffer);
  // Turns a success without a buffer into an error, so that callers may use the pointer after
  // checking only the result.
  if (SUCCEEDED(hr) && *buffer == nullptr) hr = E_UNEXPECTED;
  return hr;
}

// The input sample's time, duration, flags and attributes onto the output sample.
HRESULT CopySampleProperties(IMFSample* input, IMFSample* output) noexcept {
  // Time, duration and flags are not attributes of a sample, so CopyAllItems does not carry them
  // and each is copied separately below.
  HRESULT hr = input->CopyAllItems(output);
  if (FAILED(hr)) return hr;
  LONGLONG value = 0;
  // A sample may have no time or no duration. The getter then fails, which is not an error here,
  // and the output sample keeps what it had.
  if (SUCCEEDED(input->GetSampleTime(&value))) {
    hr = output->SetSampleTime(value);
    if (FAILED(hr)) return hr;
  }
  if (SUCCEEDED(input->GetSampleDuration(&value))) {
    hr = output->SetSampleDuration(value);
    if (FAILED(hr)) return hr;
  }
  DWORD flags = 0;
  if (SUCCEEDED(input->GetSampleFlags(&flags))) hr = output->SetSampleFlags(flags);
  return hr;
}

}  // namespace

// Checks everything before it writes, so `*frame` is unchanged on failure. The rest of the code
// relies on the limits set here and does not repeat them.
HRESULT ReadTransformFrame(IMFMediaType* type, CVideoFxTransform::Frame* frame) noexcept {
  GUID major = GUID_NULL;
  GUID subtype = GUID_NULL;
  if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !(major == MFMediaType_Video)) return MF_E_INVALIDMEDIATYPE;
  if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || !(subtype == MFVideoFormat_YUY2)) return MF_E_INVALIDMEDIATYPE;
  UINT64 size = 0;
  if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) return MF_E_INVALIDMEDIATYPE;
  // The attribute packs the width into the high 32 bits and the height into the low 32 bits.
  const auto width = static_cast<uint32_t>(size >> 32);
  const auto height = static_cast<uint32_t>(size);
  // A row's bytes and the bitmap width of the DMO type stay within 31 bits.
  if (width == 0 || height == 0 || width > 0x3FFFFFFFu) return MF_E_INVALIDMEDIATYPE;
  // The largest accepted width, 0x3FFFFFFF, gives 0x7FFFFFFE, which neither wraps nor overflows
  // the signed stride below.
  const uint32_t rowBytes = width * 2;
  UINT32 storedStride = 0;
  int32_t stride = static_cast<int32_t>(rowBytes);
  // The attribute stores a signed stride as an unsigned value: 0xFFFFFFF0 means -16, rows of 16
  // bytes stored bottom-up. Without the attribute the rows are taken as packed and top-down.
  if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &storedStride))) stride = static_cast<int32_t>(storedStride);
  if (stride == INT32_MIN || Magnitude(stride) < rowBytes) return MF_E_INVALIDMEDIATYPE;
  const uint64_t frameBytes = static_cast<uint64_t>(Magnitude(stride)) * (height - 1) + rowBytes;
  // Bounds the frame with the padding of its last row, so Magnitude(stride) * height can be
  // computed in 32 bits elsewhere. A stride is at least 2 bytes, so this also keeps the height
  // within 31 bits, as the signed fields of the format block need.
  if (static_cast<uint64_t>(Magnitude(stride)) * height > 0xFFFFFFFFu) return MF_E_INVALIDMEDIATYPE;
  frame->width = width;
  frame->height = height;
  frame->stride = stride;
  frame->rowBytes = rowBytes;
  frame->frameBytes = static_cast<uint32_t>(frameBytes);
  return S_OK;
}

CVideoFxTransform::~CVideoFxTransform() {
  ReleaseHeld();
  for (Stream& stream : streams_) {
    if (stream.type != nullptr) stream.type->Release();
  }
}

// held_ is cleared before the release, so that whatever Release sets off already finds no sample
// held.
void CVideoFxTransform::ReleaseHeld() noexcept {
  IMFSample* held = held_;
  held_ = nullptr;
  if (held != nullptr) held->Release();
}

HRESULT CVideoFxTransform::GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum, DWORD* pdwOutputMinimum,
                                           DWORD* pdwOutputMaximum) noexcept {
  if (pdwInputMinimum == nullptr || pdwInputMaximum == nullptr || pdwOutputMinimum == nullptr ||
      pdwOutputMaximum == nullptr) {
    return E_POINTER;
  }
  *pdwInputMinimum = *pdwInputMaximum = *pdwOutputMinimum = *pdwOutputMaximum = 1;
  return S_OK;
}

HRESULT CVideoFxTransform::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) noexcept {
  if (pcInputStreams == nullptr || pcOutputStreams == nullptr) return E_POINTER;
  *pcInputStreams = *pcOutputStreams = 1;
  return S_OK;
}

// The streams are fixed and numbered from 0.
HRESULT CVideoFxTransform::GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) noexcept { return E_NOTIMPL; }

HRESULT CVideoFxTransform::GetInputStreamInfo(DWORD dwInputStreamID, MFT_INPUT_STREAM_INFO* pStreamInfo) noexcept {
  if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (pStreamInfo == nullptr) return E_POINTER;
  pStreamInfo->hnsMaxLatency = 0;
  // The in-place flag tells the client that the sample it passes in may be overwritten and come
  // back as the output.
  pStreamInfo->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                         MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE | MFT_INPUT_STREAM_PROCESSES_IN_PLACE;
  const Stream& input = streams_[0];
  // Counts the padding of the last row as well, so it can exceed what ProcessInput demands: 64
  // bytes against 60 for 4 rows with a stride of 16 and 12 bytes of picture. It is 0 until the
  // type is set.
  pStreamInfo->cbSize = input.type != nullptr ? Magnitude(input.frame.stride) * input.frame.height : 0;
  pStreamInfo->cbMaxLookahead = 0;
  pStreamInfo->cbAlignment = 0;
  return S_OK;
}

HRESULT CVideoFxTransform::GetOutputStreamInfo(DWORD dwOutputStreamID, MFT_OUTPUT_STREAM_INFO* pStreamInfo) noexcept {
  if (dwOutputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (pStreamInfo == nullptr) return E_POINTER;
  // Because of the flag for provided samples, a client may leave pSample null in ProcessOutput; it
  // then receives the held input sample.
  pStreamInfo->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                         MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES;
  const Stream& output = streams_[1];
  pStreamInfo->cbSize = output.type != nullptr ? Magnitude(output.frame.stride) * output.frame.height : 0;
  pStreamInfo->cbAlignment = 0;
  return S_OK;
}

HRESULT CVideoFxTransform::GetAttributes(IMFAttributes**) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxTransform::GetInputStreamAttributes(DWORD, IMFAttributes**) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxTransform::GetOutputStreamAttributes(DWORD, IMFAttributes**) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxTransform::DeleteInputStream(DWORD) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxTransform::AddInputStreams(DWORD, DWORD*) noexcept { return E_NOTIMPL; }

// The list has a single entry. While the other stream has no type, that entry lacks a frame size,
// and SetType refuses it until the client has added one.
HRESULT CVideoFxTransform::OfferType(int stream, DWORD id, DWORD index, IMFMediaType** ppType) noexcept {
  if (id != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (ppType == nullptr) return E_POINTER;
  *ppType = nullptr;
  if (index != 0) return MF_E_NO_MORE_TYPES;
  // The type set on the other stream, or Video / YUY2 of any size while it is not set.
  const Stream& other = streams_[1 - stream];
  if (other.type != nullptr) return CopyType(other.type, ppType);
  IMFMediaType* partial = nullptr;
  HRESULT hr = platform::win32::MfCreateMediaType(&partial);
  if (FAILED(hr)) return hr;
  hr = partial->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = partial->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
  if (FAILED(hr)) {
    partial->Release();
    return hr;
  }
  *ppType = partial;
  return S_OK;
}

HRESULT CVideoFxTransform::GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                                 IMFMediaType** ppType) noexcept {
  return OfferType(0, dwInputStreamID, dwTypeIndex, ppType);
}

HRESULT CVideoFxTransform::GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                                  IMFMediaType** ppType) noexcept {
  return OfferType(1, dwOutputStreamID, dwTypeIndex, ppType);
}

// Serves both streams, 0 for input and 1 for output. A test call changes nothing, and a real call
// that fails leaves the previous type in place in streams_.
HRESULT CVideoFxTransform::SetType(int stream, DWORD id, IMFMediaType* type, DWORD flags) noexcept {
  if (id != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if ((flags & ~static_cast<DWORD>(MFT_SET_TYPE_TEST_ONLY)) != 0) return E_INVALIDARG;
  const bool test = (flags & MFT_SET_TYPE_TEST_ONLY) != 0;
  Stream& self = streams_[stream];
  // The held sample was measured against the current frame, so the types must not change under it.
  // The client first takes the output or flushes; test calls are still answered.
  if (!test && held_ != nullptr) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
  if (type == nullptr) {
    // A null type clears the stream.
    if (test) return S_OK;
    if (stream == 0) {
      dmo_.SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
    } else {
      dmo_.SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR);
    }
    if (self.type != nullptr) self.type->Release();
    // Resets the frame together with the pointer that was just released.
    self = Stream{};
    return S_OK;
  }

  Frame frame;
  HRESULT hr = ReadTransformFrame(type, &frame);
  if (FAILED(hr)) return hr;
  // Both streams carry frames of one size; their strides may differ.
  const Stream& other = streams_[1 - stream];
  if (other.type != nullptr && (other.frame.width != frame.width || other.frame.height != frame.height)) {
    return MF_E_INVALIDMEDIATYPE;
  }
  DmoType dmoType(frame);
  if (test) {
    hr = stream == 0 ? dmo_.SetInputType(0, &dmoType.type, DMO_SET_TYPEF_TEST_ONLY)
                     : dmo_.SetOutputType(0, &dmoType.type, DMO_SET_TYPEF_TEST_ONLY);
    // Compares with S_OK rather than using SUCCEEDED, so that a success code such as S_FALSE also
    // counts as a refusal.
    return hr == S_OK ? S_OK : MF_E_INVALIDMEDIATYPE;
  }

  // The copy is made before dmo_ is changed. If copying fails, dmo_ and streams_ still agree on
  // the old type, and once dmo_ has accepted the new one no step is left that can fail.
  IMFMediaType* copy = nullptr;
  hr = CopyType(type, &copy);
  if (FAILED(hr)) return hr;
  hr = stream == 0 ? dmo_.SetInputType(0, &dmoType.type, 0) : dmo_.SetOutputType(0, &dmoType.type, 0);
  if (FAILED(hr)) {
    copy->Release();
    // Clients of this interface expect the Media Foundation code for a refused type; other errors
    // pass through unchanged.
    return hr == static_cast<HRESULT>(DMO_E_TYPE_NOT_ACCEPTED) ? MF_E_INVALIDMEDIATYPE : hr;
  }
  if (self.type != nullptr) self.type->Release();
  self.type = copy;
  self.frame = frame;
  return S_OK;
}

HRESULT CVideoFxTransform::SetInputType(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) noexcept {
  return SetType(0, dwInputStreamID, pType, dwFlags);
}

HRESULT CVideoFxTransform::SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType, DWORD dwFlags) noexcept {
  return SetType(1, dwOutputStreamID, pType, dwFlags);
}

// Gives out a copy, so that a client editing the result cannot alter the type kept in streams_.
HRESULT CVideoFxTransform::CurrentType(int stream, DWORD id, IMFMediaType** ppType) noexcept {
  if (id != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (ppType == nullptr) return E_POINTER;
  *ppType = nullptr;
  if (streams_[stream].type == nullptr) return MF_E_TRANSFORM_TYPE_NOT_SET;
  return CopyType(streams_[stream].type, ppType);
}

HRESULT CVideoFxTransform::GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppType) noexcept {
  return CurrentType(0, dwInputStreamID, ppType);
}

HRESULT CVideoFxTransform::GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) noexcept {
  return CurrentType(1, dwOutputStreamID, ppType);
}

// Input is accepted exactly when no sample is held, and GetOutputStatus reports output exactly
// when one is, so the two never hold at once.
HRESULT CVideoFxTransform::GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) noexcept {
  if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (pdwFlags == nullptr) return E_POINTER;
  if (!TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
  *pdwFlags = held_ == nullptr ? static_cast<DWORD>(MFT_INPUT_STATUS_ACCEPT_DATA) : 0u;
  return S_OK;
}

HRESULT CVideoFxTransform::GetOutputStatus(DWORD* pdwFlags) noexcept {
  if (pdwFlags == nullptr) return E_POINTER;
  if (!TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
  *pdwFlags = held_ != nullptr ? static_cast<DWORD>(MFT_OUTPUT_STATUS_SAMPLE_READY) : 0u;
  return S_OK;
}

HRESULT CVideoFxTransform::SetOutputBounds(LONGLONG, LONGLONG) noexcept { return E_NOTIMPL; }
HRESULT CVideoFxTransform::ProcessEvent(DWORD, IMFMediaEvent*) noexcept { return E_NOTIMPL; }

HRESULT CVideoFxTransform::ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR) noexcept {
  switch (eMessage) {
    case MFT_MESSAGE_COMMAND_FLUSH:
      // The held sample is dropped without output, which also makes type changes possible again.
      ReleaseHeld();
      return S_OK;
    case MFT_MESSAGE_COMMAND_DRAIN:
      // One sample in, one sample out: nothing waits beyond the held sample, which ProcessOutput
      // still gives out.
      return S_OK;
    default:
      break;
  }
  // Notifications (streaming begins or ends, a stream starts or ends, ...) need nothing; the other
  // commands (Direct3D devices, dropping samples, markers) are not supported.
  const auto value = static_cast<uint32_t>(eMessage);
  // The top four bits tell the message groups apart. The start-of-stream notification, 0x10000003,
  // matches and gets S_OK; the marker command, 0x20000000, does not and gets E_NOTIMPL.
  return (value & 0xF0000000u) == static_cast<uint32_t>(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING) ? S_OK : E_NOTIMPL;
}

// Only checks and keeps the sample. Each accepted sample must be taken by ProcessOutput or flushed
// before the next one is accepted.
HRESULT CVideoFxTransform::ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) noexcept {
  if (dwInputStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (pSample == nullptr) return E_POINTER;
  if (dwFlags != 0) return E_INVALIDARG;
  if (!TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
  if (held_ != nullptr) return MF_E_NOTACCEPTING;
  DWORD count = 0;
  HRESULT hr = pSample->GetBufferCount(&count);
  if (FAILED(hr)) return hr;
  if (count == 0) return E_INVALIDARG;
  DWORD length = 0;
  hr = pSample->GetTotalLength(&length);
  if (FAILED(hr)) return hr;
  // The total covers all buffers of the sample, since ProcessOutput joins them if there are
  // several. Padding after the last row is not required.
  if (length < streams_[0].frame.frameBytes) return MF_E_BUFFERTOOSMALL;
  // The sample is used after this call has returned, so it needs a reference of its own.
  pSample->AddRef();
  held_ = pSample;
  return S_OK;
}

// Produces one output from the held sample, either within that sample or into the client's. The
// held sample is given up on success or when it cannot be read; a failure on the output side
// before the pixels are delivered keeps it for another call.
HRESULT CVideoFxTransform::ProcessOutput(DWORD, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                                         DWORD* pdwStatus) noexcept {
  if (pOutputSamples == nullptr || pdwStatus == nullptr) return E_POINTER;
  if (cOutputBufferCount != 1) return E_INVALIDARG;
  *pdwStatus = 0;
  MFT_OUTPUT_DATA_BUFFER& out = pOutputSamples[0];
  if (out.dwStreamID != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
  if (!TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
  out.dwStatus = 0;
  if (held_ == nullptr) return MF_E_TRANSFORM_NEED_MORE_INPUT;

  const Frame& inFrame = streams_[0].frame;
  const Frame& outFrame = streams_[1].frame;
  IMFMediaBuffer* input = nullptr;
  HRESULT hr = SampleBuffer(held_, &input);
  if (FAILED(hr)) {
    // A sample that lost its buffers since it came in cannot be processed; it is dropped.
    ReleaseHeld();
    return hr;
  }
  // With no output sample, or with the held sample passed back, the rows are changed where they
  // lie and no second buffer is locked.
  const bool inPlace = out.pSample == nullptr || out.pSample == held_;
  IMFMediaBuffer* output = nullptr;
  if (!inPlace) {
    hr = SampleBuffer(out.pSample, &output);
    if (FAILED(hr)) {
      input->Release();
      return hr;
    }
  }
  {
    // The inner block makes the source unlock before `input` is released, because LockedFrame
    // holds no reference to its buffer. The error path returns from inside the block and therefore
    // unlocks explicitly first.
    LockedFrame source;
    hr = source.Lock(input, inFrame, true);
    if (FAILED(hr)) {
      // The held sample itself does not hold the frame: it is dropped.
      source.Unlock();
      input->Release();
      if (output != nullptr) output->Release();
      ReleaseHeld();
      return hr;
    }
    if (inPlace) {
      // A null destination asks TransformFrame to work in place, so the destination pitch has no
      // meaning here.
      hr = dmo_.TransformFrame(source.Top(), source.Pitch(), nullptr, 0, inFrame.height, inFrame.rowBytes);
    } else {
      LockedFrame destination;
      hr = destination.Lock(output, outFrame, false);
      // An output sample that is too small is refused; the input stays held for a larger one.
      if (SUCCEEDED(hr)) {
        hr = dmo_.TransformFrame(source.Top(), source.Pitch(), destination.Top(), destination.Pitch(),
                                 inFrame.height, inFrame.rowBytes);
      }
      // Stays 0 if the lock failed before measuring the frame; the value is used only after the
      // transform has succeeded.
      const DWORD bytes = destination.Bytes();
      destination.Unlock();
      // The new length includes row padding as far as the capacity goes: 64 bytes for 4 rows with
      // a pitch of 16, or 60 in a buffer of 60 bytes.
      if (SUCCEEDED(hr)) hr = output->SetCurrentLength(bytes);
    }
  }
  input->Release();
  if (output != nullptr) output->Release();
  // held_ is still set here, so the client can call again with a suitable output sample and no new
  // input.
  if (FAILED(hr)) return hr;

  if (inPlace) {
    if (out.pSample == nullptr) {
      out.pSample = held_;  // the held reference goes to the caller
      held_ = nullptr;
    } else {
      // The caller already owns the reference in out.pSample, so only the one taken by
      // ProcessInput is dropped.
      ReleaseHeld();
    }
    return S_OK;
  }
  // Must come before ReleaseHeld, which may destroy the input sample. The input is given up even
  // if the copying fails, because its pixels have already been delivered.
  hr = CopySampleProperties(held_, out.pSample);
  ReleaseHeld();
  return hr;
}

}  // namespace fx::dmo
