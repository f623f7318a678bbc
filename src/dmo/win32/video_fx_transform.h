// The Media Foundation face of a video DMO object: IMFTransform, a synchronous transform with one
// input and one output stream (ID 0 each) on MFVideoFormat_YUY2, for the pipelines that load
// transforms and not DMOs (the media session, the media engine, applications' own topologies).
//
// It is the same object as the DMO face, and it processes through the same code: every type set
// here is turned into the DMO type it describes (a VIDEOINFOHEADER of the frame size, the bitmap as
// wide as MF_MT_DEFAULT_STRIDE) and set on the DMO face, so the negotiation rules, the frame
// geometry and the Scale split are the DMO's; every sample goes through CVideoFxDmo::TransformFrame,
// the DMO's row loop and kernels. Parameters and IFxEnable act on both faces alike.
//
// Samples. One input sample is held at a time. ProcessOutput without an output sample processes
// the held sample in place and hands it back (MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES with
// MFT_INPUT_STREAM_PROCESSES_IN_PLACE), its time, duration and attributes untouched; with an output
// sample the frame goes from the input buffer into the output buffer, and the input sample's time,
// duration, flags and attributes are copied onto it. Buffers are reached through IMF2DBuffer where
// they have one (its pitch, negative for a bottom-up surface) and as plain memory laid out by the
// type's stride otherwise; every buffer is checked against the frame before a byte is touched.
#pragma once

#include "dmo/video_fx_dmo.h"
#include "win32_media_foundation.h"

namespace fx::dmo {

class CVideoFxTransform : public IMFTransform {
 public:
  explicit CVideoFxTransform(CVideoFxDmo& dmo) noexcept : dmo_(dmo) {}
  CVideoFxTransform(const CVideoFxTransform&) = delete;
  CVideoFxTransform& operator=(const CVideoFxTransform&) = delete;
  virtual ~CVideoFxTransform();

  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum, DWORD* pdwOutputMinimum,
                                            DWORD* pdwOutputMaximum) noexcept override;
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) noexcept override;
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputIDs, DWORD dwOutputIDArraySize,
                                         DWORD* pdwOutputIDs) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD dwInputStreamID, MFT_INPUT_STREAM_INFO* pStreamInfo) noexcept override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD dwOutputStreamID,
                                                MFT_OUTPUT_STREAM_INFO* pStreamInfo) noexcept override;
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** pAttributes) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** pAttributes) noexcept override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD dwOutputStreamID,
                                                      IMFAttributes** pAttributes) noexcept override;
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD dwStreamID) noexcept override;
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD cStreams, DWORD* adwStreamIDs) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex,
                                                  IMFMediaType** ppType) noexcept override;
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex,
                                                   IMFMediaType** ppType) noexcept override;
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType, DWORD dwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppType) noexcept override;
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) noexcept override;
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* pdwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG hnsLowerBound, LONGLONG hnsUpperBound) noexcept override;
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) noexcept override;
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) noexcept override;
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) noexcept override;
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                                          DWORD* pdwStatus) noexcept override;

  // What a type set on a stream describes.
  struct Frame {
    uint32_t width = 0;       // pixels
    uint32_t height = 0;      // rows
    int32_t stride = 0;       // bytes from one row to the next in memory order; negative: bottom-up
    uint32_t rowBytes = 0;    // width × 2, the bytes of a row that hold the picture
    uint32_t frameBytes = 0;  // |stride| × (height − 1) + rowBytes: what a plain buffer must hold
  };

 private:
  struct Stream {
    IMFMediaType* type = nullptr;  // a copy of the type as set; null while not set
    Frame frame;
  };

  HRESULT SetType(int stream, DWORD id, IMFMediaType* type, DWORD flags) noexcept;
  HRESULT OfferType(int stream, DWORD id, DWORD index, IMFMediaType** ppType) noexcept;
  HRESULT CurrentType(int stream, DWORD id, IMFMediaType** ppType) noexcept;
  bool TypesSet() const noexcept { return streams_[0].type != nullptr && streams_[1].type != nullptr; }
  void ReleaseHeld() noexcept;

  CVideoFxDmo& dmo_;
  Stream streams_[2];
  IMFSample* held_ = nullptr;  // the input sample not yet given out, with one reference
};

// Reads what `type` describes: Video / YUY2 with MF_MT_FRAME_SIZE, the stride from
// MF_MT_DEFAULT_STRIDE (width × 2 when absent) at least a row's bytes, and a frame whose bytes
// fit in 32 bits. MF_E_INVALIDMEDIATYPE otherwise.
HRESULT ReadTransformFrame(IMFMediaType* type, CVideoFxTransform::Frame* frame) noexcept;

}  // namespace fx::dmo
