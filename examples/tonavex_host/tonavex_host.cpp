// A small host of the Tonavex effect: finds the effect among the system's video-effect DMOs by its
// name, creates it, agrees on YUY2 frames of the given size, and passes every frame of a raw YUY2
// file from an input buffer to an output buffer. With --transform it drives the same effect as a
// Media Foundation transform instead: found among the video-effect transforms by its name, and
// every frame passed as a sample, processed in place. With --settings it first opens the effect's
// settings page in the system's property frame.
//
//   tonavex_host <in.yuy2> <out.yuy2> <width>x<height> [--scale N] [--intensity N] [--variation N]
//                [--transform] [--settings]
//
// Needs Tonavex.dll registered (regsvr32 Tonavex.dll), and TonavexPage.dll for --settings.
// Media Foundation (Windows Vista and later) is looked up when --transform asks for it, so the DMO
// mode runs where it is missing.

#include <windows.h>
#include <dmoreg.h>
#include <mediaobj.h>
#include <olectl.h>
#include <uuids.h>
#include <amvideo.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
extern "C" {  // dmort.h declares its functions without C linkage
#include <dmort.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "tonavex/tonavex.h"

namespace {

// The effect's name among the video-effect DMOs.
constexpr wchar_t kEffectName[] = L"Norvale Velura";

// A buffer the host owns: the DMO reads and writes its bytes through IMediaBuffer.
class HostBuffer final : public IMediaBuffer {
 public:
  // The bytes start zeroed and the valid length starts at 0. Capacity never changes afterwards, so
  // pointers handed out by GetBufferAndLength stay valid while the object lives.
  explicit HostBuffer(DWORD capacity) : bytes_(capacity) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // IMediaBuffer derives from IUnknown alone, so one pointer serves both interface ids.
    if (riid == IID_IUnknown || riid == IID_IMediaBuffer) {
      *ppv = static_cast<IMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The host keeps the buffer for the whole run; the counts only check the DMO's balance.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  // Reaching zero deletes nothing: the buffers are locals of Run, and their storage ends with
  // their scope, not with the count.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }
  // Moves the valid length only; the bytes stay as they are. A length equal to the capacity is
  // accepted, and one byte more is refused with the old length kept.
  HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override {
    if (length > bytes_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override {
    if (pcbMaxLength == nullptr) return E_POINTER;
    *pcbMaxLength = static_cast<DWORD>(bytes_.size());
    return S_OK;
  }
  // The length returned is the valid length, not the capacity. A caller may ask for just one of
  // the two values.
  HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) override {
    if (ppBuffer == nullptr && pcbLength == nullptr) return E_POINTER;
    if (ppBuffer != nullptr) *ppBuffer = bytes_.data();
    if (pcbLength != nullptr) *pcbLength = length_;
    return S_OK;
  }

  BYTE* Data() { return bytes_.data(); }
  DWORD Length() const { return length_; }

 private:
  std::vector<BYTE> bytes_;
  DWORD length_ = 0;
  // Starts at 1 for the host's own hold, so balanced AddRef and Release calls bring it back to 1.
  LONG refs_ = 1;
};

// Reports a failed COM step and returns exit status 1. The other statuses are 2 for bad arguments,
// 3 for file errors and 4 when OLE does not start.
int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "tonavex_host: %s (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// The effect's class, found by its name in the video-effect category.
HRESULT FindEffect(CLSID* clsid) {
  IEnumDMO* found = nullptr;
  // Zero type counts with null arrays put no media type filter on the search, so the category and
  // the name alone decide.
  HRESULT hr = DMOEnum(DMOCATEGORY_VIDEO_EFFECT, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr, &found);
  if (FAILED(hr)) return hr;
  // From here hr doubles as the search state: S_FALSE means not found yet, and a match sets S_OK,
  // which ends the loop at the first hit.
  hr = S_FALSE;
  CLSID candidate;
  WCHAR* name = nullptr;
  DWORD count = 0;
  while (hr == S_FALSE && found->Next(1, &candidate, &name, &count) == S_OK && count == 1) {
    if (name != nullptr && std::wcscmp(name, kEffectName) == 0) {
      *clsid = candidate;
      hr = S_OK;
    }
    // The enumerator allocates each name for its caller, so it is freed on a match as well.
    // Clearing the pointer keeps a stale one from being freed on a later turn.
    CoTaskMemFree(name);
    name = nullptr;
  }
  found->Release();
  // S_FALSE would pass the caller's FAILED test as a success, so "not found" becomes a real error
  // code.
  return hr == S_OK ? S_OK : REGDB_E_CLASSNOTREG;
}

// A YUY2 type of width x height with a VIDEOINFOHEADER, rows of width * 2 bytes.
HRESULT MakeYuy2Type(DMO_MEDIA_TYPE* type, LONG width, LONG height) {
  // This allocates the format block at pbFormat; Run releases it with MoFreeMediaType.
  HRESULT hr = MoInitMediaType(type, sizeof(VIDEOINFOHEADER));
  if (FAILED(hr)) return hr;
  // YUY2 stores two pixels in four bytes, so 1920x1080 gives 1920 * 2 * 1080 = 4147200 bytes.
  const DWORD frameBytes = static_cast<DWORD>(width) * 2 * static_cast<DWORD>(height);
  type->majortype = MEDIATYPE_Video;
  type->subtype = MEDIASUBTYPE_YUY2;
  type->bFixedSizeSamples = TRUE;
  type->bTemporalCompression = FALSE;
  type->lSampleSize = frameBytes;
  type->formattype = FORMAT_VideoInfo;
  auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
  // Zeroing leaves the source and target rectangles empty, so no crop is asked for, and the frame
  // duration at 0.
  std::memset(video, 0, sizeof *video);
  video->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  video->bmiHeader.biWidth = width;
  video->bmiHeader.biHeight = height;
  video->bmiHeader.biPlanes = 1;
  video->bmiHeader.biBitCount = 16;
  // The same four characters form the first field of MEDIASUBTYPE_YUY2, so header and subtype
  // agree.
  video->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  video->bmiHeader.biSizeImage = frameBytes;
  return S_OK;
}

// The functions of mfplat.dll the transform mode calls, looked up when it runs.
struct MediaFoundation {
  HMODULE module = nullptr;
  HRESULT(WINAPI* startup)(ULONG, DWORD) = nullptr;
  HRESULT(WINAPI* shutdown)() = nullptr;
  HRESULT(WINAPI* createMediaType)(IMFMediaType**) = nullptr;
  HRESULT(WINAPI* createSample)(IMFSample**) = nullptr;
  HRESULT(WINAPI* createMemoryBuffer)(DWORD, IMFMediaBuffer**) = nullptr;
  HRESULT(WINAPI* enumTransforms)(GUID, UINT32, MFT_REGISTER_TYPE_INFO*, MFT_REGISTER_TYPE_INFO*, IMFAttributes*,
                                  CLSID**, UINT32*) = nullptr;
  HRESULT(WINAPI* transformInfo)(CLSID, LPWSTR*, MFT_REGISTER_TYPE_INFO**, UINT32*, MFT_REGISTER_TYPE_INFO**,
                                 UINT32*, IMFAttributes**) = nullptr;

  template <class Fn>
  bool Find(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return fn != nullptr;
  }
  bool Load() {
    module = LoadLibraryA("mfplat.dll");
    return module != nullptr && Find(startup, "MFStartup") && Find(shutdown, "MFShutdown") &&
           Find(createMediaType, "MFCreateMediaType") && Find(createSample, "MFCreateSample") &&
           Find(createMemoryBuffer, "MFCreateMemoryBuffer") && Find(enumTransforms, "MFTEnum") &&
           Find(transformInfo, "MFTGetInfo");
  }
};

// The effect's class, found by its name among the video-effect transforms that take and give YUY2.
HRESULT FindTransform(MediaFoundation& mf, CLSID* clsid) {
  MFT_REGISTER_TYPE_INFO yuy2 = {MFMediaType_Video, MFVideoFormat_YUY2};
  CLSID* found = nullptr;
  UINT32 count = 0;
  HRESULT hr = mf.enumTransforms(MFT_CATEGORY_VIDEO_EFFECT, 0, &yuy2, &yuy2, nullptr, &found, &count);
  if (FAILED(hr)) return hr;
  hr = REGDB_E_CLASSNOTREG;
  for (UINT32 i = 0; i < count && hr != S_OK; ++i) {
    LPWSTR name = nullptr;
    if (SUCCEEDED(mf.transformInfo(found[i], &name, nullptr, nullptr, nullptr, nullptr, nullptr)) && name != nullptr &&
        std::wcscmp(name, kEffectName) == 0) {
      *clsid = found[i];
      hr = S_OK;
    }
    CoTaskMemFree(name);
  }
  CoTaskMemFree(found);
  return hr;
}

// A YUY2 type of width x height, rows of width * 2 bytes from the top down.
HRESULT MakeYuy2Type(MediaFoundation& mf, IMFMediaType** type, LONG width, LONG height) {
  HRESULT hr = mf.createMediaType(type);
  if (FAILED(hr)) return hr;
  IMFMediaType* t = *type;
  hr = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
  if (SUCCEEDED(hr)) {
    hr = t->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(width) << 32) | static_cast<UINT32>(height));
  }
  if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(width * 2));
  return hr;
}

// The transform mode: every frame of `in` into a sample of its own, processed by the effect in
// place (ProcessOutput without an output sample hands the input sample back), written to `out`.
int RunTransform(MediaFoundation& mf, IMFTransform* effect, LONG width, LONG height, FILE* in, FILE* out,
                 const char* outPath) {
  const DWORD frameBytes = static_cast<DWORD>(width) * 2 * static_cast<DWORD>(height);
  const LONGLONG frameTime = 400000;  // 25 frames a second, in 100 ns units
  LONGLONG time = 0;
  std::vector<BYTE> frame(frameBytes);
  int status = 0;
  while (status == 0 && std::fread(frame.data(), 1, frameBytes, in) == frameBytes) {
    IMFMediaBuffer* buffer = nullptr;
    IMFSample* sample = nullptr;
    BYTE* data = nullptr;
    HRESULT hr = mf.createMemoryBuffer(frameBytes, &buffer);
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
      std::memcpy(data, frame.data(), frameBytes);
      buffer->Unlock();
      hr = buffer->SetCurrentLength(frameBytes);
    }
    if (SUCCEEDED(hr)) hr = mf.createSample(&sample);
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer);
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(time);
    if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(frameTime);
    if (SUCCEEDED(hr)) hr = effect->ProcessInput(0, sample, 0);
    MFT_OUTPUT_DATA_BUFFER result{};
    DWORD processStatus = 0;
    if (SUCCEEDED(hr)) hr = effect->ProcessOutput(0, 1, &result, &processStatus);
    if (SUCCEEDED(hr) && result.pSample != nullptr) {
      IMFMediaBuffer* processed = nullptr;
      DWORD length = 0;
      hr = result.pSample->ConvertToContiguousBuffer(&processed);
      if (SUCCEEDED(hr)) hr = processed->Lock(&data, nullptr, &length);
      if (SUCCEEDED(hr)) {
        if (std::fwrite(data, 1, length, out) != length) {
          std::fprintf(stderr, "tonavex_host: cannot write %s\n", outPath);
          status = 3;
        }
        processed->Unlock();
      }
      if (processed != nullptr) processed->Release();
      result.pSample->Release();
    }
    if (sample != nullptr) sample->Release();
    if (buffer != nullptr) buffer->Release();
    if (FAILED(hr) && status == 0) status = Fail("the transform refused a frame", hr);
    time += frameTime;
  }
  if (status == 0) effect->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
  return status;
}

// Parameter indices of the effect's IMediaParams: 0 Scale, 1 Intensity, 2 Variation.
struct Setting {
  const char* option;
  DWORD index;
};
// Run looks arguments up in this table; a new parameter needs a row here and a mention in the
// usage text.
constexpr Setting kSettings[] = {{"--scale", 0}, {"--intensity", 1}, {"--variation", 2}};

HRESULT OpenSettings(IUnknown* effect) {
  ISpecifyPropertyPages* specify = nullptr;
  HRESULT hr = effect->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (FAILED(hr)) return hr;
  CAUUID pages{};
  hr = specify->GetPages(&pages);
  specify->Release();
  if (FAILED(hr)) return hr;
  IUnknown* object = effect;
  hr = OleCreatePropertyFrame(nullptr, 0, 0, L"Tonavex", 1, &object, pages.cElems, pages.pElems, 0x0409, 0, nullptr);
  CoTaskMemFree(pages.pElems);
  return hr;
}

struct Chosen {
  DWORD index;
  long value;
};

// Creates the effect as a transform, sets the parameters (and opens the page), agrees on YUY2 and
// runs every frame through it.
int RunTransformMode(char** argv, long width, long height, const std::vector<Chosen>& chosen, bool settings) {
  MediaFoundation mf;
  if (!mf.Load()) return Fail("Media Foundation is not available", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  HRESULT hr = mf.startup(MF_VERSION, MFSTARTUP_LITE);
  if (FAILED(hr)) return Fail("Media Foundation does not start", hr);
  CLSID clsid;
  IMFTransform* effect = nullptr;
  int status = 0;
  if (FAILED(hr = FindTransform(mf, &clsid))) {
    status = Fail("the effect is not registered as a transform", hr);
  } else if (FAILED(hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                          reinterpret_cast<void**>(&effect)))) {
    status = Fail("the effect cannot be created", hr);
  }
  IMediaParams* params = nullptr;
  if (status == 0 && FAILED(hr = effect->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params)))) {
    status = Fail("no IMediaParams", hr);
  }
  for (const Chosen& c : chosen) {
    if (status == 0 && FAILED(hr = params->SetParam(c.index, static_cast<MP_DATA>(c.value)))) {
      status = Fail("a parameter was refused", hr);
    }
  }
  if (status == 0 && settings && FAILED(hr = OpenSettings(effect))) status = Fail("no settings page", hr);
  IMFMediaType* type = nullptr;
  if (status == 0 && FAILED(hr = MakeYuy2Type(mf, &type, width, height))) status = Fail("no media type", hr);
  if (status == 0 && FAILED(hr = effect->SetInputType(0, type, 0))) status = Fail("YUY2 input refused", hr);
  if (status == 0 && FAILED(hr = effect->SetOutputType(0, type, 0))) status = Fail("YUY2 output refused", hr);
  if (type != nullptr) type->Release();

  FILE* in = status == 0 ? std::fopen(argv[1], "rb") : nullptr;
  FILE* out = in != nullptr ? std::fopen(argv[2], "wb") : nullptr;
  if (status == 0 && (in == nullptr || out == nullptr)) {
    std::fprintf(stderr, "tonavex_host: cannot open %s\n", in == nullptr ? argv[1] : argv[2]);
    status = 3;
  }
  if (status == 0) status = RunTransform(mf, effect, width, height, in, out, argv[2]);
  if (status == 0 && std::ferror(in)) {
    std::fprintf(stderr, "tonavex_host: cannot read %s\n", argv[1]);
    status = 3;
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0 && status == 0) status = 3;
  if (status != 0 && out != nullptr) std::remove(argv[2]);  // no partial output file
  if (params != nullptr) params->Release();
  if (effect != nullptr) effect->Release();  // the effect saves its settings here
  mf.shutdown();
  return status;
}

int Run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: tonavex_host <in.yuy2> <out.yuy2> <width>x<height> [--scale N] [--intensity N]"
                 " [--variation N] [--transform] [--settings]\n");
    return 2;
  }
  long width = 0, height = 0;
  if (std::sscanf(argv[3], "%ldx%ld", &width, &height) != 2 || width <= 0 || height <= 0 || width % 2 != 0) {
    std::fprintf(stderr, "tonavex_host: the size must be <even width>x<height>\n");
    return 2;
  }
  bool settings = false;
  bool transformMode = false;
  std::vector<Chosen> chosen;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--settings") == 0) {
      settings = true;
      continue;
    }
    if (std::strcmp(argv[i], "--transform") == 0) {
      transformMode = true;
      continue;
    }
    bool known = false;
    for (const Setting& s : kSettings) {
      if (std::strcmp(argv[i], s.option) == 0 && i + 1 < argc) {
        chosen.push_back({s.index, std::strtol(argv[++i], nullptr, 10)});
        known = true;
      }
    }
    if (!known) {
      std::fprintf(stderr, "tonavex_host: unknown option %s\n", argv[i]);
      return 2;
    }
  }

  if (transformMode) return RunTransformMode(argv, width, height, chosen, settings);

  CLSID clsid;
  HRESULT hr = FindEffect(&clsid);
  if (FAILED(hr)) return Fail("the effect is not registered", hr);
  IMediaObject* effect = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject, reinterpret_cast<void**>(&effect));
  if (FAILED(hr)) return Fail("the effect cannot be created", hr);

  int status = 0;
  IMediaParams* params = nullptr;
  DMO_MEDIA_TYPE type{};
  DWORD outputSize = 0, outputAlignment = 0;
  if (FAILED(hr = effect->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params)))) {
    status = Fail("no IMediaParams", hr);
  }
  for (const Chosen& c : chosen) {
    if (status == 0 && FAILED(hr = params->SetParam(c.index, static_cast<MP_DATA>(c.value)))) {
      status = Fail("a parameter was refused", hr);
    }
  }
  if (status == 0 && settings && FAILED(hr = OpenSettings(effect))) status = Fail("no settings page", hr);
  if (status == 0 && FAILED(hr = MakeYuy2Type(&type, width, height))) status = Fail("no media type", hr);
  if (status == 0 && FAILED(hr = effect->SetInputType(0, &type, 0))) status = Fail("YUY2 input refused", hr);
  if (status == 0 && FAILED(hr = effect->SetOutputType(0, &type, 0))) status = Fail("YUY2 output refused", hr);
  if (status == 0 && FAILED(hr = effect->GetOutputSizeInfo(0, &outputSize, &outputAlignment))) {
    status = Fail("no output size", hr);
  }
  if (type.pbFormat != nullptr) MoFreeMediaType(&type);

  FILE* in = status == 0 ? std::fopen(argv[1], "rb") : nullptr;
  FILE* out = in != nullptr ? std::fopen(argv[2], "wb") : nullptr;
  if (status == 0 && (in == nullptr || out == nullptr)) {
    std::fprintf(stderr, "tonavex_host: cannot open %s\n", in == nullptr ? argv[1] : argv[2]);
    status = 3;
  }
  if (status == 0) {
    const DWORD frameBytes = static_cast<DWORD>(width) * 2 * static_cast<DWORD>(height);
    HostBuffer input(frameBytes);
    HostBuffer output(outputSize);
    REFERENCE_TIME time = 0;
    const REFERENCE_TIME frameTime = 400000;  // 25 frames a second, in 100 ns units
    while (status == 0 && std::fread(input.Data(), 1, frameBytes, in) == frameBytes) {
      input.SetLength(frameBytes);
      hr = effect->ProcessInput(0, &input, DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME, time,
                                frameTime);
      if (FAILED(hr)) {
        status = Fail("ProcessInput", hr);
        break;
      }
      DMO_OUTPUT_DATA_BUFFER piece{};
      piece.pBuffer = &output;
      do {
        output.SetLength(0);
        piece.dwStatus = 0;
        DWORD processStatus = 0;
        hr = effect->ProcessOutput(0, 1, &piece, &processStatus);
        if (FAILED(hr)) {
          status = Fail("ProcessOutput", hr);
          break;
        }
        if (std::fwrite(output.Data(), 1, output.Length(), out) != output.Length()) {
          std::fprintf(stderr, "tonavex_host: cannot write %s\n", argv[2]);
          status = 3;
        }
      } while (status == 0 && (piece.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) != 0);
      time += frameTime;
    }
    if (status == 0 && std::ferror(in)) {
      std::fprintf(stderr, "tonavex_host: cannot read %s\n", argv[1]);
      status = 3;
    }
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0 && status == 0) status = 3;
  if (status != 0 && out != nullptr) std::remove(argv[2]);  // no partial output file
  if (params != nullptr) params->Release();
  effect->Release();  // the effect saves its settings here
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The property frame needs OLE on this thread. Run releases its COM objects before it returns,
  // so they are gone before OleUninitialize.
  if (FAILED(OleInitialize(nullptr))) return 4;
  const int status = Run(argc, argv);
  OleUninitialize();
  return status;
}
