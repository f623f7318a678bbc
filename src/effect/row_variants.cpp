// The variants of the fixed-point tone kernel that this build carries and this processor can run,
// and the choice among them. The instruction-set files are compiled only for x86; the MMX file only
// for 32-bit x86. AVX2 needs the processor's support and the operating system's saving of the
// 256-bit register state, both of which the compiler's processor query checks.
#include <cstdint>
#include <cstring>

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
  ToneChromaVariant entries[4];
  uint32_t count;
};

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
  if (__builtin_cpu_supports("avx2")) list.entries[list.count++] = {"avx2", &ToneChromaRow_AVX2, false};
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
