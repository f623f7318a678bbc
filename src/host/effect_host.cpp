#include "host/effect_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fx::host {
namespace {

using DllGetClassObjectFn = HRESULT (*)(const CLSID*, const IID*, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterFn = HRESULT (*)();

constexpr char kModuleFileName[] = "libtonavex.so";

bool FileExists(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

std::string ExecutableDir() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

template <class T>
void PutAt(std::vector<uint8_t>& block, size_t offset, T value) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}

std::string FloatText(float v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
  return buffer;
}

// True when only the host holds `buffer` and it has exactly `capacity` bytes.
bool Reusable(const FrameBuffer* buffer, uint32_t capacity) {
  return buffer != nullptr && buffer->Capacity() == capacity && buffer->SoleOwner();
}

// An IMediaBuffer over memory the caller owns and keeps alive while the effect holds the buffer.
// Owned by the caller: the count only tells whether the effect still holds it.
class BorrowedBuffer final : public CMediaBufferView {
 public:
  BorrowedBuffer(uint8_t* data, DWORD capacity, DWORD length) : CMediaBufferView(data, capacity, length) {}
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return --refs_; }
  bool Held() const { return refs_ != 0; }

 private:
  ULONG refs_ = 0;
};

}  // namespace

// The module beside the executable, else the installed one, named relative to the installed
// executable's folder. Nothing is looked for by an absolute path compiled in: a command that is
// neither beside a module nor installed with one finds none.
std::string Module::DefaultPath() {
  const std::string exeDir = ExecutableDir();
  if (exeDir.empty()) return {};
  const std::string besideExe = exeDir + "/" + kModuleFileName;
  if (FileExists(besideExe)) return besideExe;
#ifdef TONAVEX_MODULE_FROM_COMMAND
  const std::string installed = exeDir + "/" + TONAVEX_MODULE_FROM_COMMAND;
  if (FileExists(installed)) {
    // Named without the "bin/.." of the relative path, as it is in the installed tree.
    char resolved[PATH_MAX];
    return realpath(installed.c_str(), resolved) != nullptr ? std::string(resolved) : installed;
  }
#endif
  return {};
}

Module::Module(const std::string& path) : path_(path) {
  if (path.empty()) {
    throw HostError{ErrorKind::kModule, std::string("cannot find ") + kModuleFileName +
                                     " next to the tonavex executable or where it is installed;"
                                     " give --module PATH"};
  }
  // A path without a slash would make dlopen search the library path instead of the file named.
  const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
  // dlopen would wait for ever on a FIFO and read a device: only a regular file is a module. A
  // path that cannot be opened is left to dlopen, whose message says why.
  if (const int fd = open(openPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); fd >= 0) {
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) throw HostError{ErrorKind::kModule, "cannot load the module " + path + ": not a regular file"};
  }
  handle_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw HostError{ErrorKind::kModule, "cannot load the module " + path + ": " + (why != nullptr ? why : "unknown error")};
  }
}

// The module stays loaded until the process ends: its platform bindings are made once and never
// freed, so unloading it early would only lose them.
Module::~Module() = default;

bool Module::CanUnloadNow() {
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(Symbol("DllCanUnloadNow", false));
  return canUnload == nullptr || canUnload() == S_OK;
}

void* Module::Symbol(const char* name, bool required) {
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr && required) {
    throw HostError{ErrorKind::kModule, "the module " + path_ + " does not export " + name};
  }
  return symbol;
}

ComPtr<IUnknown> Module::CreateEffect() {
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(Symbol("DllGetClassObject", true));
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(&CLSID_Tonavex, &IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr) || !factory) {
    throw HostError{ErrorKind::kModule, "DllGetClassObject failed: " + HresultText(FAILED(hr) ? hr : E_POINTER)};
  }
  ComPtr<IUnknown> object;
  hr = factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid());
  if (FAILED(hr) || !object) {
    throw HostError{ErrorKind::kModule, "creating the effect failed: " + HresultText(FAILED(hr) ? hr : E_POINTER)};
  }
  return object;
}

HRESULT Module::RegisterServer() { return reinterpret_cast<DllRegisterFn>(Symbol("DllRegisterServer", true))(); }

HRESULT Module::UnregisterServer() {
  return reinterpret_cast<DllRegisterFn>(Symbol("DllUnregisterServer", true))();
}

Yuy2MediaType::Yuy2MediaType(const PictureLayout& layout, REFERENCE_TIME timePerFrame) : format(88, 0) {
  // VIDEOINFOHEADER: rcSource at 0, rcTarget at 16, dwBitRate at 32, dwBitErrorRate at 36,
  // AvgTimePerFrame at 40, BITMAPINFOHEADER at 48. The rectangles give the picture; biWidth is the
  // row in pixels, so a padded stride reaches the effect as a wider bitmap.
  const auto width = static_cast<LONG>(layout.width);
  const auto height = static_cast<LONG>(layout.height);
  const RECT picture{0, 0, width, height};
  PutAt(format, 0, picture);
  PutAt(format, 16, picture);
  const uint64_t bitRate = layout.FrameBytes() * 8 * 10000000ull / static_cast<uint64_t>(std::max<REFERENCE_TIME>(timePerFrame, 1));
  PutAt(format, 32, static_cast<uint32_t>(std::min<uint64_t>(bitRate, UINT32_MAX)));
  PutAt(format, 40, static_cast<int64_t>(timePerFrame));
  PutAt(format, 48, uint32_t{40});                                // biSize
  PutAt(format, 52, static_cast<int32_t>(layout.stride / 2));     // biWidth
  PutAt(format, 56, static_cast<int32_t>(height));                // biHeight
  PutAt(format, 60, uint16_t{1});                                 // biPlanes
  PutAt(format, 62, uint16_t{16});                                // biBitCount
  PutAt(format, 64, uint32_t{0x32595559});                        // biCompression 'YUY2'
  PutAt(format, 68, static_cast<uint32_t>(layout.FrameBytes()));  // biSizeImage

  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_YUY2;
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = static_cast<ULONG>(layout.FrameBytes());
  type.formattype = FORMAT_VideoInfo;
  type.pUnk = nullptr;
  type.cbFormat = static_cast<ULONG>(format.size());
  type.pbFormat = format.data();
}

Effect::Effect(Module& module) : unknown_(module.CreateEffect()) {
  Check(object_.QueryFrom(unknown_.Get(), IID_IMediaObject), "QueryInterface(IMediaObject)");
  Check(inPlace_.QueryFrom(unknown_.Get(), IID_IMediaObjectInPlace), "QueryInterface(IMediaObjectInPlace)");
  Check(tonavex_.QueryFrom(unknown_.Get(), IID_ITonavex), "QueryInterface(ITonavex)");
  Check(paramInfo_.QueryFrom(unknown_.Get(), IID_IMediaParamInfo), "QueryInterface(IMediaParamInfo)");
  Check(enable_.QueryFrom(unknown_.Get(), IID_IFxEnable), "QueryInterface(IFxEnable)");
}

Effect::~Effect() {
  if (object_) object_->FreeStreamingResources();
  // The effect releases a held buffer on FreeStreamingResources; ours are freed once it has.
  if (input_ != nullptr) input_->Release();
  if (output_ != nullptr) output_->Release();
}

void Effect::Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) throw HostError{ErrorKind::kModule, what + " failed: " + HresultText(hr)};
}

void Effect::Apply(const EffectParams& params, std::vector<std::string>* warnings) {
  struct Given {
    DWORD index;
    const char* option;
    const std::optional<int32_t>& value;
  };
  const Given given[] = {{0, "--scale", params.scale}, {1, "--intensity", params.intensity},
                         {2, "--variation", params.variation}};
  for (const Given& g : given) {
    if (!g.value) continue;
    MP_PARAMINFO info{};
    Check(paramInfo_->GetParamInfo(g.index, &info), std::string("GetParamInfo for ") + g.option);
    const auto v = static_cast<float>(*g.value);
    if (v < info.mpdMinValue || v > info.mpdMaxValue) {
      warnings->push_back(std::string(g.option) + " " + std::to_string(*g.value) + " is outside the range " +
                          FloatText(info.mpdMinValue) + " to " + FloatText(info.mpdMaxValue) +
                          " the effect declares; passed on as given");
    }
  }
  if (params.intensity || params.variation) {
    LONG intensity = 0;
    LONG variation = 0;
    Check(tonavex_->get_property(&intensity, &variation), "ITonavex::get_property");
    Check(tonavex_->set_property(params.intensity.value_or(intensity), params.variation.value_or(variation)),
          "ITonavex::set_property");
  }
  if (params.scale) Check(tonavex_->put_scale(*params.scale), "ITonavex::put_scale");
  if (params.disable) Check(enable_->SetEnabled(0), "IFxEnable::SetEnabled");
}

ParamValues Effect::Current() {
  ParamValues values;
  Check(tonavex_->get_scale(&values.scale), "ITonavex::get_scale");
  Check(tonavex_->get_property(&values.intensity, &values.variation), "ITonavex::get_property");
  return values;
}

void Effect::Restore(const ParamValues& values) {
  Check(tonavex_->set_property(values.intensity, values.variation), "ITonavex::set_property");
  Check(tonavex_->put_scale(values.scale), "ITonavex::put_scale");
}

REFERENCE_TIME Effect::FrameTime(uint64_t index) const {
  // In 128 bits: index × 10^7 × rateDen overflows 64 bits for slow rates and long clips. A time
  // beyond the 64-bit range is held at its end, so that times never decrease and the difference
  // of two never overflows.
  __extension__ using Wide = unsigned __int128;
  if (rateNum_ == 0) return 0;
  const Wide time = static_cast<Wide>(index) * 10000000u * rateDen_ / rateNum_;
  constexpr auto kMax = static_cast<Wide>(INT64_MAX);
  return static_cast<REFERENCE_TIME>(time > kMax ? kMax : time);
}

void Effect::Negotiate(const PictureLayout& layout, uint32_t rateNum, uint32_t rateDen) {
  if (layout.stride > kMaxStrideBytes || layout.FrameBytes() > kMaxFrameBytes ||
      layout.stride < 2 * layout.PackedWidth()) {
    throw HostError{ErrorKind::kBadInput, "a frame of " + std::to_string(layout.height) + " rows of " +
                                       std::to_string(layout.stride) + " bytes cannot be described to the effect: " +
                                       "rows of at most " + std::to_string(kMaxStrideBytes) + " bytes and frames of " +
                                       "at most " + std::to_string(kMaxFrameBytes) + " bytes"};
  }
  layout_ = layout;
  rateNum_ = rateNum;
  rateDen_ = rateDen;
  DWORD inputs = 0;
  DWORD outputs = 0;
  Check(object_->GetStreamCount(&inputs, &outputs), "IMediaObject::GetStreamCount");
  if (inputs != 1 || outputs != 1) {
    throw HostError{ErrorKind::kModule, "the effect has " + std::to_string(inputs) + " input and " +
                                     std::to_string(outputs) + " output streams; tonavex drives one of each"};
  }
  // What the input stream offers before anything is set: a partial type without a format block.
  DMO_MEDIA_TYPE offer{};
  Check(object_->GetInputType(0, 0, &offer), "IMediaObject::GetInputType");
  // Once a type is set the offer carries its format block: task memory (malloc on Linux) that the
  // caller frees, as MoFreeMediaType would.
  std::free(offer.pbFormat);
  offer.pbFormat = nullptr;
  if (offer.pUnk != nullptr) offer.pUnk->Release();
  offer.pUnk = nullptr;
  if (!(offer.majortype == MEDIATYPE_Video) || !(offer.subtype == MEDIASUBTYPE_YUY2)) {
    throw HostError{ErrorKind::kModule, "the effect does not offer packed YUY2 video on its input"};
  }

  // A new picture replaces the old one on both streams: the effect tests an input type against the
  // output type already set, so both go first (an effect renegotiated to a larger picture would
  // otherwise refuse it).
  Check(object_->SetOutputType(0, nullptr, DMO_SET_TYPEF_CLEAR), "IMediaObject::SetOutputType (clear)");
  Check(object_->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), "IMediaObject::SetInputType (clear)");
  const Yuy2MediaType mt(layout, FrameTime(1));
  const std::string picture = std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                              " YUY2 (stride " + std::to_string(layout.stride) + ")";
  HRESULT hr = object_->SetInputType(0, &mt.type, DMO_SET_TYPEF_TEST_ONLY);
  Check(hr, "IMediaObject::SetInputType test of " + picture);
  if (hr != S_OK) throw HostError{ErrorKind::kModule, "the effect does not accept " + picture + " on its input"};
  Check(object_->SetInputType(0, &mt.type, 0), "IMediaObject::SetInputType of " + picture);
  hr = object_->SetOutputType(0, &mt.type, DMO_SET_TYPEF_TEST_ONLY);
  Check(hr, "IMediaObject::SetOutputType test of " + picture);
  if (hr != S_OK) throw HostError{ErrorKind::kModule, "the effect does not accept " + picture + " on its output"};
  Check(object_->SetOutputType(0, &mt.type, 0), "IMediaObject::SetOutputType of " + picture);

  DWORD size = 0;
  DWORD alignment = 0;
  Check(object_->GetOutputSizeInfo(0, &size, &alignment), "IMediaObject::GetOutputSizeInfo");
  if (size == 0) throw HostError{ErrorKind::kModule, "the effect asks for output buffers of 0 bytes"};
  outputSize_ = size;
  Check(object_->AllocateStreamingResources(), "IMediaObject::AllocateStreamingResources");
}

void Effect::CheckFrame(HRESULT hr, const char* call, uint64_t index) {
  if (FAILED(hr)) Check(hr, std::string(call) + " of frame " + std::to_string(index + 1));
}

uint8_t* Effect::InputFrame(uint32_t bytes) {
  // A buffer the effect still holds cannot be refilled; a new one is made instead.
  if (!Reusable(input_, bytes)) {
    if (input_ != nullptr) input_->Release();
    input_ = nullptr;
    Check(CreateFrameBuffer(bytes, &input_), "allocating an input buffer");
  }
  inputBytes_ = bytes;
  return input_->Data();
}

const uint8_t* Effect::Process(Streaming mode, uint64_t index) {
  if (input_ == nullptr || inputBytes_ == 0) throw HostError{ErrorKind::kModule, "no input frame to process"};
  const uint32_t frameBytes = inputBytes_;
  inputBytes_ = 0;
  const REFERENCE_TIME start = FrameTime(index);
  uint8_t* const in = input_->Data();
  if (mode == Streaming::kInPlace) {
    CheckFrame(inPlace_->Process(frameBytes, in, start, DMO_INPLACE_NORMAL), "IMediaObjectInPlace::Process", index);
    return in;
  }

  const uint32_t outCapacity = outputOverride_ != 0 ? outputOverride_ : outputSize_;
  if (!Reusable(output_, outCapacity)) {
    if (output_ != nullptr) output_->Release();
    output_ = nullptr;
    Check(CreateFrameBuffer(outCapacity, &output_), "allocating an output buffer");
  }
  Check(input_->SetLength(frameBytes), "IMediaBuffer::SetLength");

  DWORD status = 0;
  Check(object_->GetInputStatus(0, &status), "IMediaObject::GetInputStatus");
  if ((status & DMO_INPUT_STATUSF_ACCEPT_DATA) == 0) {
    throw HostError{ErrorKind::kModule, "the effect accepts no input before frame " + std::to_string(index + 1)};
  }
  CheckFrame(object_->ProcessInput(0, input_,
                                   DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME |
                                       DMO_INPUT_DATA_BUFFERF_TIMELENGTH,
                                   start, FrameTime(index + 1) - start),
             "IMediaObject::ProcessInput", index);

  // A frame that comes in one piece stays in the output buffer; pieces are gathered.
  uint8_t* result = nullptr;
  uint32_t delivered = 0;
  for (;;) {
    output_->SetLength(0);
    DMO_OUTPUT_DATA_BUFFER buffer{};
    buffer.pBuffer = output_;
    DWORD processStatus = 0;
    const HRESULT hr = object_->ProcessOutput(0, 1, &buffer, &processStatus);
    CheckFrame(hr, "IMediaObject::ProcessOutput", index);
    if (hr == S_FALSE) break;
    const uint32_t length = output_->Length();
    if (length > outCapacity) {
      throw HostError{ErrorKind::kModule, "the effect reported " + std::to_string(length) + " bytes in an output buffer of " +
                                       std::to_string(outCapacity) + " for frame " + std::to_string(index + 1)};
    }
    if (length > frameBytes - delivered) {
      throw HostError{ErrorKind::kModule, "the effect delivered more than the " + std::to_string(frameBytes) +
                                       " bytes of frame " + std::to_string(index + 1)};
    }
    const bool more = (buffer.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) != 0;
    // Both streams have this layout: every piece but the last ends at a row end.
    if (more && layout_.stride != 0 && length % layout_.stride != 0) {
      throw HostError{ErrorKind::kModule, "the effect delivered a piece of " + std::to_string(length) +
                                       " bytes of frame " + std::to_string(index + 1) + ", not whole rows of " +
                                       std::to_string(layout_.stride) + " bytes"};
    }
    if (delivered == 0 && length == frameBytes && !more) {
      result = output_->Data();
      delivered = length;
      break;
    }
    if (gathered_.size() != frameBytes) gathered_.resize(frameBytes);
    std::memcpy(gathered_.data() + delivered, output_->Data(), length);
    delivered += length;
    result = gathered_.data();
    if (!more) break;
    if (length == 0) {
      throw HostError{ErrorKind::kModule, "the effect reports more output of frame " + std::to_string(index + 1) +
                                       " but gives none"};
    }
  }
  if (delivered != frameBytes) {
    throw HostError{ErrorKind::kModule, "the effect delivered " + std::to_string(delivered) + " of the " +
                                     std::to_string(frameBytes) + " bytes of frame " + std::to_string(index + 1)};
  }
  // The row bytes after the picture are not the effect's: they travel unchanged, as in place.
  const size_t pictureBytes = size_t{2} * layout_.width;
  if (pictureBytes < layout_.stride) {
    for (uint32_t r = 0; r < layout_.height; ++r) {
      const size_t row = size_t{r} * layout_.stride;
      std::memcpy(result + row + pictureBytes, in + row + pictureBytes, layout_.stride - pictureBytes);
    }
  }
  return result;
}

void Effect::ProcessFrame(Streaming mode, uint64_t index, std::vector<uint8_t>* frame, std::vector<uint8_t>* out) {
  const auto frameBytes = static_cast<uint32_t>(frame->size());
  std::memcpy(InputFrame(frameBytes), frame->data(), frameBytes);
  const uint8_t* processed = Process(mode, index);
  out->assign(processed, processed + frameBytes);
}

void Effect::SetEnabled(bool enabled) { Check(enable_->SetEnabled(enabled ? 1 : 0), "IFxEnable::SetEnabled"); }

std::optional<Effect::RowKernelReport> Effect::RowKernel() {
  ComPtr<IFxRowKernel> kernel;
  if (FAILED(kernel.QueryFrom(unknown_.Get(), IID_IFxRowKernel))) return std::nullopt;
  DWORD fixedPoint = 0;
  char variant[64] = {};
  Check(kernel->GetRowKernel(&fixedPoint, variant, sizeof variant), "IFxRowKernel::GetRowKernel");
  return RowKernelReport{fixedPoint != 0, variant};
}

bool Effect::Enabled() {
  DWORD enabled = 0;
  Check(enable_->GetEnabled(&enabled), "IFxEnable::GetEnabled");
  return enabled != 0;
}

void Effect::ProcessInPlace(uint8_t* frame, uint32_t bytes, REFERENCE_TIME start) {
  if (bytes != layout_.FrameBytes()) {
    throw HostError{ErrorKind::kModule, "a frame of " + std::to_string(bytes) + " bytes for a layout of " +
                                     std::to_string(layout_.FrameBytes())};
  }
  Check(inPlace_->Process(bytes, frame, start, DMO_INPLACE_NORMAL), "IMediaObjectInPlace::Process");
}

void Effect::ProcessRowsInPlace(uint8_t* rows, uint32_t bytes, uint64_t index) {
  if (layout_.stride == 0 || bytes % layout_.stride != 0 || bytes > layout_.FrameBytes()) {
    throw HostError{ErrorKind::kModule, "rows of " + std::to_string(bytes) + " bytes for a layout of stride " +
                                     std::to_string(layout_.stride)};
  }
  CheckFrame(inPlace_->Process(bytes, rows, FrameTime(index), DMO_INPLACE_NORMAL), "IMediaObjectInPlace::Process",
             index);
}

void Effect::ProcessInto(const uint8_t* in, uint8_t* out, uint32_t bytes, REFERENCE_TIME start,
                         REFERENCE_TIME length) {
  if (bytes != layout_.FrameBytes()) {
    throw HostError{ErrorKind::kModule, "a frame of " + std::to_string(bytes) + " bytes for a layout of " +
                                     std::to_string(layout_.FrameBytes())};
  }
  // The effect only reads its input buffer: ProcessOutput writes into the output buffer. The
  // buffer object is on the heap so that an effect that kept it would not reach a dead stack.
  auto held = std::make_unique<BorrowedBuffer>(const_cast<uint8_t*>(in), bytes, bytes);
  BorrowedBuffer& input = *held;
  DWORD status = 0;
  Check(object_->GetInputStatus(0, &status), "IMediaObject::GetInputStatus");
  if ((status & DMO_INPUT_STATUSF_ACCEPT_DATA) == 0) throw HostError{ErrorKind::kModule, "the effect accepts no input"};
  Check(object_->ProcessInput(0, &input,
                              DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME |
                                  DMO_INPUT_DATA_BUFFERF_TIMELENGTH,
                              start, length),
        "IMediaObject::ProcessInput");
  // A frame that comes in pieces is written piece after piece into the rest of `out`.
  uint32_t delivered = 0;
  std::string failure;
  for (;;) {
    BorrowedBuffer output(out + delivered, bytes - delivered, 0);
    DMO_OUTPUT_DATA_BUFFER buffer{};
    buffer.pBuffer = &output;
    DWORD processStatus = 0;
    const HRESULT hr = object_->ProcessOutput(0, 1, &buffer, &processStatus);
    if (output.Held()) failure = "the effect keeps the output buffer";
    if (FAILED(hr)) failure = "IMediaObject::ProcessOutput failed: " + HresultText(hr);
    if (!failure.empty() || hr == S_FALSE) break;
    delivered += output.Length();
    if ((buffer.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) == 0) break;
    if (output.Length() == 0 || delivered == bytes) {
      failure = "the effect reports more output than the " + std::to_string(bytes) + " bytes of the frame";
      break;
    }
  }
  // The input memory is the caller's again only once the effect has let go of it.
  if (input.Held()) object_->Flush();
  if (input.Held()) {
    (void)held.release();  // left to the effect, which should not touch it again
    throw HostError{ErrorKind::kModule, "the effect keeps the input buffer after a flush"};
  }
  if (!failure.empty()) throw HostError{ErrorKind::kModule, failure};
  if (delivered != bytes) {
    throw HostError{ErrorKind::kModule, "the effect delivered " + std::to_string(delivered) + " of the " +
                                     std::to_string(bytes) + " bytes of the frame"};
  }
  const size_t pictureBytes = size_t{2} * layout_.width;
  if (pictureBytes < layout_.stride) {
    for (uint32_t r = 0; r < layout_.height; ++r) {
      const size_t row = size_t{r} * layout_.stride;
      std::memcpy(out + row + pictureBytes, in + row + pictureBytes, layout_.stride - pictureBytes);
    }
  }
}

uint8_t Effect::Map(uint8_t value) {
  BYTE b = value;
  Check(tonavex_->TonavexMap(&b), "ITonavex::TonavexMap");
  return b;
}

}  // namespace fx::host
