/*
 * Gives the two-faced effect class its defaulted destructor, out of line.
 */
#include "effect/win32/tonavex_transform.h"

namespace fx::effect {

CTonavexTransform::~CTonavexTransform() = default;

}  // namespace fx::effect
