// The variants of the fixed-point tone kernel that this build carries and this processor can run,
// and the one decision of the row kernel. The instruction-set files are compiled only for x86; the
// MMX file only for 32-bit x86. A new variant is one more row of kRows.
//
// AVX2 and AVX-512BW need the processor's support and the operating system's saving of the wider
// register state (XCR0: the SSE and AVX state for AVX2, and also the opmask and both halves of the
// 512-bit state for AVX-512), which the query below reads itself, the same in both builds.
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "cpu/cpu_info.h"
#include "kernels/row_kernels.h"
#include "kernels/row_tone_internal.h"

namespace fx::effect {
namespace {

#if defined(__x86_64__) || defined(__i386__)
#define FX_KERNELS_X86 1
#else
#define FX_KERNELS_X86 0
#endif

#if FX_KERNELS_X86
struct VectorSupport {
  bool avx2 = false;
  bool avx512bw = false;
};

// XCR0 bits the operating system sets when it saves the state on a context switch.
constexpr uint64_t kXcr0SseAvx = 0x06;  // bits 1, 2: XMM and the upper halves of YMM
constexpr uint64_t kXcr0Avx512 = 0xE0;  // bits 5, 6, 7: opmask, upper halves of ZMM0-15, ZMM16-31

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

const VectorSupport& Vectors() noexcept {
  static const VectorSupport support = DetectVectorSupport();
  return support;
}
#endif

// One variant: the feature-word bits it needs and the processor query that must confirm it
// (null: none). The MMX and SSE2 queries are the compiler's, asked after __builtin_cpu_init; AVX2's
// and AVX-512BW's are the CPUID and XCR0 reading above.
struct VariantRow {
  ToneChromaVariant variant;
  uint32_t needsFeatures;
  bool (*processorRuns)() noexcept;
};

// Slowest to fastest.
constexpr VariantRow kRows[] = {
    {{"c", &ToneChromaRow_C, false}, 0, nullptr},
#if defined(__i386__)
    {{"mmx", &ToneChromaRow_MMX, true}, cpu::CPUF_MMX,
     []() noexcept { return __builtin_cpu_supports("mmx") != 0; }},
#endif
#if FX_KERNELS_X86
    {{"sse2", &ToneChromaRow_SSE2, false}, cpu::CPUF_SSE2,
     []() noexcept { return __builtin_cpu_supports("sse2") != 0; }},
    {{"avx2", &ToneChromaRow_AVX2, false}, cpu::CPUF_SSE2, []() noexcept { return Vectors().avx2; }},
    {{"avx512bw", &ToneChromaRow_AVX512BW, false}, cpu::CPUF_SSE2, []() noexcept { return Vectors().avx512bw; }},
#endif
};
constexpr uint32_t kRowCount = static_cast<uint32_t>(std::size(kRows));

// The rows this processor runs, in table order; sized by the table, so a row more never overflows.
struct VariantList {
  ToneChromaVariant entries[kRowCount];
  uint32_t needsFeatures[kRowCount];
  uint32_t count;
};

VariantList DetectVariants() noexcept {
#if FX_KERNELS_X86
  __builtin_cpu_init();
#endif
  VariantList list{};
  for (const VariantRow& row : kRows) {
    if (row.processorRuns != nullptr && !row.processorRuns()) continue;
    list.needsFeatures[list.count] = row.needsFeatures;
    list.entries[list.count++] = row.variant;
  }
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
  if (name == nullptr) return &list.entries[list.count - 1];
  for (uint32_t i = 0; i < list.count; ++i) {
    if (std::strcmp(list.entries[i].name, name) == 0) return &list.entries[i];
  }
  return nullptr;
}

RowKernelChoice ChooseRowKernel(uint32_t features, const char* override) noexcept {
  const VariantList& list = Variants();
  RowKernelChoice choice;
  choice.useMmx = (features & cpu::CPUF_MMX) != 0;
  choice.variant = &list.entries[0];
  for (uint32_t i = 0; i < list.count; ++i) {
    if ((features & list.needsFeatures[i]) == list.needsFeatures[i]) choice.variant = &list.entries[i];
  }
  if (override != nullptr) {
    if (std::strcmp(override, "scalar") == 0) {
      choice.useMmx = false;
    } else if (std::strcmp(override, "mmx") == 0 || std::strncmp(override, "mmx:", 4) == 0) {
      choice.useMmx = true;
      if (override[3] == ':') {
        const ToneChromaVariant* named = SelectToneChromaVariant(override + 4);
        if (named != nullptr) choice.variant = named;
      }
    }
  }
  choice.clearsMmxState = choice.useMmx && choice.variant->usesMmxRegisters;
  return choice;
}

#if !defined(__i386__)
// Nothing to clear: only the 32-bit build has the MMX variant (row_tone_mmx.cpp defines this there).
void ClearMmxState() noexcept {}
#endif

}  // namespace fx::effect
