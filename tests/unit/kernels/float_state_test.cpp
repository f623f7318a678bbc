// The curve's bytes do not depend on the floating-point state the host happens to run with: on
// 32-bit x86 its x87 precision and rounding, on x86-64 its MXCSR rounding and denormal flushing.
// The update runs at the state it needs and gives the host's state back unchanged, flags included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernels/tone_curve.h"
#include "platform/x87_control.h"

namespace fx::effect {
namespace {

namespace x87 = platform::x87;

struct HostState {
  const char* name;
  unsigned controlWord;  // x87, every exception masked
  unsigned mxcsr;        // every exception masked
};

// The first row is the state a Windows process starts with, the reference.
constexpr HostState kHostStates[] = {
    {"53-bit, nearest / nearest", 0x027F, 0x1F80},
    {"64-bit, down / down", 0x077F, 0x3F80},
    {"24-bit, nearest / toward zero, FTZ and DAZ", 0x007F, 0xFFC0},
    {"53-bit, up / up, FTZ", 0x0A7F, 0xDF80},
};

struct Curves {
  static constexpr int kCount = 33 * 33 + 1;
  ToneCurve curve[kCount];
};

// Every fourth point of the nominal square, and a curve whose power of two is a denormal.
void ComputeCurves(Curves& out) {
  int n = 0;
  for (int32_t intensity = -64; intensity <= 64; intensity += 4) {
    for (int32_t variation = -64; variation <= 64; variation += 4) {
      out.curve[n] = ToneCurve{};
      UpdateToneCurve(out.curve[n++], intensity, variation);
    }
  }
  out.curve[n] = ToneCurve{};
  out.curve[n].intensityMin = -107300;
  out.curve[n].intensityRange = 0;
  UpdateToneCurve(out.curve[n], 7, -20);
}

void SetHostState(const HostState& state) {
  x87::SetControlWord(state.controlWord);
  x87::SetMxcsr(state.mxcsr);
}

TEST(FloatStateTest, CurveIsTheSameWhateverTheHostsStateAndTheStateIsKept) {
  const unsigned initialControlWord = x87::ControlWord();
  const unsigned initialMxcsr = x87::Mxcsr();
  static Curves reference;
  SetHostState(kHostStates[0]);
  ComputeCurves(reference);
  for (const HostState& state : kHostStates) {
    SCOPED_TRACE(state.name);
    SetHostState(state);
    static Curves curves;
    ComputeCurves(curves);
    const unsigned controlWordAfter = x87::ControlWord();
    const unsigned mxcsrAfter = x87::Mxcsr();
    SetHostState(kHostStates[0]);  // the checks below compute nothing, but gtest may
    EXPECT_EQ(controlWordAfter, x87::ControlWord() == 0 ? 0 : state.controlWord);
    EXPECT_EQ(mxcsrAfter, x87::Mxcsr() == 0 ? 0 : state.mxcsr);
    for (int i = 0; i < Curves::kCount; ++i) {
      const ToneCurve& want = reference.curve[i];
      const ToneCurve& got = curves.curve[i];
      SCOPED_TRACE(i);
      ASSERT_EQ(std::memcmp(&got.a, &want.a, sizeof(double)), 0);
      ASSERT_EQ(std::memcmp(&got.b, &want.b, sizeof(double)), 0);
      ASSERT_EQ(std::memcmp(&got.c, &want.c, sizeof(double)), 0);
      ASSERT_EQ(got.packedA, want.packedA);
      ASSERT_EQ(got.packedB, want.packedB);
      ASSERT_EQ(got.packedC, want.packedC);
      ASSERT_EQ(std::memcmp(got.lumaMap, want.lumaMap, sizeof(want.lumaMap)), 0);
    }
  }
  x87::SetControlWord(initialControlWord);
  x87::SetMxcsr(initialMxcsr);
}

}  // namespace
}  // namespace fx::effect
