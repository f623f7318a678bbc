// COM base definitions for hosts and for the module: the system's own headers on Windows,
// the project's definitions of the same published layouts elsewhere.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <mediaobj.h>
#include <mediaerr.h>
#include <dmoreg.h>
#include <uuids.h>
#define FX_EXPORT_CALL __stdcall
#else
#include "tonavex/com_linux.h"
#endif
