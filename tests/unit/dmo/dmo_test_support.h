// Shared pieces of the video DMO tests: a test subclass with a recording row kernel, media types
// built from the published format-block layouts, and a fixture that installs a fake COM runtime.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dmo/video_fx_dmo.h"
#include "fake_com_runtime.h"
#include "test_dmo.h"
#include "platform/services.h"

namespace fx::dmo::test {

// Calls of the MMX state clearing of TestDmo objects that clear it (TestDmo::ClearsMmxState).
inline int g_clearMmxStateCalls = 0;

// The published layouts, written out field by field, so that the tests build format blocks
// independently of the offsets the code reads.
struct TestBitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
struct TestVideoInfoHeader {
  RECT rcSource;
  RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  int64_t AvgTimePerFrame;
  TestBitmapInfoHeader bmiHeader;
};
struct TestVideoInfoHeader2 {
  RECT rcSource;
  RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  int64_t AvgTimePerFrame;
  uint32_t dwInterlaceFlags;
  uint32_t dwCopyProtectFlags;
  uint32_t dwPictAspectRatioX;
  uint32_t dwPictAspectRatioY;
  uint32_t dwControlFlags;
  uint32_t dwReserved2;
  TestBitmapInfoHeader bmiHeader;
};
static_assert(sizeof(TestBitmapInfoHeader) == 40);
static_assert(sizeof(TestVideoInfoHeader) == 88 && offsetof(TestVideoInfoHeader, bmiHeader) == 48);
static_assert(sizeof(TestVideoInfoHeader2) == 112 && offsetof(TestVideoInfoHeader2, bmiHeader) == 72);

struct FormatSpec {
  bool v2 = false;
  int32_t biWidth = 720;
  int32_t biHeight = 480;
  uint16_t bitCount = 16;
  uint32_t biSizeImage = 0xBADu;
  RECT rcSource{0, 0, 0, 0};
  RECT rcTarget{0, 0, 0, 0};
};

// A DMO_MEDIA_TYPE with its own format block. The block is allocated at exactly cbFormat bytes so
// that a read past it is caught by the address sanitizer.
class TestType {
 public:
  explicit TestType(const FormatSpec& spec = {}, int32_t cbFormatDelta = 0) {
    std::vector<BYTE> bytes;
    if (spec.v2) {
      TestVideoInfoHeader2 vih{};
      vih.rcSource = spec.rcSource;
      vih.rcTarget = spec.rcTarget;
      Fill(vih.bmiHeader, spec);
      bytes.assign(reinterpret_cast<BYTE*>(&vih), reinterpret_cast<BYTE*>(&vih) + sizeof(vih));
      type_.formattype = FORMAT_VideoInfo2;
    } else {
      TestVideoInfoHeader vih{};
      vih.rcSource = spec.rcSource;
      vih.rcTarget = spec.rcTarget;
      Fill(vih.bmiHeader, spec);
      bytes.assign(reinterpret_cast<BYTE*>(&vih), reinterpret_cast<BYTE*>(&vih) + sizeof(vih));
      type_.formattype = FORMAT_VideoInfo;
    }
    bytes.resize(static_cast<size_t>(static_cast<int32_t>(bytes.size()) + cbFormatDelta));
    block_.reset(new BYTE[bytes.size() == 0 ? 1 : bytes.size()]);
    std::memcpy(block_.get(), bytes.data(), bytes.size());
    type_.majortype = MEDIATYPE_Video;
    type_.subtype = MEDIASUBTYPE_YUY2;
    type_.bFixedSizeSamples = 1;
    type_.bTemporalCompression = 0;
    type_.lSampleSize = 0x12345;
    type_.cbFormat = static_cast<ULONG>(bytes.size());
    type_.pbFormat = block_.get();
  }
  TestType(const TestType&) = delete;
  TestType& operator=(const TestType&) = delete;

  DMO_MEDIA_TYPE* operator->() noexcept { return &type_; }
  DMO_MEDIA_TYPE* get() noexcept { return &type_; }
  const DMO_MEDIA_TYPE& operator*() const noexcept { return type_; }

 private:
  static void Fill(TestBitmapInfoHeader& bmi, const FormatSpec& spec) {
    bmi.biSize = 40;
    bmi.biWidth = spec.biWidth;
    bmi.biHeight = spec.biHeight;
    bmi.biPlanes = 1;
    bmi.biBitCount = spec.bitCount;
    bmi.biCompression = 0x32595559;
    bmi.biSizeImage = spec.biSizeImage;
  }

  std::unique_ptr<BYTE[]> block_;
  DMO_MEDIA_TYPE type_{};
};

// A DMO_MEDIA_TYPE the object filled; its block and reference are given back through the
// installed runtime.
struct ReceivedType {
  DMO_MEDIA_TYPE type{};
  ReceivedType() = default;
  ReceivedType(const ReceivedType&) = delete;
  ReceivedType& operator=(const ReceivedType&) = delete;
  ~ReceivedType() { platform::GetServices().com->FreeMediaType(&type); }
  DMO_MEDIA_TYPE* get() noexcept { return &type; }
};

// The object under test. Its two kernels record every call and write the complement of every
// source byte of the span they are given (KernelCount bytes) to the destination, or over the
// source when the destination is null.
class TestDmo : public TestDmoBase {
 public:
  struct KernelCall {
    const BYTE* source;
    BYTE* destination;
    uint32_t count;
    bool mmx;
  };

  explicit TestDmo(bool useMmx = false, uint32_t paramCount = 3, const char* keyPath = "Software\\Test\\Dmo",
                   uint32_t merit = 0) noexcept
      : TestDmoBase(paramCount, keyPath, merit, effect::RowKernelChoice{useMmx, nullptr, false}) {}
  // Through the constructor that resolves the key path, the merit and the kernel itself.
  explicit TestDmo(const char* className) noexcept : TestDmoBase(3, className) {}

  void ProcessRowMmx(const BYTE* source, BYTE* destination) noexcept override { Row(source, destination, true); }
  void ProcessRowScalar(const BYTE* source, BYTE* destination) noexcept override {
    Row(source, destination, false);
  }

  HRESULT CheckTypePair(int stream, const DMO_MEDIA_TYPE* pmt, const VideoFormat* format,
                        const DMO_MEDIA_TYPE* pmtOther) noexcept override {
    return acceptAnyPair ? S_OK : CVideoFxDmo::CheckTypePair(stream, pmt, format, pmtOther);
  }

  // With capacityLimit set, hands the base at most that output capacity, as an override may.
  HRESULT TransformRows(BYTE* pbOut, DWORD cbOutCapacity, const BYTE* pbIn, DWORD cbIn,
                        DWORD* pcbDelivered) noexcept override {
    ++transformCalls;
    if (capacityLimit != 0 && cbOutCapacity > capacityLimit) cbOutCapacity = capacityLimit;
    return CVideoFxDmo::TransformRows(pbOut, cbOutCapacity, pbIn, cbIn, pcbDelivered);
  }

  // Writes a geometry directly and recomputes the split, for tests of the row loop alone; marks
  // the output type as set without a format block.
  void SetGeometry(int32_t stride0, int32_t stride1, int32_t width0, uint16_t bitCount, int32_t scale) noexcept {
    geometry_.stride[0] = stride0;
    geometry_.stride[1] = stride1;
    geometry_.width[0] = width0;
    geometry_.bitCount = bitCount;
    geometry_.scale = scale;
    UpdateSplit();
    outputType_.majortype = MEDIATYPE_Video;
  }
  void SetScaleWithoutSplit(int32_t scale) noexcept { geometry_.scale = scale; }
  // Makes the row loop clear the MMX state after its rows, counting the calls.
  void ClearsMmxState(bool clears) noexcept { clearMmxState_ = clears ? &CountClearMmxState : nullptr; }
  MP_PARAMINFO* ParamRows() noexcept { return paramInfo_; }
  IMediaBuffer* HeldBuffer() const noexcept { return heldBuffer_; }
  uint32_t HeldLength() const noexcept { return heldLength_; }

  std::vector<KernelCall> calls;
  std::vector<char> events;  // 'B' BeginRows, 'K' a kernel call, 'E' EndRows
  bool acceptAnyPair = false;
  bool recordOnly = false;  // the kernels record without touching bytes
  DWORD capacityLimit = 0;
  uint32_t transformCalls = 0;

 protected:
  void BeginRows() noexcept override { events.push_back('B'); }
  void EndRows() noexcept override { events.push_back('E'); }

 private:
  static void CountClearMmxState() noexcept { ++g_clearMmxStateCalls; }
  void Row(const BYTE* source, BYTE* destination, bool mmx) noexcept {
    const uint32_t count = KernelCount();
    calls.push_back({source, destination, count, mmx});
    events.push_back('K');
    if (recordOnly) return;
    BYTE* out = destination != nullptr ? destination : const_cast<BYTE*>(source);
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<BYTE>(~source[i]);
  }
};

// Installs a fake COM runtime for the test's lifetime and checks that every block it handed out
// was given back and none was freed twice.
class DmoFixture : public ::testing::Test {
 protected:
  DmoFixture() : scoped_(MakeServices(&com)) { g_clearMmxStateCalls = 0; }
  void TearDown() override {
    owned_.reset();
    EXPECT_EQ(com.LiveBlocks(), 0u) << "format blocks left allocated";
    EXPECT_EQ(com.BadFrees(), 0u) << "blocks freed twice or not from the runtime";
  }

  static platform::Services MakeServices(platform::FakeComRuntime* runtime) {
    platform::Services services{};
    services.com = runtime;
    return services;
  }

  TestDmo& Dmo() {
    if (!owned_) owned_ = std::make_unique<TestDmo>();
    return *owned_;
  }

  platform::FakeComRuntime com;
  platform::ScopedServices scoped_;
  std::unique_ptr<TestDmo> owned_;
};

}  // namespace fx::dmo::test
