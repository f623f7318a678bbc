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

}  // namespace fx::wine
