// Text conversion of the Linux build, whose ANSI code page is UTF-8.
#pragma once

#include <cstddef>

#include "tonavex/com_base.h"

namespace fx::platform {

// UTF-16 to UTF-8, for the friendly name; unpaired surrogates become U+FFFD. False when it does not fit.
bool NarrowUtf16(const WCHAR* text, char* out, size_t size) noexcept;

}  // namespace fx::platform
