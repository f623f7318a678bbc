/*
 * Checks how the set bits of the feature, vector and vendor words become names. Each list of names
 * is fetched through one helper that lends the naming function an array of a chosen capacity,
 * turns the stored pointers into strings and passes on the returned count, so names and count can
 * be checked apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu_info.h"

namespace fx::cpu {
namespace {

std::vector<std::string> Names(uint32_t (*name)(uint32_t, const char**, uint32_t) noexcept, uint32_t word,
                               uint32_t capacity, uint32_t* count) {
  std::vector<const char*> names(capacity, nullptr);
  *count = name(word, names.data(), capacity);
  std::vector<std::string> result;
  // The count may exceed the capacity, so the smaller of the two bounds the copy.
  for (uint32_t i = 0; i < capacity && i < *count; ++i) result.emplace_back(names[i]);
  return result;
}

TEST(FeatureNames, NamesTheSetBitsLowestFirstAndIgnoresUnnamedBits) {
  uint32_t count = 0;
  // 0x703F is bits 0 to 5 and 12 to 14, nine names; bit 31 has none and is not counted.
  EXPECT_EQ(Names(&FeatureNames, 0x703Fu | 0x80000000u, 16, &count),
            (std::vector<std::string>{"MMX", "MMXEXT", "SSE", "SSE2", "HTT", "HT_ACTIVE", "TSC", "CMOV",
                                      "FCMOV"}));
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(Names(&FeatureNames, 0x10300u, 16, &count),
            (std::vector<std::string>{"3DNOW", "3DNOWEXT", "AMD_K7"}));
  EXPECT_EQ(Names(&FeatureNames, 0, 16, &count), std::vector<std::string>{});
  EXPECT_EQ(count, 0u);
}

TEST(FeatureNames, StopsStoringAtCapacityButCountsEveryNamedBit) {
  uint32_t count = 0;
  EXPECT_EQ(Names(&FeatureNames, 0x17307u, 2, &count), (std::vector<std::string>{"MMX", "MMXEXT"}));
  EXPECT_EQ(count, 9u);
  // With no room at all a null array is accepted, and the result tells how much room is needed.
  EXPECT_EQ(FeatureNames(0x17307u, nullptr, 0), 9u);
}

TEST(VectorNames, NamesTheWiderExtensions) {
  uint32_t count = 0;
  EXPECT_EQ(Names(&VectorNames, CPUX_AVX2 | CPUX_AVX512BW | 0x100u, 4, &count),
            (std::vector<std::string>{"AVX2", "AVX512BW"}));
  EXPECT_EQ(count, 2u);
}

TEST(VendorClassNames, NamesVendorAndGeneration) {
  uint32_t count = 0;
  EXPECT_EQ(Names(&VendorClassNames, 0x210000u, 4, &count), (std::vector<std::string>{"AMD", "AMD_DURON"}));
  EXPECT_EQ(Names(&VendorClassNames, 0x11u, 4, &count), (std::vector<std::string>{"INTEL", "INTEL_P4"}));
  EXPECT_EQ(Names(&VendorClassNames, 0x700u, 4, &count),
            (std::vector<std::string>{"TRANSMETA", "CYRIX", "CENTAUR"}));
}

}  // namespace
}  // namespace fx::cpu
