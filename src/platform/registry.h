// The registry as the core sees it: hierarchical keys under predefined roots, named typed values,
// and the result conventions of the Windows registry functions (0 for success, a positive system
// error code otherwise). Bindings: the real registry on Windows; in memory and persistent files on
// Linux.
#pragma once

#include <cstdint>
#include <type_traits>

namespace fx::platform {

// An open key, or one of the predefined roots. 0 is no key.
using RegKey = uintptr_t;

inline constexpr RegKey kHkeyClassesRoot = 0x80000000u;
inline constexpr RegKey kHkeyCurrentUser = 0x80000001u;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002u;

// Access masks.
inline constexpr uint32_t kKeyQueryValue = 0x1;
inline constexpr uint32_t kKeySetValue = 0x2;
inline constexpr uint32_t kKeyCreateSubKey = 0x4;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x8;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// Results (system error codes).
inline constexpr int32_t kRegOk = 0;
inline constexpr int32_t kRegFileNotFound = 2;
inline constexpr int32_t kRegAccessDenied = 5;
inline constexpr int32_t kRegInvalidHandle = 6;
inline constexpr int32_t kRegNotEnoughMemory = 8;
inline constexpr int32_t kRegInvalidParameter = 87;
inline constexpr int32_t kRegMoreData = 234;
inline constexpr int32_t kRegNoMoreItems = 259;
inline constexpr int32_t kRegInvalidData = 13;
inline constexpr int32_t kRegWriteFault = 29;
inline constexpr int32_t kRegBadPathname = 161;
inline constexpr int32_t kRegBadDb = 1009;  // the stored registry cannot be read
inline constexpr int32_t kRegKeyDeleted = 1018;  // the key behind an open handle was deleted
inline constexpr int32_t kRegTimeout = 1460;  // the store stayed locked by another user too long

// Access is checked as the Windows registry does: values are read and enumerated with
// kKeyQueryValue, set and deleted with kKeySetValue, subkeys enumerated with kKeyEnumerateSubKeys
// and created below an open key with kKeyCreateSubKey; a denied call gives kRegAccessDenied. A
// call through the handle of a key that has been deleted meanwhile gives kRegKeyDeleted; a call
// through 0 or a closed handle gives kRegInvalidHandle. On failure an out-handle is set to 0.
class Registry {
 public:
  virtual ~Registry() = default;

  // RegOpenKeyExA: opens an existing key below `parent` (a root or an open key); an empty or null
  // `subPath` opens `parent` itself again. Fails when the key is missing or not accessible.
  virtual int32_t OpenKey(RegKey parent, const char* subPath, uint32_t access, RegKey* result) noexcept = 0;
  // RegCreateKeyExA with an empty class and no security attributes: opens the key or creates it
  // together with any missing keys on the way.
  virtual int32_t CreateKey(RegKey parent, const char* subPath, uint32_t options, uint32_t access,
                            RegKey* result) noexcept = 0;
  // RegCloseKey. Closing a root does nothing.
  virtual int32_t CloseKey(RegKey key) noexcept = 0;
  // RegQueryValueExA: a null or empty name is the key's default value. `type` and `data` may be
  // null. When `data` is given and the value does not fit `*size` bytes, the call fails with
  // kRegMoreData and reports the type and the needed size.
  virtual int32_t QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                             uint32_t* size) noexcept = 0;
  // RegSetValueExA: creates or replaces the value.
  virtual int32_t SetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                           uint32_t size) noexcept = 0;
  // RegEnumValueA: value `index` in the key's order. `*nameLength` is the name buffer's size in
  // characters on entry and the name's length without its terminator on success; `*dataSize`
  // likewise in bytes. kRegNoMoreItems after the last value; kRegMoreData when the name or the
  // data does not fit.
  virtual int32_t EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type,
                            uint8_t* data, uint32_t* dataSize) noexcept = 0;
  // RegEnumKeyExA: subkey `index`, with the same conventions as EnumValue.
  virtual int32_t EnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) noexcept = 0;
  // RegDeleteValueA.
  virtual int32_t DeleteValue(RegKey key, const char* name) noexcept = 0;
  // RegDeleteKeyA: deletes a key that has no subkeys (kRegAccessDenied when it has some).
  virtual int32_t DeleteKey(RegKey parent, const char* subPath) noexcept = 0;
  // RegDeleteTreeA for a named subkey: deletes the key with everything below it. With an empty
  // sub-path it empties `parent` of its values and subkeys instead.
  virtual int32_t DeleteTree(RegKey parent, const char* subPath) noexcept = 0;

  // Runs `body(context)` as one transaction of the store. A store that several processes share
  // is locked for the whole run, so that nobody else changes it meanwhile or sees half of the
  // change; the changes the body makes are stored together when it returns true and dropped when
  // it returns false. The calls the body makes on its own thread work as usual; a transaction
  // begun inside another joins it (its changes are kept or dropped with the outer one). The
  // result is 0, or the store's error when it cannot be locked (the body then does not run) or
  // the changes cannot be stored. The default, for a store whose every call is a change of its
  // own (the Windows registry), runs the body and returns 0.
  virtual int32_t Transact(bool (*body)(void* context), void* context) noexcept {
    body(context);
    return kRegOk;
  }
};

// Registry::Transact with a callable `body` returning whether to keep the changes.
template <class F>
int32_t Transact(Registry& registry, F&& body) noexcept {
  using Body = std::remove_reference_t<F>;
  return registry.Transact([](void* context) -> bool { return (*static_cast<Body*>(context))(); },
                           const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace fx::platform
