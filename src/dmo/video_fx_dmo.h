// CVideoFxDmo: the base class of video effect objects. It owns media-type negotiation, the frame
// geometry and the row loop, buffer streaming, the parameter table with parameter 0 (Scale), the
// processing switch, the merit value and the handshake. A subclass supplies its parameters, its
// row kernels, IMediaObject::Lock and its property pages. IUnknown is implemented by the object
// wrappers of the COM module, once for every interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dmo/frame_geometry.h"
#include "kernels/row_kernels.h"
#include "platform/com.h"
#include "tonavex/tonavex.h"

namespace fx::dmo {

// The (major type, subtype) pairs both streams accept: Video / YUY2.
extern const DMO_PARTIAL_MEDIATYPE AcceptedTypes[];
extern const uint32_t AcceptedTypeCount;

// The fields of a VIDEOINFOHEADER or VIDEOINFOHEADER2 format block that negotiation reads,
// copied out of the block by byte offset.
struct VideoFormat {
  RECT rcSource{};
  RECT rcTarget{};
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biBitCount = 0;
};

// Threads. The host serialises its calls on an object, with one exception: put_scale, SetParam,
// SetEnabled and their readers may arrive from another thread at any time, also while Process or
// ProcessOutput runs. Every processing call reads `enabled` once at its start and one published
// (skipBytes, processedBytes) pair; the split's inputs and outputs are accessed atomically.

class CVideoFxDmo : public IMediaObject,
                    public IMediaObjectInPlace,
                    public IFxEnable,
                    public IMediaParamInfo,
                    public IMediaParams,
                    public IFxHandshake,
                    public IFxMerit,
                    public ISpecifyPropertyPages,
                    public IFxRowKernel {
 public:
  using RowKernel = void (CVideoFxDmo::*)(const BYTE* source, BYTE* destination);

  // Forms the settings key path from the registry root and `className`, reads "Merit" from it and
  // probes the processor; the row kernel follows from the probe's feature word and the
  // kKernelEnvironmentVariable override (effect::ChooseRowKernel). Defined apart from the rest of
  // the class (video_fx_dmo_create.cpp) because it is the only part that needs the settings and
  // processor code.
  CVideoFxDmo(uint32_t paramCount, const char* className) noexcept;
  CVideoFxDmo(const CVideoFxDmo&) = delete;
  CVideoFxDmo& operator=(const CVideoFxDmo&) = delete;

  // False when the constructor could not allocate its tables; creation then fails with
  // E_OUTOFMEMORY and the object is destroyed without being used.
  bool Constructed() const noexcept { return paramInfo_ != nullptr && keyPath_ != nullptr; }

  // IMediaObject (Lock is the subclass's).
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD dwInputStreamIndex, DWORD* pdwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD dwOutputStreamIndex, DWORD* pdwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputType(DWORD dwInputStreamIndex, DWORD dwTypeIndex,
                                         DMO_MEDIA_TYPE* pmt) noexcept override;
  HRESULT STDMETHODCALLTYPE GetOutputType(DWORD dwOutputStreamIndex, DWORD dwTypeIndex,
                                          DMO_MEDIA_TYPE* pmt) noexcept override;
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt,
                                         DWORD dwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt,
                                          DWORD dwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) noexcept override;
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputSizeInfo(DWORD dwInputStreamIndex, DWORD* pcbSize, DWORD* pcbMaxLookahead,
                                             DWORD* pcbAlignment) noexcept override;
  HRESULT STDMETHODCALLTYPE GetOutputSizeInfo(DWORD dwOutputStreamIndex, DWORD* pcbSize,
                                              DWORD* pcbAlignment) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputMaxLatency(DWORD dwInputStreamIndex,
                                               REFERENCE_TIME* prtMaxLatency) noexcept override;
  HRESULT STDMETHODCALLTYPE SetInputMaxLatency(DWORD dwInputStreamIndex,
                                               REFERENCE_TIME rtMaxLatency) noexcept override;
  HRESULT STDMETHODCALLTYPE Flush() noexcept override;
  HRESULT STDMETHODCALLTYPE Discontinuity(DWORD dwInputStreamIndex) noexcept override;
  HRESULT STDMETHODCALLTYPE AllocateStreamingResources() noexcept override;
  HRESULT STDMETHODCALLTYPE FreeStreamingResources() noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD dwInputStreamIndex, DWORD* pdwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags,
                                         REFERENCE_TIME rtTimestamp, REFERENCE_TIME rtTimelength) noexcept override;
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                          DMO_OUTPUT_DATA_BUFFER* pOutputBuffers, DWORD* pdwStatus) noexcept override;

  // IMediaObjectInPlace
  HRESULT STDMETHODCALLTYPE Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME refTimeStart,
                                    DWORD dwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE Clone(IMediaObjectInPlace** ppMediaObject) noexcept override;
  HRESULT STDMETHODCALLTYPE GetLatency(REFERENCE_TIME* pLatencyTime) noexcept override;

  // IFxEnable
  HRESULT STDMETHODCALLTYPE SetEnabled(DWORD enabled) noexcept override;
  HRESULT STDMETHODCALLTYPE GetEnabled(DWORD* pEnabled) noexcept override;

  // IMediaParamInfo
  HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* pdwParams) noexcept override;
  HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo) noexcept override;
  HRESULT STDMETHODCALLTYPE GetParamText(DWORD dwParamIndex, WCHAR** ppwchText) noexcept override;
  HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD* pdwNumTimeFormats) noexcept override;
  HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD dwFormatIndex, GUID* pguidTimeFormat) noexcept override;
  HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID* pguidTimeFormat, MP_TIMEDATA* pTimeData) noexcept override;

  // IMediaParams: the base versions answer parameter 0 (Scale).
  HRESULT STDMETHODCALLTYPE GetParam(DWORD dwParamIndex, MP_DATA* pValue) noexcept override;
  HRESULT STDMETHODCALLTYPE SetParam(DWORD dwParamIndex, MP_DATA value) noexcept override;
  HRESULT STDMETHODCALLTYPE AddEnvelope(DWORD dwParamIndex, DWORD cSegments,
                                        MP_ENVELOPE_SEGMENT* pEnvelopeSegments) noexcept override;
  HRESULT STDMETHODCALLTYPE FlushEnvelope(DWORD dwParamIndex, REFERENCE_TIME refTimeStart,
                                          REFERENCE_TIME refTimeEnd) noexcept override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(GUID guidTimeFormat, MP_TIMEDATA mpTimeData) noexcept override;

  // IFxHandshake
  HRESULT STDMETHODCALLTYPE Answer(DWORD challenge1, DWORD* answer1, DWORD challenge2,
                                  DWORD* answer2) noexcept override;

  // IFxMerit
  HRESULT STDMETHODCALLTYPE GetMerit(DWORD* pMerit) noexcept override;

  // IFxRowKernel
  HRESULT STDMETHODCALLTYPE GetRowKernel(DWORD* fixedPoint, char* variant, DWORD size) noexcept override;

  // Own virtual operations, in slot order after the destructor.
  virtual ~CVideoFxDmo();
  virtual HRESULT STDMETHODCALLTYPE get_scale(LONG* pVal) noexcept;
  virtual HRESULT STDMETHODCALLTYPE put_scale(LONG newVal) noexcept;
  // Turns the piece CutPiece cuts from `cbIn` bytes at `pbIn` for `cbOutCapacity` bytes at `pbOut`
  // into output: its whole rows through the kernel (or unchanged when processing is off), the
  // bytes after them unchanged. Stores in `*pcbDelivered` exactly the bytes the piece covers in
  // the output (rows × output stride + the bytes after them); nothing past them is written.
  virtual HRESULT TransformRows(BYTE* pbOut, DWORD cbOutCapacity, const BYTE* pbIn, DWORD cbIn,
                                DWORD* pcbDelivered) noexcept;
  // Whether `pmt`, proposed for `stream` (0 input, 1 output), goes with `pmtOther`, the type set on
  // the other stream (not set: any accepted type goes). `format` is what was read from pmt's
  // block, null when it could not be read.
  virtual HRESULT CheckTypePair(int stream, const DMO_MEDIA_TYPE* pmt, const VideoFormat* format,
                                const DMO_MEDIA_TYPE* pmtOther) noexcept;
  virtual void ProcessRowMmx(const BYTE* source, BYTE* destination) noexcept = 0;
  virtual void ProcessRowScalar(const BYTE* source, BYTE* destination) noexcept = 0;

  // One frame whose rows the caller locates, through the same row loop and kernels as Process and
  // TransformRows: `rows` rows, the first at `source` and each next one `sourcePitch` bytes after
  // the previous (negative for a bottom-up surface), `rowBytes` bytes of every row inside the
  // caller's buffer; into `destination` laid out likewise, or in place when it is null (or the
  // same rows as the source). The left part and the kernel span of every row are bounded by
  // `rowBytes`. With processing off the rows are copied unchanged, or in place left alone.
  HRESULT TransformFrame(const BYTE* source, ptrdiff_t sourcePitch, BYTE* destination, ptrdiff_t destinationPitch,
                         uint32_t rows, uint32_t rowBytes) noexcept;

  // Takes width and stride of `stream` and the bit count from a format that was read and accepted,
  // then recomputes the split.
  void UpdateGeometry(int stream, const VideoFormat& format) noexcept;
  // Reads the rectangles and the bitmap header of `pmt`'s format block into `*format` and checks
  // them. S_OK, E_POINTER, or DMO_E_TYPE_NOT_ACCEPTED; an unknown format type zeroes `*format`, a
  // block that is too short or missing leaves it as it was, a refused rectangle leaves it filled.
  static HRESULT GetVideoFormat(const DMO_MEDIA_TYPE* pmt, VideoFormat* format) noexcept;

  // Recomputes skipBytes and processedBytes from scale, width[0] and bitCount and publishes them.
  void UpdateSplit() noexcept;

  const FrameGeometry& Geometry() const noexcept { return geometry_; }
  // The published split: skipBytes and processedBytes of the current Scale, input width and bit
  // count.
  RowSplit Split() const noexcept {
    const uint64_t split = split_.load();
    return RowSplit{static_cast<uint32_t>(split), static_cast<uint32_t>(split >> 32)};
  }
  const char* KeyPath() const noexcept { return keyPath_; }
  bool UsesMmx() const noexcept { return useMmx_ != 0; }
  // The variant of the fixed-point kernel that ProcessRowMmx runs (never null).
  const effect::ToneChromaVariant* KernelVariant() const noexcept { return kernelVariant_; }
  uint32_t Merit() const noexcept { return merit_; }

 protected:
  // Builds the object from values already resolved: the settings key path (copied whole; null is
  // empty), the merit and the kernel choice.
  CVideoFxDmo(uint32_t paramCount, const char* keyPath, uint32_t merit,
              const effect::RowKernelChoice& kernel) noexcept;

  // Called by Process and TransformRows around their rows, after every check has passed, so that
  // the subclass can pin the state its kernels read for the whole call.
  virtual void BeginRows() noexcept {}
  virtual void EndRows() noexcept {}

  // The bytes the kernels process in every row of the current call: processedBytes, bounded so
  // that no row's span leaves the row or the buffers of the call.
  uint32_t KernelCount() const noexcept { return kernelCount_; }

  RowKernel rowKernel_ = nullptr;
  DMO_MEDIA_TYPE inputType_{};
  DMO_MEDIA_TYPE outputType_{};
  FrameGeometry geometry_{};
  IMediaBuffer* heldBuffer_ = nullptr;
  BYTE* heldData_ = nullptr;
  uint32_t heldLength_ = 0;
  uint8_t hasTimes_ = 0;
  REFERENCE_TIME timeStamp_ = 0;
  REFERENCE_TIME timeLength_ = 0;
  std::atomic<uint32_t> enabled_{1};
  uint32_t paramCount_ = 0;
  MP_PARAMINFO* paramInfo_ = nullptr;
  uint8_t useMmx_ = 0;
  uint32_t merit_ = 0;
  char* keyPath_ = nullptr;

 private:
  struct RowPlan;
  RowPlan PlanRows(uint32_t rows, bool inPlace) const noexcept;
  RowPlan PlanRows(uint32_t rows, ptrdiff_t sourceStride, ptrdiff_t destinationStride, uint32_t row) const noexcept;
  void RunRows(const RowPlan& plan, const BYTE* source, BYTE* destination) noexcept;
  void FreeType(DMO_MEDIA_TYPE& type) noexcept;
  HRESULT SetStreamType(int stream, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) noexcept;
  HRESULT OfferType(const DMO_MEDIA_TYPE& other, DMO_MEDIA_TYPE* pmt) noexcept;
  HRESULT CopyCurrentType(const DMO_MEDIA_TYPE& type, DMO_MEDIA_TYPE* pmt) noexcept;
  void ResetHeld() noexcept;
  // The piece of `cbIn` input bytes for `cbOutCapacity` output bytes: the one ProcessOutput cut
  // for the TransformRows call it makes, else CutPiece's.
  PieceCut PieceFor(DWORD cbIn, DWORD cbOutCapacity) const noexcept;
  // Forgets the held buffer, then releases it.
  void ReleaseHeld() noexcept;

  // The split the processing uses: skipBytes in the low half, processedBytes in the high half,
  // published as one word so that a call never mixes two splits.
  std::atomic<uint64_t> split_{0};
  uint32_t kernelCount_ = 0;
  // Set by ProcessOutput for the length of its TransformRows call, so that the piece it has cut
  // is not cut again (an override may call the base with other arguments: those are cut anew).
  struct GivenPiece {
    PieceCut cut;
    DWORD capacity = 0;
    bool valid = false;
  };
  GivenPiece givenPiece_{};
  const effect::ToneChromaVariant* kernelVariant_ = nullptr;

 protected:
  // Run once after the rows of every processing call when the chosen kernel uses the MMX
  // registers (effect::ClearMmxState); null otherwise.
  void (*clearMmxState_)() noexcept = nullptr;

 private:
  void SetKernel(const effect::RowKernelChoice& kernel) noexcept;
};

// The conversion of parameter values to integers, the same for every parameter: truncation toward
// zero; NaN gives 0 and values beyond the 32-bit range saturate.
int32_t ParamValueToInt(MP_DATA value) noexcept;

}  // namespace fx::dmo
