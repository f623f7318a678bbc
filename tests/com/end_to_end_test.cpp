// One frame through the whole module: the class factory, negotiation, then ProcessInput and
// ProcessOutput between buffers and Process in place, compared with the kernels' own output.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "com/com_test_support.h"
#include "kernels/row_kernels.h"
#include "kernels/tone_curve.h"
#include "fake_media_buffer.h"
#include "server/module.h"

namespace {

using fx::effect::ToneCurve;
using fx::platform::FakeMediaBuffer;
using fx::server::FxModule;

// Sends one generated YUY2 frame through the effect twice, from an input buffer to an output
// buffer and then in place, and compares both results byte for byte with a frame built from the C
// row functions. A table of cases picks the kernel, the scale and the two tone values, and states
// how much of each row must pass through unchanged. The module is attached after the fake services
// are installed, and it must be unloadable again before it is detached.
constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 6;
constexpr uint32_t kRowBytes = kWidth * 2;
constexpr uint32_t kFrameBytes = kRowBytes * kHeight;

// skipBytes is written out by hand, so the table checks how the effect turns the scale into a
// column. A row is 1440 bytes: scale 33 must leave 960 of them alone and process 480, which is 240
// pixels and not the bare 33 percent of 720, 237.6.
struct FrameCase {
  const char* name;
  const char* kernel;  // TONAVEX_KERNEL
  LONG scale;
  uint32_t skipBytes;  // the left part passed through
  LONG intensity, variation;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// What the module must deliver: the left part of every row copied, the right part through the
// kernel's reference row function.
std::vector<BYTE> ExpectedFrame(const std::vector<BYTE>& input, const FrameCase& c, bool mmx) {
  ToneCurve curve;
  fx::effect::UpdateToneCurve(curve, c.intensity, c.variation);
  // Starting from a copy of the input makes the left part right already. When skipBytes equals
  // kRowBytes, count is 0 and the whole frame is expected unchanged.
  std::vector<BYTE> expected = input;
  for (uint32_t row = 0; row < static_cast<uint32_t>(kHeight); ++row) {
    const BYTE* src = input.data() + row * kRowBytes + c.skipBytes;
    BYTE* dst = expected.data() + row * kRowBytes + c.skipBytes;
    const uint32_t count = kRowBytes - c.skipBytes;
    if (mmx) {
      fx::effect::ToneChromaRow_C(src, dst, count, curve);
    } else {
      fx::effect::LumaMapRow_C(src, dst, count, curve);
    }
  }
  return expected;
}

class EndToEndTest : public testing::TestWithParam<FrameCase> {
 protected:
  void SetUp() override { FxModule().ProcessAttach(nullptr); }
  void TearDown() override {
    EXPECT_EQ(FxModule().CanUnloadNow(), S_OK);
    FxModule().ProcessDetach();
  }

  fx::test::FakeServices services_;
};

TEST_P(EndToEndTest, FrameMatchesTheKernels) {
  const FrameCase& c = GetParam();
  services_.Environment().Set("TONAVEX_KERNEL", c.kernel);
  // The prefix matches both "mmx" and "mmx:c", so the fastest kernel is held to the same C
  // reference as the reference kernel.
  const bool mmx = std::strncmp(c.kernel, "mmx", 3) == 0;

  IClassFactory* factory = nullptr;
  ASSERT_EQ(FxModule().GetClassObject(CLSID_Tonavex, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IMediaObject* media = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IMediaObject, reinterpret_cast<void**>(&media)), S_OK);
  EXPECT_EQ(factory->Release(), 1u);
  ITonavex* tonavex = nullptr;
  IMediaObjectInPlace* inPlace = nullptr;
  ASSERT_EQ(media->QueryInterface(IID_ITonavex, reinterpret_cast<void**>(&tonavex)), S_OK);
  ASSERT_EQ(media->QueryInterface(IID_IMediaObjectInPlace, reinterpret_cast<void**>(&inPlace)), S_OK);

  fx::test::Negotiate(media, kWidth, kHeight);
  ASSERT_EQ(tonavex->put_scale(c.scale), S_OK);
  ASSERT_EQ(tonavex->set_property(c.intensity, c.variation), S_OK);

  const std::vector<BYTE> input = fx::test::PatternFrame(kFrameBytes, 77);
  const std::vector<BYTE> expected = ExpectedFrame(input, c, mmx);

  // Between buffers.
  FakeMediaBuffer in(kFrameBytes, kFrameBytes);
  std::memcpy(in.Data(), input.data(), kFrameBytes);
  FakeMediaBuffer out(kFrameBytes);
  // The filler makes unwritten bytes show up, also in the left part, which ProcessOutput has to
  // copy and not merely leave alone.
  out.Fill(0xEE);
  ASSERT_EQ(media->ProcessInput(0, &in, DMO_INPUT_DATA_BUFFERF_TIME, 4000, 0), S_OK);
  DMO_OUTPUT_DATA_BUFFER output{&out, 0, 0, 0};
  DWORD status = 0;
  ASSERT_EQ(media->ProcessOutput(0, 1, &output, &status), S_OK);
  EXPECT_EQ(out.Length(), kFrameBytes);
  EXPECT_EQ(output.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE, 0u);
  EXPECT_EQ(output.rtTimestamp, 4000);
  EXPECT_EQ(std::memcmp(out.Data(), expected.data(), kFrameBytes), 0);
  EXPECT_EQ(std::memcmp(in.Data(), input.data(), kFrameBytes), 0);
  // One reference left means the effect has let go of the input buffer, which lives on this test's
  // stack.
  EXPECT_EQ(in.refs, 1u);

  // In place.
  std::vector<BYTE> frame = input;
  ASSERT_EQ(inPlace->Process(kFrameBytes, frame.data(), 0, DMO_INPLACE_NORMAL), S_OK);
  EXPECT_EQ(frame, expected);

  inPlace->Release();
  tonavex->Release();
  // The three interface pointers share one count, so 0 is reached only because the other two were
  // released first.
  EXPECT_EQ(media->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndToEndTest,
    testing::Values(FrameCase{"ScalarWholeRows", "scalar", 100, 0, 32, 0},
                    FrameCase{"ScalarThirdOfTheRow", "scalar", 33, 960, -40, 25},
                    FrameCase{"ReferenceKernelWholeRows", "mmx:c", 100, 0, 32, 0},
                    FrameCase{"ReferenceKernelHalfRows", "mmx:c", 50, 720, 64, -64},
                    FrameCase{"FastestKernelWholeRows", "mmx", 100, 0, 20, 10},
                    FrameCase{"FastestKernelThirdOfTheRow", "mmx", 33, 960, -64, 64},
                    FrameCase{"FastestKernelNothing", "mmx", 0, kRowBytes, 64, 0}),
    [](const testing::TestParamInfo<FrameCase>& p) { return p.param.name; });

}  // namespace
