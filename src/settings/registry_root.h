// The registry root below which every setting lives, the operating-system code that decides the
// hive, and one-shot reads of values stored directly under the root.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx::settings {

// The built-in root, used while the root environment variable is not set.
inline constexpr char kDefaultRegistryRoot[] = "Software\\Norvale\\Mira5";

// Classifies the running system: 0 unrecognised, 1 Win32s, 2 Windows 95, 3 Windows 98,
// 4 NT 3.x, 5 NT 4.0, 6 Windows 2000, 9 Windows Me, 10 Windows XP and later.
int32_t GetOsCode() noexcept;

// Writes the registry root into `buffer` (maxLen + 1 bytes). 0 when written; -1 for an index
// outside 0 to 4 or when no root is available; the root's length when it is longer than maxLen.
int32_t ResolveRegistryRoot(int32_t index, char* buffer, uint32_t maxLen, bool useDefault) noexcept;

// The settings key of the class `className`: the registry root as ResolveRegistryRoot(4, ..., true)
// gives it, a backslash and the class name; an empty root when none can be delivered. The module
// and the tonavex host both name the key through this one function. Writes the path with its
// terminator into `path` when it has room in `capacity` bytes (`path` may be null with capacity
// 0) and returns the path's length without the terminator either way, so that a caller can size
// its buffer for any root the variable allows.
size_t ComposeSettingsKeyPath(const char* className, char* path, size_t capacity) noexcept;

// A 32-bit value directly under the root, from the user's hive first where the system has one,
// or `defaultValue`.
uint32_t ReadRootDword(const char* name, uint32_t defaultValue, bool machineOnly) noexcept;

// Puts the process-wide root state back to its state at load. For tests only.
void ResetRegistryRootForTesting() noexcept;

}  // namespace fx::settings
