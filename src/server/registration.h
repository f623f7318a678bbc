// Registration and unregistration of a module (the work of DllRegisterServer and
// DllUnregisterServer) and the class rows' registry updates.
//
// Registration has four steps, always in this order: the DMO registration in the video-effect
// category (with the transform registration where the class is also a transform), the COM class keys (the class's registry script) and the component category, row by
// row of the class table, then the type library. Unregistration undoes them in the same order. Every step is a call into the platform
// (Services::registration, Services::registry); nothing is rolled back.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "server/module.h"

namespace fx::server {

// String table entry with the effect DMO's friendly name.
inline constexpr uint32_t kFriendlyNameStringId = 102;
// REGISTRY resource with the script of the effect class.
inline constexpr uint32_t kTonavexScriptId = 101;
// REGISTRY resource with the script of the property page class; no step applies it.
inline constexpr uint32_t kPropPageScriptId = 107;

// What registration needs of a module: its class table and whether it has a type library.
struct ServerRegistration {
  // The class table, ended by a row whose clsid is null. Every row contributes its DMO record (when
  // it has one), its registry update and its category list (the entries of kind
  // kFxCategoryImplemented).
  const FxClassEntry* classes;
  // Whether the module's own file holds a type library to register after the classes.
  bool typeLibrary;
};

// MFT_CATEGORY_VIDEO_EFFECT, the category of video-effect transforms.
inline constexpr GUID kTransformCategoryVideoEffect = {
    0x12E17C21, 0x532C, 0x4A6E, {0x8A, 0x1C, 0x40, 0x82, 0x5A, 0x73, 0x63, 0x97}};

// Most implemented categories one class may list.
inline constexpr ULONG kMaxImplementedCategories = 16;

// DllRegisterServer. For every row of the class table, in table order:
//  1. a DMO row: its friendly-name string, widened from the ANSI code page (null when missing), and
//     DMORegister(name, class, DMOCATEGORY_VIDEO_EFFECT, 0, types, types); a failure is returned;
//     a transform row likewise MFTRegister(class, MFT_CATEGORY_VIDEO_EFFECT, name, 0, types, types)
//     after it (nothing is stored where the system has no Media Foundation);
//  2. the registry update with register true; a failure is returned;
//  3. RegisterClassImplCategories with the class's implemented categories in one call, when there
//     is a category manager (and the class lists any); a failure is returned.
// Then, for a module with a type library, the type-library step; its result is the result.
HRESULT RegisterServer(const ServerRegistration& server) noexcept;

// DllUnregisterServer. For every row: a DMO row's DMOUnregister, then a transform row's
// MFTUnregister, whose failures are returned with nothing else of that row or later rows removed;
// then the registry update with register false and
// UnRegisterClassImplCategories, whose failures are ignored. Then the type-library step (failure
// ignored) for a module with a type library; S_OK.
HRESULT UnregisterServer(const ServerRegistration& server) noexcept;

// The type-library step. The module path is loaded first; when that fails, the path with the text
// from its last "." replaced by ".tlb" (".tlb" appended when there is no "."). Registering passes
// the loaded path and its folder (the path cut after its last "\", "/" or ":") as the help
// directory; unregistering reads the library's attributes and calls UnRegisterTypeLib when the
// platform has it.
HRESULT UpdateTypeLibrary(bool doRegister) noexcept;

// A class row's registry update: applies REGISTRY resource `scriptId` of the module with the
// replacement "Module" = the module path with every single quote doubled.
HRESULT UpdateRegistryWithModulePath(uint32_t scriptId, bool doRegister) noexcept;

template <uint32_t ScriptId>
HRESULT FxScriptUpdateRegistry(bool doRegister) noexcept {
  return UpdateRegistryWithModulePath(ScriptId, doRegister);
}

// The effect class's registry update: script 101.
HRESULT TonavexUpdateRegistry(bool doRegister) noexcept;

// The registration record of this library's module: its class table, and whether it registers a
// type library. Defined beside the class table, as FxModule is.
const ServerRegistration& FxModuleRegistration() noexcept;

}  // namespace fx::server
