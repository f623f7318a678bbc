// The bytes the effect produces for a table of settings, written the same way by the Linux module
// and by the Windows module under Wine, so that the two files can be compared byte for byte.
#pragma once

#include <cstdio>

#include "tonavex/tonavex.h"

namespace fx::wine {

// For every row of the settings table, through a new object of `factory`: the 256 values of
// TonavexMap, one frame processed in place (Process), the same frame through ProcessInput and one
// ProcessOutput, and again through ProcessOutput in small pieces. Returns 0 when every call
// succeeded; otherwise prints the failing step to stderr and returns 1.
int WriteEffectBytes(IClassFactory* factory, std::FILE* out);

// The kernels of the sweep below, in the form of the kernel override ("scalar", "mmx:c", ...).
inline constexpr int kSweepKernels = 4;

// Sets the kernel override that the next object created reads (the environment of the process).
using SetKernelFn = void (*)(const char* kernel);

// Checks the host's floating-point state (x87 control word or MXCSR) after a call into the effect;
// returns false to stop the sweep. Null where the host has none to watch.
using CheckHostFn = bool (*)(const char* step, int intensity, int variation);

// The whole nominal square: for every Intensity and Variation from -64 to 64 (Intensity outer),
// one record of the 256 values of TonavexMap and, for each of `kernels` (one object each, all at
// Scale 100), the 64-bit FNV-1a hash of one 128x2 frame processed in place, whose luma runs
// through every value and whose chroma varies. Returns 0 when every call succeeded.
int WriteSquareBytes(IClassFactory* factory, const char* const (&kernels)[kSweepKernels], SetKernelFn setKernel,
                     CheckHostFn checkHost, std::FILE* out);

}  // namespace fx::wine
