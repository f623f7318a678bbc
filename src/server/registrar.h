// The registrar: applies a registry script to the registry of the installed services, to register
// (write the keys and values the script lists) or to unregister (remove them again).
//
// Script grammar, as the module's REGISTRY resources use it:
//
//   script   := { root "{" { element } "}" }
//   root     := HKCR | HKCU | HKLM | HKU | HKCC, or the long HKEY_... names
//   element  := "val" name "=" "s" string
//             | [ "NoRemove" | "ForceRemove" ] name [ "=" "s" string ] [ "{" { element } "}" ]
//   name     := word | string
//   string   := "'" text "'"   (a doubled quote inside stands for one quote)
//
// Tokens are separated by white space; a word is any run of other characters without a quote, so
// "{3D6A9C41-...}" is a word while a lone "{" or "}" opens or closes a block. Keywords, root names
// and the value type are matched without regard to case. Before the text is split into tokens,
// every "%NAME%" is replaced by the value of the replacement whose name matches NAME without regard
// to case, and "%%" by one "%"; a replaced value is not scanned again. Only string values ("s")
// are supported; values belong to keys, so a root holds keys only. Key names must not be empty or
// hold a backslash.
//
// Registering: a ForceRemove key is first deleted with its whole subtree, then every key is opened
// or created, its default value set when the element has one, and its values and subkeys written in
// script order. Unregistering: a ForceRemove key is deleted with its whole subtree; any other key
// that exists has its listed values and subkeys removed first and is then deleted unless it is a
// NoRemove key or still has subkeys the script did not list. Keys the script lists that do not exist
// are passed over.
//
// The whole script is parsed before the registry is touched: a malformed script, or one naming an
// unknown replacement, fails with kScriptSyntaxError and writes nothing. A registry failure while
// registering stops there with the registry's code (HresultFromWin32); what was written before stays.
// Unregistering goes on past a failure and returns the first one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/com.h"

namespace fx::server {

// The result for a script that cannot be parsed, the code the system's own registrar returns for
// script errors (DISP_E_EXCEPTION).
inline constexpr HRESULT kScriptSyntaxError = static_cast<HRESULT>(0x80020009u);

struct RegistrarReplacement {
  const char* name;
  const char* value;
};

// Applies `script` (`length` bytes, ANSI text; a 0 byte ends it early).
HRESULT ApplyRegistryScript(const char* script, size_t length, bool doRegister,
                            std::span<const RegistrarReplacement> replacements) noexcept;

// Reads REGISTRY resource `resourceId` of the module and applies it. A missing resource gives the
// module-resource lookup's code.
HRESULT UpdateRegistryFromResource(uint32_t resourceId, bool doRegister,
                                   std::span<const RegistrarReplacement> replacements) noexcept;

}  // namespace fx::server
