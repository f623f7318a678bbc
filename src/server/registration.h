// Registration and unregistration of the module (the work of DllRegisterServer and
// DllUnregisterServer) and the effect class's registry update.
//
// Registration has four steps, always in this order: the DMO registration in the video-effect
// category, the COM class keys (the class's registry script), the component category and the type
// library. Unregistration undoes them in the same order. Every step is a call into the platform
// (Services::registration, Services::registry); nothing is rolled back.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "server/module.h"

namespace fx::server {

// String table entry with the DMO's friendly name.
inline constexpr uint32_t kFriendlyNameStringId = 102;
// REGISTRY resource with the script of the effect class.
inline constexpr uint32_t kTonavexScriptId = 101;
// REGISTRY resource with the script of the property page class; no step applies it.
inline constexpr uint32_t kPropPageScriptId = 107;

// What registration needs of the module's one class.
struct ServerRegistration {
  const CLSID* clsid;
  // Registered as the DMO's input types and as its output types.
  const DMO_PARTIAL_MEDIATYPE* types;
  DWORD typeCount;
  // The class row's registry update: applies the class's registry script.
  HRESULT (*updateRegistry)(bool doRegister) noexcept;
  // The class row's category list, ended by an entry of kind kFxCategoryEnd; registration uses
  // the entries of kind kFxCategoryImplemented.
  const FxCategoryEntry* categories;
};

// Most implemented categories one class may list.
inline constexpr ULONG kMaxImplementedCategories = 16;

// DllRegisterServer:
//  1. string 102 as the friendly name, widened from the ANSI code page (null when missing);
//  2. DMORegister(name, class, DMOCATEGORY_VIDEO_EFFECT, 0, types, types); a failure is returned;
//  3. the registry update with register true; a failure is returned;
//  4. RegisterClassImplCategories with the class's implemented categories in one call, when there
//     is a category manager (and the class lists any); a failure is returned;
//  5. the type-library step; its result is the result.
HRESULT RegisterServer(const ServerRegistration& server) noexcept;

// DllUnregisterServer: DMOUnregister, whose failure is returned with nothing else removed; then the
// registry update with register false, UnRegisterClassImplCategories and the type-library step, whose
// failures are ignored; S_OK.
HRESULT UnregisterServer(const ServerRegistration& server) noexcept;

// The type-library step. The module path is loaded first; when that fails, the path with the text
// from its last "." replaced by ".tlb" (".tlb" appended when there is no "."). Registering passes
// the loaded path and its folder (the path cut after its last "\", "/" or ":") as the help
// directory; unregistering reads the library's attributes and calls UnRegisterTypeLib when the
// platform has it.
HRESULT UpdateTypeLibrary(bool doRegister) noexcept;

// The effect class's registry update (the class row's): applies script 101 with the replacement
// "Module" = the module path with every single quote doubled.
HRESULT TonavexUpdateRegistry(bool doRegister) noexcept;

// The module's registration record: the effect class's row of the class table (its registry update
// and category list) with the accepted type table.
const ServerRegistration& TonavexServerRegistration() noexcept;

}  // namespace fx::server
