// The variants of the fixed-point tone kernel that this build carries and this processor can run,
// and the one decision of the row kernel. The instruction-set files are compiled only for x86; the
// MMX file only for 32-bit x86. A new variant is one more row of kRows.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "cpu/cpu_info.h"
#include "effect/row_kernels.h"
#include "effect/row_tone_internal.h"

namespace fx::effect {
namespace {

#if defined(__x86_64__) || defined(__i386__)
#define FX_KERNELS_X86 1
#else
#define FX_KERNELS_X86 0
#endif

// One variant: the feature-word bits it needs and the processor query that must confirm it
// (null: none). The queries are the compiler's, asked after __builtin_cpu_init; AVX2's includes
// the operating system's saving of the 256-bit register state.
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
    {{"avx2", &ToneChromaRow_AVX2, false}, cpu::CPUF_SSE2,
     []() noexcept { return __builtin_cpu_supports("avx2") != 0; }},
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
