// The effect as the host drives it: the module loaded with dlopen, the class factory from
// DllGetClassObject, one effect object, YUY2 negotiated on both streams, parameters set through
// the effect's interfaces, and frames passed in place or from buffer to buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/com_util.h"
#include "host/aligned_memory.h"
#include "host/frame_buffer.h"
#include "host/host_error.h"
#include "host/picture_layout.h"

namespace fx::host {

// The loaded module. Every failure throws HostError (ErrorKind::kModule).
class Module {
 public:
  // The module next to the executable, else the one of the build tree; empty when neither exists.
  static std::string DefaultPath();

  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // A new effect object through the module's class factory.
  ComPtr<IUnknown> CreateEffect();
  // DllRegisterServer / DllUnregisterServer.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  // DllCanUnloadNow: true when no object, factory reference or server lock of the module is left.
  bool CanUnloadNow();
  const std::string& Path() const { return path_; }

 private:
  void* Symbol(const char* name, bool required);

  std::string path_;
  void* handle_ = nullptr;
};

// Parameters given on the command line; unset ones keep what the effect loaded from its settings.
struct EffectParams {
  std::optional<int32_t> scale;
  std::optional<int32_t> intensity;
  std::optional<int32_t> variation;
  bool disable = false;
};

struct ParamValues {
  LONG scale = 0;
  LONG intensity = 0;
  LONG variation = 0;
};

enum class Streaming { kBuffers, kInPlace };

class Effect {
 public:
  explicit Effect(Module& module);
  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // Sets the given parameters. A value outside the range the effect's parameter table declares is
  // passed on as given, with a warning appended to `warnings`.
  void Apply(const EffectParams& params, std::vector<std::string>* warnings);
  ParamValues Current();
  // Puts Scale, Intensity and Variation back, so that the effect saves them unchanged.
  void Restore(const ParamValues& values);

  // Negotiates packed YUY2 of this layout on both streams, as a player does: the offer, a test,
  // then the type, input first.
  void Negotiate(const PictureLayout& layout, uint32_t rateNum, uint32_t rateDen);
  // The output buffer size the effect asks for (GetOutputSizeInfo); 0 before Negotiate.
  uint32_t OutputBufferSize() const { return outputSize_; }
  // Output buffers of this many bytes instead of the size the effect asks for (diagnosis of the
  // piecewise delivery); 0 goes back to the asked size.
  void SetOutputBufferSize(uint32_t bytes) { outputOverride_ = bytes; }

  // Memory for the next frame of `bytes` bytes: the input media buffer, made once and refilled for
  // every frame; a new one only when the effect still holds it or the size changes.
  uint8_t* InputFrame(uint32_t bytes);
  // Processes frame number `index` (from 0), the one last placed at InputFrame: in place
  // (IMediaObjectInPlace::Process on the input buffer), or through ProcessInput and ProcessOutput.
  // Returns the processed bytes, which stay valid until the next InputFrame or Process: the input
  // buffer in place, the output buffer when the effect delivers the frame in one piece, else the
  // pieces gathered. The bytes of each row after the picture (stride padding) are carried over
  // from the input unchanged. The input buffer holds no defined content afterwards.
  const uint8_t* Process(Streaming mode, uint64_t index);
  // The same for a frame in `frame`, copied into the input buffer; the result is copied to `out`.
  void ProcessFrame(Streaming mode, uint64_t index, std::vector<uint8_t>* frame, std::vector<uint8_t>* out);

  // One byte through the curve (ITonavex::TonavexMap).
  uint8_t Map(uint8_t value);

  // The row kernel the effect object runs, as it reports it (IFxRowKernel): the fixed-point kernel
  // and its variant, or the scalar one; nullopt for a module that does not report it.
  struct RowKernelReport {
    bool fixedPoint = false;
    std::string variant;
  };
  std::optional<RowKernelReport> RowKernel();

  // IFxEnable: a disabled effect passes frames through unchanged.
  void SetEnabled(bool enabled);
  bool Enabled();

  // Frames in memory the caller owns (a media framework's buffers), of the layout last negotiated
  // and `bytes` = stride × height long; `start` and `length` in 100 ns units. In place through
  // IMediaObjectInPlace::Process on `frame`; or through ProcessInput on `in`, which is only read,
  // and ProcessOutput into `out`, with the stride padding of each row carried over from `in`. The
  // effect holds neither buffer when these return.
  void ProcessInPlace(uint8_t* frame, uint32_t bytes, REFERENCE_TIME start);
  // Rows of frame `index` in place: `bytes` is a whole number of rows of the layout, at most a
  // frame. The effect works row by row, so a frame given in bands comes out as given whole.
  void ProcessRowsInPlace(uint8_t* rows, uint32_t bytes, uint64_t index);
  void ProcessInto(const uint8_t* in, uint8_t* out, uint32_t bytes, REFERENCE_TIME start, REFERENCE_TIME length);

 private:
  void Check(HRESULT hr, const std::string& what);
  // Check for a call on frame `index`; the message is made only on failure.
  void CheckFrame(HRESULT hr, const char* call, uint64_t index);
  REFERENCE_TIME FrameTime(uint64_t index) const;

  ComPtr<IUnknown> unknown_;
  ComPtr<IMediaObject> object_;
  ComPtr<IMediaObjectInPlace> inPlace_;
  ComPtr<ITonavex> tonavex_;
  ComPtr<IMediaParamInfo> paramInfo_;
  ComPtr<IFxEnable> enable_;
  PictureLayout layout_;
  uint32_t rateNum_ = 25;
  uint32_t rateDen_ = 1;
  uint32_t outputSize_ = 0;
  uint32_t outputOverride_ = 0;
  FrameBuffer* input_ = nullptr;
  FrameBuffer* output_ = nullptr;
  uint32_t inputBytes_ = 0;          // the frame waiting in input_, 0 when none
  AlignedBytes gathered_;           // a frame delivered in pieces
};

// The packed YUY2 media type of a layout with its VIDEOINFOHEADER format block.
struct Yuy2MediaType {
  explicit Yuy2MediaType(const PictureLayout& layout, REFERENCE_TIME timePerFrame);
  Yuy2MediaType(const Yuy2MediaType&) = delete;
  Yuy2MediaType& operator=(const Yuy2MediaType&) = delete;
  DMO_MEDIA_TYPE type{};
  std::vector<uint8_t> format;
};

}  // namespace fx::host
