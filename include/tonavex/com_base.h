// COM base definitions for hosts and for the module: the system's own headers on Windows,
// the project's definitions of the same published layouts elsewhere.
#pragma once

#if defined(_WIN32)
// The installed medparam.h declares IMediaParams with AddEnvelope and FlushEnvelope ahead of
// GetParam, which is not the slot order hosts call. Its include guard is defined here so that it
// never takes part; tonavex/media_params.h declares both parameter interfaces for every build.
#ifndef __medparam_h__
#define __medparam_h__
#endif
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <comcat.h>
#include <mediaobj.h>
#include <mediaerr.h>
#include <dmoreg.h>
#include <uuids.h>
#define FX_EXPORT_CALL __stdcall
#else
#include "tonavex/com_linux.h"
#endif
