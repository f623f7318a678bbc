/*
 * Checks the control side of a DMO object: its starting state, the enable, scale and parameter
 * calls, the challenge answers and what the constructor takes. The scale can be set through
 * put_scale or as parameter 0 through SetParam; both store one integer and recompute the row split
 * from it, so the tests read back value and split after each call. The error tests also fix which
 * argument is checked first and that a failed call leaves its output untouched.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dmo_test_support.h"
#include "settings/registry_root.h"

namespace fx::dmo::test {
namespace {

class ControlTest : public DmoFixture {};

TEST_F(ControlTest, ANewObjectStartsEmptyAndEnabled) {
  TestDmo dmo(false, 3, "Software\\Test\\Dmo", 0);
  // Starts at a value no getter here should return, so a call that reports success without writing
  // is noticed.
  DWORD value = 7;
  ASSERT_EQ(dmo.GetEnabled(&value), S_OK);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(dmo.GetParamCount(&value), S_OK);
  EXPECT_EQ(value, 3u);
  ASSERT_EQ(dmo.GetNumTimeFormats(&value), S_OK);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(dmo.GetMerit(&value), S_OK);
  EXPECT_EQ(value, 0u);
  LONG scale = 7;
  ASSERT_EQ(dmo.get_scale(&scale), S_OK);
  EXPECT_EQ(scale, 0);
  const FrameGeometry& g = dmo.Geometry();
  // The OR is zero only if all four fields are zero.
  EXPECT_EQ(g.stride[0] | g.stride[1] | g.width[0] | g.width[1], 0);
  EXPECT_EQ(g.bitCount, 0);
  EXPECT_EQ(dmo.Split().skipBytes | dmo.Split().processedBytes, 0u);
  EXPECT_EQ(dmo.HeldBuffer(), nullptr);
  EXPECT_STREQ(dmo.KeyPath(), "Software\\Test\\Dmo");
  EXPECT_TRUE(dmo.Constructed());
}

TEST_F(ControlTest, NullOutputPointersAndUnsupportedMethods) {
  TestDmo& dmo = Dmo();
  EXPECT_EQ(dmo.GetEnabled(nullptr), E_POINTER);
  EXPECT_EQ(dmo.GetMerit(nullptr), E_POINTER);
  EXPECT_EQ(dmo.get_scale(nullptr), E_POINTER);
  EXPECT_EQ(dmo.GetParamCount(nullptr), E_POINTER);
  EXPECT_EQ(dmo.GetParamInfo(0, nullptr), E_POINTER);
  EXPECT_EQ(dmo.GetNumTimeFormats(nullptr), E_POINTER);
  EXPECT_EQ(dmo.GetParam(0, nullptr), E_POINTER);

  IMediaObjectInPlace* clone = nullptr;
  REFERENCE_TIME latency = 0;
  WCHAR* text = nullptr;
  GUID format{};
  MP_TIMEDATA timeData = 0;
  MP_ENVELOPE_SEGMENT segment{};
  EXPECT_EQ(dmo.Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(dmo.GetLatency(&latency), E_NOTIMPL);
  EXPECT_EQ(dmo.GetParamText(0, &text), E_NOTIMPL);
  EXPECT_EQ(dmo.GetSupportedTimeFormat(0, &format), E_NOTIMPL);
  EXPECT_EQ(dmo.GetCurrentTimeFormat(&format, &timeData), E_NOTIMPL);
  EXPECT_EQ(dmo.AddEnvelope(0, 1, &segment), E_NOTIMPL);
  EXPECT_EQ(dmo.FlushEnvelope(0, 0, 10), E_NOTIMPL);
  EXPECT_EQ(dmo.SetTimeFormat(GUID_NULL, 0), E_NOTIMPL);
}

TEST_F(ControlTest, EnableStoresTheValueAsGiven) {
  TestDmo& dmo = Dmo();
  // The value is kept as a full DWORD and not reduced to 0 or 1: 5 and 0xFFFFFFFF must read back
  // unchanged.
  for (const DWORD value : {5u, 0u, 0xFFFFFFFFu, 1u}) {
    DWORD read = 7;
    ASSERT_EQ(dmo.SetEnabled(value), S_OK);
    ASSERT_EQ(dmo.GetEnabled(&read), S_OK);
    EXPECT_EQ(read, value);
  }
}

TEST_F(ControlTest, ParamInfoCopiesTheRowTheSubclassFilled) {
  TestDmo& dmo = Dmo();
  MP_PARAMINFO& row = dmo.ParamRows()[0];
  row.mpType = MPT_INT;
  row.mopCaps = MP_CURVE_JUMP;
  row.mpdMinValue = 0;
  row.mpdMaxValue = 100;
  row.mpdNeutralValue = 50;
  row.szLabel[0] = u'S';
  dmo.ParamRows()[2].mpdMaxValue = 64;
  MP_PARAMINFO info;
  // The fill pattern exposes any byte the copy fails to write, since memcmp below compares the
  // whole structure.
  std::memset(&info, 0xAB, sizeof(info));
  ASSERT_EQ(dmo.GetParamInfo(0, &info), S_OK);
  EXPECT_EQ(std::memcmp(&info, &row, sizeof(info)), 0);
  ASSERT_EQ(dmo.GetParamInfo(2, &info), S_OK);
  EXPECT_EQ(info.mpdMaxValue, 64.0f);
  std::memset(&info, 0xAB, sizeof(info));
  // Three rows exist, so 3 is the first index out of range. The next call shows that the index is
  // tested before the pointer: a bad index with a null pointer gives E_INVALIDARG, not E_POINTER.
  EXPECT_EQ(dmo.GetParamInfo(3, &info), E_INVALIDARG);
  EXPECT_EQ(dmo.GetParamInfo(0xFFFFFFFFu, nullptr), E_INVALIDARG);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&info)[0], 0xAB) << "nothing written";
}

// Parameter 0 is Scale: floats are truncated toward zero, NaN is 0, values beyond the 32-bit range
// saturate; the split follows at once.
TEST_F(ControlTest, SetParamConvertsAndRecomputesTheSplit) {
  struct Case {
    float value;
    int32_t scale;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // 2147483520 is the largest float below 2^31 and so the last one that converts without
  // saturating; -2147483648 is exactly the lower limit and fits.
  const Case cases[] = {{49.9f, 49},       {-0.7f, 0},          {100.0f, 100},     {-49.9f, -49},
                        {1e10f, INT32_MAX}, {-1e10f, INT32_MIN}, {inf, INT32_MAX},  {-inf, INT32_MIN},
                        {std::nanf(""), 0}, {2147483520.0f, 2147483520}, {-2147483648.0f, INT32_MIN}};
  TestDmo& dmo = Dmo();
  // Rows of 720 pixels at 16 bits are 1440 bytes, which gives the split something to divide.
  dmo.SetGeometry(1440, 1440, 720, 16, 100);
  for (const Case c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value);
    ASSERT_EQ(dmo.SetParam(0, c.value), S_OK);
    LONG scale = 0;
    ASSERT_EQ(dmo.get_scale(&scale), S_OK);
    EXPECT_EQ(scale, c.scale);
    MP_DATA back = 0;
    ASSERT_EQ(dmo.GetParam(0, &back), S_OK);
    // The parameter is read back from the stored integer, not from the float passed in: 49.9 comes
    // back as 49.
    EXPECT_EQ(back, static_cast<float>(c.scale));
    const RowSplit split = ComputeSplit(c.scale, 720, 16);
    EXPECT_EQ(dmo.Split().skipBytes, split.skipBytes);
  }
  // The object has three parameter rows, yet only index 0 has a value behind it; SetParam and
  // GetParam refuse index 1.
  EXPECT_EQ(dmo.SetParam(1, 5.0f), E_INVALIDARG);
  MP_DATA value = 0;
  EXPECT_EQ(dmo.GetParam(1, &value), E_INVALIDARG);
  EXPECT_EQ(dmo.GetParam(1, nullptr), E_INVALIDARG) << "the index is tested first";
}

TEST_F(ControlTest, PutScaleRecomputesTheSplitAndKeepsTheValue) {
  TestDmo& dmo = Dmo();
  TestType in({.biWidth = 720, .biHeight = 480});
  ASSERT_EQ(dmo.SetInputType(0, in.get(), 0), S_OK);
  for (const LONG scale : {50, 33, 0, 100, 150, -20}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    ASSERT_EQ(dmo.put_scale(scale), S_OK);
    LONG read = 0;
    ASSERT_EQ(dmo.get_scale(&read), S_OK);
    EXPECT_EQ(read, scale);
    // Outside 1 to 99 the split is pinned to the ends of the row: 150 skips nothing and -20 skips
    // all 1440 bytes, although get_scale still returns 150 and -20.
    const uint32_t expectedSkip = scale >= 100 ? 0u : scale <= 0 ? 1440u : ComputeSplit(scale, 720, 16).skipBytes;
    EXPECT_EQ(dmo.Split().skipBytes, expectedSkip);
    // Whatever the scale, the skipped and the processed part must cover the row exactly.
    EXPECT_EQ(dmo.Split().skipBytes + dmo.Split().processedBytes, 1440u);
  }
  ASSERT_EQ(dmo.put_scale(50), S_OK);
  EXPECT_EQ(dmo.Split().skipBytes, 720u);
}

// The handshake answers are a fixed function of both challenges: hosts compare exact values.
TEST_F(ControlTest, AnswerIsAFixedFunctionOfBothChallenges) {
  struct Case {
    DWORD c1, c2, a1, a2;
  };
  TestDmo& dmo = Dmo();
  // Differs from the fixture's object in its constructor arguments, so equal answers show that
  // they depend on the challenges alone.
  TestDmo other(true, 1, "x", 9);
  const Case golden[] = {{0x0, 0x0, 0xAE6F80F1, 0x9F8F2842},
                         {0x1, 0x2, 0x230069CE, 0xA10D4DC4},
                         {0xFFFFFFFF, 0x12345678, 0x8D32F37D, 0xAC7B493C}};
  for (const Case c : golden) {
    DWORD a1 = 0;
    DWORD a2 = 0;
    DWORD b1 = 0;
    DWORD b2 = 0;
    ASSERT_EQ(dmo.Answer(c.c1, &a1, c.c2, &a2), S_OK);
    ASSERT_EQ(other.Answer(c.c1, &b1, c.c2, &b2), S_OK);
    EXPECT_EQ(a1, c.a1);
    EXPECT_EQ(a2, c.a2);
    EXPECT_EQ(b1, c.a1) << "no field of the object enters the answer";
    EXPECT_EQ(b2, c.a2);
  }

  // Every single-bit change of either challenge changes about half the bits of both answers.
  uint64_t flipped1 = 0;
  uint64_t flipped2 = 0;
  uint32_t samples = 0;
  for (DWORD seed = 1; seed < 64; ++seed) {
    // Multiplying by an odd constant modulo 2^32 maps different seeds to different values, so the
    // 63 challenges are distinct and spread over all bits.
    const DWORD c1 = seed * 0x9E3779B1u;
    const DWORD c2 = seed * 0x85EBCA77u + 17;
    DWORD a1 = 0;
    DWORD a2 = 0;
    ASSERT_EQ(dmo.Answer(c1, &a1, c2, &a2), S_OK);
    for (int bit = 0; bit < 32; ++bit) {
      for (const bool first : {true, false}) {
        DWORD b1 = 0;
        DWORD b2 = 0;
        ASSERT_EQ(dmo.Answer(first ? c1 ^ (1u << bit) : c1, &b1, first ? c2 : c2 ^ (1u << bit), &b2), S_OK);
        // A single flipped bit in either challenge must change both answers, so each answer
        // depends on both inputs.
        ASSERT_NE(a1, b1);
        ASSERT_NE(a2, b2);
        flipped1 += static_cast<uint64_t>(std::popcount(a1 ^ b1));
        flipped2 += static_cast<uint64_t>(std::popcount(a2 ^ b2));
        ++samples;
      }
    }
  }
  // There are 63 seeds, 32 bits and two challenges, so 4032 samples. Half of a 32-bit answer is 16
  // bits, and the average may stray by 0.5.
  EXPECT_NEAR(static_cast<double>(flipped1) / samples, 16.0, 0.5);
  EXPECT_NEAR(static_cast<double>(flipped2) / samples, 16.0, 0.5);
}

TEST_F(ControlTest, AnswerWithANullPointerWritesNothing) {
  TestDmo& dmo = Dmo();
  // The marker shows that both pointers are tested before anything is written: the valid one stays
  // untouched when the other is null.
  DWORD answer = 0xDEADBEEF;
  EXPECT_EQ(dmo.Answer(1, nullptr, 2, &answer), E_POINTER);
  EXPECT_EQ(answer, 0xDEADBEEFu);
  EXPECT_EQ(dmo.Answer(1, &answer, 2, nullptr), E_POINTER);
  EXPECT_EQ(answer, 0xDEADBEEFu);
}

TEST_F(ControlTest, MeritAndKernelChoiceComeFromTheConstructor) {
  TestDmo mmx(true, 3, "p", 0x600000);
  DWORD merit = 0;
  ASSERT_EQ(mmx.GetMerit(&merit), S_OK);
  EXPECT_EQ(merit, 0x600000u);
  EXPECT_TRUE(mmx.UsesMmx());
  // No parameters and a null path are valid: the path reads as an empty string, the object counts
  // as constructed, and index 0 is already out of range.
  TestDmo scalar(false, 0, nullptr, 0);
  EXPECT_FALSE(scalar.UsesMmx());
  EXPECT_STREQ(scalar.KeyPath(), "");
  EXPECT_TRUE(scalar.Constructed());
  MP_PARAMINFO info;
  EXPECT_EQ(scalar.GetParamInfo(0, &info), E_INVALIDARG);

  // At 300 characters the path is longer than the Windows MAX_PATH of 260, so a fixed buffer of
  // that size would cut it short.
  const std::string longPath(300, 'k');
  TestDmo whole(false, 1, longPath.c_str(), 0);
  EXPECT_EQ(std::string(whole.KeyPath()), longPath) << "the path is kept whole";
}

}  // namespace
}  // namespace fx::dmo::test
