// CCpuInfo: the processor record. Its constructor identifies the processor and probes which
// instruction-set extensions can be trusted; bit 0 of `features` (CPUF_MMX) chooses the row kernel,
// and `features` with `vectors` decide which variant of the fixed-point kernel it runs.
#pragma once

#include <cstdint>

namespace fx::cpu {

// Feature word.
inline constexpr uint32_t CPUF_MMX = 0x1;
inline constexpr uint32_t CPUF_MMXEXT = 0x2;
inline constexpr uint32_t CPUF_SSE = 0x4;
inline constexpr uint32_t CPUF_SSE2 = 0x8;
inline constexpr uint32_t CPUF_HTT = 0x10;
inline constexpr uint32_t CPUF_HT_ACTIVE = 0x20;
inline constexpr uint32_t CPUF_3DNOW = 0x100;
inline constexpr uint32_t CPUF_3DNOWEXT = 0x200;
inline constexpr uint32_t CPUF_TSC = 0x1000;
inline constexpr uint32_t CPUF_CMOV = 0x2000;
inline constexpr uint32_t CPUF_FCMOV = 0x4000;
inline constexpr uint32_t CPUF_AMD_K7 = 0x10000;

// Vector word: the extensions wider than SSE2 that the row kernels use. A bit is set only when the
// processor reports the extension, the operating system saves its register state (XCR0: the SSE
// and AVX state for AVX2; also the opmask and both halves of the 512-bit state for AVX-512) and
// the feature word keeps SSE2, which each of them extends.
inline constexpr uint32_t CPUX_AVX2 = 0x1;
inline constexpr uint32_t CPUX_AVX512BW = 0x2;

// Vendor class.
inline constexpr uint32_t CPUV_INTEL = 0x1;
inline constexpr uint32_t CPUV_INTEL_PII = 0x2;
inline constexpr uint32_t CPUV_INTEL_PIII = 0x8;
inline constexpr uint32_t CPUV_INTEL_P4 = 0x10;
inline constexpr uint32_t CPUV_TRANSMETA = 0x100;
inline constexpr uint32_t CPUV_CYRIX = 0x200;
inline constexpr uint32_t CPUV_CENTAUR = 0x400;
inline constexpr uint32_t CPUV_AMD = 0x10000;
inline constexpr uint32_t CPUV_AMD_K6 = 0x20000;
inline constexpr uint32_t CPUV_AMD_K6_2 = 0x40000;
inline constexpr uint32_t CPUV_AMD_K6_III = 0x80000;
inline constexpr uint32_t CPUV_AMD_ATHLON = 0x100000;
inline constexpr uint32_t CPUV_AMD_DURON = 0x200000;

// The operating-system code query of the settings (fx::settings::GetOsCode).
using OsCodeQuery = int32_t (*)() noexcept;

class CCpuInfo {
 public:
  // The probe: identification, the "CPUCHECK" overrides, the hyper-threading walk, the optional
  // operating-system check and the execution tests, through the installed platform services.
  // Reads "CPUCHECK" under the registry root and asks GetOsCode when that word says so.
  CCpuInfo() noexcept;

  // The same probe with the "CPUCHECK" word given and the operating-system code read through
  // `osCode` (called only when bit 30 of `check` asks for the operating-system check; null skips
  // that check). Without an installed processor and fault guard the record stays empty, as on a
  // processor without CPUID.
  CCpuInfo(uint32_t check, OsCodeQuery osCode) noexcept;

  // 0 when the first n characters are equal or both strings end at the same place before that,
  // else -1.
  static int32_t CompareVendor(const char* a, const char* b, uint32_t n) noexcept;

  void Identify() noexcept;

  uint32_t features = 0;
  uint32_t vendorClass = 0;
  uint32_t maxStdLeaf = 0;
  uint32_t signature = 0;
  uint32_t leaf1Ebx = 0;
  uint32_t leaf1Ecx = 0;
  uint32_t leaf1Edx = 0;
  uint32_t maxExtLeaf = 0;
  uint32_t extSignature = 0;
  uint32_t extFeatures = 0;
  char vendor[13] = {};
  uint32_t vectors = 0;  // CPUX_*

 private:
  void ApplyOverride(int32_t mode, uint32_t bits, uint32_t gate, uint32_t cpuidMask) noexcept;
  void ApplyExtOverride(int32_t mode, uint32_t bits, uint32_t gate, uint32_t cpuidMask) noexcept;
  void ProbeHyperThreading() noexcept;
  void CheckOsSupport() noexcept;
  void VerifyByExecution() noexcept;
  void ProbeVectorState() noexcept;

  OsCodeQuery osCode_ = nullptr;
};

// Names of the bits set in a feature word (CPUF_*: "MMX", "MMXEXT", ...), a vector word (CPUX_*:
// "AVX2", "AVX512BW") or a vendor class (CPUV_*: "INTEL", "INTEL_P4", ...), lowest bit first. Stores up to `capacity` names and returns
// how many named bits are set. Bits without a name are left out.
uint32_t FeatureNames(uint32_t features, const char** names, uint32_t capacity) noexcept;
uint32_t VectorNames(uint32_t vectors, const char** names, uint32_t capacity) noexcept;
uint32_t VendorClassNames(uint32_t vendorClass, const char** names, uint32_t capacity) noexcept;

}  // namespace fx::cpu
