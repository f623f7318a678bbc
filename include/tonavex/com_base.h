// COM base definitions for hosts and for the module: the system's own headers on Windows,
// the project's definitions of the same published layouts elsewhere; and the macros the public
// headers declare their identifiers and interfaces with.
#pragma once

#if defined(_WIN32)
// mingw-w64's medparam.h declares IMediaParams with AddEnvelope and FlushEnvelope ahead of
// GetParam, which is not the slot order hosts call. Its include guard is defined here so that it
// takes no part after this header; tonavex/media_params.h declares both parameter interfaces. A
// host that included <medparam.h> before keeps the system's declarations (TONAVEX_SYSTEM_MEDPARAM).
#ifdef __medparam_h__
#define TONAVEX_SYSTEM_MEDPARAM 1
#else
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
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "the Tonavex headers need C++17 or later on this system"
#endif
#include "tonavex/com_linux.h"
#endif

// TONAVEX_GUID declares an identifier: on Windows as DEFINE_GUID does (defined in the file that
// includes <initguid.h> first, or by tonavex_uuid.lib), elsewhere as an inline constant.
// TONAVEX_INTERFACE opens a C++ interface declaration with its uuid, and TONAVEX_UUID_OF gives the
// interface that uuid for __uuidof where the compiler needs it said apart (mingw-w64).
// TONAVEX_INLINE makes a function of a header inline in C and C++.
#if defined(_WIN32)
#define TONAVEX_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#define TONAVEX_INTERFACE(uuid) MIDL_INTERFACE(uuid)
#if defined(__CRT_UUID_DECL)
#define TONAVEX_UUID_OF(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#else
#define TONAVEX_UUID_OF(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#endif
#else
#define TONAVEX_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#define TONAVEX_INTERFACE(uuid) struct
#define TONAVEX_UUID_OF(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#endif

#if defined(__cplusplus)
#define TONAVEX_INLINE inline
#else
#define TONAVEX_INLINE static __inline
#endif
