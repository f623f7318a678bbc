/*
 * Checks how the probe turns CPUID leaves into the vendor, signature and feature fields of its
 * record, and how it derives the vendor class from them. Each test that needs a processor scripts
 * a simulated one first and then constructs a CCpuInfo, because the constructor does all the
 * reading. Two tables drive the larger parts: one maps vendor, family, model and generation to a
 * class, the other makes one leaf fault and lists what must survive. The remaining tests cover a
 * processor without CPUID, an empty set of services and an extended leaf that is out of range.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "cpu/cpu_info.h"
#include "simulated_machine.h"

namespace fx::cpu {
namespace {

using platform::TestInstruction;
using testing::CpuScript;
using testing::SimulatedMachine;

// `n` limits how many characters are compared: the two names that differ only in their twelfth
// character are equal for n = 11 and different for n = 12. With n = 0 any two strings are equal.
struct CompareCase {
  const char* a;
  const char* b;
  uint32_t n;
  int32_t expected;
};

TEST(CompareVendor, EqualPrefixOrCommonEndIsZeroElseMinusOne) {
  const CompareCase cases[] = {
      {"GenuineIntel", "GenuineIntel", 12, 0},
      {"GenuineIntel", "GenuineIntex", 12, -1},  // twelfth character differs
      {"GenuineIntel", "GenuineIntex", 11, 0},
      {"GenuineIntel", "Genuine", 12, -1},
      {"Genuine", "GenuineIntel", 12, -1},
      {"abc", "abc", 12, 0},  // both end at the same place before n
      {"", "", 12, 0},
      {"a", "", 12, -1},
      {"abc", "xyz", 0, 0},
      {"AuthenticAMD", "GenuineIntel", 12, -1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " / " + std::to_string(c.n));
    EXPECT_EQ(CCpuInfo::CompareVendor(c.a, c.b, c.n), c.expected);
  }
}

TEST(Identify, VendorComesFromEbxEdxEcxOfLeafZero) {
  // The arguments after the leaf number are EAX, EBX, ECX and EDX, while the name is put together
  // as EBX, EDX, ECX. That is why "ntel" is passed before "ineI" here.
  SimulatedMachine machine;
  // "Genu" "ineI" "ntel" as little-endian words.
  machine.processor.SetLeaf(0, 1, 0x756E6547, 0x6C65746E, 0x49656E69);
  CCpuInfo info(0, nullptr);
  EXPECT_STREQ(info.vendor, "GenuineIntel");
  EXPECT_EQ(info.vendorClass, CPUV_INTEL);
}

TEST(Identify, KeepsTheSpecifiedRegisters) {
  SimulatedMachine machine;
  // SetVendor fills in the name and must leave EAX of leaf 0 alone, since the 5 set here is
  // expected back as maxStdLeaf.
  machine.processor.SetLeaf(0, 5, 0, 0, 0);
  machine.processor.SetVendor("CentaurHauls");
  // The repeated-digit words, such as 0xAAAAAAAA in ECX, sit in registers the record does not
  // keep. A field filled from the wrong register would show one of them.
  machine.processor.SetLeaf(1, 0x0673, 0x01020304, 0xAAAAAAAA, 0x0080A011);
  machine.processor.SetLeaf(0x80000000u, 0x80000007u, 0xBBBBBBBB, 0, 0);
  machine.processor.SetLeaf(0x80000001u, 0x0773, 0xCCCCCCCC, 0xDDDDDDDD, 0x80400000);
  CCpuInfo info(0, nullptr);
  EXPECT_EQ(info.maxStdLeaf, 5u);
  EXPECT_EQ(info.signature, 0x0673u);
  EXPECT_EQ(info.leaf1Ebx, 0x01020304u);
  EXPECT_EQ(info.leaf1Edx, 0x0080A011u);
  EXPECT_EQ(info.maxExtLeaf, 0x80000007u);
  EXPECT_EQ(info.extSignature, 0x0773u);
  EXPECT_EQ(info.extFeatures, 0x80400000u);
  EXPECT_STREQ(info.vendor, "CentaurHauls");
  EXPECT_EQ(info.vendorClass, CPUV_CENTAUR);
}

// One scripted processor and the class expected for it. `extSignature` matters for the AMD rows,
// where its family digit tells the generation.
struct VendorCase {
  const char* name;
  const char* vendor;
  uint32_t maxStdLeaf;
  uint32_t signature;
  uint32_t maxExtLeaf;
  uint32_t extSignature;
  uint32_t expected;
};

// googletest finds this overload through the namespace of the argument and prints the case's name
// instead of its raw bytes.
void PrintTo(const VendorCase& c, std::ostream* os) { *os << c.name; }

class VendorClass : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorClass, FromVendorFamilyModelAndGeneration) {
  const VendorCase& c = GetParam();
  SimulatedMachine machine;
  testing::Load(machine.processor, CpuScript{c.vendor, c.maxStdLeaf, c.signature, 0, 0, c.maxExtLeaf,
                                             c.extSignature, 0});
  CCpuInfo info(0, nullptr);
  EXPECT_EQ(info.vendorClass, c.expected) << std::hex << info.vendorClass;
}

constexpr uint32_t kExt = 0x80000008u;

// In a signature, bits 8 to 11 are the family and bits 4 to 7 the model: 0x0683 is family 6, model
// 8. Rows come in pairs around each boundary: Intel model 7 gives 0x9 but model 5 gives 0x3, and
// AMD 0x0642 gives 0x110000 with extended signature 0x0742 but only 0x10000 with 0x0642. Where the
// highest leaf is too low, the scripted signature must be ignored, so IntelWithoutLeafOne stays at
// 0x1 despite its 0x0F29.
const VendorCase kVendorCases[] = {
    {"IntelP4", "GenuineIntel", 2, 0x0F29, kExt, 0, 0x11},
    {"IntelFamily15ExtendedFamily1", "GenuineIntel", 2, 0x00100F29, kExt, 0, 0x1},
    {"IntelFamily6Model8", "GenuineIntel", 2, 0x0683, kExt, 0, 0x9},
    {"IntelFamily6Model7", "GenuineIntel", 2, 0x0673, kExt, 0, 0x9},
    {"IntelFamily6Model5", "GenuineIntel", 2, 0x0652, kExt, 0, 0x3},
    {"IntelFamily6Model3", "GenuineIntel", 2, 0x0633, kExt, 0, 0x3},
    {"IntelFamily6Model2", "GenuineIntel", 2, 0x0621, kExt, 0, 0x1},
    {"IntelFamily5", "GenuineIntel", 1, 0x0543, 0, 0, 0x1},
    {"IntelWithoutLeafOne", "GenuineIntel", 0, 0x0F29, kExt, 0, 0x1},
    {"AthlonModel4", "AuthenticAMD", 1, 0x0642, kExt, 0x0742, 0x110000},
    {"AthlonModel1", "AuthenticAMD", 1, 0x0612, kExt, 0x0712, 0x110000},
    {"DuronModel3", "AuthenticAMD", 1, 0x0631, kExt, 0x0731, 0x210000},
    {"AmdFamily6Model5", "AuthenticAMD", 1, 0x0651, kExt, 0x0751, 0x10000},
    {"AmdFamily6Generation6", "AuthenticAMD", 1, 0x0642, kExt, 0x0642, 0x10000},
    {"K6Model6", "AuthenticAMD", 1, 0x0562, kExt, 0x0662, 0x30000},
    {"K6Model7", "AuthenticAMD", 1, 0x0570, kExt, 0x0670, 0x30000},
    {"K6_2", "AuthenticAMD", 1, 0x058C, kExt, 0x068C, 0x50000},
    {"K6_III", "AuthenticAMD", 1, 0x0591, kExt, 0x0691, 0x90000},
    {"AmdFamily5Model10", "AuthenticAMD", 1, 0x05A0, kExt, 0x06A0, 0x10000},
    {"AmdFamily15", "AuthenticAMD", 1, 0x00800F82, kExt, 0x00800F82, 0x10000},
    {"AmdWithoutExtendedLeaf", "AuthenticAMD", 1, 0x0642, 0x80000000u, 0x0742, 0x10000},
    {"Transmeta", "GenuineTMx86", 1, 0x0543, kExt, 0, 0x100},
    {"Centaur", "CentaurHauls", 1, 0x0673, kExt, 0, 0x400},
    {"Cyrix", "CyrixInstead", 1, 0x0520, kExt, 0, 0x200},
    {"IntelTwelfthCharacterDiffers", "GenuineIntex", 2, 0x0F29, kExt, 0, 0},
    {"Unknown", "GenuineFooBr", 1, 0x0F29, kExt, 0x0742, 0},
    {"EmptyVendor", "", 1, 0x0F29, kExt, 0x0742, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, VendorClass, ::testing::ValuesIn(kVendorCases),
                         testing::CaseName<VendorCase>);

TEST(Identify, WithoutCpuidEveryFieldIsZeroAndTheProbeFindsNothing) {
  SimulatedMachine machine;
  // A complete processor is loaded before CPUID is taken away, so the zeros below cannot come from
  // an empty script.
  testing::Load(machine.processor, testing::kIntelP4Ht);
  machine.processor.SetCpuidPresent(false);
  // The flags include 0x00400000, which elsewhere gets the affinity walk to run on any vendor;
  // even so no affinity call may be made.
  CCpuInfo info(0x40FFFF00u, nullptr);
  EXPECT_EQ(machine.processor.CpuidCalls(), 0u);
  EXPECT_EQ(info.vendorClass, 0u);
  EXPECT_EQ(info.maxStdLeaf, 0u);
  EXPECT_EQ(info.signature, 0u);
  EXPECT_EQ(info.leaf1Ebx, 0u);
  EXPECT_EQ(info.leaf1Edx, 0u);
  EXPECT_EQ(info.maxExtLeaf, 0u);
  EXPECT_EQ(info.extSignature, 0u);
  EXPECT_EQ(info.extFeatures, 0u);
  EXPECT_STREQ(info.vendor, "");
  EXPECT_EQ(info.features, 0u);
  EXPECT_TRUE(machine.processor.AffinityCalls().empty());
}

TEST(Identify, WithoutAProcessorBindingTheRecordStaysEmpty) {
  platform::ScopedServices none(platform::Services{});
  CCpuInfo info(0x00400000, nullptr);
  EXPECT_EQ(info.features, 0u);
  EXPECT_EQ(info.vendorClass, 0u);
  EXPECT_STREQ(info.vendor, "");
}

TEST(Identify, ExtendedFeatureLeafIsSkippedBelowItsNumber) {
  SimulatedMachine machine;
  CpuScript cpu = testing::kAthlon;
  // The highest extended leaf is now one below 0x80000001, so the Athlon's values for that leaf
  // are still scripted but must not be read.
  cpu.maxExtLeaf = 0x80000000u;
  testing::Load(machine.processor, cpu);
  CCpuInfo info(0, nullptr);
  EXPECT_EQ(info.maxExtLeaf, 0x80000000u);
  EXPECT_EQ(info.extSignature, 0u);
  EXPECT_EQ(info.extFeatures, 0u);
  EXPECT_EQ(info.features & (CPUF_3DNOW | CPUF_3DNOWEXT | CPUF_AMD_K7), 0u);
}

// `faultingLeaf` is the input; the other numbers and the vendor are what the record must hold
// afterwards.
struct FaultCase {
  const char* name;
  uint32_t faultingLeaf;
  uint32_t maxStdLeaf;
  const char* vendor;
  uint32_t signature;
  uint32_t maxExtLeaf;
  uint32_t extFeatures;
  uint32_t vendorClass;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class IdentifyFault : public ::testing::TestWithParam<FaultCase> {};

// A fault ends the reads: what was stored before it stays, the rest stays zero, and the vendor
// is still compared.
TEST_P(IdentifyFault, KeepsWhatWasReadBeforeTheFault) {
  const FaultCase& c = GetParam();
  SimulatedMachine machine;
  CpuScript cpu = testing::kIntelP4Ht;
  // Gives leaf 0x80000001 a feature word of its own, so a zero in extFeatures shows that the leaf
  // was not stored.
  cpu.extEdx = testing::kExtCmov;
  testing::Load(machine.processor, cpu);
  machine.processor.FaultOnLeaf(c.faultingLeaf);
  CCpuInfo info(0, nullptr);
  EXPECT_EQ(info.maxStdLeaf, c.maxStdLeaf);
  EXPECT_STREQ(info.vendor, c.vendor);
  EXPECT_EQ(info.signature, c.signature);
  EXPECT_EQ(info.maxExtLeaf, c.maxExtLeaf);
  EXPECT_EQ(info.extFeatures, c.extFeatures);
  EXPECT_EQ(info.vendorClass, c.vendorClass);
  // Exactly one fault: the probe gives up at the first one and does not go on to try the later
  // leaves.
  EXPECT_EQ(machine.guard.Faults(), 1u);
}

// The rows follow the order of the reads: 0, 1, 0x80000000, 0x80000001. A fault on leaf 1 loses
// the signature, so the class is the plain 0x1; a fault on a later leaf comes after 0x0F29 was
// stored, and the class is 0x11.
const FaultCase kFaultCases[] = {
    {"Leaf0", 0, 0, "", 0, 0, 0, 0},
    {"Leaf1", 1, 2, "GenuineIntel", 0, 0, 0, 0x1},
    {"Leaf80000000", 0x80000000u, 2, "GenuineIntel", 0x0F29, 0, 0, 0x11},
    {"Leaf80000001", 0x80000001u, 2, "GenuineIntel", 0x0F29, 0x80000004u, 0, 0x11},
};

INSTANTIATE_TEST_SUITE_P(Table, IdentifyFault, ::testing::ValuesIn(kFaultCases),
                         testing::CaseName<FaultCase>);

}  // namespace
}  // namespace fx::cpu
