// The effect object: settings load and save, ITonavex, the parameters 1 and 2, the parameter table,
// the property pages, the object lock and the kernel choice.
#include "effect/tonavex.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "com/com_test_support.h"
#include "cpu/cpu_info.h"
#include "kernels/row_kernels.h"
#include "kernels/tone_curve.h"
#include "server/com_object.h"

namespace {

using fx::effect::CTonavex;
using fx::effect::ToneCurve;
using fx::platform::RegOp;
using fx::test::ReadStoredDword;
using fx::test::WriteStoredDword;
using fx::test::WriteStoredValue;

// Drives the effect object through its COM interfaces on top of fake services, whose registry,
// environment and processor word a test sets before the object is created. Stored settings pass
// through creation into the scale, the intensity and variation pair and the tone curve, and go
// back to the registry on the last Release, so the scope around an Effect decides when the save
// happens. ReferenceCurve builds expected curves with the kernels' own update function, while
// other tests pin literal bytes and packed values.
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// One effect object built the way the module builds it, released at the end of the scope with the
// last Release returning 0.
class Effect {
 public:
  Effect() {
    EXPECT_EQ(fx::server::FxCreateInstance<CTonavex>(nullptr, IID_ITonavex, reinterpret_cast<void**>(&tonavex_)),
              S_OK);
  }
  // The pointer is still null if creation failed. A result of 0 also proves that the test gave
  // back each extra reference it took, such as one from QueryInterface.
  ~Effect() {
    if (tonavex_ != nullptr) {
      EXPECT_EQ(tonavex_->Release(), 0u);
    }
  }
  // A copy would release the same single reference a second time.
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  ITonavex* operator->() const { return tonavex_; }
  CTonavex& Object() const { return *static_cast<CTonavex*>(tonavex_); }
  // Goes through the class because the interfaces are separate bases of one object. No reference
  // is added, so the result must not be released and is valid only as long as this Effect.
  template <class I>
  I* As() const {
    return static_cast<I*>(&Object());
  }
  // Copies the curve into a member, so the returned reference does not depend on how long the
  // state lives. Each call refills that same member: a reference taken before set_property shows
  // the old curve until Curve() is called again.
  const ToneCurve& Curve() const { return curve_ = Object().State()->curve; }

 private:
  ITonavex* tonavex_ = nullptr;
  mutable ToneCurve curve_;
};

ToneCurve ReferenceCurve(int32_t intensity, int32_t variation, int32_t minimum = -120, int32_t maximum = 120) {
  ToneCurve curve;
  curve.intensityMin = minimum;
  curve.intensityMax = maximum;
  // Subtracting as unsigned avoids signed overflow, which is undefined. For the widest limits,
  // 0x7FFFFFFF - 0x80000000 gives 0xFFFFFFFF, which is -1 as a signed value.
  curve.intensityRange = static_cast<int32_t>(static_cast<uint32_t>(maximum) - static_cast<uint32_t>(minimum));
  // The limits and the range have to be in place first, because the update works from them.
  fx::effect::UpdateToneCurve(curve, intensity, variation);
  return curve;
}

void ExpectSameCurve(const ToneCurve& actual, const ToneCurve& expected) {
  EXPECT_EQ(actual.intensityMin, expected.intensityMin);
  EXPECT_EQ(actual.intensityMax, expected.intensityMax);
  EXPECT_EQ(actual.intensityRange, expected.intensityRange);
  // The doubles are compared bit by bit: == would accept 0.0 for -0.0 and would reject a NaN that
  // is identical on both sides.
  EXPECT_EQ(std::memcmp(&actual.a, &expected.a, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&actual.b, &expected.b, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&actual.c, &expected.c, sizeof(double)), 0);
  EXPECT_EQ(actual.packedA, expected.packedA);
  EXPECT_EQ(actual.packedB, expected.packedB);
  EXPECT_EQ(actual.packedC, expected.packedC);
  EXPECT_EQ(std::memcmp(actual.lumaMap, expected.lumaMap, sizeof actual.lumaMap), 0);
}

class TonavexTest : public testing::Test {
 protected:
  // Counts only set operations in the registry's call log, so reads of the same name do not
  // matter.
  size_t WritesOf(const char* name) const {
    size_t writes = 0;
    for (const auto& call : services_.Registry().Calls()) {
      if (call.op == RegOp::kSetValue && call.name == name) ++writes;
    }
    return writes;
  }

  // Mutable so that the const WritesOf can reach the registry. As a fixture member it outlives the
  // Effect objects in the test bodies, which still write to the registry when they are released.
  mutable fx::test::FakeServices services_;
};

TEST_F(TonavexTest, EmptyRegistryGivesDefaultsAndTheIdentityCurve) {
  Effect effect;
  // The starting values differ from the expected ones, so a getter that returned S_OK without
  // writing would be noticed.
  LONG scale = 0, intensity = 1, variation = 1;
  EXPECT_EQ(effect->get_scale(&scale), S_OK);
  EXPECT_EQ(scale, 100);
  EXPECT_EQ(effect->get_property(&intensity, &variation), S_OK);
  EXPECT_EQ(intensity, 0);
  EXPECT_EQ(variation, 0);
  const ToneCurve& curve = effect.Curve();
  EXPECT_EQ(curve.intensityMax, 120);
  EXPECT_EQ(curve.intensityMin, -120);
  EXPECT_EQ(curve.intensityRange, 240);
  EXPECT_EQ(curve.packedA, 0);
  EXPECT_EQ(curve.packedB, 0);
  EXPECT_EQ(curve.packedC, 512);
  // The identity's map, including an input the double product puts one short.
  for (auto [in, out] : {std::pair<BYTE, BYTE>{0, 0}, {1, 1}, {33, 32}, {128, 128}, {255, 255}}) {
    // TonavexMap replaces the byte in place, hence the copy of the input.
    BYTE value = in;
    EXPECT_EQ(effect->TonavexMap(&value), S_OK);
    EXPECT_EQ(value, out) << "input " << int(in);
  }
  EXPECT_EQ(effect.Object().KeyPath(), std::string(fx::test::kTonavexKeyPath));
}

struct StoredCase {
  uint32_t scale, intensity, variation;  // as stored
  int32_t expectedScale, expectedIntensity, expectedVariation;
};

class StoredValuesTest : public TonavexTest, public testing::WithParamInterface<StoredCase> {};

TEST_P(StoredValuesTest, LoadWithOffsets) {
  const StoredCase& c = GetParam();
  // The values are stored before the Effect exists because the object loads them while it is being
  // created.
  WriteStoredDword(services_.Registry(), "Scale", c.scale);
  WriteStoredDword(services_.Registry(), "Intensity", c.intensity);
  WriteStoredDword(services_.Registry(), "Variation", c.variation);
  Effect effect;
  LONG scale = 0, intensity = 0, variation = 0;
  ASSERT_EQ(effect->get_scale(&scale), S_OK);
  ASSERT_EQ(effect->get_property(&intensity, &variation), S_OK);
  EXPECT_EQ(scale, c.expectedScale);
  EXPECT_EQ(intensity, c.expectedIntensity);
  EXPECT_EQ(variation, c.expectedVariation);
  ExpectSameCurve(effect.Curve(), ReferenceCurve(c.expectedIntensity, c.expectedVariation));
}

// Intensity and Variation are stored with 64 added, Scale as it is: stored 0 loads as -64 and 128
// as 64. Nothing is clamped, so 200 gives 136. The subtraction wraps in 32 bits: 0xFFFFFFFF
// becomes -65, and 0x80000000 becomes 0x7FFFFFC0.
INSTANTIATE_TEST_SUITE_P(Cases, StoredValuesTest,
                         testing::Values(StoredCase{40, 0, 128, 40, -64, 64}, StoredCase{100, 128, 64, 100, 64, 0},
                                         StoredCase{0, 200, 57, 0, 136, -7}, StoredCase{100, 96, 32, 100, 32, -32},
                                         StoredCase{7, 0xFFFFFFFFu, 0x80000000u, 7, -65, 0x7FFFFFC0}));

TEST_F(TonavexTest, ValuesOfAnotherTypeLeaveTheDefaults) {
  const uint64_t qword = 50;
  const char text[] = "50";
  const uint8_t shortDword[2] = {50, 0};
  struct Malformed {
    const char* name;
    uint32_t type;
    const void* data;
    // Each entry carries 50 in some form that must be refused. The binary one even has the four
    // bytes of a dword, so only its type gives it away, and the last one has the right type but
    // only two bytes.
    uint32_t size;
  } cases[] = {{"string", fx::platform::kRegSz, text, sizeof text},
               {"binary", fx::platform::kRegBinary, &qword, 4},
               {"qword", fx::platform::kRegQword, &qword, sizeof qword},
               {"short dword", fx::platform::kRegDword, shortDword, sizeof shortDword}};
  for (const Malformed& m : cases) {
    SCOPED_TRACE(m.name);
    // All three values are stored again in each pass, so nothing the previous object saved can
    // stand in for the malformed data. If the data were accepted, Scale would read 50 and
    // Intensity 50 - 64 = -14.
    for (const char* value : {"Scale", "Intensity", "Variation"}) WriteStoredValue(services_.Registry(), value, m.type, m.data, m.size);
    Effect effect;
    LONG scale = 0, intensity = 1, variation = 1;
    effect->get_scale(&scale);
    effect->get_property(&intensity, &variation);
    EXPECT_EQ(scale, 100);
    EXPECT_EQ(intensity, 0);
    EXPECT_EQ(variation, 0);
  }
}

// A false store flag leaves the value out of the registry, and the number beside it is then
// ignored. The expected limit in that case is the default, 120 or -120.
struct RangeCase {
  const char* name;
  bool storeMax;
  uint32_t max;
  bool storeMin;
  uint32_t min;
  int32_t expectedMax, expectedMin, expectedRange;
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class RangeValuesTest : public TonavexTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(RangeValuesTest, ConfigureTheCurveAndAreNeverWritten) {
  const RangeCase& c = GetParam();
  if (c.storeMax) WriteStoredDword(services_.Registry(), "VLUINTENSITYMAX", c.max);
  if (c.storeMin) WriteStoredDword(services_.Registry(), "VLUINTENSITYMIN", c.min);
  // Drops the log of the setup above, so the counts below cover only what the object itself does.
  services_.Registry().ClearCalls();
  {
    Effect effect;
    const ToneCurve& curve = effect.Curve();
    EXPECT_EQ(curve.intensityMax, c.expectedMax);
    EXPECT_EQ(curve.intensityMin, c.expectedMin);
    EXPECT_EQ(curve.intensityRange, c.expectedRange);
    ExpectSameCurve(curve, ReferenceCurve(0, 0, c.expectedMin, c.expectedMax));
    // Gives the object a changed setting to save at the end of this scope. The single write of
    // Intensity counted below proves that a save took place, without which the zero counts for the
    // limits would mean little.
    EXPECT_EQ(effect->set_property(20, 10), S_OK);
  }
  EXPECT_EQ(WritesOf("VLUINTENSITYMAX"), 0u);
  EXPECT_EQ(WritesOf("VLUINTENSITYMIN"), 0u);
  EXPECT_EQ(WritesOf("Intensity"), 1u);
  uint32_t stored = 0;
  // The read reports whether the value exists, so a limit that was absent must still be absent
  // after the save, not filled in with its default.
  EXPECT_EQ(ReadStoredDword(services_.Registry(), "VLUINTENSITYMAX", &stored), c.storeMax);
  if (c.storeMax) {
    EXPECT_EQ(stored, c.max);
  }
  EXPECT_EQ(ReadStoredDword(services_.Registry(), "VLUINTENSITYMIN", &stored), c.storeMin);
  if (c.storeMin) {
    EXPECT_EQ(stored, c.min);
  }
}

// The stored words are read as signed, so 0xFFFFFF88 is -120 and the range is 120 - (-120) = 240.
// Unlike the settings, the limits carry no offset of 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeValuesTest,
    testing::Values(RangeCase{"Absent", false, 0, false, 0, 120, -120, 240},
                    RangeCase{"NegativeMinimumStored", true, 120, true, 0xFFFFFF88u, 120, -120, 240},
                    RangeCase{"MinimumZero", false, 0, true, 0, 120, 0, 120},
                    RangeCase{"Narrow", true, 30, true, 10, 30, 10, 20},
                    // The difference wraps in 32 bits instead of overflowing.
                    RangeCase{"Extremes", true, 0x7FFFFFFFu, true, 0x80000000u, kIntMax, kIntMin, -1}),
    [](const testing::TestParamInfo<RangeCase>& p) { return p.param.name; });

TEST_F(TonavexTest, MinimumZeroMakesIntensityZeroSixtyPerCent) {
  // 100·e = 64 × 120 / 128 = 60 per cent: the curve of Intensity 32 with the default range.
  WriteStoredDword(services_.Registry(), "VLUINTENSITYMIN", 0);
  Effect effect;
  // With the default limits, Intensity 32 lands on the same 60: (32 + 64) × 240 / 128 - 120 = 180
  // - 120. The two settings therefore share these packed values.
  EXPECT_EQ(effect.Curve().packedA, -4224);
  EXPECT_EQ(effect.Curve().packedB, 3168);
  EXPECT_EQ(effect.Curve().packedC, -16);
}

TEST_F(TonavexTest, ReleaseSavesTheSettingsForTheNextObject) {
  {
    // The inner scope makes the last Release, and with it the save, happen before the registry is
    // read.
    Effect effect;
    EXPECT_EQ(effect->set_property(5, -7), S_OK);
    EXPECT_EQ(effect->put_scale(30), S_OK);
    // Nothing is written before the object goes away.
    EXPECT_EQ(WritesOf("Intensity"), 0u);
  }
  uint32_t value = 0;
  ASSERT_TRUE(ReadStoredDword(services_.Registry(), "Scale", &value));
  EXPECT_EQ(value, 30u);
  ASSERT_TRUE(ReadStoredDword(services_.Registry(), "Intensity", &value));
  // 5 + 64 = 69, and below -7 + 64 = 57; Scale was stored without an offset.
  EXPECT_EQ(value, 69u);
  ASSERT_TRUE(ReadStoredDword(services_.Registry(), "Variation", &value));
  EXPECT_EQ(value, 57u);
  EXPECT_EQ(WritesOf("Scale"), 1u);
  EXPECT_EQ(WritesOf("Intensity"), 1u);
  EXPECT_EQ(WritesOf("Variation"), 1u);

  // A second object on the same registry must take the offset off again and arrive at the values
  // that were set.
  Effect next;
  LONG scale = 0, intensity = 0, variation = 0;
  next->get_scale(&scale);
  next->get_property(&intensity, &variation);
  EXPECT_EQ(scale, 30);
  EXPECT_EQ(intensity, 5);
  EXPECT_EQ(variation, -7);
}

TEST_F(TonavexTest, SavedValuesWrapLikeTheStoredWords) {
  {
    Effect effect;
    EXPECT_EQ(effect->set_property(kIntMax, -65), S_OK);
  }
  uint32_t value = 0;
  ASSERT_TRUE(ReadStoredDword(services_.Registry(), "Intensity", &value));
  // 0x7FFFFFFF + 64 wraps to 0x8000003F, and -65 + 64 = -1 is stored as 0xFFFFFFFF. Subtracting 64
  // with the same wrap on load restores both.
  EXPECT_EQ(value, 0x8000003Fu);
  ASSERT_TRUE(ReadStoredDword(services_.Registry(), "Variation", &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST_F(TonavexTest, ParameterTable) {
  Effect effect;
  auto* info = effect.As<IMediaParamInfo>();
  DWORD count = 0;
  ASSERT_EQ(info->GetParamCount(&count), S_OK);
  EXPECT_EQ(count, 3u);
  struct Row {
    const char16_t* label;
    float min, max, neutral;
  } rows[] = {{u"Scale", 0, 100, 50}, {u"Intensity", -64, 64, 0}, {u"Variation", -64, 64, 0}};
  for (DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    MP_PARAMINFO row;
    // Fills the row with a pattern, so a field that GetParamInfo left alone would fail its check,
    // including mopCaps, which has to be 0.
    std::memset(&row, 0xCD, sizeof row);
    ASSERT_EQ(info->GetParamInfo(i, &row), S_OK);
    EXPECT_EQ(row.mpType, MPT_INT);
    EXPECT_EQ(row.mopCaps, 0u);
    EXPECT_EQ(row.mpdMinValue, rows[i].min);
    EXPECT_EQ(row.mpdMaxValue, rows[i].max);
    EXPECT_EQ(row.mpdNeutralValue, rows[i].neutral);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(row.szLabel)), rows[i].label);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(row.szUnitText)), u"Per Cent");
  }
  MP_PARAMINFO row{};
  // 3 equals the count, the first index past the table.
  EXPECT_EQ(info->GetParamInfo(3, &row), E_INVALIDARG);
}

struct SetParamCase {
  const char* name;
  DWORD index;
  float value;
  int32_t expected;
};
void PrintTo(const SetParamCase& c, std::ostream* os) { *os << c.name; }

class SetParamTest : public TonavexTest, public testing::WithParamInterface<SetParamCase> {};

TEST_P(SetParamTest, TruncatesTowardZeroAndSaturates) {
  const SetParamCase& c = GetParam();
  Effect effect;
  // Gives the pair values other than the defaults, so a SetParam that disturbed a neighbouring
  // parameter would show in the loop below.
  ASSERT_EQ(effect->set_property(3, 4), S_OK);
  auto* params = effect.As<IMediaParams>();
  ASSERT_EQ(params->SetParam(c.index, c.value), S_OK);
  LONG scale = 0, intensity = 0, variation = 0;
  effect->get_scale(&scale);
  effect->get_property(&intensity, &variation);
  const LONG values[3] = {scale, intensity, variation};
  const LONG unchanged[3] = {100, 3, 4};
  // Only the addressed parameter may change; the other two keep 100, 3 or 4.
  for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(values[i], i == c.index ? c.expected : unchanged[i]) << "index " << i;
  MP_DATA back = 0;
  ASSERT_EQ(params->GetParam(c.index, &back), S_OK);
  // Both sides go through the same conversion to float. kIntMax has no exact float and becomes
  // 2147483648 on each, so the comparison still holds.
  EXPECT_EQ(back, static_cast<MP_DATA>(c.expected));
  // Intensity and Variation shape the curve, so setting either one through SetParam has to rebuild
  // it just as set_property does.
  if (c.index != 0) {
    ExpectSameCurve(effect.Curve(), ReferenceCurve(intensity, variation));
  }
}

// Truncation takes -10.9 to -10, where rounding down would give -11. NaN becomes 0, and values
// beyond 32 bits, such as 3.0e9, stop at the nearest int limit. -2147483648 is exact as a float
// and passes unchanged. The table's limits of -64 and 64 are not enforced here.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetParamTest,
    testing::Values(SetParamCase{"IntensityUp", 1, 10.9f, 10}, SetParamCase{"IntensityDown", 1, -10.9f, -10},
                    SetParamCase{"VariationWhole", 2, 64.0f, 64}, SetParamCase{"VariationSmall", 2, -0.99f, 0},
                    SetParamCase{"NaN", 1, std::numeric_limits<float>::quiet_NaN(), 0},
                    SetParamCase{"PlusInfinity", 2, std::numeric_limits<float>::infinity(), kIntMax},
                    SetParamCase{"MinusInfinity", 2, -std::numeric_limits<float>::infinity(), kIntMin},
                    SetParamCase{"TooLarge", 1, 3.0e9f, kIntMax}, SetParamCase{"TooSmall", 1, -3.0e9f, kIntMin},
                    SetParamCase{"LowestInt", 2, -2147483648.0f, kIntMin},
                    SetParamCase{"ScaleByTheBase", 0, 49.9f, 49}, SetParamCase{"ScaleNegativeFraction", 0, -0.7f, 0}),
    [](const testing::TestParamInfo<SetParamCase>& p) { return p.param.name; });

TEST_F(TonavexTest, GetParamFollowsSetProperty) {
  Effect effect;
  auto* params = effect.As<IMediaParams>();
  ASSERT_EQ(effect->set_property(-64, 64), S_OK);
  MP_DATA value = 0;
  EXPECT_EQ(params->GetParam(1, &value), S_OK);
  EXPECT_EQ(value, -64.0f);
  EXPECT_EQ(params->GetParam(2, &value), S_OK);
  EXPECT_EQ(value, 64.0f);
  EXPECT_EQ(params->GetParam(0, &value), S_OK);
  EXPECT_EQ(value, 100.0f);
  // The indices are valid, so the null pointer alone decides the result.
  for (DWORD index : {0u, 1u, 2u}) EXPECT_EQ(params->GetParam(index, nullptr), E_POINTER) << "index " << index;
}

TEST_F(TonavexTest, InvalidIndicesChangeNothing) {
  Effect effect;
  auto* params = effect.As<IMediaParams>();
  ASSERT_EQ(effect->set_property(12, -3), S_OK);
  // Keeps hold of the current state, so the test can check afterwards that the refused calls left
  // it in place.
  const auto before = effect.Object().State();
  // The last two indices would be negative if taken as signed and would then slip past a plain
  // upper bound check.
  for (DWORD index : {3u, 4u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    // A refused GetParam must leave the caller's value alone, so it starts from a number no
    // parameter has.
    MP_DATA value = 123.0f;
    EXPECT_EQ(params->GetParam(index, &value), E_INVALIDARG);
    EXPECT_EQ(value, 123.0f);
    EXPECT_EQ(params->SetParam(index, 7.0f), E_INVALIDARG);
  }
  EXPECT_EQ(effect.Object().State(), before);
  LONG scale = 0;
  effect->get_scale(&scale);
  EXPECT_EQ(scale, 100);
}

TEST_F(TonavexTest, NullOutputPointers) {
  Effect effect;
  LONG value = 0x5A5A;
  EXPECT_EQ(effect->get_property(nullptr, &value), E_POINTER);
  EXPECT_EQ(effect->get_property(&value, nullptr), E_POINTER);
  // Neither call may store the value it could have delivered: both pointers have to be checked
  // before the first write.
  EXPECT_EQ(value, 0x5A5A);
  EXPECT_EQ(effect->get_scale(nullptr), E_POINTER);
  EXPECT_EQ(effect->TonavexMap(nullptr), E_POINTER);
  EXPECT_EQ(effect.As<ISpecifyPropertyPages>()->GetPages(nullptr), E_POINTER);
}

TEST_F(TonavexTest, TonavexMapUsesTheCurrentCurve) {
  Effect effect;
  ASSERT_EQ(effect->set_property(32, 0), S_OK);
  // At Intensity 32 the middle, 128, stays put, while darker inputs fall (32 to 10) and brighter
  // ones rise (192 to 216).
  const std::pair<BYTE, BYTE> cases[] = {{1, 0},    {16, 2},    {32, 10},   {64, 39},   {100, 86},  {127, 126},
                                         {128, 128}, {160, 175}, {192, 216}, {235, 251}, {250, 254}, {255, 255}};
  for (auto [in, out] : cases) {
    BYTE value = in;
    EXPECT_EQ(effect->TonavexMap(&value), S_OK);
    EXPECT_EQ(value, out) << "input " << int(in);
  }
  // The same object must switch to the new curve at once. This one is steeper and already reaches
  // the ends at 48 and 208.
  ASSERT_EQ(effect->set_property(64, 0), S_OK);
  for (auto [in, out] : {std::pair<BYTE, BYTE>{48, 0}, {80, 26}, {176, 229}, {208, 255}}) {
    BYTE value = in;
    effect->TonavexMap(&value);
    EXPECT_EQ(value, out) << "input " << int(in);
  }
}

TEST_F(TonavexTest, GetPagesNamesThePropertyPage) {
  Effect effect;
  auto* pages = effect.As<ISpecifyPropertyPages>();
  // Both fields start with junk, so a success that left either one unset would fail the checks.
  CAUUID list{0xBAD, reinterpret_cast<GUID*>(fx::test::kSentinel)};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  ASSERT_NE(list.pElems, nullptr);
  EXPECT_TRUE(services_.Com().IsLive(list.pElems));
  EXPECT_EQ(list.pElems[0], CLSID_TonavexPropPage);
  // The array belongs to the caller after a success and has to go back to the COM task allocator
  // that supplied it.
  services_.Com().TaskFree(list.pElems);

  services_.Com().FailAllAllocations(true);
  list = CAUUID{0xBAD, reinterpret_cast<GUID*>(fx::test::kSentinel)};
  EXPECT_EQ(pages->GetPages(&list), E_OUTOFMEMORY);
  // On failure the list has to be empty: a caller that frees pElems regardless would otherwise
  // free the junk pointer.
  EXPECT_EQ(list.pElems, nullptr);
  EXPECT_EQ(list.cElems, 0u);
  services_.Com().FailAllAllocations(false);
}

// Threads start together on a latch and take the lock over and over, each leaving it once while
// still holding it (recursion) and once without holding it (which must leave another thread's hold
// alone): any second thread inside the lock is counted.
TEST_F(TonavexTest, LockIsRecursiveAndExcludesOtherThreads) {
  Effect effect;
  auto* media = effect.As<IMediaObject>();
  EXPECT_EQ(media->Lock(FALSE), S_OK);  // not held: nothing happens
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::latch start(kThreads);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        media->Lock(FALSE);  // not the owner
        media->Lock(TRUE);
        media->Lock(TRUE);
        // Counts the thread in only once it holds the lock, so any value other than 0 before the
        // addition means that another thread is inside too.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        media->Lock(FALSE);  // still held once
        // Offers the processor to the waiting threads. Had the first leave wrongly given up the
        // whole lock, one of them could enter here and the next check would see 2.
        std::this_thread::yield();
        if (inside.load() != 1) overlaps.fetch_add(1);
        // Has to come before the final leave; otherwise the next owner could still see this thread
        // counted and report a false overlap.
        inside.fetch_sub(1);
        media->Lock(FALSE);
      }
    });
  }
  // The threads use the interface pointer without a reference, so they must end before the Effect
  // does.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(media->Lock(FALSE), S_OK);  // left by all: nothing to leave
}

struct KernelCase {
  const char* name;
  const char* environment;  // null: not set
  bool mmxProcessor;
  bool sse2Processor;
  bool expectMmx;
  // A leading '-' is not a variant name but a marker: the test then only rules out "sse2" and
  // "avx2".
  const char* expectVariant;  // null: the fastest the processor runs
  // The default lets the rows that do not concern AVX2 leave this out.
  bool avx2Processor = false;
};
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class KernelChoiceTest : public TonavexTest, public testing::WithParamInterface<KernelCase> {};

// The probe's word reaches the one decision: its MMX bit chooses the kernel and its SSE2 bit
// allows the vector variants (fx::effect::ChooseRowKernel has the table of the rule itself).
TEST_P(KernelChoiceTest, FollowsTheProbeUnlessOverridden) {
  const KernelCase& c = GetParam();
  // The processor word and the environment have to be set before the object is created, since the
  // kernel choice is made then.
  services_.SetMmx(c.mmxProcessor, c.sse2Processor);
  if (c.avx2Processor) services_.SetAvx2();
  if (c.environment != nullptr) services_.Environment().Set(fx::effect::kKernelEnvironmentVariable, c.environment);
  Effect effect;
  EXPECT_EQ(effect.Object().UsesMmx(), c.expectMmx);
  // Asks the selector directly with the same bits as the fake probe, so the expected name is not
  // tied to one variant list.
  const fx::effect::ToneChromaVariant* fastest = fx::effect::SelectToneChromaVariant(fx::effect::ProcessorSupport{
      (c.mmxProcessor ? fx::cpu::CPUF_MMX : 0u) | (c.sse2Processor ? fx::cpu::CPUF_SSE2 : 0u),
      c.avx2Processor ? fx::cpu::CPUX_AVX2 : 0u});
  ASSERT_NE(effect.Object().KernelVariant(), nullptr);
  if (c.expectVariant != nullptr && c.expectVariant[0] == '-') {
    // Without SSE2 in the word, no SSE2 or wider variant runs.
    EXPECT_STRNE(effect.Object().KernelVariant()->name, "sse2");
    EXPECT_STRNE(effect.Object().KernelVariant()->name, "avx2");
  } else {
    EXPECT_STREQ(effect.Object().KernelVariant()->name, c.expectVariant != nullptr ? c.expectVariant : fastest->name);
  }
  // Hosts learn the same choice through IFxRowKernel, the name only where it fits with its NUL.
  IFxRowKernel* report = nullptr;
  ASSERT_EQ(effect->QueryInterface(IID_IFxRowKernel, reinterpret_cast<void**>(&report)), S_OK);
  // Starts at 2, which is neither of the two valid answers.
  DWORD fixedPoint = 2;
  char name[16] = {};
  ASSERT_EQ(report->GetRowKernel(&fixedPoint, name, sizeof name), S_OK);
  EXPECT_EQ(fixedPoint, c.expectMmx ? 1u : 0u);
  EXPECT_STREQ(name, effect.Object().KernelVariant()->name);
  char small[16];
  std::memset(small, 'x', sizeof small);
  // The length without the NUL is one byte too small: for "c", a size of 1 is refused and a size
  // of 2 fits. After the refusal the buffer must still hold its fill.
  const auto exact = static_cast<DWORD>(std::strlen(name));
  EXPECT_EQ(report->GetRowKernel(&fixedPoint, small, exact), E_INVALIDARG);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(report->GetRowKernel(&fixedPoint, small, exact + 1), S_OK);
  EXPECT_STREQ(small, name);
  EXPECT_EQ(report->GetRowKernel(nullptr, small, sizeof small), E_POINTER);
  // QueryInterface added a reference; without this call the Effect's destructor would not see 0.
  report->Release();
}

// "scalar" and "mmx" override the probe's MMX bit, and "mmx:c" also picks the variant by name. An
// unknown name after "mmx:" falls back to the fastest variant, and "auto" leaves the decision to
// the probe. The variant is reported even when the scalar kernel is in use. The AVX2 bit without
// SSE2 is not enough to get a vector variant.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelChoiceTest,
    testing::Values(KernelCase{"ProbeWithMmx", nullptr, true, true, true, nullptr},
                    KernelCase{"ProbeWithoutMmx", nullptr, false, true, false, nullptr},
                    KernelCase{"ProbeWithoutSse2", nullptr, true, false, true, "-"},
                    KernelCase{"ForcedScalar", "scalar", true, true, false, nullptr},
                    KernelCase{"ForcedMmx", "mmx", false, true, true, nullptr},
                    KernelCase{"NamedVariant", "mmx:c", false, true, true, "c"},
                    KernelCase{"UnknownVariant", "mmx:none", true, true, true, nullptr},
                    KernelCase{"OtherValue", "auto", false, true, false, nullptr},
                    KernelCase{"Empty", "", true, true, true, nullptr},
                    KernelCase{"ProbeWithAvx2", nullptr, true, true, true, nullptr, true},
                    KernelCase{"Avx2WithoutSse2", nullptr, true, false, true, "-", true}),
    [](const testing::TestParamInfo<KernelCase>& p) { return p.param.name; });

}  // namespace
