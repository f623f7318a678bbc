// A real Media Foundation client of the effect: the system's media session and topology loader
// run a pipeline from a small source of this program's own (raw YUY2 frames from a file) through
// the effect as a transform node into the system's sample grabber sink. The session runs twice on
// one effect object, with the parameters changed between the runs; each run's frames are written to
// a file, for the calling script to compare with `tonavex process`.
//
//   tonavex_wine_session <in.yuy2> <width>x<height> <out1.yuy2> <intensity1> <variation1>
//                        <out2.yuy2> <intensity2> <variation2>
//
// Exit 0 when both runs delivered every frame with its time and the session closed cleanly.

#undef _WIN32_WINNT
#undef WINVER
// The Windows headers read both macros when they are included, so they are set before windows.h;
// 0x0601 selects the Windows 7 API level.
#define _WIN32_WINNT 0x0601
#define WINVER 0x0601
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tonavex/tonavex.h"

namespace {

// The exact value is 333333.33, so times drift slightly from whole seconds: frame 30 starts at
// 9999990, not 10000000. RunSession compares times exactly, so the source and that check must both
// use this constant.
constexpr LONGLONG kFrameDuration = 333333;  // 30 frames a second, in 100 ns units

// What the program waits for, for the message of a pipeline that stalls.
const char* volatile g_waitingFor = "the start";

// Does not return, so callers need no error path and leave their COM references to the end of the
// process.
void Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "tonavex_wine_session: %s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
  std::exit(1);
}

// Only failure codes stop the program; other success codes such as S_FALSE pass.
void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Fail(what, hr);
}

// A reference count and IUnknown for the small objects below.
template <class Self>
class Counted {
 public:
  // Interlocked, because Media Foundation takes and drops references from its own threads.
  ULONG AddRefImpl() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG ReleaseImpl() {
    // The decision uses the returned value and not refs_, because after the decrement another
    // thread's release may already have deleted the object.
    const LONG n = InterlockedDecrement(&refs_);
    // The cast to the final class runs the right destructor without a virtual one. Those
    // destructors are private, which is why each class names Counted as a friend.
    if (n == 0) delete static_cast<Self*>(this);
    return static_cast<ULONG>(n);
  }

 private:
  // Starts at one: whoever calls new owns that reference and gives it up with a single Release.
  LONG refs_ = 1;
};

// IMFMediaEventGenerator of the source and its stream: an event queue of the system's own.
template <class Interface>
class Queued : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override { return queue_->GetEvent(flags, event); }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
    return queue_->BeginGetEvent(callback, state);
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    return queue_->EndGetEvent(result, event);
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                       const PROPVARIANT* value) override {
    return queue_->QueueEventParamVar(type, extended, status, value);
  }

 protected:
  // A failed creation ends the program, so the other methods use queue_ without a null check.
  Queued() { Check(MFCreateEventQueue(&queue_), "MFCreateEventQueue"); }
  ~Queued() { queue_->Release(); }

  IMFMediaEventQueue* queue_ = nullptr;
};

class FrameSource;

// The source's one stream: a sample for every request while frames remain, then, for the next
// request, the end of the stream.
class FrameStream final : public Queued<IMFMediaStream>, public Counted<FrameStream> {
 public:
  // The frames are borrowed, not copied, so the vector must outlive the stream; here it belongs to
  // main and lasts for both runs.
  FrameStream(FrameSource* source, IMFStreamDescriptor* descriptor, const std::vector<BYTE>* frames, DWORD frameBytes)
      : source_(source), descriptor_(descriptor), frames_(frames), frameBytes_(frameBytes) {
    // The stream needs a reference of its own, since the source's constructor releases its one
    // right after creating the stream.
    descriptor_->AddRef();
    InitializeCriticalSection(&lock_);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // The three interfaces form a single inheritance chain, so one pointer serves them all.
    if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaStream) {
      *ppv = static_cast<IMFMediaStream*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

  HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
  HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override {
    *descriptor = descriptor_;
    descriptor_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;

  void Started() { queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr); }
  // Taking the lock lets a RequestSample in progress finish before the queue closes; later
  // requests see shutDown_ and get MF_E_SHUTDOWN.
  void Shutdown() {
    EnterCriticalSection(&lock_);
    shutDown_ = true;
    queue_->Shutdown();
    LeaveCriticalSection(&lock_);
  }
  // Counts frames queued as sample events, which says nothing about whether they reached the sink;
  // RunSession checks the grabber's count separately.
  size_t Delivered() const { return next_; }

 private:
  friend class Counted<FrameStream>;
  ~FrameStream() {
    descriptor_->Release();
    DeleteCriticalSection(&lock_);
  }

  HRESULT DeliverFrame(IUnknown* token);

  FrameSource* source_;  // not counted: the source owns the stream
  IMFStreamDescriptor* descriptor_;
  const std::vector<BYTE>* frames_;
  DWORD frameBytes_;
  // Both the index of the next frame to send and the number already sent.
  size_t next_ = 0;
  // Keeps the end events from being queued twice when requests go on after the last frame.
  bool ended_ = false;
  bool shutDown_ = false;
  CRITICAL_SECTION lock_;
};

class FrameSource final : public Queued<IMFMediaSource>, public Counted<FrameSource> {
 public:
  // Builds the descriptors from the outside in: a stream descriptor whose only type is also its
  // current type, then a presentation holding that one stream.
  FrameSource(IMFMediaType* type, const std::vector<BYTE>* frames, DWORD frameBytes) {
    IMFStreamDescriptor* descriptor = nullptr;
    Check(MFCreateStreamDescriptor(0, 1, &type, &descriptor), "MFCreateStreamDescriptor");
    IMFMediaTypeHandler* handler = nullptr;
    Check(descriptor->GetMediaTypeHandler(&handler), "GetMediaTypeHandler");
    Check(handler->SetCurrentMediaType(type), "SetCurrentMediaType");
    handler->Release();
    Check(MFCreatePresentationDescriptor(1, &descriptor, &presentation_), "MFCreatePresentationDescriptor");
    // The selection carries over into the clones from CreatePresentationDescriptor, so RunSession
    // gets an active stream without selecting it.
    Check(presentation_->SelectStream(0), "SelectStream");
    // Whole frames times the frame duration: three frames give 999999.
    const UINT64 duration = static_cast<UINT64>(frames->size() / frameBytes) * kFrameDuration;
    presentation_->SetUINT64(MF_PD_DURATION, duration);
    // The stream's first reference belongs to the source and is released in its destructor.
    stream_ = new FrameStream(this, descriptor, frames, frameBytes);
    descriptor->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaSource) {
      *ppv = static_cast<IMFMediaSource*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }


  // No flags means no seeking, no pausing and not live, which agrees with Pause refusing below.
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
    *characteristics = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override {
    // The caller gets its own copy, so selecting or deselecting streams there leaves presentation_
    // as it was.
    return presentation_->Clone(descriptor);
  }
  // Queues the events in order: the stream is announced, then the source reports its start, then
  // the stream does. The requested position is only echoed in the event; it does not move the
  // stream's next frame.
  HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT* position) override {
    // The first start announces the stream; a restart would update it.
    HRESULT hr = queue_->QueueEventParamUnk(started_ ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                            static_cast<IMFMediaStream*>(stream_));
    started_ = true;
    if (SUCCEEDED(hr)) hr = queue_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, position);
    if (SUCCEEDED(hr)) stream_->Started();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    return queue_->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
  }
  HRESULT STDMETHODCALLTYPE Pause() override { return MF_E_INVALID_STATE_TRANSITION; }
  // The stream goes first because its last request queues an event on this object's queue; once
  // its Shutdown returns, no request can do so any more.
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    stream_->Shutdown();
    return queue_->Shutdown();
  }

  // Called by the stream, under its lock, right after its own end event. With a single stream, the
  // end of that stream is also the end of the presentation.
  void EndOfPresentation() { queue_->QueueEventParamVar(MEEndOfPresentation, GUID_NULL, S_OK, nullptr); }
  size_t Delivered() const { return stream_->Delivered(); }

 private:
  friend class Counted<FrameSource>;
  ~FrameSource() {
    stream_->Release();
    presentation_->Release();
  }

  IMFPresentationDescriptor* presentation_ = nullptr;
  FrameStream* stream_ = nullptr;
  bool started_ = false;
};

HRESULT FrameStream::GetMediaSource(IMFMediaSource** source) {
  *source = source_;
  // The stream's own pointer is uncounted, but the caller receives a counted one and must release
  // it.
  source_->AddRef();
  return S_OK;
}

// With two frames in the file, the first two requests deliver frames 0 and 1, the third queues the
// end events and returns S_OK, and a fourth returns MF_E_END_OF_STREAM.
HRESULT FrameStream::RequestSample(IUnknown* token) {
  // Held over both the decision and the delivery, so two requests at once cannot send the same
  // frame or queue samples out of order.
  EnterCriticalSection(&lock_);
  HRESULT hr = S_OK;
  const size_t count = frames_->size() / frameBytes_;
  if (shutDown_) {
    hr = MF_E_SHUTDOWN;
  } else if (next_ >= count) {
    // The end of the stream answers the request after the last frame: Wine 8.0's session passes
    // it on through a transform only while the sink has a request outstanding.
    if (!ended_) {
      ended_ = true;
      queue_->QueueEventParamVar(MEEndOfStream, GUID_NULL, S_OK, nullptr);
      source_->EndOfPresentation();
    } else {
      hr = MF_E_END_OF_STREAM;
    }
  } else {
    hr = DeliverFrame(token);
  }
  LeaveCriticalSection(&lock_);
  return hr;
}

// Runs with lock_ held by RequestSample. next_ advances only after the sample event is queued, so
// after a failure the next request tries the same frame again.
HRESULT FrameStream::DeliverFrame(IUnknown* token) {
  IMFMediaBuffer* buffer = nullptr;
  HRESULT hr = MFCreateMemoryBuffer(frameBytes_, &buffer);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  hr = buffer->Lock(&data, nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    // Frames lie back to back: at 4x2 a frame is 16 bytes, so frame 2 starts at byte 32.
    // RequestSample has already checked that next_ is below the frame count.
    std::memcpy(data, frames_->data() + next_ * frameBytes_, frameBytes_);
    buffer->Unlock();
    // A new memory buffer reports a current length of zero, so without this the sample would look
    // empty downstream.
    hr = buffer->SetCurrentLength(frameBytes_);
  }
  IMFSample* sample = nullptr;
  if (SUCCEEDED(hr)) hr = MFCreateSample(&sample);
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer);
  // The sample holds its own reference to the buffer by now; if an earlier step failed, this frees
  // the buffer.
  buffer->Release();
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(static_cast<LONGLONG>(next_) * kFrameDuration);
  if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(kFrameDuration);
  // Handing the token back on the sample lets the requester match it to its request; a null token
  // means there is nothing to attach.
  if (SUCCEEDED(hr) && token != nullptr) hr = sample->SetUnknown(MFSampleExtension_Token, token);
  if (SUCCEEDED(hr)) hr = queue_->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample);
  // The queued event keeps its own reference. The pointer is null when a step before the sample's
  // creation failed.
  if (sample != nullptr) sample->Release();
  if (FAILED(hr)) return hr;
  ++next_;
  return S_OK;
}

// The sample grabber's callback: every sample's bytes and time, in order of arrival.
class Grabber final : public IMFSampleGrabberSinkCallback, public Counted<Grabber> {
 public:
  Grabber() { InitializeCriticalSection(&lock_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMFClockStateSink || riid == IID_IMFSampleGrabberSinkCallback) {
      *ppv = static_cast<IMFSampleGrabberSinkCallback*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

  // The clock notifications need no action, but they must succeed because the sink forwards them
  // as part of its state changes.
  HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
  // The data pointer is good only during the call, so the bytes are copied. Each call adds one
  // entry to times and durations, which makes times.size() the number of frames received.
  HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID, DWORD, LONGLONG time, LONGLONG duration, const BYTE* data,
                                            DWORD size) override {
    // Samples arrive on a Media Foundation thread. RunSession reads the vectors without this lock,
    // and so does it only after the session has closed and the sink is shut down.
    EnterCriticalSection(&lock_);
    bytes.insert(bytes.end(), data, data + size);
    times.push_back(time);
    durations.push_back(duration);
    LeaveCriticalSection(&lock_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnShutdown() override { return S_OK; }

  std::vector<BYTE> bytes;
  std::vector<LONGLONG> times;
  std::vector<LONGLONG> durations;

 private:
  friend class Counted<Grabber>;
  ~Grabber() { DeleteCriticalSection(&lock_); }
  CRITICAL_SECTION lock_;
};

// The topology takes its own reference; the returned one belongs to the caller, who releases it
// after the session.
IMFTopologyNode* Node(MF_TOPOLOGY_TYPE kind, IMFTopology* topology) {
  IMFTopologyNode* node = nullptr;
  Check(MFCreateTopologyNode(kind, &node), "MFCreateTopologyNode");
  Check(topology->AddNode(node), "AddNode");
  return node;
}

// Waits for the session event `wanted`; any failed event ends the program.
void WaitFor(IMFMediaSession* session, MediaEventType wanted, const char* what) {
  // Recorded first, so that the watchdog can name this step if the event does not come.
  g_waitingFor = what;
  for (;;) {
    IMFMediaEvent* event = nullptr;
    // With no flags set, GetEvent blocks until an event arrives; only the watchdog limits the
    // wait.
    Check(session->GetEvent(0, &event), "IMFMediaSession::GetEvent");
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    event->Release();
    // Checked before the type, so even the wanted event ends the program if it carries a failure.
    if (FAILED(status)) {
      std::fprintf(stderr, "tonavex_wine_session: session event %lu while waiting for %s\n",
                   static_cast<unsigned long>(type), what);
      Fail(what, status);
    }
    // Other events are read and dropped, so successive waits must follow the order in which the
    // session raises the events.
    if (type == wanted) return;
  }
}

// One run of the pipeline: every frame of `frames` through `transform` into the grabber.
std::vector<BYTE> RunSession(IMFTransform* transform, IMFMediaType* type, const std::vector<BYTE>& frames,
                             DWORD frameBytes) {
  // Each run needs a fresh source, because next_ and ended_ are never reset.
  FrameSource* source = new FrameSource(type, &frames, frameBytes);
  Grabber* grabber = new Grabber();
  IMFActivate* sink = nullptr;
  // The sink accepts the same type the source offers, so the grabbed bytes can be cut into frames
  // of frameBytes.
  Check(MFCreateSampleGrabberSinkActivate(type, grabber, &sink), "MFCreateSampleGrabberSinkActivate");

  IMFTopology* topology = nullptr;
  Check(MFCreateTopology(&topology), "MFCreateTopology");
  IMFPresentationDescriptor* presentation = nullptr;
  Check(source->CreatePresentationDescriptor(&presentation), "CreatePresentationDescriptor");
  BOOL selected = FALSE;
  IMFStreamDescriptor* stream = nullptr;
  Check(presentation->GetStreamDescriptorByIndex(0, &selected, &stream), "GetStreamDescriptorByIndex");

  IMFTopologyNode* sourceNode = Node(MF_TOPOLOGY_SOURCESTREAM_NODE, topology);
  // A source node needs all three attributes: the source, its presentation descriptor and the
  // descriptor of the stream it stands for.
  Check(sourceNode->SetUnknown(MF_TOPONODE_SOURCE, static_cast<IMFMediaSource*>(source)), "MF_TOPONODE_SOURCE");
  Check(sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, presentation), "MF_TOPONODE_PRESENTATION_DESCRIPTOR");
  Check(sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream), "MF_TOPONODE_STREAM_DESCRIPTOR");
  IMFTopologyNode* effectNode = Node(MF_TOPOLOGY_TRANSFORM_NODE, topology);
  // The node holds the live object rather than a class identifier, so the session runs the very
  // instance whose parameters main has set.
  Check(effectNode->SetObject(transform), "transform node");
  IMFTopologyNode* sinkNode = Node(MF_TOPOLOGY_OUTPUT_NODE, topology);
  Check(sinkNode->SetObject(sink), "output node");
  Check(sourceNode->ConnectOutput(0, effectNode, 0), "source to effect");
  Check(effectNode->ConnectOutput(0, sinkNode, 0), "effect to sink");

  IMFMediaSession* session = nullptr;
  Check(MFCreateMediaSession(nullptr, &session), "MFCreateMediaSession");
  // SetTopology, Start and Close only begin their work; the WaitFor after each picks up the
  // result, including a failure.
  Check(session->SetTopology(0, topology), "SetTopology");
  WaitFor(session, MESessionTopologySet, "the topology");
  PROPVARIANT start;
  PropVariantInit(&start);
  // GUID_NULL with an empty PROPVARIANT starts from the current position, which in a new session
  // is the beginning.
  Check(session->Start(&GUID_NULL, &start), "Start");
  WaitFor(session, MESessionStarted, "the start");
  WaitFor(session, MESessionEnded, "the end of the presentation");
  Check(session->Close(), "Close");
  WaitFor(session, MESessionClosed, "the session to close");
  // Comes after the closed event, since shutting down earlier would cut off the close that this
  // test also checks.
  Check(session->Shutdown(), "IMFMediaSession::Shutdown");
  // The session does not shut down sources; the application that created one has to do it.
  Check(source->Shutdown(), "IMFMediaSource::Shutdown");
  sink->ShutdownObject();

  const size_t count = frames.size() / frameBytes;
  // The two counts separate a source that was not asked for every frame from a pipeline that lost
  // frames on the way.
  if (source->Delivered() != count || grabber->times.size() != count) {
    std::fprintf(stderr, "tonavex_wine_session: %zu frames sent, %zu delivered to the sink, %zu expected\n",
                 source->Delivered(), grabber->times.size(), count);
    std::exit(1);
  }
  for (size_t i = 0; i < count; ++i) {
    // The effect must pass times and durations through unchanged: frame 2 has to arrive at 666666,
    // lasting 333333.
    if (grabber->times[i] != static_cast<LONGLONG>(i) * kFrameDuration || grabber->durations[i] != kFrameDuration) {
      std::fprintf(stderr, "tonavex_wine_session: frame %zu arrived with time %lld and duration %lld\n", i,
                   static_cast<long long>(grabber->times[i]), static_cast<long long>(grabber->durations[i]));
      std::exit(1);
    }
  }
  // Copied out before the grabber, which owns the vector, is released.
  std::vector<BYTE> bytes = grabber->bytes;

  session->Release();
  sourceNode->Release();
  effectNode->Release();
  sinkNode->Release();
  stream->Release();
  presentation->Release();
  topology->Release();
  sink->Release();
  grabber->Release();
  source->Release();
  return bytes;
}

// One sleep of 60 seconds covers the whole program, both runs together, and not each wait. When
// main returns first, the process ends and takes this thread with it.
DWORD WINAPI Watchdog(void*) {
  Sleep(60000);
  std::fprintf(stderr, "tonavex_wine_session: the pipeline stalled waiting for %s\n", g_waitingFor);
  ExitProcess(1);
}

bool WriteFile(const char* path, const std::vector<BYTE>& bytes) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose comes first so that the file is closed even after a short write, and its result counts
  // because buffered data may fail to reach the disk only then.
  return std::fclose(out) == 0 && ok;
}

}  // namespace

// Returns 2 for a wrong argument count or frame size and 1 for any later failure.
int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: tonavex_wine_session <in.yuy2> <width>x<height> <out1.yuy2> <intensity1> <variation1> "
                 "<out2.yuy2> <intensity2> <variation2>\n");
    return 2;
  }
  unsigned width = 0, height = 0;
  // YUY2 stores pixels in pairs that share their colour samples, four bytes a pair, so an odd
  // width is refused.
  if (std::sscanf(argv[2], "%ux%u", &width, &height) != 2 || width == 0 || height == 0 || width % 2 != 0) return 2;
  // Two bytes a pixel with no row padding: 64x48 gives 6144 bytes.
  const DWORD frameBytes = width * height * 2;
  std::vector<BYTE> frames;
  // A file that cannot be opened leaves frames empty and is reported by the check below.
  if (FILE* in = std::fopen(argv[1], "rb")) {
    BYTE chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) frames.insert(frames.end(), chunk, chunk + n);
    std::fclose(in);
  }
  if (frames.empty() || frames.size() % frameBytes != 0) {
    std::fprintf(stderr, "tonavex_wine_session: %s does not hold whole %s frames\n", argv[1], argv[2]);
    return 1;
  }

  // A pipeline that stalls ends the program with a message rather than hanging the suite.
  CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
  Check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
  Check(MFStartup(MF_VERSION, MFSTARTUP_FULL), "MFStartup");
  IMFTransform* transform = nullptr;
  Check(CoCreateInstance(CLSID_Tonavex, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                         reinterpret_cast<void**>(&transform)),
        "CoCreateInstance of the effect as a transform");
  ITonavex* tonavex = nullptr;
  // A second interface on the same object: the session drives it through IMFTransform while the
  // parameters go in through ITonavex.
  Check(transform->QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&tonavex)), "QueryInterface(ITonavex)");
  // Set once, so it holds for both runs; only the two values of set_property change between them.
  Check(tonavex->put_scale(100), "put_scale");

  IMFMediaType* type = nullptr;
  Check(MFCreateMediaType(&type), "MFCreateMediaType");
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
  MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
  MFSetAttributeRatio(type, MF_MT_FRAME_RATE, 30, 1);
  // A positive stride of exactly one row means rows run top down without gaps, matching the file
  // and frameBytes.
  type->SetUINT32(MF_MT_DEFAULT_STRIDE, width * 2);
  type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
  type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  type->SetUINT32(MF_MT_SAMPLE_SIZE, frameBytes);
  type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);

  int status = 0;
  for (int run = 0; run < 2; ++run) {
    // Each run takes three arguments: run 0 reads argv 3 to 5 and run 1 reads 6 to 8.
    const char* outPath = argv[3 + run * 3];
    const LONG intensity = std::strtol(argv[4 + run * 3], nullptr, 10);
    const LONG variation = std::strtol(argv[5 + run * 3], nullptr, 10);
    // Set while no session is running, on the object the previous run already used, so the second
    // output shows whether new parameters take effect on a reused effect.
    Check(tonavex->set_property(intensity, variation), "set_property");
    const std::vector<BYTE> bytes = RunSession(transform, type, frames, frameBytes);
    if (!WriteFile(outPath, bytes)) {
      std::fprintf(stderr, "tonavex_wine_session: cannot write %s\n", outPath);
      // A failed write does not stop the loop; the second run still happens and the program
      // returns 1 at the end.
      status = 1;
    }
    std::printf("run %d: %zu frames through the media session\n", run + 1, static_cast<size_t>(bytes.size() / frameBytes));
  }
  // The COM objects are released before MFShutdown and CoUninitialize, which undo the startup
  // calls in reverse order.
  type->Release();
  tonavex->Release();
  transform->Release();
  MFShutdown();
  CoUninitialize();
  return status;
}
