// Names of the feature and vendor-class bits, for reports of the probe.
#include <cstddef>

#include "cpu/cpu_info.h"

namespace fx::cpu {
namespace {

// Turns the bits of a feature, vector or vendor-class word into printable names. Each public
// function passes its own table to NameBits, which walks the rows in order and writes the names of
// the set bits to the caller's array. The names are string literals, so the caller does not free
// them.
struct BitName {
  uint32_t mask;
  const char* name;
};

// Rows run from the lowest bit to the highest, because NameBits reports names in table order.
constexpr BitName kFeatureNames[] = {
    {CPUF_MMX, "MMX"},       {CPUF_MMXEXT, "MMXEXT"},       {CPUF_SSE, "SSE"},
    {CPUF_SSE2, "SSE2"},     {CPUF_HTT, "HTT"},             {CPUF_HT_ACTIVE, "HT_ACTIVE"},
    {CPUF_3DNOW, "3DNOW"},   {CPUF_3DNOWEXT, "3DNOWEXT"},   {CPUF_TSC, "TSC"},
    {CPUF_CMOV, "CMOV"},     {CPUF_FCMOV, "FCMOV"},         {CPUF_AMD_K7, "AMD_K7"},
};

constexpr BitName kVectorNames[] = {{CPUX_AVX2, "AVX2"}, {CPUX_AVX512BW, "AVX512BW"}};

// A class word can yield two names: 0x11 gives "INTEL", then "INTEL_P4".
constexpr BitName kVendorClassNames[] = {
    {CPUV_INTEL, "INTEL"},           {CPUV_INTEL_PII, "INTEL_PII"},
    {CPUV_INTEL_PIII, "INTEL_PIII"}, {CPUV_INTEL_P4, "INTEL_P4"},
    {CPUV_TRANSMETA, "TRANSMETA"},   {CPUV_CYRIX, "CYRIX"},
    {CPUV_CENTAUR, "CENTAUR"},       {CPUV_AMD, "AMD"},
    {CPUV_AMD_K6, "AMD_K6"},         {CPUV_AMD_K6_2, "AMD_K6_2"},
    {CPUV_AMD_K6_III, "AMD_K6_III"}, {CPUV_AMD_ATHLON, "AMD_ATHLON"},
    {CPUV_AMD_DURON, "AMD_DURON"},
};

template <std::size_t N>
uint32_t NameBits(const BitName (&table)[N], uint32_t word, const char** names, uint32_t capacity) noexcept {
  uint32_t count = 0;
  for (const BitName& entry : table) {
    if (!(word & entry.mask)) continue;
    // A full or null array stops the storing but not the count: word 0x9 with capacity 1 stores
    // "MMX" and returns 2, so a caller can size its array first.
    if (names != nullptr && count < capacity) names[count] = entry.name;
    ++count;
  }
  return count;
}

}  // namespace

uint32_t FeatureNames(uint32_t features, const char** names, uint32_t capacity) noexcept {
  return NameBits(kFeatureNames, features, names, capacity);
}

uint32_t VectorNames(uint32_t vectors, const char** names, uint32_t capacity) noexcept {
  return NameBits(kVectorNames, vectors, names, capacity);
}

uint32_t VendorClassNames(uint32_t vendorClass, const char** names, uint32_t capacity) noexcept {
  return NameBits(kVendorClassNames, vendorClass, names, capacity);
}

}  // namespace fx::cpu
