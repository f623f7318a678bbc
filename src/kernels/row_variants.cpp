// The variants of the fixed-point tone kernel that this build carries, and the one decision of the
// row kernel. Which of them the processor runs is the processor probe's finding (its feature and
// vector words), never asked here: nothing in this file executes an instruction to find out. The
// instruction-set files are compiled only for x86; the MMX file only for 32-bit x86. A new variant
// is one more row of kVariants.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "cpu/cpu_info.h"
#include "kernels/row_kernels.h"
#include "kernels/row_tone_internal.h"

namespace fx::effect {
namespace {

// Slowest to fastest.
constexpr ToneChromaVariant kVariants[] = {
    {"c", &ToneChromaRow_C, false, 0, 0},
#if defined(__i386__)
    {"mmx", &ToneChromaRow_MMX, true, cpu::CPUF_MMX, 0},
#endif
#if defined(__x86_64__) || defined(__i386__)
    {"sse2", &ToneChromaRow_SSE2, false, cpu::CPUF_SSE2, 0},
    {"avx2", &ToneChromaRow_AVX2, false, cpu::CPUF_SSE2, cpu::CPUX_AVX2},
    {"avx512bw", &ToneChromaRow_AVX512BW, false, cpu::CPUF_SSE2, cpu::CPUX_AVX512BW},
#endif
};
constexpr uint32_t kVariantCount = static_cast<uint32_t>(std::size(kVariants));

}  // namespace

const ToneChromaVariant* ToneChromaVariants(uint32_t* count) noexcept {
  if (count != nullptr) *count = kVariantCount;
  return kVariants;
}

bool RunsOn(const ToneChromaVariant& variant, const ProcessorSupport& support) noexcept {
  return (support.features & variant.needsFeatures) == variant.needsFeatures &&
         (support.vectors & variant.needsVectors) == variant.needsVectors;
}

const ToneChromaVariant* SelectToneChromaVariant(const ProcessorSupport& support, const char* name) noexcept {
  const ToneChromaVariant* fastest = &kVariants[0];
  for (const ToneChromaVariant& variant : kVariants) {
    if (!RunsOn(variant, support)) continue;
    if (name != nullptr && std::strcmp(variant.name, name) == 0) return &variant;
    fastest = &variant;
  }
  return name == nullptr ? fastest : nullptr;
}

RowKernelChoice ChooseRowKernel(const ProcessorSupport& support, const char* override) noexcept {
  RowKernelChoice choice;
  choice.useMmx = (support.features & cpu::CPUF_MMX) != 0;
  choice.variant = SelectToneChromaVariant(support);
  if (override != nullptr) {
    if (std::strcmp(override, "scalar") == 0) {
      choice.useMmx = false;
    } else if (std::strcmp(override, "mmx") == 0 || std::strncmp(override, "mmx:", 4) == 0) {
      choice.useMmx = true;
      if (override[3] == ':') {
        const ToneChromaVariant* named = SelectToneChromaVariant(support, override + 4);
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
