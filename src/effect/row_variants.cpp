// The variants of the fixed-point tone kernel that this build carries and this processor can run,
// and the choice among them. The instruction-set files are compiled only for x86; the MMX file only
// for 32-bit x86. AVX2 and AVX-512BW need the processor's support and the operating system's saving
// of the wider register state (XCR0: the SSE and AVX state for AVX2, and also the opmask and both
// halves of the 512-bit state for AVX-512), which the processor query below reads itself.
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "effect/row_kernels.h"
#include "effect/row_tone_internal.h"

namespace fx::effect {
namespace {

#if defined(__x86_64__) || defined(__i386__)
#define FX_KERNELS_X86 1
#else
#define FX_KERNELS_X86 0
#endif

struct VariantList {
  ToneChromaVariant entries[5];
  uint32_t count;
};

#if FX_KERNELS_X86
struct VectorSupport {
  bool avx2 = false;
  bool avx512bw = false;
};

// XCR0 bits the operating system sets when it saves the state on a context switch.
constexpr uint64_t kXcr0SseAvx = 0x06;     // bits 1, 2: XMM and the upper halves of YMM
constexpr uint64_t kXcr0Avx512 = 0xE0;     // bits 5, 6, 7: opmask, upper halves of ZMM0-15, ZMM16-31

VectorSupport DetectVectorSupport() noexcept {
  VectorSupport s;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return s;
  __cpuid_count(1, 0, a, b, c, d);
  const bool osxsave = (c & (1u << 27)) != 0;
  const bool avx = (c & (1u << 28)) != 0;
  if (!osxsave || !avx) return s;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  const uint64_t xcr0 = (uint64_t{hi} << 32) | lo;
  if ((xcr0 & kXcr0SseAvx) != kXcr0SseAvx) return s;
  __cpuid_count(7, 0, a, b, c, d);
  s.avx2 = (b & (1u << 5)) != 0;
  const bool avx512f = (b & (1u << 16)) != 0;
  const bool avx512bw = (b & (1u << 30)) != 0;
  s.avx512bw = avx512f && avx512bw && (xcr0 & kXcr0Avx512) == kXcr0Avx512;
  return s;
}
#endif

VariantList DetectVariants() noexcept {
  VariantList list{};
  list.entries[list.count++] = {"c", &ToneChromaRow_C, false};
#if FX_KERNELS_X86
  __builtin_cpu_init();
#if defined(__i386__)
  if (__builtin_cpu_supports("mmx")) list.entries[list.count++] = {"mmx", &ToneChromaRow_MMX, true};
  const bool sse2 = __builtin_cpu_supports("sse2");
#else
  const bool sse2 = true;  // part of the x86-64 baseline
#endif
  if (sse2) list.entries[list.count++] = {"sse2", &ToneChromaRow_SSE2, false};
  const VectorSupport vector = DetectVectorSupport();
  if (vector.avx2) list.entries[list.count++] = {"avx2", &ToneChromaRow_AVX2, false};
  if (vector.avx512bw) list.entries[list.count++] = {"avx512bw", &ToneChromaRow_AVX512BW, false};
#endif
  return list;
}

const VariantList& Variants() noexcept {
  static const VariantList list = DetectVariants();
  return list;
}

}  // namespace

const ToneChromaVariant* ToneChromaVariants(uint32_t* count) noexcept {
  const VariantList& list = Variants();
  if (count != nullptr) *count = list.count;
  return list.entries;
}

const ToneChromaVariant* SelectToneChromaVariant(const char* name) noexcept {
  const VariantList& list = Variants();
  if (name == nullptr) return &list.entries[list.count - 1];  // listed slowest to fastest
  for (uint32_t i = 0; i < list.count; ++i) {
    if (std::strcmp(list.entries[i].name, name) == 0) return &list.entries[i];
  }
  return nullptr;
}

#if !defined(__i386__)
// Nothing to clear: only the 32-bit build has the MMX variant (row_tone_mmx.cpp defines this there).
void ClearMmxState() noexcept {}
#endif

}  // namespace fx::effect
