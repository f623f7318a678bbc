// Row kernels of the effect. Every tier has one signature: it processes `count` bytes of packed
// YUY2 (Y0 U0 Y1 V0 ...) at `src` and writes the results at the same offsets of `dst`, which may
// equal `src` for processing in place. No kernel reads or writes a byte outside [0, count).
//
//   LumaMapRow_C         luma through the curve's per-value map, chroma unchanged
//   ToneChromaRow_C      portable reference of the fixed-point kernel: luma through the 16-bit
//                        cubic at Y/256, chroma scaled by the change of luma
//   ToneChromaRow_<ISA>  faster variants of exactly the bytes of ToneChromaRow_C
#pragma once

#include <cstdint>

#include "kernels/tone_curve.h"

namespace fx::effect {

using ToneRowFn = void (*)(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve);

void LumaMapRow_C(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;
void ToneChromaRow_C(const uint8_t* src, uint8_t* dst, uint32_t count, const ToneCurve& curve) noexcept;

// What the processor offers the kernels, as the processor probe found it (fx::cpu::CCpuInfo): its
// feature word (CPUF_*, with the "CPUCHECK" overrides applied) and its vector word (CPUX_*).
struct ProcessorSupport {
  uint32_t features = 0;
  uint32_t vectors = 0;
};

// One variant of the fixed-point kernel and what the processor needs for it.
struct ToneChromaVariant {
  const char* name;        // "c", "sse2", "avx2", ...
  ToneRowFn row;
  bool usesMmxRegisters;   // the row loop clears the MMX state once after the rows
  uint32_t needsFeatures;  // CPUF_* bits of the feature word
  uint32_t needsVectors;   // CPUX_* bits of the vector word
};

// Every variant this build carries, slowest first, the reference first (which needs nothing).
const ToneChromaVariant* ToneChromaVariants(uint32_t* count) noexcept;
// Whether a processor with this support runs the variant.
bool RunsOn(const ToneChromaVariant& variant, const ProcessorSupport& support) noexcept;
// The fastest variant it runs, or the one named (null when the name is unknown or it does not run
// that variant).
const ToneChromaVariant* SelectToneChromaVariant(const ProcessorSupport& support, const char* name = nullptr) noexcept;

// The environment variable that overrides the kernel choice for diagnosis: "scalar", "mmx" or
// "mmx:<variant>" (a name of ToneChromaVariants, e.g. "mmx:c"). Unset or anything else leaves the
// choice to the processor probe.
inline constexpr char kKernelEnvironmentVariable[] = "TONAVEX_KERNEL";

// The row kernel of an object, decided once when it is built.
struct RowKernelChoice {
  bool useMmx = false;                         // ProcessRowMmx, else ProcessRowScalar
  const ToneChromaVariant* variant = nullptr;  // what ProcessRowMmx runs; never null
  bool clearsMmxState = false;                 // the row loop clears the MMX state after its rows
};

// The decision, in one place, from the probe's words alone. The MMX bit of the feature word
// chooses the fixed-point kernel, and a variant runs only when the words have what it needs (the
// MMX variant MMX; SSE2 and the wider ones SSE2; AVX2 and AVX-512BW also their bit of the vector
// word). The fastest such variant is taken. `override` is the value of kKernelEnvironmentVariable
// or null: "scalar" and "mmx" replace the MMX bit's choice, "mmx:<name>" also names the variant
// (any the words allow; another name keeps the choice).
RowKernelChoice ChooseRowKernel(const ProcessorSupport& support, const char* override) noexcept;

// Leaves the MMX/x87 state clean (EMMS) where the build has MMX; does nothing elsewhere.
void ClearMmxState() noexcept;

}  // namespace fx::effect
