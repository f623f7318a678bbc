// The module when memory runs out: a host's whole session (class factory, object creation with the
// settings load and the processor probe, negotiation, streaming, parameter changes, release) runs
// again and again, and in run N the Nth allocation fails: a heap allocation (new, throwing or not,
// also inside the standard containers of the registry) or a task allocation of the COM runtime.
// Every run must end in success or an error code at the call that could not get its memory, and
// leave nothing behind: no heap block, task block, module lock or buffer reference. N counts up
// from 1 until a run no longer reaches the Nth allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "platform/com_runtime.h"
#include "platform/media_type_copy.h"
#include "linux_environment.h"
#include "linux_fault_guard.h"
#include "linux_memory_registry.h"
#include "linux_processor.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "server/module.h"
#include "settings/registry_root.h"
#include "tonavex/media_buffer.h"
#include "tonavex/tonavex.h"

namespace fx::test {
namespace {

using server::FxModule;

// The published VIDEOINFOHEADER layout: rectangles at 0 and 16, the bitmap header at 48.
std::vector<BYTE> VideoInfo(int32_t width, int32_t height) {
  std::vector<BYTE> block(88, 0);
  auto put32 = [&](size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<BYTE>(static_cast<uint32_t>(value) >> (8 * i));
  };
  put32(48, 40);
  put32(52, width);
  put32(56, height);
  block[48 + 12] = 1;   // biPlanes
  block[48 + 14] = 16;  // biBitCount
  return block;
}

// Task memory over malloc that fails its nth allocation on request and keeps its books in a fixed
// table, so that its own bookkeeping never needs the heap under test.
class CountingComRuntime final : public platform::ComRuntime {
 public:
  void* TaskAlloc(size_t size) noexcept override {
    if (countdown_ != 0 && --countdown_ == 0) {
      ++failed_;
      return nullptr;
    }
    for (void*& slot : live_) {
      if (slot == nullptr) {
        slot = std::malloc(size == 0 ? 1 : size);
        return slot;
      }
    }
    return nullptr;  // more live blocks than any session holds
  }
  void TaskFree(void* block) noexcept override {
    if (block == nullptr) return;
    for (void*& slot : live_) {
      if (slot == block) {
        std::free(block);
        slot = nullptr;
        return;
      }
    }
    ++badFrees_;
  }
  HRESULT CopyMediaType(DMO_MEDIA_TYPE* dest, const DMO_MEDIA_TYPE* src) noexcept override {
    return platform::CopyMediaTypeWith(*this, dest, src);
  }
  HRESULT FreeMediaType(DMO_MEDIA_TYPE* type) noexcept override { return platform::FreeMediaTypeWith(*this, type); }

  void FailAllocation(uint32_t nth) noexcept { countdown_ = nth; }
  uint32_t FailedAllocations() const noexcept { return failed_; }
  uint32_t BadFrees() const noexcept { return badFrees_; }
  size_t LiveBlocks() const noexcept {
    size_t n = 0;
    for (void* slot : live_) n += slot != nullptr ? 1 : 0;
    return n;
  }

 private:
  void* live_[64] = {};
  uint32_t countdown_ = 0;
  uint32_t failed_ = 0;
  uint32_t badFrees_ = 0;
};

// Where a run stopped: the step that failed and its result, or the end.
struct Outcome {
  int step = 0;  // 0: every step succeeded
  HRESULT hr = S_OK;
  std::string Describe() const {
    char text[64];
    std::snprintf(text, sizeof text, "step %d returned 0x%08X", step, static_cast<unsigned>(hr));
    return step == 0 ? std::string("completed") : std::string(text);
  }
};

// The host's session over a format block the caller made. Allocates nothing itself and runs no test
// assertion (they allocate); the caller judges the outcome.
Outcome RunSession(std::vector<BYTE>& format) {
  Outcome outcome;
  int step = 0;
  auto ok = [&](HRESULT hr) {
    ++step;
    if (SUCCEEDED(hr)) return true;
    outcome.step = step;
    outcome.hr = hr;
    return false;
  };

  DMO_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_YUY2;
  type.bFixedSizeSamples = 1;
  type.lSampleSize = 64 * 2 * 4;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = static_cast<ULONG>(format.size());
  type.pbFormat = format.data();

  IClassFactory* factory = nullptr;
  IMediaObject* object = nullptr;
  IMediaObjectInPlace* inPlace = nullptr;
  IMediaParams* params = nullptr;
  ITonavex* tonavex = nullptr;
  CMediaBuffer* input = nullptr;
  CMediaBuffer* output = nullptr;
  DMO_MEDIA_TYPE offered{};
  bool haveOffered = false;
  platform::ComRuntime* com = platform::GetServices().com;

  [&] {
    if (!ok(FxModule().GetClassObject(CLSID_Tonavex, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return;
    if (!ok(factory->CreateInstance(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&object)))) return;
    if (!ok(object->QueryInterface(IID_IMediaObjectInPlace, reinterpret_cast<void**>(&inPlace)))) return;
    if (!ok(object->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params)))) return;
    if (!ok(object->QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&tonavex)))) return;
    if (!ok(object->SetInputType(0, &type, 0))) return;
    if (!ok(object->GetOutputType(0, 0, &offered))) return;
    haveOffered = true;
    if (!ok(object->SetOutputType(0, &offered, 0))) return;
    DMO_MEDIA_TYPE current{};
    if (!ok(object->GetInputCurrentType(0, &current))) return;
    com->FreeMediaType(&current);
    if (!ok(params->SetParam(1, 20.0f))) return;
    if (!ok(tonavex->set_property(-10, 30))) return;
    if (!ok(tonavex->put_scale(50))) return;
    if (!ok(CMediaBuffer::Create(type.lSampleSize, &input))) return;
    if (!ok(CMediaBuffer::Create(type.lSampleSize / 2, &output))) return;
    if (!ok(input->SetLength(type.lSampleSize))) return;
    if (!ok(object->ProcessInput(0, input, DMO_INPUT_DATA_BUFFERF_TIME, 0, 400000))) return;
    DMO_OUTPUT_DATA_BUFFER out{output, 0, 0, 0};
    DWORD status = 0;
    if (!ok(object->ProcessOutput(0, 1, &out, &status))) return;
    if (!ok(object->ProcessOutput(0, 1, &out, &status))) return;
    if (!ok(inPlace->Process(input->Length(), input->Data(), 0, 0))) return;
    ++step;
  }();

  if (haveOffered) com->FreeMediaType(&offered);
  if (output != nullptr) output->Release();
  if (input != nullptr) input->Release();
  if (tonavex != nullptr) tonavex->Release();
  if (params != nullptr) params->Release();
  if (inPlace != nullptr) inPlace->Release();
  if (object != nullptr) object->Release();
  if (factory != nullptr) factory->Release();
  // The cached class factory goes too, so that every run builds it again.
  FxModule().ProcessDetach();
  return outcome;
}

class AllocationFailureTest : public testing::Test {
 protected:
  // The real processor, fault guard, environment and version of this machine (their bindings make
  // no allocation of their own that a failure could hit outside the module), the in-memory
  // registry and a counting COM runtime.
  AllocationFailureTest() {
    services_.registry = &registry_;
    services_.environment = &environment_;
    services_.version = &version_;
    services_.processor = &platform::LinuxProcessorInstance();
    services_.faultGuard = &platform::LinuxFaultGuardInstance();
    services_.com = &com_;
    settings::ResetRegistryRootForTesting();
    platform::SetServices(services_);
    FxModule().ProcessAttach(nullptr);
  }
  ~AllocationFailureTest() override {
    FxModule().ProcessDetach();
    platform::SetServices(previous_);
    settings::ResetRegistryRootForTesting();
  }

  // Every hive emptied, so that what a run stored does not count as left behind.
  void EmptyRegistry() {
    for (const platform::RegKey root :
         {platform::kHkeyClassesRoot, platform::kHkeyCurrentUser, platform::kHkeyLocalMachine}) {
      ASSERT_EQ(registry_.WriteHiveTree(root, platform::RegNode{}), 0);
    }
  }

  // One run with the given failure armed; checks what it left behind.
  Outcome Run(uint64_t heapFailure, uint32_t taskFailure, bool* failureHappened) {
    EmptyRegistry();
    const int64_t heapBefore = LiveAllocations();
    const size_t taskBefore = com_.LiveBlocks();
    const uint32_t taskFailedBefore = com_.FailedAllocations();
    FailNthAllocation(heapFailure);
    com_.FailAllocation(taskFailure);
    const Outcome outcome = RunSession(format_);
    const bool heapHappened = InjectedFailureHappened();
    FailNthAllocation(0);
    com_.FailAllocation(0);
    *failureHappened = heapHappened || com_.FailedAllocations() != taskFailedBefore;
    EXPECT_EQ(registry_.OpenHandleCount(), 0u) << "registry keys left open";
    EmptyRegistry();
    EXPECT_EQ(LiveAllocations(), heapBefore) << "heap blocks left behind";
    EXPECT_EQ(com_.LiveBlocks(), taskBefore) << "task memory left behind";
    EXPECT_EQ(com_.BadFrees(), 0u);
    EXPECT_EQ(FxModule().LockCount(), 0) << "module locks left behind";
    return outcome;
  }

  std::vector<BYTE> format_ = VideoInfo(64, 4);
  platform::Services previous_ = platform::GetServices();
  platform::Services services_;
  platform::LinuxMemoryRegistry registry_;
  platform::LinuxEnvironment environment_;
  platform::LinuxVersionQuery version_;
  CountingComRuntime com_;
};

// The codes a call may return when its memory could not be had, directly or through a step it
// depends on: out of memory, or the settings' silent fallback (the call then succeeds).
bool IsAllocationError(HRESULT hr) { return hr == E_OUTOFMEMORY; }

TEST_F(AllocationFailureTest, EveryHeapAllocationOfASessionMayFail) {
  bool happened = false;
  // The first session fills what the process keeps for good (cached lookups); the second must
  // leave nothing.
  RunSession(format_);
  const Outcome clean = Run(0, 0, &happened);
  ASSERT_EQ(clean.step, 0) << clean.Describe();
  uint64_t n = 1;
  for (; n < 100000; ++n) {
    SCOPED_TRACE(testing::Message() << "heap allocation " << n << " fails");
    const Outcome outcome = Run(n, 0, &happened);
    if (!happened) {
      EXPECT_EQ(outcome.step, 0) << outcome.Describe();
      break;
    }
    // FX_FAULT_TRACE=1 lists where each run stopped.
    if (std::getenv("FX_FAULT_TRACE") != nullptr) {
      std::printf("%llu: %s\n", static_cast<unsigned long long>(n), outcome.Describe().c_str());
    }
    if (outcome.step != 0) {
      EXPECT_TRUE(IsAllocationError(outcome.hr)) << outcome.Describe();
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(n, 20u) << "a session allocates more than this; the counting allocator is not in use";
  std::printf("a session makes %llu heap allocations\n", static_cast<unsigned long long>(n - 1));
}

TEST_F(AllocationFailureTest, EveryTaskAllocationOfASessionMayFail) {
  bool happened = false;
  RunSession(format_);
  uint32_t n = 1;
  for (; n < 1000; ++n) {
    SCOPED_TRACE(testing::Message() << "task allocation " << n << " fails");
    const Outcome outcome = Run(0, n, &happened);
    if (!happened) {
      EXPECT_EQ(outcome.step, 0) << outcome.Describe();
      break;
    }
    EXPECT_NE(outcome.step, 0) << "a failed format-block copy went unreported";
    EXPECT_TRUE(IsAllocationError(outcome.hr)) << outcome.Describe();
    if (HasFailure()) break;
  }
  EXPECT_GE(n, 3u) << "negotiation copies at least two format blocks";
}

}  // namespace
}  // namespace fx::test
