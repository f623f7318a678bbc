// Link seam for the tests of the row loop: counts the calls that clear the MMX state.
#include "effect/row_kernels.h"

namespace fx::dmo::test {
int g_clearMmxStateCalls = 0;
}

namespace fx::effect {
void ClearMmxState() noexcept { ++fx::dmo::test::g_clearMmxStateCalls; }
}  // namespace fx::effect
