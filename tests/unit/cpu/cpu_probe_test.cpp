/*
 * Drives the CPU probe on a simulated machine and compares its reports with expected words. A test
 * first scripts the CPUID leaves, processors, faults and operating-system answers, then constructs
 * CCpuInfo, whose constructor does the whole probe, and finally reads the result and the machine's
 * logs of affinity calls, feature queries and executed instructions. The operating-system code
 * lives in globals that have to be set before the probe. Separate groups cover the feature word,
 * the order of the execution tests, the vector word, the operating-system check and the affinity
 * walk.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cpu/cpu_info.h"
#include "simulated_machine.h"

namespace fx::cpu {
namespace {

using platform::AffinityCall;
using platform::ProcessorMask;
using platform::TestInstruction;
using testing::CpuScript;
using testing::SimulatedMachine;

// Globals, because the probe's callback takes no argument through which a test could pass its
// values.
int32_t g_osCode = 0;
int g_osCodeCalls = 0;

int32_t ScriptedOsCode() noexcept {
  ++g_osCodeCalls;
  return g_osCode;
}

// A vendor string of the usual twelve characters that the probe does not know: it claims SSE, yet
// the automatic result is 0x1001, MMX and TSC only.
constexpr CpuScript kUnknownVendor = {
    "GenuineFooBr", 1, 0x0673, 0, testing::kEdxMmx | testing::kEdxSse | testing::kEdxTsc, 0, 0, 0};
// Family 5 model 8, generation 6.
constexpr CpuScript kK6_2 = {
    "AuthenticAMD", 1, 0x058C, 0, testing::kEdxMmx | testing::kEdxTsc, 0x80000005u, 0x068C,
    testing::kExtMmx | testing::kExt3dNow};
// Claims the MMX extensions as well, so the expected 0x7101 without bit 1 shows that the probe
// does not take them from this vendor.
constexpr CpuScript kCyrix = {
    "CyrixInstead", 1, 0x0600, 0, testing::kEdxMmx | testing::kEdxTsc | testing::kEdxCmov, 0x80000005u,
    0x0600, testing::kExtMmxExt | testing::kExt3dNow};
// An AMD processor reporting HTT with two logical processors per package.
constexpr CpuScript kAmdHtt = {
    "AuthenticAMD", 1, 0x00800F82, 0x00020800,
    testing::kEdxMmx | testing::kEdxSse | testing::kEdxSse2 | testing::kEdxHtt | testing::kEdxTsc, 0, 0, 0};

struct ProbeCase {
  const char* name;
  CpuScript cpu;
  std::vector<uint8_t> apicIds;  // logical processors
  // The fields tested here have two bits each: 0 decides automatically, 1 accepts the claimed bit,
  // 2 drops it and 3 is automatic again. SSE has bits 18 and 19, so 0x00040000 accepts it and
  // 0x00080000 drops it. Bit 30 turns on the operating-system check.
  uint32_t check;
  int32_t osCode;
  // A feature number and the system's answer: a no to 6 costs SSE and the MMX extensions, a no to
  // 7 both 3DNow! bits.
  std::vector<std::pair<uint32_t, bool>> featureAnswers;
  std::vector<TestInstruction> faulting;
  uint32_t expected;
  bool walks;  // the processor mask is read and changed
};

// With two logical processors per package, the lowest bit of an APIC id tells them apart: 0 and 1
// share a package, while 0 and 2 are each the first of their own, so the second list has no
// sibling to find.
const std::vector<uint8_t> kSiblings = {0, 1};
const std::vector<uint8_t> kTwoPackages = {0, 2};

// Expected words add up the CPUF_ bits. A fault in EMMS turns 0x703F into 0x7030: MMX, MMXEXT, SSE
// and SSE2 go, while HTT, HT_ACTIVE, TSC, CMOV and FCMOV stay. Switching SSE off on the Athlon
// takes 0x17307 only to 0x17303, since MMXEXT also comes from the extended leaf.
const ProbeCase kProbeCases[] = {
    {"IntelP4SiblingActive", testing::kIntelP4Ht, kSiblings, 0, 10, {}, {}, 0x703F, true},
    {"IntelP4SiblingNotFound", testing::kIntelP4Ht, kTwoPackages, 0, 10, {}, {}, 0x701F, true},
    {"Athlon", testing::kAthlon, {}, 0, 10, {}, {}, 0x17307, false},
    {"IntelP4HttForcedOff", testing::kIntelP4Ht, kSiblings, 0x00800000, 10, {}, {}, 0x700F, false},
    {"IntelP4HttMode3IsAutomatic", testing::kIntelP4Ht, kSiblings, 0x00C00000, 10, {}, {}, 0x703F, true},
    {"AmdHttAutomaticIsNotTrusted", kAmdHtt, kSiblings, 0, 10, {}, {}, 0x100F, false},
    {"AmdHttForcedOn", kAmdHtt, kSiblings, 0x00400000, 10, {}, {}, 0x103F, true},
    {"UnknownVendor", kUnknownVendor, {}, 0, 10, {}, {}, 0x1001, false},
    {"UnknownVendorSseForcedOn", kUnknownVendor, {}, 0x00040000, 10, {}, {}, 0x1007, false},
    {"UnknownVendorSseMode3", kUnknownVendor, {}, 0x000C0000, 10, {}, {}, 0x1001, false},
    {"K6_2ThreeDNowWithoutK7", kK6_2, {}, 0, 10, {}, {}, 0x1101, false},
    {"CyrixStandardAndThreeDNowGatesOnly", kCyrix, {}, 0, 10, {}, {}, 0x7101, false},
    // Later fields act on the word the earlier ones left.
    {"AthlonSseOffKeepsExtendedMmxExt", testing::kAthlon, {}, 0x00080000, 10, {}, {}, 0x17303, false},
    {"AthlonStandardCmovOffKeepsExtendedCmov", testing::kAthlon, {}, 0x00020000, 10, {}, {}, 0x13307, false},
    {"AthlonExtendedMmxExtOffClearsWhatSseSet", testing::kAthlon, {}, 0x00002000, 10, {}, {}, 0x17305, false},
    {"AthlonThreeDNowOffKeepsExtensions", testing::kAthlon, {}, 0x00000200, 10, {}, {}, 0x17207, false},
    {"IntelP4Sse2Off", testing::kIntelP4Ht, kSiblings, 0x00200000, 10, {}, {}, 0x7037, true},
    // The operating-system check.
    {"OsCheckNotAskedOnCode6", testing::kIntelP4Ht, kSiblings, 0x40000000, 6, {{6, false}}, {}, 0x703F, true},
    {"OsCheckDropsSseOnCode10", testing::kIntelP4Ht, kSiblings, 0x40000000, 10, {{6, false}}, {}, 0x7039, true},
    {"OsCheckKeepsSseItSupports", testing::kIntelP4Ht, kSiblings, 0x40000000, 10, {{6, true}}, {}, 0x703F, true},
    {"OsCheckDropsThreeDNow", testing::kAthlon, {}, 0x40000000, 10, {{7, false}}, {}, 0x17007, false},
    {"OsCheckNotAskedWithoutBit30", testing::kAthlon, {}, 0x3FFF0000, 10, {{6, false}, {7, false}}, {}, 0x17307, false},
    // Execution tests.
    {"EmmsFaultDropsMmxAndEverythingOnIt", testing::kIntelP4Ht, kSiblings, 0, 10, {}, {TestInstruction::kEmms}, 0x7030, true},
    {"ThreeDNowPrefetchFaultDropsBoth", testing::kAthlon, {}, 0, 10, {}, {TestInstruction::kPrefetch3dNow}, 0x17007, false},
    {"PswapdFaultDropsExtensionsOnly", testing::kAthlon, {}, 0, 10, {}, {TestInstruction::kPswapd}, 0x17107, false},
    {"Sse2Fault", testing::kIntelP4Ht, kSiblings, 0, 10, {}, {TestInstruction::kPaddq}, 0x7037, true},
    {"SseFault", testing::kIntelP4Ht, kSiblings, 0, 10, {}, {TestInstruction::kOrps}, 0x703B, true},
    {"PrefetchT0Fault", testing::kIntelP4Ht, kSiblings, 0, 10, {}, {TestInstruction::kPrefetchT0}, 0x703D, true},
    {"CmovFault", testing::kIntelP4Ht, kSiblings, 0, 10, {}, {TestInstruction::kCmove}, 0x503F, true},
    {"FcmovFault", testing::kIntelP4Ht, kSiblings, 0, 10, {}, {TestInstruction::kFcmovb}, 0x303F, true},
    {"RdtscFault", testing::kIntelP4Ht, kSiblings, 0, 10, {}, {TestInstruction::kRdtsc}, 0x603F, true},
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, FeatureWord) {
  const ProbeCase& c = GetParam();
  SimulatedMachine machine;
  testing::Load(machine.processor, c.cpu);
  if (!c.apicIds.empty()) machine.processor.SetProcessors(c.apicIds);
  for (const auto& [feature, present] : c.featureAnswers) machine.processor.SetFeaturePresent(feature, present);
  for (TestInstruction instruction : c.faulting) machine.processor.FaultOn(instruction);
  const ProcessorMask maskBefore = machine.processor.CurrentAffinity();
  g_osCode = c.osCode;
  g_osCodeCalls = 0;

  CCpuInfo info(c.check, &ScriptedOsCode);

  EXPECT_EQ(info.features, c.expected) << std::hex << info.features;
  // An empty log means that the mask was never touched; a walk started wrongly would show here
  // even after restoring it.
  EXPECT_EQ(machine.processor.AffinityCalls().empty(), !c.walks);
  EXPECT_EQ(machine.processor.CurrentAffinity(), maskBefore);
  EXPECT_EQ(g_osCodeCalls, (c.check & 0x40000000u) ? 1 : 0);
  // Queries may appear only with bit 30 set and code 10. Whether they then do depends on the
  // claimed bits, which the ProbeOsCheck tests look at.
  if (c.osCode != 10 || !(c.check & 0x40000000u)) {
    EXPECT_TRUE(machine.processor.FeatureQueries().empty());
  }
  // Each listed instruction has to fault exactly once; a lower count means that its test never
  // ran.
  EXPECT_EQ(machine.guard.Faults(), c.faulting.size());
}

INSTANTIATE_TEST_SUITE_P(Table, Probe, ::testing::ValuesIn(kProbeCases),
                         testing::CaseName<ProbeCase>);

TEST(ProbeExecution, TestsRunInOrderAndSkipWhatEarlierStepsCleared) {
  SimulatedMachine machine;
  testing::Load(machine.processor, testing::kAthlon);
  machine.processor.FaultOn(TestInstruction::kPrefetch3dNow);
  CCpuInfo info(0, nullptr);
  // PSWAPD ran and passed; the 3DNow! PREFETCH fault still takes both 3DNow! bits.
  const std::vector<TestInstruction> expected = {
      TestInstruction::kOrps,  TestInstruction::kPrefetchT0, TestInstruction::kPswapd,
      TestInstruction::kPrefetch3dNow, TestInstruction::kEmms, TestInstruction::kCmove,
      TestInstruction::kFcmovb, TestInstruction::kRdtsc};
  // The comparison includes the order. PADDQ is missing because the Athlon claims no SSE2: 0x17307
  // has no bit 3.
  EXPECT_EQ(machine.processor.ExecutedTests(), expected);
  EXPECT_EQ(info.features & (CPUF_3DNOW | CPUF_3DNOWEXT), 0u);
}

TEST(ProbeExecution, EmmsRunsAndFaultsWithoutMmxAndLaterTestsStillRun) {
  SimulatedMachine machine;
  CpuScript cpu = kUnknownVendor;
  // Without MMX and SSE the tests left are EMMS, which runs whatever is claimed, and RDTSC for the
  // TSC bit.
  cpu.leaf1Edx = testing::kEdxTsc;
  testing::Load(machine.processor, cpu);
  machine.processor.FaultOn(TestInstruction::kEmms);
  CCpuInfo info(0, nullptr);
  const std::vector<TestInstruction> expected = {TestInstruction::kEmms, TestInstruction::kRdtsc};
  EXPECT_EQ(machine.processor.ExecutedTests(), expected);
  EXPECT_EQ(info.features, CPUF_TSC);
}

TEST(ProbeExecution, UnclaimedTestsNeverRunAndAFaultClearsOnlyItsBits) {
  SimulatedMachine machine;
  testing::Load(machine.processor, testing::kAthlon);
  machine.processor.FaultOn(TestInstruction::kPaddq);  // SSE2 not claimed: never runs
  machine.processor.FaultOn(TestInstruction::kOrps);
  CCpuInfo info(0, nullptr);
  const std::vector<TestInstruction> expected = {
      TestInstruction::kOrps,  TestInstruction::kPrefetchT0, TestInstruction::kPswapd,
      TestInstruction::kPrefetch3dNow, TestInstruction::kEmms, TestInstruction::kCmove,
      TestInstruction::kFcmovb, TestInstruction::kRdtsc};
  EXPECT_EQ(machine.processor.ExecutedTests(), expected);
  // 0x17307 less the SSE bit, 0x4. PREFETCHT0 still ran after the ORPS fault because it tests
  // MMXEXT, which stayed set.
  EXPECT_EQ(info.features, 0x17303u);
}

TEST(ProbeExecution, SkipsTheTestsOfBitsAnEarlierStepCleared) {
  SimulatedMachine machine;
  testing::Load(machine.processor, testing::kIntelP4Ht);
  machine.processor.SetFeaturePresent(6, false);
  g_osCode = 10;
  CCpuInfo info(0x40000000, &ScriptedOsCode);
  const std::vector<TestInstruction> expected = {TestInstruction::kPaddq, TestInstruction::kEmms,
                                                 TestInstruction::kCmove, TestInstruction::kFcmovb,
                                                 TestInstruction::kRdtsc};
  EXPECT_EQ(machine.processor.ExecutedTests(), expected);
  // The refused feature 6 takes SSE and MMXEXT, 0x6, from 0x703F, so ORPS and PREFETCHT0 have
  // nothing to test. 0x20 is missing too: no sibling was set up here, so HT_ACTIVE stays clear.
  EXPECT_EQ(info.features, 0x7019u);
}

// --- The vector word ---

// The wider extensions on a processor that otherwise has SSE2: leaf 7's bits, confirmed by the
// register state the operating system saves (XCR0), read only where leaf 1 reports OSXSAVE; the
// simulated XGETBV faults elsewhere, so a probe that asks too early shows as a fault.
struct VectorCase {
  const char* name;
  uint32_t maxStdLeaf;
  uint32_t leaf1Ecx;
  uint32_t leaf7Ebx;
  // The register state the system saves: 0x3 is x87 and SSE, 0x7 adds the upper YMM halves that
  // AVX2 needs, and 0xE7 adds the three AVX-512 components.
  uint64_t xcr0;
  uint32_t check;      // "CPUCHECK"
  bool leaf7Faults;
  uint32_t vectors;
};

constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr uint32_t kAvx2 = 1u << 5, kAvx512F = 1u << 16, kAvx512Bw = 1u << 30;
constexpr uint32_t kAllAvx512 = kAvx2 | kAvx512F | kAvx512Bw;

// The first two rows meet every condition, and each later one breaks one. With AVX-512 claimed,
// XCR0 at 0x7 still leaves AVX2, while 0x3 leaves nothing. BW without the foundation bit does not
// count, and dropping SSE2 through the check word empties the whole vector word.
constexpr VectorCase kVectorCases[] = {
    {"Avx2", 7, kOsxsave | kAvx, kAvx2, 0x7, 0, false, CPUX_AVX2},
    {"Avx512", 0xD, kOsxsave | kAvx, kAllAvx512, 0xE7, 0, false, CPUX_AVX2 | CPUX_AVX512BW},
    {"Avx512WithoutItsState", 7, kOsxsave | kAvx, kAllAvx512, 0x7, 0, false, CPUX_AVX2},
    {"Avx512BwWithoutFoundation", 7, kOsxsave | kAvx, kAvx2 | kAvx512Bw, 0xE7, 0, false, CPUX_AVX2},
    {"NoUpperYmmState", 7, kOsxsave | kAvx, kAllAvx512, 0x3, 0, false, 0},
    {"NoOsxsave", 7, kAvx, kAllAvx512, 0xE7, 0, false, 0},
    {"NoAvx", 7, kOsxsave, kAllAvx512, 0xE7, 0, false, 0},
    {"NoLeaf7", 6, kOsxsave | kAvx, kAllAvx512, 0xE7, 0, false, 0},
    {"Sse2ClearedByCheck", 7, kOsxsave | kAvx, kAllAvx512, 0xE7, 2u << 20, false, 0},
    {"Leaf7Faults", 7, kOsxsave | kAvx, kAllAvx512, 0xE7, 0, true, 0},
};

class ProbeVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(ProbeVectors, VectorWord) {
  const VectorCase& c = GetParam();
  SimulatedMachine machine;
  CpuScript cpu = testing::kIntelP4Ht;
  cpu.maxStdLeaf = c.maxStdLeaf;
  testing::Load(machine.processor, cpu);
  // Rewrites leaf 1 after Load to put in the case's ECX; the other registers repeat the script, so
  // the rest of the probe sees the same processor.
  machine.processor.SetLeaf(1, cpu.signature, cpu.leaf1Ebx, c.leaf1Ecx, cpu.leaf1Edx);
  machine.processor.SetLeaf(7, 0, c.leaf7Ebx, 0, 0);
  machine.processor.SetExtendedControl(0, c.xcr0);
  if (c.leaf7Faults) machine.processor.FaultOnLeaf(7);
  const CCpuInfo info(c.check, nullptr);
  EXPECT_EQ(info.vectors, c.vectors);
  EXPECT_EQ(info.leaf1Ecx, c.leaf1Ecx);
  EXPECT_EQ(machine.guard.Faults(), c.leaf7Faults ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeVectors, ::testing::ValuesIn(kVectorCases), testing::CaseName<VectorCase>);

TEST(ProbeOsCheck, QueryThatCannotBeFoundChangesNothing) {
  SimulatedMachine machine;
  testing::Load(machine.processor, testing::kAthlon);
  machine.processor.SetFeatureQueryAvailable(false);
  machine.processor.SetFeaturePresent(6, false);
  machine.processor.SetFeaturePresent(7, false);
  g_osCode = 10;
  CCpuInfo info(0x40000000, &ScriptedOsCode);
  EXPECT_EQ(info.features, 0x17307u);
  // The first query that cannot be made ends the check, so 7 is never asked and the scripted
  // refusals have no effect.
  EXPECT_EQ(machine.processor.FeatureQueries(), std::vector<uint32_t>{6});
}

TEST(ProbeOsCheck, AsksAboutSseAndThreeDNowOnlyWhenClaimed) {
  SimulatedMachine machine;
  testing::Load(machine.processor, testing::kAthlon);
  machine.processor.SetFeaturePresent(6, false);
  g_osCode = 10;
  CCpuInfo info(0x40000000, &ScriptedOsCode);
  // 0x17307 less SSE and MMXEXT, 0x6; no refusal was scripted for 7, so the 3DNow! bits stay.
  EXPECT_EQ(info.features, 0x17301u);
  EXPECT_EQ(machine.processor.FeatureQueries(), (std::vector<uint32_t>{6, 7}));

  SimulatedMachine bare;
  testing::Load(bare.processor, kK6_2);  // neither SSE nor MMX extensions
  // The later machine serves this probe although the first still exists, and g_osCode is still 10
  // from above.
  CCpuInfo k6(0x40000000, &ScriptedOsCode);
  EXPECT_EQ(bare.processor.FeatureQueries(), std::vector<uint32_t>{7});
  EXPECT_EQ(k6.features, 0x1101u);
}

// --- The affinity walk ---

using Kind = AffinityCall::Kind;

struct Call {
  Kind kind;
  ProcessorMask mask;
  bool succeeded;
};

void ExpectCalls(const std::vector<AffinityCall>& actual, const std::vector<Call>& expected) {
  // The sizes have to match before entries are indexed. A failed ASSERT leaves only this helper,
  // so the caller's remaining checks still run.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(actual[i].kind, expected[i].kind);
    if (expected[i].kind != Kind::kYield) {
      EXPECT_EQ(actual[i].mask, expected[i].mask);
      EXPECT_EQ(actual[i].succeeded, expected[i].succeeded);
    } else {
      EXPECT_EQ(actual[i].mask, expected[i].mask);  // where the thread resumed
    }
  }
}

struct WalkCase {
  const char* name;
  std::vector<uint8_t> apicIds;
  // Bits 16 to 23 hold the number of logical processors in a package: 0x00020000 says two and
  // 0x00010000 one. 0x00000800 says zero but is not zero as a whole, so the walk still runs.
  uint32_t leaf1Ebx;
  ProcessorMask startMask;
  std::vector<ProcessorMask> failingConfines;
  bool failRead;
  std::vector<Call> calls;
  bool htActive;
};

// The second case, traced: start mask 0xB allows processors 0, 1 and 3. Mask 1 is set and the walk
// yields; 2 is refused, so it moves on without a yield; 4 is not allowed and never tried; 8 is
// set. Ids 0 and 6 are both even, so there is no sibling, and 0xB is set back.
const WalkCase kWalkCases[] = {
    {"EndsAtTheFirstSibling", {0, 1, 2, 3}, 0x00020000, 0xF, {}, false,
     {{Kind::kGet, 0xF, true}, {Kind::kSet, 1, true}, {Kind::kYield, 1, true}, {Kind::kSet, 2, true},
      {Kind::kYield, 2, true}, {Kind::kSet, 0xF, true}},
     true},
    {"VisitsEveryAllowedProcessorAndSkipsAFailedConfine", {0, 2, 4, 6}, 0x00020000, 0xB, {2}, false,
     {{Kind::kGet, 0xB, true}, {Kind::kSet, 1, true}, {Kind::kYield, 1, true}, {Kind::kSet, 2, false},
      {Kind::kSet, 8, true}, {Kind::kYield, 8, true}, {Kind::kSet, 0xB, true}},
     false},
    {"EveryConfineFailsAndTheMaskIsStillSetBack", {0, 1}, 0x00020000, 0x3, {1, 2}, false,
     {{Kind::kGet, 0x3, true}, {Kind::kSet, 1, false}, {Kind::kSet, 2, false}, {Kind::kSet, 3, true}},
     false},
    {"CountOneNeverFindsASibling", {0, 1, 2}, 0x00010000, 0x7, {}, false,
     {{Kind::kGet, 0x7, true}, {Kind::kSet, 1, true}, {Kind::kYield, 1, true}, {Kind::kSet, 2, true},
      {Kind::kYield, 2, true}, {Kind::kSet, 4, true}, {Kind::kYield, 4, true}, {Kind::kSet, 7, true}},
     false},
    {"CountZeroNeverFindsASibling", {0, 1}, 0x00000800, 0x3, {}, false,
     {{Kind::kGet, 0x3, true}, {Kind::kSet, 1, true}, {Kind::kYield, 1, true}, {Kind::kSet, 2, true},
      {Kind::kYield, 2, true}, {Kind::kSet, 3, true}},
     false},
    {"FailedReadLeavesTheMaskAlone", {0, 1}, 0x00020000, 0x3, {}, true, {{Kind::kGet, 0, false}}, false},
    {"ZeroLeafOneEbxSkipsTheWalk", {0, 1}, 0, 0x3, {}, false, {}, false},
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class AffinityWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(AffinityWalk, RunsCpuidOnEachAllowedProcessorAndRestoresTheMask) {
  const WalkCase& c = GetParam();
  SimulatedMachine machine;
  CpuScript cpu = testing::kIntelP4Ht;
  cpu.leaf1Ebx = c.leaf1Ebx;
  testing::Load(machine.processor, cpu);
  machine.processor.SetProcessors(c.apicIds);
  machine.processor.SetAffinityMask(c.startMask);
  for (ProcessorMask mask : c.failingConfines) machine.processor.FailSetAffinityTo(mask);
  machine.processor.FailGetAffinity(c.failRead);

  CCpuInfo info(0, nullptr);

  ExpectCalls(machine.processor.AffinityCalls(), c.calls);
  EXPECT_EQ(machine.processor.CurrentAffinity(), c.startMask);
  EXPECT_EQ((info.features & CPUF_HT_ACTIVE) != 0, c.htActive);
  // HTT stays reported even where the walk was skipped or found nothing; only HT_ACTIVE depends on
  // its outcome.
  EXPECT_NE(info.features & CPUF_HTT, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, AffinityWalk, ::testing::ValuesIn(kWalkCases),
                         testing::CaseName<WalkCase>);

TEST(AffinityWalkWide, WalksTheLow32ProcessorsAndRestoresTheWholeMask) {
  // Bit 33, used below, does not exist in a 32-bit mask.
  if (sizeof(ProcessorMask) < 8) GTEST_SKIP() << "processor mask is 32 bits wide";
  SimulatedMachine machine;
  testing::Load(machine.processor, testing::kIntelP4Ht);
  // Forty processors with APIC id 0: none has its low bit set, so no sibling ends the walk early.
  machine.processor.SetProcessors(std::vector<uint8_t>(40, 0));
  // Processors 0, 31 and 33 are allowed. The walk visits the first two, but its last call has to
  // set all three bits, or the thread would lose processor 33.
  const ProcessorMask start = ProcessorMask{1} | (ProcessorMask{1} << 31) | (ProcessorMask{1} << 33);
  machine.processor.SetAffinityMask(start);
  CCpuInfo info(0, nullptr);
  ExpectCalls(machine.processor.AffinityCalls(),
              {{Kind::kGet, start, true}, {Kind::kSet, 1, true}, {Kind::kYield, 1, true},
               {Kind::kSet, ProcessorMask{1} << 31, true}, {Kind::kYield, ProcessorMask{1} << 31, true},
               {Kind::kSet, start, true}});
  EXPECT_EQ(machine.processor.CurrentAffinity(), start);
}

}  // namespace
}  // namespace fx::cpu
