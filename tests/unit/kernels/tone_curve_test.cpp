/*
 * Checks the cubic tone curve a·x³ + b·x² + c·x in three forms: the double coefficients, their
 * packed 16-bit words and the 256-entry luma table. The table-driven tests build a curve with
 * MakeCurve, which stores the range and then runs UpdateToneCurve, and compare the result with
 * worked numbers. MapValue is held to listed bytes and then serves as the reference for lumaMap.
 * One test keeps a single curve through all its rounds, so a range set in one round can still be
 * in force in a later one.
 */
#include "kernels/tone_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fx::effect {
namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// The default range makes intensity -64..64 give slope exponents -1.2..1.2, the 0.01875 per step
// that the crossing-point test expects. The range fields are set before the update because the
// coefficients depend on them; setting them afterwards would leave a curve computed from the old
// range.
ToneCurve MakeCurve(int32_t intensity, int32_t variation, int32_t intensityMin = -120,
                    int32_t intensityRange = 240) {
  ToneCurve curve;
  curve.intensityMin = intensityMin;
  curve.intensityRange = intensityRange;
  // The sum is taken in 64 bits because 100 + kInt32Max, the range of RangeMaxTInfinite, would
  // overflow a 32-bit signed addition, which is undefined.
  curve.intensityMax = static_cast<int32_t>(int64_t{intensityMin} + intensityRange);  // not read
  UpdateToneCurve(curve, intensity, variation);
  return curve;
}

struct CoefficientCase {
  const char* label;
  int32_t intensity, variation, intensityMin, intensityRange;
  double a, b, c;  // expected values; NaN where the coefficient is not compared
  // Absolute, so it has to grow with the coefficients: 5e-11 is half a unit of the tenth decimal
  // listed, while near 4.7e21 neighbouring doubles are already about 1e6 apart, hence 1e7 there.
  double tolerance;
  // The coefficients scaled by 2048, 1024 and 512, with the fraction dropped toward zero. For
  // I32V0, -2.06287 · 2048 = -4224.75 gives -4224, 3.09430 · 1024 = 3168.56 gives 3168, and
  // -0.03143 · 512 = -16.09 gives -16.
  int16_t packedA, packedB, packedC;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CoefficientCase; without it a failing parameter is printed as raw bytes.
void PrintTo(const CoefficientCase& tc, std::ostream* os) { *os << tc.label; }

class CoefficientTest : public testing::TestWithParam<CoefficientCase> {};

TEST_P(CoefficientTest, CoefficientsAndPackedWords) {
  const CoefficientCase& tc = GetParam();
  const ToneCurve curve = MakeCurve(tc.intensity, tc.variation, tc.intensityMin, tc.intensityRange);
  // A NaN in a switches off all three comparisons, so such rows fill b, c and the tolerance with
  // unused zeros. The packed words are still compared, which is how the rows with infinite or NaN
  // coefficients are checked at all: EXPECT_NEAR fails on a NaN.
  if (!std::isnan(tc.a)) {
    EXPECT_NEAR(curve.a, tc.a, tc.tolerance);
    EXPECT_NEAR(curve.b, tc.b, tc.tolerance);
    EXPECT_NEAR(curve.c, tc.c, tc.tolerance);
  }
  EXPECT_EQ(curve.packedA, tc.packedA);
  EXPECT_EQ(curve.packedB, tc.packedB);
  EXPECT_EQ(curve.packedC, tc.packedC);
  EXPECT_EQ(curve.intensityMin, tc.intensityMin) << "the range is an input, not an output";
  EXPECT_EQ(curve.intensityRange, tc.intensityRange);
}

// NaN compares unequal even to itself, so this marker has to be detected with std::isnan and not
// with ==.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// The words -20839..9071 (a), -8390..19276 (b) and -3916..2439 (c) bound the nominal square; the
// cases past it wrap the 16-bit words or leave the int64 range.
INSTANTIATE_TEST_SUITE_P(
    Table, CoefficientTest,
    testing::Values(
        CoefficientCase{"I32V0", 32, 0, -120, 240, -2.0628662660, 3.0942993991, -0.0314331330, 5e-11,
                        -4224, 3168, -16},
        CoefficientCase{"I64V0", 64, 0, -120, 240, -5.1895868400, 7.7843802600, -1.5947934200, 5e-11,
                        -10628, 7971, -816},
        CoefficientCase{"I64V64", 64, 64, -120, 240, kNoValue, 0, 0, 0, -20839, 19276, -3916},
        CoefficientCase{"Im64Vm64", -64, -64, -120, 240, kNoValue, 0, 0, 0, 9071, -5215, 852},
        CoefficientCase{"Im32V0", -32, 0, -120, 240, 1.3609841785, -2.0414762677, 1.6804920892, 5e-11,
                        2787, -2090, 860},
        // a·2048 = -396089 keeps its low 16 bits; so do b and c.
        CoefficientCase{"I300WrapsAllWords", 300, 0, -120, 240, -193.4029856522, 290.1044784783,
                        -95.7014928261, 5e-10, -2873, -30614, 16537},
        CoefficientCase{"I200Vm200", 200, -200, -120, 240, kNoValue, 0, 0, 0, 26954, -5475, -3489},
        CoefficientCase{"V300", 64, 300, -120, 240, kNoValue, 0, 0, 0, 1088, -1708, 1094},
        // Intensity + 64 wraps to a large negative sum: T becomes 0, the curve 4x³ - 6x² + 3x.
        CoefficientCase{"IntensityMaxWraps", kInt32Max, 0, -120, 240, 4.0, -6.0, 3.0, 1e-12, 8192,
                        -6144, 1536},
        CoefficientCase{"IntensityMin", kInt32Min, 0, -120, 240, 4.0, -6.0, 3.0, 1e-12, 8192, -6144,
                        1536},
        // T overflows to infinity: a = -inf, b = +inf, c = NaN; no lane has an integer value.
        CoefficientCase{"TInfinite", kInt32Max - 64, 0, -120, 240, kNoValue, 0, 0, 0, 0, 0, 0},
        CoefficientCase{"RangeMaxTInfinite", 64, 0, 100, kInt32Max, kNoValue, 0, 0, 0, 0, 0, 0},
        // T = 2^70: finite coefficients beyond the int64 range.
        CoefficientCase{"BeyondInt64", 64, 0, -7000, 14000, -4.7223664828696237e+21,
                        7.083549724304435e+21, -2.3611832414348116e+21, 1e7, 0, 0, 0},
        CoefficientCase{"ExtremeRange", 0, 0, kInt32Min, kInt32Max, 4.0, -6.0, 3.0, 1e-12, 8192,
                        -6144, 1536},
        CoefficientCase{"OwnRange", 10, -37, 0, 100, -2.3577670787, 3.0595711857, 0.2981958930, 5e-11,
                        -4828, 3133, 152}),
    [](const testing::TestParamInfo<CoefficientCase>& p) { return std::string(p.param.label); });

// With a slope of 1 at the crossing point the cubic is the straight line y = x wherever that point
// lies, so variation must drop out, even at the int32 limits.
TEST(ToneCurveTest, IntensityZeroIsTheIdentityForEveryVariation) {
  for (int32_t variation : {-64, -17, 0, 1, 33, 64, 1000, kInt32Max, kInt32Min}) {
    SCOPED_TRACE(variation);
    const ToneCurve curve = MakeCurve(0, variation);
    // Negative zero compares equal to 0.0, so this passes for either sign; the signbit check after
    // the loop is what fixes the sign.
    EXPECT_EQ(curve.a, 0.0);
    EXPECT_EQ(curve.b, 0.0);
    EXPECT_EQ(curve.c, 1.0);
    EXPECT_EQ(curve.packedA, 0);
    EXPECT_EQ(curve.packedB, 0);
    // 1.0 · 512, the neutral linear term in the scale of packedC.
    EXPECT_EQ(curve.packedC, 0x0200);
  }
  // (T - 1) is +0 and k - 1 negative: a is a negative zero.
  EXPECT_TRUE(std::signbit(MakeCurve(0, 0).a));
}

// The three conditions f(1) = 1, f(k) = k and the slope at k determine the three coefficients, so
// together they describe the whole curve. Black needs no expectation: the cubic has no constant
// term, so f(0) is 0 by its form.
TEST(ToneCurveTest, CurvePassesThroughBlackWhiteAndTheCrossingPoint) {
  for (int32_t intensity : {-64, -20, 7, 64}) {
    for (int32_t variation : {-64, -5, 0, 40, 64}) {
      SCOPED_TRACE(testing::Message() << "I" << intensity << " V" << variation);
      const ToneCurve curve = MakeCurve(intensity, variation);
      // The crossing point, where output equals input: 0.15 at variation -64, 0.5 at 0 and 0.85 at
      // 64, so it stays strictly between black and white for the variations used here.
      const double k = (variation + 64) * 0.00546875 + 0.15;
      const auto f = [&](double x) { return ((curve.a * x + curve.b) * x + curve.c) * x; };
      // The derivative of f, 3a·x² + 2b·x + c, in nested form.
      const auto slope = [&](double x) { return (3 * curve.a * x + 2 * curve.b) * x + curve.c; };
      EXPECT_NEAR(f(1.0), 1.0, 1e-12);
      EXPECT_NEAR(f(k), k, 1e-12);
      EXPECT_NEAR(slope(k), std::exp2(intensity * 0.01875), 1e-9);  // e = 1.2 · I / 64
    }
  }
}

TEST(MapValueTest, IdentityCurveLosesOneAtTheListedInputs) {
  // For these inputs, scaling to 0..1 and back in doubles lands just below the integer, and
  // dropping the fraction then loses one: 33 becomes 32. The list records rounding behaviour, so
  // reordering the arithmetic in MapValue can change it even when the formula stays equivalent.
  const std::vector<int> lower = {33,  37,  41,  45,  49,  53,  57,  61,  66,  74,  82,  90,
                                  98,  106, 114, 122, 132, 148, 164, 180, 196, 212, 228, 244};
  const ToneCurve curve = MakeCurve(0, 0);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    const bool isLower = std::find(lower.begin(), lower.end(), v) != lower.end();
    EXPECT_EQ(MapValue(curve, static_cast<uint8_t>(v)), isLower ? v - 1 : v);
  }
}

struct MapCase {
  const char* label;
  int32_t intensity, variation, intensityMin, intensityRange;
  // Inputs must lie in 0..255, since they also index lumaMap. Outputs are truncated, not rounded:
  // for I32V0, 192 maps to 216.75 and is listed as 216.
  std::vector<std::pair<int, int>> values;  // input, expected output
};

void PrintTo(const MapCase& tc, std::ostream* os) { *os << tc.label; }

class MapValueTableTest : public testing::TestWithParam<MapCase> {};

TEST_P(MapValueTableTest, MapsListedValues) {
  const MapCase& tc = GetParam();
  const ToneCurve curve = MakeCurve(tc.intensity, tc.variation, tc.intensityMin, tc.intensityRange);
  for (const auto& [in, out] : tc.values) {
    SCOPED_TRACE(in);
    EXPECT_EQ(MapValue(curve, static_cast<uint8_t>(in)), out);
    // The same expectation is put to the table that UpdateToneCurve filled, so a stale or
    // differently rounded table fails even where MapValue is right.
    EXPECT_EQ(curve.lumaMap[in], out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MapValueTableTest,
    testing::Values(
        MapCase{"Identity", 0, 0, -120, 240, {{0, 0}, {1, 1}, {128, 128}, {255, 255}, {33, 32}}},
        MapCase{"I32V0",
                32,
                0,
                -120,
                240,
                {{1, 0},
                 {16, 2},
                 {32, 10},
                 {64, 39},
                 {100, 86},
                 {127, 126},
                 {128, 128},
                 {160, 175},
                 {192, 216},
                 {235, 251},
                 {250, 254},
                 {255, 255}}},
        // Dips below 0 near black and rises above 1 near white: both ends clamp.
        MapCase{"I64V0ClampsBothEnds",
                64,
                0,
                -120,
                240,
                {{16, 0},
                 {48, 0},
                 {64, 2},
                 {80, 26},
                 {100, 65},
                 {128, 128},
                 {160, 199},
                 {176, 229},
                 {192, 254},
                 {208, 255}}},
        MapCase{"Im32V0", -32, 0, -120, 240, {{235, 224}, {255, 255}}},
        // NaN and infinite coefficients map every value to 0.
        MapCase{"TInfinite", kInt32Max - 64, 0, -120, 240, {{0, 0}, {1, 0}, {128, 0}, {255, 0}}},
        // Coefficients near ±5e21: every product is far outside 0..255 and clamps; at 255 the
        // cancellation in double precision leaves a negative value.
        MapCase{"BeyondInt64",
                64,
                0,
                -7000,
                14000,
                {{0, 0}, {1, 0}, {127, 0}, {128, 255}, {254, 255}, {255, 0}}},
        MapCase{"OwnRange", -64, 64, -50, 400, {{1, 2}, {2, 5}, {120, 175}, {135, 181}, {254, 253}}}),
    [](const testing::TestParamInfo<MapCase>& p) { return std::string(p.param.label); });

// A NaN result maps to 0 and anything beyond the byte range goes to the nearer end. With c
// infinite, input 0 gives infinity · 0 = NaN and so 0, while input 1 gives infinity and so 255.
// With c = 256/255, input 255 reaches 256 and clamps to 255.
TEST(MapValueTest, NonFiniteAndHugeCoefficientsClamp) {
  struct Case {
    double a, b, c;
    uint8_t at0, at1, at255;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {nan, 0, 1, 0, 0, 0},      {0, 0, nan, 0, 0, 0},       {0, 0, 1e300, 0, 255, 255},
      {0, 0, -1e300, 0, 0, 0},   {0, 0, inf, 0, 255, 255},   {0, 0, -inf, 0, 0, 0},
      {1e308, 1e308, 1e308, 0, 255, 255},                    {0, 0, 256.0 / 255.0, 0, 1, 255},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.a << " " << tc.b << " " << tc.c);
    // The coefficients are written directly, without UpdateToneCurve, because these exact values
    // are the point of the test. lumaMap is therefore not filled from them and only MapValue is
    // asked.
    ToneCurve curve;
    curve.a = tc.a;
    curve.b = tc.b;
    curve.c = tc.c;
    EXPECT_EQ(MapValue(curve, 0), tc.at0);
    EXPECT_EQ(MapValue(curve, 1), tc.at1);
    EXPECT_EQ(MapValue(curve, 255), tc.at255);
  }
}

TEST(ToneCurveTest, LumaMapEqualsMapValueOverManyCurves) {
  // The fixed seed repeats the same curves on each run with a given standard library; the
  // distributions may produce other values with another one.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int32_t> nominal(-64, 64);
  std::uniform_int_distribution<int32_t> wide(-100000, 100000);
  std::uniform_int_distribution<int32_t> any(kInt32Min, kInt32Max);
  ToneCurve curve;  // one record updated again and again, as the effect does
  for (int round = 0; round < 600; ++round) {
    int32_t intensity = 0;
    int32_t variation = 0;
    switch (round % 3) {
      // Leaves the range alone, so the first round uses the record's initial range and later ones
      // inherit what the default branch set three steps of the cycle earlier or just before. That
      // is why the trace prints the range too.
      case 0:
        intensity = nominal(rng);
        variation = nominal(rng);
        break;
      case 1:
        // Intensity and variation reach ±1000 and the range fields ±10000, well past the nominal
        // square; the range may also be negative.
        intensity = wide(rng) / 100;
        variation = wide(rng) / 100;
        curve.intensityMin = wide(rng) / 10;
        curve.intensityRange = wide(rng) / 10;
        break;
      default:
        intensity = any(rng);
        variation = any(rng);
        curve.intensityMin = any(rng);
        curve.intensityRange = any(rng);
        break;
    }
    SCOPED_TRACE(testing::Message() << "I" << intensity << " V" << variation << " min"
                                    << curve.intensityMin << " range" << curve.intensityRange);
    UpdateToneCurve(curve, intensity, variation);
    for (int v = 0; v < 256; ++v) {
      // Stops the test at the first mismatch, so one wrong curve does not report up to 256
      // failures.
      ASSERT_EQ(curve.lumaMap[v], MapValue(curve, static_cast<uint8_t>(v))) << "value " << v;
    }
  }
}

TEST(ToneCurveTest, PackedLanesRepeatsTheLaneInAllFour) {
  // -4224 is 0xEF80 as a 16-bit word. A negative lane shows that its sign bits do not spill into
  // the lanes above it.
  EXPECT_EQ(PackedLanes(-4224), 0xEF80EF80EF80EF80ull);
  EXPECT_EQ(PackedLanes(0x0200), 0x0200020002000200ull);
  EXPECT_EQ(PackedLanes(0), 0ull);
}

}  // namespace
}  // namespace fx::effect
