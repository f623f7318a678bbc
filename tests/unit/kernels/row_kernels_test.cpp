#include "kernels/row_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernels/row_tone_internal.h"
#include "kernels/tone_curve.h"
#include "machine/machine_support.h"
#include "platform/x87_control.h"

namespace fx::effect {
namespace {

using Bytes = std::vector<uint8_t>;

ToneCurve MakeCurve(int32_t intensity, int32_t variation) {
  ToneCurve curve;
  UpdateToneCurve(curve, intensity, variation);
  return curve;
}

ToneCurve CurveWithWords(int16_t a, int16_t b, int16_t c) {
  ToneCurve curve;
  curve.packedA = a;
  curve.packedB = b;
  curve.packedC = c;
  return curve;
}

// The variants the build carries; MachineVariants() those of them this processor runs.
std::vector<const ToneChromaVariant*> BuiltVariants() {
  uint32_t count = 0;
  const ToneChromaVariant* list = ToneChromaVariants(&count);
  std::vector<const ToneChromaVariant*> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(&list[i]);
  return out;
}

std::vector<const ToneChromaVariant*> MachineVariants() {
  std::vector<const ToneChromaVariant*> out;
  for (const ToneChromaVariant* v : BuiltVariants()) {
    if (RunsOn(*v, fx::machine::MachineSupport())) out.push_back(v);
  }
  return out;
}

// Runs `row` to a separate destination and in place; both must give `expected`, and the separate
// run must leave the source as it was. The MMX state is cleared after each run, as the row loop
// does: a later curve computed on the x87 unit would otherwise come out as NaN.
void ExpectRow(ToneRowFn row, const Bytes& input, const ToneCurve& curve, const Bytes& expected) {
  const auto count = static_cast<uint32_t>(input.size());
  Bytes out(input.size(), 0xEE);
  Bytes src = input;
  row(src.data(), out.data(), count, curve);
  ClearMmxState();
  EXPECT_EQ(out, expected) << "to a separate destination";
  EXPECT_EQ(src, input) << "source changed";
  Bytes inPlace = input;
  row(inPlace.data(), inPlace.data(), count, curve);
  ClearMmxState();
  EXPECT_EQ(inPlace, expected) << "in place";
}

Bytes Repeat(const Bytes& group, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), group.begin(), group.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// The fixed-point kernel: worked groups, through every variant.

struct GoldenGroup {
  int32_t intensity;
  Bytes input;
  Bytes output;
};

void PrintTo(const GoldenGroup& g, std::ostream* os) {
  *os << "I" << g.intensity << " in " << testing::PrintToString(g.input);
}

class GoldenGroupTest : public testing::TestWithParam<GoldenGroup> {};

TEST_P(GoldenGroupTest, EveryVariantGivesTheWorkedBytes) {
  const GoldenGroup& tc = GetParam();
  const ToneCurve curve = MakeCurve(tc.intensity, 0);
  for (const ToneChromaVariant* v : MachineVariants()) {
    SCOPED_TRACE(v->name);
    ExpectRow(v->row, tc.input, curve, tc.output);
    // The same group many times over, so that the wide loops of the vector variants see it.
    ExpectRow(v->row, Repeat(tc.input, 37), curve, Repeat(tc.output, 37));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GoldenGroupTest,
    testing::Values(GoldenGroup{32, {100, 200, 120, 60, 0, 90, 50, 170}, {86, 179, 115, 63, 0, 128, 24, 148}},
                    GoldenGroup{32, {16, 128, 235, 128, 64, 255, 0, 0}, {2, 128, 251, 128, 39, 147, 0, 128}},
                    GoldenGroup{32, {128, 160, 128, 96, 200, 20, 200, 240}, {128, 160, 128, 96, 225, 7, 225, 252}},
                    GoldenGroup{32, {1, 255, 1, 0, 255, 255, 255, 0}, {0, 128, 0, 128, 255, 254, 255, 0}},
                    GoldenGroup{0, {100, 200, 120, 60, 0, 90, 50, 170}, {100, 187, 120, 60, 0, 128, 50, 169}},
                    GoldenGroup{0, {16, 128, 235, 128, 64, 255, 0, 0}, {16, 128, 235, 128, 64, 159, 0, 128}},
                    GoldenGroup{0, {128, 160, 128, 96, 200, 20, 200, 240}, {128, 160, 128, 96, 200, 21, 200, 238}},
                    // Neutral curve, both lumas 255: the truncated reciprocal pulls 255 to 254.
                    GoldenGroup{0, {255, 255, 255, 255, 255, 255, 255, 255}, {255, 254, 255, 254, 255, 254, 255, 254}},
                    // Black second pixels: divisor entry 255 (64). U0: 127 · 200 · 64 / 16384 = 99.2; U1: -100.
                    GoldenGroup{0, {200, 255, 0, 0, 200, 0, 0, 255}, {200, 227, 0, 128, 200, 28, 0, 128}}));

TEST(ToneChromaRowTest, WorkedArithmeticOfTheFirstGroup) {
  // Luma 86, 115, 0, 24; pair 0 divides by 120 (R = 136), pair 1 by 50 (R = 327).
  EXPECT_EQ(ReciprocalTable[120] & 0xFFFF, 136u);
  EXPECT_EQ(ReciprocalTable[50] & 0xFFFF, 327u);
  const ToneCurve curve = MakeCurve(32, 0);
  ASSERT_EQ(curve.packedA, -4224);
  ASSERT_EQ(curve.packedB, 3168);
  ASSERT_EQ(curve.packedC, -16);
  // U0: 72 · 86 = 6192, 6192 · 136 / 16384 = 51.4 -> 179. V0: -68 · 115 = -7820 -> -65 -> 63.
  // V1: 42 · 24 = 1008 -> 20 -> 148. U1 has a mapped luma of 0 and stays 128.
  ExpectRow(&ToneChromaRow_C, {100, 200, 120, 60, 0, 90, 50, 170}, curve, {86, 179, 115, 63, 0, 128, 24, 148});
}

TEST(ToneChromaRowTest, ReciprocalTableEntries) {
  const std::pair<int, uint32_t> entries[] = {{1, 16384}, {2, 8192}, {3, 5461}, {6, 2730},
                                              {128, 128}, {255, 64},  {0, 64}};
  for (const auto& [n, value] : entries) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ReciprocalTable[n], value | (value << 16));
  }
  for (uint32_t n = 1; n < 256; ++n) ASSERT_EQ(ReciprocalTable[n] >> 16, 16384u / n) << n;
}

// Luma through the kernel's own curve (Y/256, scale 256), which differs from the per-value map.
TEST(ToneChromaRowTest, LumaOfTheFixedPointCurve) {
  struct Case {
    int32_t intensity;
    uint8_t in, out;
  };
  const Case cases[] = {{32, 16, 2},    {32, 64, 39},   {32, 128, 128}, {32, 235, 251},
                        {32, 255, 255}, {-32, 235, 223}, {-32, 255, 254}, {64, 16, 0}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << "I" << tc.intensity << " Y" << int{tc.in});
    Bytes out(4);
    ToneChromaRow_C(Bytes{tc.in, 128, tc.in, 128}.data(), out.data(), 4, MakeCurve(tc.intensity, 0));
    EXPECT_EQ(out[0], tc.out);
    EXPECT_EQ(out[2], tc.out);
  }
}

TEST(ToneChromaRowTest, NeutralCurveKeepsEveryLuma) {
  Bytes row;
  for (int y = 0; y < 256; ++y) row.insert(row.end(), {static_cast<uint8_t>(y), 128, static_cast<uint8_t>(y), 128});
  const ToneCurve neutral = MakeCurve(0, 0);
  for (const ToneChromaVariant* v : MachineVariants()) {
    SCOPED_TRACE(v->name);
    ExpectRow(v->row, row, neutral, row);
  }
}

// Grey chroma stays 128 under any curve; a lane whose mapped luma is 0 gets chroma 128.
TEST(ToneChromaRowTest, GreyChromaAndBlackLumaGive128) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> word(-32768, 32767);
  for (int round = 0; round < 50; ++round) {
    const ToneCurve curve = CurveWithWords(static_cast<int16_t>(word(rng)), static_cast<int16_t>(word(rng)),
                                           static_cast<int16_t>(word(rng)));
    Bytes row(512);
    for (size_t i = 0; i < row.size(); i += 4) {
      row[i] = static_cast<uint8_t>(byte(rng));
      row[i + 1] = 128;
      row[i + 2] = 0;  // black luma: its chroma is scaled by 0
      row[i + 3] = static_cast<uint8_t>(byte(rng));
    }
    for (const ToneChromaVariant* v : MachineVariants()) {
      SCOPED_TRACE(v->name);
      Bytes out(row.size());
      v->row(row.data(), out.data(), static_cast<uint32_t>(row.size()), curve);
      ClearMmxState();
      for (size_t i = 0; i < row.size(); i += 4) {
        ASSERT_EQ(out[i + 1], 128) << "grey chroma at " << i + 1;
        ASSERT_EQ(out[i + 2], 0) << "black luma at " << i + 2;
        ASSERT_EQ(out[i + 3], 128) << "chroma of a black lane at " << i + 3;
      }
    }
  }
}

// A span that ends inside a pair: computed as if the bytes past the span were 0, and only the
// bytes of the span written.
TEST(ToneChromaRowTest, TrailingPartialPairReadsMissingBytesAsZero) {
  const ToneCurve curve = MakeCurve(32, 0);
  const Bytes group = {100, 200, 120, 60, 0, 90, 50, 170, 16, 200, 235, 30};
  for (uint32_t count = 0; count <= group.size(); ++count) {
    SCOPED_TRACE(count);
    Bytes padded(group.begin(), group.begin() + count);
    padded.resize((count + 3) / 4 * 4, 0);
    Bytes whole(padded.size());
    ToneChromaRow_C(padded.data(), whole.data(), static_cast<uint32_t>(padded.size()), curve);
    whole.resize(count);
    ExpectRow(&ToneChromaRow_C, Bytes(group.begin(), group.begin() + count), curve, whole);
  }
  // A lone luma at the end is mapped; with two bytes the missing second luma selects entry 255:
  // U = 72 · 86 · 64 / 16384 = 24.2 -> 152.
  ExpectRow(&ToneChromaRow_C, {100}, curve, {86});
  ExpectRow(&ToneChromaRow_C, {100, 200}, curve, {86, 152});
  ExpectRow(&ToneChromaRow_C, {100, 200, 120}, curve, {86, 179, 115});
}

// ---------------------------------------------------------------------------------------------
// Every variant against the reference, byte for byte.

struct RandomCurve {
  std::string label;
  ToneCurve curve;
};

// (A formatted label rather than string concatenation, which GCC 12 misreports at -O3.)
std::string CurveLabel(const char* format, int x, int y, int z = 0) {
  char text[48];
  std::snprintf(text, sizeof text, format, x, y, z);
  return text;
}

std::vector<RandomCurve> DifferentialCurves() {
  std::vector<RandomCurve> curves;
  for (auto [i, v] : {std::pair{0, 0}, {32, 0}, {64, 0}, {-64, -64}, {64, 64}, {-32, 17}}) {
    curves.push_back({CurveLabel("I%dV%d", i, v), MakeCurve(i, v)});
  }
  std::mt19937 rng(424242);
  std::uniform_int_distribution<int32_t> wide(-400, 400);
  for (int n = 0; n < 4; ++n) {
    const int32_t i = wide(rng);
    const int32_t v = wide(rng);
    curves.push_back({CurveLabel("I%dV%d", i, v), MakeCurve(i, v)});
  }
  // Arbitrary words: every wrap of the 16-bit additions and every clamp.
  std::uniform_int_distribution<int> word(-32768, 32767);
  for (int n = 0; n < 4; ++n) {
    const auto a = static_cast<int16_t>(word(rng));
    const auto b = static_cast<int16_t>(word(rng));
    const auto c = static_cast<int16_t>(word(rng));
    curves.push_back({CurveLabel("W%d,%d,%d", a, b, c), CurveWithWords(a, b, c)});
  }
  return curves;
}

// Random bytes with extra weight on 0, 1, 127, 128, 254 and 255.
void FillRow(std::mt19937& rng, uint8_t* p, size_t n) {
  static constexpr uint8_t kEdges[] = {0, 1, 2, 127, 128, 129, 254, 255};
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<int> edge(0, 7);
  for (size_t i = 0; i < n; ++i) p[i] = pick(rng) == 0 ? kEdges[edge(rng)] : static_cast<uint8_t>(byte(rng));
}

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// One comparison: the reference and the variant on the same row, to a guarded separate
// destination (pre-filled differently, so an unwritten byte shows) and in place. Sources and the
// in-place buffers end exactly at the end of their allocation.
void CompareWithReference(const ToneChromaVariant& variant, const ToneCurve& curve, uint32_t count,
                          std::mt19937& rng) {
  SCOPED_TRACE(testing::Message() << "count " << count);
  std::unique_ptr<uint8_t[]> src(new uint8_t[count == 0 ? 1 : count]);
  FillRow(rng, src.get(), count);
  const Bytes original(src.get(), src.get() + count);

  Bytes expected(count, 0x11);
  ToneChromaRow_C(src.get(), expected.data(), count, curve);

  Bytes guarded(kGuard + count + kGuard, kGuardByte);
  std::memset(guarded.data() + kGuard, 0xEE, count);
  variant.row(src.get(), guarded.data() + kGuard, count, curve);
  if (variant.usesMmxRegisters) ClearMmxState();
  ASSERT_TRUE(std::equal(original.begin(), original.end(), src.get())) << "source changed";
  ASSERT_TRUE(std::equal(expected.begin(), expected.end(), guarded.begin() + kGuard)) << "separate destination";
  for (size_t i = 0; i < kGuard; ++i) {
    ASSERT_EQ(guarded[i], kGuardByte) << "written before the span at " << i;
    ASSERT_EQ(guarded[kGuard + count + i], kGuardByte) << "written after the span at " << i;
  }

  std::unique_ptr<uint8_t[]> inPlace(new uint8_t[count == 0 ? 1 : count]);
  std::copy(original.begin(), original.end(), inPlace.get());
  variant.row(inPlace.get(), inPlace.get(), count, curve);
  if (variant.usesMmxRegisters) ClearMmxState();
  ASSERT_TRUE(std::equal(expected.begin(), expected.end(), inPlace.get())) << "in place";
}

// Every vector variant this build carries, by name. A variant the processor (or the operating
// system's saving of its register state) does not allow is skipped, and the output says so.
std::vector<std::string> BuiltVectorVariants() {
  std::vector<std::string> names;
#if defined(__i386__)
  names.push_back("mmx");
#endif
#if defined(__i386__) || defined(__x86_64__)
  names.insert(names.end(), {"sse2", "avx2", "avx512bw"});
#endif
  return names;
}

class VariantTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    variant_ = SelectToneChromaVariant(fx::machine::MachineSupport(), GetParam().c_str());
    if (variant_ == nullptr) {
      GTEST_SKIP() << "variant " << GetParam() << " not run: this processor or operating system does not support it";
    }
  }
  const ToneChromaVariant& variant() const { return *variant_; }

 private:
  const ToneChromaVariant* variant_ = nullptr;
};

TEST_P(VariantTest, MatchesReferenceOnEveryShortLength) {
  std::mt19937 rng(1234);
  for (const RandomCurve& c : DifferentialCurves()) {
    SCOPED_TRACE(c.label);
    for (uint32_t count = 0; count <= 320; ++count) {
      CompareWithReference(variant(), c.curve, count, rng);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(VariantTest, MatchesReferenceOnLongRows) {
  std::mt19937 rng(99);
  for (const RandomCurve& c : DifferentialCurves()) {
    SCOPED_TRACE(c.label);
    for (uint32_t count : {1440u, 3840u, 3846u, 4093u, 7679u, 65536u + 27u}) {
      CompareWithReference(variant(), c.curve, count, rng);
      if (HasFatalFailure()) return;
    }
  }
}

// Every (first luma, chroma, second luma) triple: the chroma of a pair's first lane depends on
// exactly these three bytes (its chroma, its own luma through the curve, and the pair's second luma
// as the divisor), so 2^24 pairs cover every input its arithmetic can see; the second lane's chroma
// sweeps alongside. Seven curves: neutral, steep, flat, both ends of the crossing point and
// arbitrary words that wrap and clamp.
TEST_P(VariantTest, MatchesReferenceOnEveryChromaTriple) {
  const ToneCurve curves[] = {MakeCurve(0, 0),    MakeCurve(32, 0),   MakeCurve(64, -20),
                              MakeCurve(-64, 30), MakeCurve(64, 64),  MakeCurve(-64, -64),
                              CurveWithWords(-20000, 31000, -9000)};
  Bytes row(256 * 256 * 4);
  Bytes expected(row.size());
  Bytes out(row.size());
  for (const ToneCurve& curve : curves) {
    SCOPED_TRACE(testing::Message() << "words " << curve.packedA << "," << curve.packedB << "," << curve.packedC);
    for (int n = 0; n < 256; ++n) {
      for (size_t i = 0; i < row.size(); i += 4) {
        const size_t pair = i / 4;
        row[i] = static_cast<uint8_t>(pair >> 8);  // first luma
        row[i + 1] = static_cast<uint8_t>(pair);   // its chroma
        row[i + 2] = static_cast<uint8_t>(n);      // second luma: the divisor
        row[i + 3] = static_cast<uint8_t>(pair * 7 + (pair >> 8));
      }
      ToneChromaRow_C(row.data(), expected.data(), static_cast<uint32_t>(row.size()), curve);
      variant().row(row.data(), out.data(), static_cast<uint32_t>(row.size()), curve);
      if (variant().usesMmxRegisters) ClearMmxState();
      ASSERT_TRUE(out == expected) << "second luma " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, VariantTest, testing::ValuesIn(BuiltVectorVariants()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

TEST(ToneChromaVariantsTest, ListAndSelection) {
  const std::vector<const ToneChromaVariant*> variants = BuiltVariants();
  ASSERT_FALSE(variants.empty());
  EXPECT_STREQ(variants.front()->name, "c");
  EXPECT_EQ(variants.front()->row, &ToneChromaRow_C);
  const ProcessorSupport nothing{};
  const ProcessorSupport everything{~0u, ~0u};
  for (const ToneChromaVariant* v : variants) {
    SCOPED_TRACE(v->name);
    EXPECT_EQ(SelectToneChromaVariant(everything, v->name), v);
    EXPECT_EQ(RunsOn(*v, nothing), v == variants.front());
    EXPECT_EQ(v->usesMmxRegisters, std::string(v->name) == "mmx");
  }
  EXPECT_EQ(SelectToneChromaVariant(everything), variants.back());
  EXPECT_EQ(SelectToneChromaVariant(nothing), variants.front());
  EXPECT_EQ(SelectToneChromaVariant(nothing, "sse2"), nullptr);
  EXPECT_EQ(SelectToneChromaVariant(everything, "no-such-variant"), nullptr);
  std::printf("[ kernels  ] tone kernel chosen on this machine: %s (of %zu built)\n",
              SelectToneChromaVariant(fx::machine::MachineSupport())->name, variants.size());
}

// The one decision of the row kernel, from the probe's two words and the override alone. The
// names are those of an x86 build; "c/mmx" is the MMX variant where the build has it (32 bits),
// else the reference. A build without the x86 variants always runs the reference.
TEST(ChooseRowKernelTest, TheWordsAndTheOverrideDecide) {
  constexpr uint32_t kMmx = 0x1;      // CPUF_MMX
  constexpr uint32_t kSse2 = 0x8;     // CPUF_SSE2
  constexpr uint32_t kAvx2 = 0x1;     // CPUX_AVX2
  constexpr uint32_t kAvx512 = 0x2;   // CPUX_AVX512BW
  struct Case {
    uint32_t features;
    uint32_t vectors;
    const char* override;
    bool useMmx;
    const char* variant;
  };
  const Case cases[] = {
      {0, 0, nullptr, false, "c"},
      {kMmx, 0, nullptr, true, "c/mmx"},
      {kSse2, 0, nullptr, false, "sse2"},
      {kMmx | kSse2, 0, nullptr, true, "sse2"},
      {kMmx | kSse2, kAvx2, nullptr, true, "avx2"},
      {kMmx | kSse2, kAvx2 | kAvx512, nullptr, true, "avx512bw"},
      {kSse2, kAvx512, nullptr, false, "avx512bw"},
      // The vector word extends SSE2: without it (a CPUCHECK that removes SSE2) it allows nothing.
      {kMmx, kAvx2 | kAvx512, nullptr, true, "c/mmx"},
      {kMmx | kSse2, kAvx2, "scalar", false, "avx2"},
      {0, 0, "mmx", true, "c"},
      {0, 0, "mmx:c", true, "c"},
      {kMmx | kSse2, kAvx2, "mmx:c", true, "c"},
      {kMmx | kSse2, kAvx2, "mmx:sse2", true, "sse2"},
      // A variant the words do not allow, or no variant at all, keeps the choice.
      {kMmx | kSse2, 0, "mmx:avx2", true, "sse2"},
      {kMmx | kSse2, kAvx2, "mmx:no-such-variant", true, "avx2"},
      {kMmx | kSse2, kAvx2, "auto", true, "avx2"},
      {kMmx, 0, "", true, "c/mmx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "features " << c.features << ", vectors " << c.vectors << ", override "
                                    << (c.override != nullptr ? c.override : "(none)"));
    const RowKernelChoice choice = ChooseRowKernel(ProcessorSupport{c.features, c.vectors}, c.override);
    EXPECT_EQ(choice.useMmx, c.useMmx);
    ASSERT_NE(choice.variant, nullptr);
    std::string expected = c.variant;
#if defined(__i386__)
    if (expected == "c/mmx") expected = "mmx";
#elif defined(__x86_64__)
    if (expected == "c/mmx") expected = "c";
#else
    expected = "c";
#endif
    EXPECT_EQ(choice.variant->name, expected);
    EXPECT_EQ(choice.clearsMmxState, c.useMmx && choice.variant->usesMmxRegisters);
  }
}

// ---------------------------------------------------------------------------------------------
// The scalar kernel: luma through the per-value map, chroma unchanged.

// MapValue computes in doubles. Where they live on the x87 unit (the 32-bit build, which also runs
// these tests under Wine) it needs the binary64 precision that the curve's update sets for itself;
// a Wine process starts at 64 bits.
class DoublePrecision {
 public:
  DoublePrecision() : saved_(platform::x87::ControlWord()) {
    if (saved_ != 0) platform::x87::SetControlWord(platform::x87::kDoubleControlWord);
  }
  ~DoublePrecision() {
    if (saved_ != 0) platform::x87::SetControlWord(saved_);
  }
  DoublePrecision(const DoublePrecision&) = delete;
  DoublePrecision& operator=(const DoublePrecision&) = delete;

 private:
  unsigned saved_;
};

TEST(LumaMapRowTest, MapsLumaAndCopiesChroma) {
  const DoublePrecision precision;
  std::mt19937 rng(5);
  for (auto [i, v] : {std::pair{32, 0}, {64, 0}, {-64, 64}, {0, 0}, {300, -90}}) {
    const ToneCurve curve = MakeCurve(i, v);
    for (uint32_t count : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 1440u, 1443u}) {
      SCOPED_TRACE(testing::Message() << "I" << i << " V" << v << " count " << count);
      Bytes src(count);
      FillRow(rng, src.data(), count);
      Bytes expected(count);
      for (uint32_t k = 0; k < count; ++k) expected[k] = (k % 2 == 0) ? MapValue(curve, src[k]) : src[k];
      ExpectRow(&LumaMapRow_C, src, curve, expected);
    }
  }
}

TEST(LumaMapRowTest, WorkedValuesAndNothingOutsideTheSpan) {
  const ToneCurve curve = MakeCurve(32, 0);
  const Bytes src = {16, 200, 64, 7, 128, 128, 235, 0, 255, 1};
  Bytes guarded(kGuard + src.size() + kGuard, kGuardByte);
  LumaMapRow_C(src.data(), guarded.data() + kGuard, static_cast<uint32_t>(src.size()), curve);
  EXPECT_EQ(Bytes(guarded.begin() + kGuard, guarded.end() - kGuard), (Bytes{2, 200, 39, 7, 128, 128, 251, 0, 255, 1}));
  for (size_t i = 0; i < kGuard; ++i) {
    ASSERT_EQ(guarded[i], kGuardByte);
    ASSERT_EQ(guarded[kGuard + src.size() + i], kGuardByte);
  }
  Bytes untouched(8, 0x5A);
  LumaMapRow_C(src.data(), untouched.data(), 0, curve);
  EXPECT_EQ(untouched, Bytes(8, 0x5A));
}

}  // namespace
}  // namespace fx::effect
