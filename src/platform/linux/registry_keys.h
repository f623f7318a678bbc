// Keys of HKCR as the registration services write them: GUID texts, key paths, and creating,
// setting and deleting keys in the registry of the installed services. Shared by the DMO, category
// and type library registration of the Linux binding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registry.h"
#include "tonavex/com_base.h"

namespace fx::platform::registry_keys {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its terminator.
inline constexpr size_t kGuidTextSize = 39;
// Longest key path these functions build.
inline constexpr size_t kPathSize = 192;

void FormatGuid(const GUID& g, char (&text)[kGuidTextSize]) noexcept;
// The GUID as DMORegister names its keys: no braces, lower case
// ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"); DMOEnum finds only keys named so.
void FormatDmoGuid(const GUID& g, char (&text)[kGuidTextSize]) noexcept;
// snprintf into a key path buffer. The paths are built from GUID texts and short numbers, so they
// stay far below the buffer size.
[[gnu::format(printf, 2, 3)]] void FormatPath(char (&path)[kPathSize], const char* format, ...) noexcept;

Registry* Store() noexcept;
HRESULT FromRegistry(int32_t rc) noexcept;
bool Missing(int32_t rc) noexcept;
// Creates HKCR\<path> and sets its default value when `defaultValue` is given.
HRESULT CreateWithDefault(const char* path, const char* defaultValue, RegKey* opened = nullptr) noexcept;
HRESULT SetStringValue(RegKey key, const char* name, const char* value) noexcept;
// Deletes HKCR\<path> with its subtree; a missing key is no failure.
HRESULT DeleteTreeIfPresent(const char* path) noexcept;
// Deletes HKCR\<path> when it exists and has no subkeys.
HRESULT DeleteKeyIfEmpty(const char* path) noexcept;

}  // namespace fx::platform::registry_keys
