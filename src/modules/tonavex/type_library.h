// The facts of the module's type library ITonavexLib, written once: the generator
// (tools/typelib/make_typelib.cpp) writes them into tonavex.tlb, and the module's Linux image
// (module_image_linux.cpp) hands them to the Linux binding, which registers them as the system's
// type-library registration would from that file. The members of the interfaces are the
// generator's alone; no registration reads them.
#pragma once

#include <cstdint>

#include "tonavex/tonavex.h"

// Texts as literals, so that the generator can widen them (L"" TONAVEX_TYPELIB_NAME).
#define TONAVEX_TYPELIB_NAME "ITonavexLib"
#define TONAVEX_TYPELIB_HELP "Tonavex 1.0 Type Library"
#define TONAVEX_ITONAVEX_NAME "ITonavex"

namespace tonavex_typelib {

inline constexpr const GUID* kLibId = &LIBID_ITonavexLib;
inline constexpr uint16_t kMajorVersion = 1;
inline constexpr uint16_t kMinorVersion = 0;
inline constexpr uint32_t kLcid = 0;
inline constexpr uint16_t kLibFlags = 0;

// The interfaces the library describes that registration lists under Interface, with the
// automation marshaler.
struct Interface {
  const IID* iid;
  const char* name;
};
inline constexpr Interface kInterfaces[] = {{&IID_ITonavex, TONAVEX_ITONAVEX_NAME}};

}  // namespace tonavex_typelib
