// The effect hosted by the system's DMO Wrapper filter in a DirectShow graph under Wine:
//   push source of this test (YUY2 frames with time stamps)
//     -> DMO Wrapper filter (aggregating the effect) -> Sample Grabber -> Null Renderer.
// Every frame must reach the grabber as one sample holding the bytes the effect gives the same
// frame when called directly, with the source's time stamps; also when the stream's type gives no
// sample size (lSampleSize 0), where the wrapper sizes its output buffers by what the effect asks.
// With FX_GRAPH_WORK set to a folder, each case also writes its input and what reached the
// grabber there (<case>.in.yuy2, <case>.out.yuy2) and lists itself in cases.txt
// ("<case> <width>x<height>"), for graph_test.sh to compare with `tonavex process`.

#include <windows.h>
#include <dshow.h>
#include <dmodshow.h>
#include <dmoreg.h>
#include <qedit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tonavex/tonavex.h"

// The grabber and renderer classes of qedit; the installed qedit.h does not declare them.
extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace {

// SetUp puts kRoot into this environment variable before it loads the effect's library, so the
// effect takes its settings from below that registry root and not from values stored for normal
// use.
constexpr char kRootVariable[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4";
constexpr char kRoot[] = "Software\\TonavexWineGraph";
// This must stay kRoot plus the effect's subkey. SetUp writes the starting settings here, and the
// test later reads the same values back through the effect.
constexpr char kSettingsKey[] = "Software\\TonavexWineGraph\\Tonavex";

constexpr int kFrameCount = 4;
// REFERENCE_TIME counts units of 100 ns, so 400000 is 40 ms for each frame, or 25 frames a second.
constexpr REFERENCE_TIME kFrameTime = 400000;

// The stream of one case: its picture, and what its media type says of the sizes.
struct StreamFormat {
  const char* name;
  LONG width;
  LONG height;
  bool sampleSize;  // lSampleSize: the frame's bytes, or 0 (no sample size)
  bool sizeImage;   // biSizeImage: the frame's bytes, or 0
  // YUY2 takes two bytes for each pixel and the rows carry no padding: 40x6 gives 480 bytes,
  // 640x360 gives 460800 and 8200x4 gives 65600.
  DWORD FrameBytes() const { return static_cast<DWORD>(width) * 2u * static_cast<DWORD>(height); }
};

// The case under test; the source's pin and type enumerator read it.
StreamFormat g_format = {"small", 40, 6, true, true};

// Builds the input picture from its index and g_format alone. The expected bytes, the delivered
// samples and the written input files can therefore each call it again and get the same frame.
std::vector<BYTE> Frame(int index) {
  std::vector<BYTE> frame(g_format.FrameBytes());
  for (DWORD i = 0; i < frame.size(); ++i) {
    // The first term repeats every 256 bytes, the second shifts the pattern by 7 every 1024 bytes,
    // and the index shifts the whole frame by 29. Byte 1024 of frame 1 is 13312 + 7 + 29 = 13348,
    // which is 36 modulo 256. Blocks out of place and frames out of order thus change the bytes.
    frame[i] = static_cast<BYTE>(i * 13u + (i >> 10) * 7u + static_cast<DWORD>(index) * 29u);
  }
  return frame;
}

// The stream's media type; the format block is task memory of its own when the type is copied.
void FillMediaType(AM_MEDIA_TYPE* mt) {
  // Zeroing also leaves pUnk null, which FreeMediaTypeFields tests before it calls Release.
  std::memset(mt, 0, sizeof(*mt));
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = MEDIASUBTYPE_YUY2;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = g_format.sampleSize ? g_format.FrameBytes() : 0;
  mt->formattype = FORMAT_VideoInfo;
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof(*vih));
  vih->AvgTimePerFrame = kFrameTime;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = g_format.width;
  vih->bmiHeader.biHeight = g_format.height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  vih->bmiHeader.biSizeImage = g_format.sizeImage ? g_format.FrameBytes() : 0;
  mt->cbFormat = sizeof(VIDEOINFOHEADER);
  mt->pbFormat = reinterpret_cast<BYTE*>(vih);
}

// Frees what the record points to but not the record itself, so it suits the types held on the
// stack here. The fields are cleared afterwards, so a second call does nothing.
void FreeMediaTypeFields(AM_MEDIA_TYPE* mt) {
  CoTaskMemFree(mt->pbFormat);
  mt->pbFormat = nullptr;
  mt->cbFormat = 0;
  if (mt->pUnk != nullptr) mt->pUnk->Release();
  mt->pUnk = nullptr;
}

// ---- the push source: one output pin that offers one type and delivers frames on request.

class PushSource;

// Enumerates a list of exactly one media type, built from g_format at the moment Next is called.
// position_ is 0 while that type is still to come and 1 or more once it is used up or skipped. The
// reference count starts at 1, and that reference belongs to the caller who receives the new
// object.
class MediaTypeEnum final : public IEnumMediaTypes {
 public:
  explicit MediaTypeEnum(ULONG position = 0) : position_(position) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IEnumMediaTypes)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    // The count comes from the local copy because the object, and refs_ with it, may already be
    // deleted.
    return static_cast<ULONG>(n);
  }
  // Hands out the type as task memory, which the caller frees along with its format block. S_OK
  // means that the full count was delivered: asking for 2 at the start gives 1 type and S_FALSE,
  // and asking again gives none.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    ULONG n = 0;
    if (count > 0 && position_ == 0) {
      types[0] = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      FillMediaType(types[0]);
      n = 1;
      position_ = 1;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // The position may run past the end, which Next treats as an empty list. From the start,
    // Skip(1) reaches 1 and returns S_OK; another Skip(1) reaches 2 and returns S_FALSE.
    position_ += count;
    return position_ <= 1 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
    *out = new MediaTypeEnum(position_);
    return S_OK;
  }

 private:
  // The private destructor leaves Release as the way to destroy the object, so it cannot be placed
  // on the stack or deleted from outside.
  virtual ~MediaTypeEnum() = default;
  LONG refs_ = 1;
  ULONG position_;
};

// The source's single pin. Connect settles the type and the allocator, Active commits the
// allocator, and Deliver then sends samples until Inactive decommits it. connected_, input_ and
// allocator_ are set together and cleared together, so a test of one tells the state of all three.
class OutputPin final : public IPin {
 public:
  explicit OutputPin(IBaseFilter* filter) : filter_(filter) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPin)) {
      *ppv = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The pin lives as long as its filter.
  ULONG STDMETHODCALLTYPE AddRef() override { return filter_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return filter_->Release(); }

  // Offers the stream's type to the receiver, then agrees on an allocator for the samples. The
  // members are assigned last, so a failure at any step leaves this pin unconnected.
  HRESULT STDMETHODCALLTYPE Connect(IPin* receiver, const AM_MEDIA_TYPE* proposed) override {
    if (receiver == nullptr) return E_POINTER;
    if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    AM_MEDIA_TYPE mt;
    FillMediaType(&mt);
    // A null major type in the proposal leaves the choice to this pin. Otherwise the major type
    // and subtype must both match; sizes and the format block are not compared, and the receiver
    // is offered this pin's own type in either case.
    if (proposed != nullptr && !IsEqualGUID(proposed->majortype, GUID_NULL) &&
        (!IsEqualGUID(proposed->majortype, mt.majortype) || !IsEqualGUID(proposed->subtype, mt.subtype))) {
      FreeMediaTypeFields(&mt);
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT hr = receiver->ReceiveConnection(this, &mt);
    FreeMediaTypeFields(&mt);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = nullptr;
    hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (FAILED(hr)) {
      // The receiver has already accepted the connection by now, so it must be told to drop it.
      // The same holds for the allocator failure below.
      receiver->Disconnect();
      return hr;
    }
    IMemAllocator* allocator = nullptr;
    // The receiver's own allocator is preferred, with the system's memory allocator as the
    // fallback. When GetAllocator succeeds, hr still holds the success of the QueryInterface
    // above, so the next step runs.
    if (FAILED(input->GetAllocator(&allocator))) {
      hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(&allocator));
    }
    if (SUCCEEDED(hr)) {
      // The fields are buffer count, buffer size, alignment and prefix: two buffers of one whole
      // frame each. The size comes from g_format, so it is right even when the media type gives no
      // sample size.
      ALLOCATOR_PROPERTIES wanted = {2, static_cast<LONG>(g_format.FrameBytes()), 1, 0}, actual = {};
      hr = allocator->SetProperties(&wanted, &actual);
      // FALSE tells the receiver that the samples are not read-only, so it may change them in
      // place.
      if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
    }
    if (FAILED(hr)) {
      if (allocator != nullptr) allocator->Release();
      input->Release();
      receiver->Disconnect();
      return hr;
    }
    // This pointer needs a reference of its own. input_ and allocator_ take over the ones obtained
    // above, so Disconnect has one Release to make for each of the three.
    connected_ = receiver;
    connected_->AddRef();
    input_ = input;
    allocator_ = allocator;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  // Lets go of this end alone; the peer is disconnected by its own call. S_FALSE reports that
  // there was no connection to drop.
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    if (connected_ == nullptr) return S_FALSE;
    allocator_->Release();
    input_->Release();
    connected_->Release();
    allocator_ = nullptr;
    input_ = nullptr;
    connected_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    *pin = connected_;
    if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
    connected_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* mt) override {
    if (connected_ == nullptr) {
      std::memset(mt, 0, sizeof(*mt));
      return VFW_E_NOT_CONNECTED;
    }
    // The type is rebuilt from g_format and not kept from Connect, so g_format must not change
    // while a graph is connected. The caller frees the format block.
    FillMediaType(mt);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    info->pFilter = filter_;
    // The caller receives a counted pointer and releases it.
    filter_->AddRef();
    info->dir = PINDIR_OUTPUT;
    std::wcscpy(info->achName, L"Output");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
    *dir = PINDIR_OUTPUT;
    return S_OK;
  }
  // The caller frees the string, so it is task memory. The text must stay the one that FindPin
  // compares with.
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"Output")));
    std::wcscpy(*id, L"Output");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* mt) override {
    return IsEqualGUID(mt->majortype, MEDIATYPE_Video) && IsEqualGUID(mt->subtype, MEDIASUBTYPE_YUY2) ? S_OK
                                                                                                     : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override {
    *out = new MediaTypeEnum;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // Commits the allocator, without which GetBuffer in Deliver fails. An unconnected pin has no
  // allocator and counts as ready.
  HRESULT Active() { return allocator_ != nullptr ? allocator_->Commit() : S_OK; }
  HRESULT Inactive() { return allocator_ != nullptr ? allocator_->Decommit() : S_OK; }

  // Delivers one frame downstream with its time stamps.
  HRESULT Deliver(const std::vector<BYTE>& frame, REFERENCE_TIME start, REFERENCE_TIME stop) {
    IMediaSample* sample = nullptr;
    // Waits while both buffers are in use downstream, and fails once the allocator is decommitted.
    // The pin must therefore be connected and the source paused or running.
    HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The copy fits because Connect asked for buffers of FrameBytes, the same size that Frame
    // gives its vector.
    std::memcpy(data, frame.data(), frame.size());
    sample->SetActualDataLength(static_cast<LONG>(frame.size()));
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    hr = input_->Receive(sample);
    // Drops this pin's hold on the sample; the buffer returns to the allocator when no filter
    // downstream holds it any more.
    sample->Release();
    return hr;
  }
  HRESULT DeliverEndOfStream() { return connected_->EndOfStream(); }

 private:
  // Not counted: the pin is a member of its filter and shares its count, so a reference here would
  // keep the filter alive for good.
  IBaseFilter* filter_;
  IPin* connected_ = nullptr;
  IMemInputPin* input_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
};

class PinEnum final : public IEnumPins {
 public:
  // A reference on the pin is a reference on its filter, so the source outlives each enumerator
  // handed out for it.
  explicit PinEnum(IPin* pin, ULONG position = 0) : pin_(pin), position_(position) { pin_->AddRef(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IEnumPins)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
    ULONG n = 0;
    if (count > 0 && position_ == 0) {
      pins[0] = pin_;
      pin_->AddRef();
      n = 1;
      position_ = 1;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    position_ += count;
    return position_ <= 1 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
    *out = new PinEnum(pin_, position_);
    return S_OK;
  }

 private:
  virtual ~PinEnum() { pin_->Release(); }
  LONG refs_ = 1;
  IPin* pin_;
  ULONG position_;
};

// A source filter without a thread: its state changes only commit or decommit the pin's allocator,
// and the test itself calls Deliver once the graph runs. The creator owns the first reference, and
// the last Release destroys the pin as well.
class PushSource final : public IBaseFilter {
 public:
  PushSource() : pin_(this) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPersist) || IsEqualGUID(riid, IID_IMediaFilter) ||
        IsEqualGUID(riid, IID_IBaseFilter)) {
      *ppv = static_cast<IBaseFilter*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    state_ = State_Stopped;
    return pin_.Inactive();
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    // The allocator is committed only on the way out of Stopped; a pause from Running finds it
    // committed already.
    if (state_ == State_Stopped) {
      const HRESULT hr = pin_.Active();
      if (FAILED(hr)) return hr;
    }
    state_ = State_Paused;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override {
    // A direct start from Stopped goes through Pause, so the allocator is committed before the
    // state says Running.
    if (state_ == State_Stopped) {
      const HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    state_ = State_Running;
    return S_OK;
  }
  // State changes finish inside the calls that ask for them, so there is no pending transition to
  // wait for and the timeout is ignored.
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
    *clock = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** out) override {
    *out = new PinEnum(&pin_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override {
    if (id == nullptr || std::wcscmp(id, L"Output") != 0) {
      *pin = nullptr;
      return VFW_E_NOT_FOUND;
    }
    *pin = &pin_;
    // Counts on the filter, since the pin has no count of its own.
    pin_.AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    std::wcscpy(info->achName, L"Push source");
    info->pGraph = graph_;
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR) override {
    graph_ = graph;  // not referenced: the graph holds the filter
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  OutputPin& pin() { return pin_; }

 private:
  virtual ~PushSource() = default;
  LONG refs_ = 1;
  FILTER_STATE state_ = State_Stopped;
  IFilterGraph* graph_ = nullptr;
  OutputPin pin_;
};

// ---- what reaches the grabber

struct Received {
  std::vector<BYTE> bytes;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // Starts as a failure, so an entry whose time was not read cannot pass for one with valid
  // stamps.
  HRESULT timeResult = E_FAIL;
};

// Lives on the test's stack, so its reference counts are fixed numbers and Release destroys
// nothing. It must outlive the grabber's use of it, which is why the test releases the grabber
// filter before it returns.
class GrabberCallback final : public ISampleGrabberCB {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISampleGrabberCB)) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
    Received r;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    // The bytes are copied because the sample's buffer can be reused after the callback returns.
    // The length is the valid data and not the buffer's capacity, so a short frame shows up in the
    // size check.
    r.bytes.assign(data, data + length);
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    received.push_back(std::move(r));
    return S_OK;
  }
  // SetCallback is given 0, which selects SampleCB, so the grabber has no use for this method.
  HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
  virtual ~GrabberCallback() = default;

  std::vector<Received> received;
};

// Returns the first pin of the wanted direction, or null if there is none. The reference from Next
// passes to the caller; pins of the other direction are released on the way.
IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION wanted) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    if (dir == wanted) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

// Takes the pointer by reference so that it can be cleared, which makes a second call harmless.
template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

void WriteSetting(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

class GraphTest : public ::testing::Test {
 protected:
  // The order matters: the settings root is in the environment before the library loads, the class
  // is registered before anything creates it through COM, and the settings are stored before the
  // first effect object exists.
  void SetUp() override {
    ASSERT_TRUE(SetEnvironmentVariableA(kRootVariable, kRoot));
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    HMODULE module = LoadLibraryA("Tonavex.dll");
    ASSERT_NE(module, nullptr);
    const auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_EQ(registerServer(), S_OK);
    // The settings every effect object of this test starts from.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    WriteSetting(key, "Scale", 70);
    // Intensity and Variation are stored with 64 added, which keeps negative values out of the
    // unsigned registry value: 91 stands for 27, and 34 below stands for -30. Scale is stored as
    // it is.
    WriteSetting(key, "Intensity", 64 + 27);
    WriteSetting(key, "Variation", 64 - 30);
    RegCloseKey(key);
  }
  void TearDown() override { CoUninitialize(); }
};

// The bytes the effect gives each frame when called directly.
std::vector<std::vector<BYTE>> ExpectedFrames() {
  std::vector<std::vector<BYTE>> frames;
  IMediaObject* object = nullptr;
  // EXPECT is used because ASSERT macros need a function that returns void. If creation fails, the
  // empty result makes the caller's size check stop the test.
  EXPECT_EQ(CoCreateInstance(CLSID_Tonavex, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  if (object == nullptr) return frames;
  AM_MEDIA_TYPE mt;
  FillMediaType(&mt);
  DMO_MEDIA_TYPE type;
  std::memcpy(&type, &mt, sizeof(type));  // the two records share their layout
  EXPECT_EQ(object->SetInputType(0, &type, 0), S_OK);
  EXPECT_EQ(object->SetOutputType(0, &type, 0), S_OK);
  // The copied record points to the same format block as mt, so the block is freed once, and only
  // after both types have been set.
  FreeMediaTypeFields(&mt);
  IMediaObjectInPlace* inPlace = nullptr;
  EXPECT_EQ(object->QueryInterface(IID_IMediaObjectInPlace, reinterpret_cast<void**>(&inPlace)), S_OK);
  for (int i = 0; i < kFrameCount; ++i) {
    std::vector<BYTE> frame = Frame(i);
    // Process overwrites the buffer it is given, so frame holds the effect's output when it is
    // added to the list.
    EXPECT_EQ(inPlace->Process(g_format.FrameBytes(), frame.data(), 0, DMO_INPLACE_NORMAL), S_OK);
    frames.push_back(frame);
  }
  inPlace->Release();
  object->Release();
  return frames;
}

// Writes the frames one after the other to <FX_GRAPH_WORK>\<case>.<what>.yuy2.
void WriteFrames(const char* what, const std::vector<std::vector<BYTE>>& frames) {
  const char* work = std::getenv("FX_GRAPH_WORK");
  if (work == nullptr) return;
  const std::string path = std::string(work) + "\\" + g_format.name + "." + what + ".yuy2";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  for (const std::vector<BYTE>& frame : frames) std::fwrite(frame.data(), 1, frame.size(), file);
  ASSERT_EQ(std::fclose(file), 0) << path;
}

void ListCase() {
  const char* work = std::getenv("FX_GRAPH_WORK");
  if (work == nullptr) return;
  // Append mode lets each case add its line, such as "sized_40x6 40x6". Running again with the
  // same folder adds the lines again.
  std::FILE* list = std::fopen((std::string(work) + "\\cases.txt").c_str(), "a");
  ASSERT_NE(list, nullptr);
  std::fprintf(list, "%s %ldx%ld\n", g_format.name, g_format.width, g_format.height);
  std::fclose(list);
}

class GraphFormatTest : public GraphTest, public ::testing::WithParamInterface<StreamFormat> {};

TEST_P(GraphFormatTest, DmoWrapperDeliversEveryFrameWholeWithTheEffectsBytesAndTheSourcesTimes) {
  // Must come first: Frame, FillMediaType and the source's pin all read the size from g_format.
  g_format = GetParam();
  const std::vector<std::vector<BYTE>> expected = ExpectedFrames();
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrameCount));
  // If the effect left the picture unchanged, the comparison below would also pass for a graph
  // that bypassed it.
  ASSERT_NE(expected[0], Frame(0));  // the settings change the picture

  IGraphBuilder* graph = nullptr;
  IBaseFilter* wrapper = nullptr;
  IBaseFilter* grabberFilter = nullptr;
  IBaseFilter* renderer = nullptr;
  ISampleGrabber* grabber = nullptr;
  IDMOWrapperFilter* dmoWrapper = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IMediaFilter* mediaFilter = nullptr;
  IPin* wrapperIn = nullptr;
  IPin* wrapperOut = nullptr;
  IPin* grabberIn = nullptr;
  IPin* grabberOut = nullptr;
  IPin* rendererIn = nullptr;
  auto* source = new PushSource;
  GrabberCallback callback;

  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&wrapper)),
            S_OK);
  ASSERT_EQ(wrapper->QueryInterface(IID_IDMOWrapperFilter, reinterpret_cast<void**>(&dmoWrapper)), S_OK);
  // Init gives the wrapper the effect to host. It has to come before the pins are looked up,
  // because the wrapper's pins follow from the streams of that effect.
  ASSERT_EQ(dmoWrapper->Init(CLSID_Tonavex, DMOCATEGORY_VIDEO_EFFECT), S_OK);

  // The wrapper aggregates the effect: its own interfaces answer through the filter.
  ITonavex* tonavex = nullptr;
  ASSERT_EQ(wrapper->QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&tonavex)), S_OK);
  LONG scale = 0, intensity = 0, variation = 0;
  EXPECT_EQ(tonavex->get_scale(&scale), S_OK);
  EXPECT_EQ(tonavex->get_property(&intensity, &variation), S_OK);
  EXPECT_EQ(scale, 70);
  EXPECT_EQ(intensity, 27);
  EXPECT_EQ(variation, -30);
  IUnknown* viaEffect = nullptr;
  IUnknown* viaFilter = nullptr;
  EXPECT_EQ(tonavex->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaEffect)), S_OK);
  EXPECT_EQ(wrapper->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaFilter)), S_OK);
  EXPECT_EQ(viaEffect, viaFilter);  // the identity is the outer object's
  SafeRelease(viaEffect);
  SafeRelease(viaFilter);
  SafeRelease(tonavex);

  ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&grabberFilter)),
            S_OK);
  ASSERT_EQ(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)), S_OK);
  ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&renderer)),
            S_OK);

  // The graph takes a reference of its own; the one from new stays with the test until the last
  // line.
  ASSERT_EQ(graph->AddFilter(source, L"Push source"), S_OK);
  ASSERT_EQ(graph->AddFilter(wrapper, L"Tonavex"), S_OK);
  ASSERT_EQ(graph->AddFilter(grabberFilter, L"Grabber"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer, L"Renderer"), S_OK);
  wrapperIn = PinOf(wrapper, PINDIR_INPUT);
  wrapperOut = PinOf(wrapper, PINDIR_OUTPUT);
  grabberIn = PinOf(grabberFilter, PINDIR_INPUT);
  grabberOut = PinOf(grabberFilter, PINDIR_OUTPUT);
  rendererIn = PinOf(renderer, PINDIR_INPUT);
  ASSERT_TRUE(wrapperIn && wrapperOut && grabberIn && grabberOut && rendererIn);

  AM_MEDIA_TYPE mt;
  FillMediaType(&mt);
  // The links are made from the source downward, so the effect has its input type before its
  // output type is agreed.
  ASSERT_EQ(graph->ConnectDirect(&source->pin(), wrapperIn, &mt), S_OK);
  ASSERT_EQ(graph->ConnectDirect(wrapperOut, grabberIn, &mt), S_OK);
  FreeMediaTypeFields(&mt);
  ASSERT_EQ(graph->ConnectDirect(grabberOut, rendererIn, nullptr), S_OK);

  // No clock: the renderer takes every sample as it comes.
  ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)), S_OK);
  ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), S_OK);
  // The renderer completes its transition only when the first sample arrives, so Run may answer
  // S_FALSE; the filters are running once it returns.
  ASSERT_TRUE(SUCCEEDED(control->Run()));

  for (int i = 0; i < kFrameCount; ++i) {
    SCOPED_TRACE(i);
    // The stamps join without gaps: frame 0 runs from 0 to 400000 and frame 1 from 400000 to
    // 800000. kFrameTime is 64 bits wide, so the products are too.
    EXPECT_EQ(source->pin().Deliver(Frame(i), i * kFrameTime, (i + 1) * kFrameTime), S_OK);
  }
  EXPECT_EQ(source->pin().DeliverEndOfStream(), S_OK);
  LONG code = 0;
  // Waits up to 5000 ms for the end of stream to reach the renderer, which then reports
  // EC_COMPLETE.
  EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_TRUE(SUCCEEDED(control->Stop()));

  // One sample per frame, each the whole frame.
  EXPECT_EQ(callback.received.size(), static_cast<size_t>(kFrameCount));
  std::vector<std::vector<BYTE>> inputs, outputs;
  // The failed size check above does not end the test, so the loop is bounded by both counts to
  // stay inside received and expected.
  for (size_t i = 0; i < callback.received.size() && i < static_cast<size_t>(kFrameCount); ++i) {
    SCOPED_TRACE(i);
    const Received& r = callback.received[i];
    EXPECT_EQ(r.timeResult, S_OK);
    EXPECT_EQ(r.start, static_cast<REFERENCE_TIME>(i) * kFrameTime);
    EXPECT_EQ(r.stop, static_cast<REFERENCE_TIME>(i + 1) * kFrameTime);
    EXPECT_EQ(r.bytes.size(), g_format.FrameBytes());
    EXPECT_TRUE(r.bytes == expected[i]);
    inputs.push_back(Frame(static_cast<int>(i)));
    outputs.push_back(r.bytes);
  }
  WriteFrames("in", inputs);
  WriteFrames("out", outputs);
  ListCase();

  for (IPin* pin : {wrapperIn, wrapperOut, grabberIn, grabberOut, rendererIn}) pin->Release();
  SafeRelease(events);
  SafeRelease(control);
  SafeRelease(mediaFilter);
  SafeRelease(grabber);
  SafeRelease(dmoWrapper);
  // Takes the source out of the graph while the test still holds its own reference, so the object
  // stays valid until the final Release.
  graph->RemoveFilter(source);
  SafeRelease(graph);
  SafeRelease(renderer);
  SafeRelease(grabberFilter);
  SafeRelease(wrapper);
  source->Release();
}

// A type with the sample size; without one, the frame's bytes from biSizeImage; without both, from
// the row stride and the height, with rows wider than the wrapper's own 16384-byte buffers.
INSTANTIATE_TEST_SUITE_P(Formats, GraphFormatTest,
                         ::testing::Values(StreamFormat{"sized_40x6", 40, 6, true, true},
                                           StreamFormat{"unsized_640x360", 640, 360, false, true},
                                           StreamFormat{"unsized_8200x4", 8200, 4, false, false}),
                         [](const ::testing::TestParamInfo<StreamFormat>& c) { return std::string(c.param.name); });

}  // namespace
