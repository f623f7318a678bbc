/*
 * Maps the portable registry interface onto the ANSI registry functions, converting between the
 * integer RegKey and HKEY and returning the system's error code as it comes. No state is kept
 * here: each key that is opened or created belongs to the caller, who passes it to CloseKey.
 * Deleting a tree is the one operation built from several calls, and it stops at the first error,
 * leaving what was already deleted gone.
 */
#include <windows.h>

#include "win32_services.h"

namespace fx::platform {
namespace {

HKEY ToHkey(RegKey key) noexcept { return reinterpret_cast<HKEY>(key); }
RegKey FromHkey(HKEY key) noexcept { return reinterpret_cast<RegKey>(key); }

// The range of the predefined keys, HKEY_CLASSES_ROOT at 0x80000000 and those after it. They are
// not opened by the caller, so CloseKey reports success for them without a system call.
bool IsRoot(RegKey key) noexcept { return key >= 0x80000000u && key <= 0x80000006u; }

// Deletes every subkey of `key` (opened with enumeration and delete rights), deepest first.
LONG DeleteSubkeys(HKEY key) noexcept {
  char name[256];
  for (;;) {
    // Set anew on each turn, because the enumeration overwrites it with the length of the name
    // found.
    DWORD length = sizeof(name);
    // The index stays 0 because each turn deletes the key it found and the rest move up. With
    // subkeys A and B, the first turn removes A, the second finds B at 0, and the third ends the
    // loop.
    LONG rc = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    HKEY child = nullptr;
    rc = RegOpenKeyExA(key, name, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE, &child);
    if (rc != ERROR_SUCCESS) return rc;
    // The child is emptied first, since the NT family refuses to delete a key that still has
    // subkeys. Its handle is closed before the result is tested, so an error deep down leaks no
    // handle on the way up.
    rc = DeleteSubkeys(child);
    RegCloseKey(child);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegDeleteKeyA(key, name);
    if (rc != ERROR_SUCCESS) return rc;
  }
}

}  // namespace

int32_t Win32Registry::OpenKey(RegKey parent, const char* subPath, uint32_t access,
                               RegKey* result) noexcept {
  // Refused before the call, because an opened handle would have nowhere to go and could not be
  // closed.
  if (result == nullptr) return kRegInvalidParameter;
  HKEY key = nullptr;
  const LONG rc = RegOpenKeyExA(ToHkey(parent), subPath, 0, access, &key);
  *result = rc == ERROR_SUCCESS ? FromHkey(key) : 0;
  return rc;
}

int32_t Win32Registry::CreateKey(RegKey parent, const char* subPath, uint32_t options, uint32_t access,
                                 RegKey* result) noexcept {
  if (result == nullptr) return kRegInvalidParameter;
  HKEY key = nullptr;
  char emptyClass[] = "";
  // A null path becomes an empty one, which stands for the parent key itself. The disposition is
  // not requested, so the caller cannot tell a new key from an existing one.
  const LONG rc = RegCreateKeyExA(ToHkey(parent), subPath != nullptr ? subPath : "", 0, emptyClass,
                                  options, access, nullptr, &key, nullptr);
  *result = rc == ERROR_SUCCESS ? FromHkey(key) : 0;
  return rc;
}

int32_t Win32Registry::CloseKey(RegKey key) noexcept {
  if (IsRoot(key)) return kRegOk;
  return RegCloseKey(ToHkey(key));
}

int32_t Win32Registry::QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data,
                                  uint32_t* size) noexcept {
  DWORD valueType = 0;
  DWORD valueSize = size != nullptr ? *size : 0;
  const LONG rc = RegQueryValueExA(ToHkey(key), name, nullptr, &valueType, data,
                                   size != nullptr ? &valueSize : nullptr);
  // The outputs are written on failure too. A 10-byte value read into a 4-byte buffer gives
  // ERROR_MORE_DATA, and *size then tells the caller that 10 bytes are needed.
  if (type != nullptr) *type = valueType;
  if (size != nullptr) *size = valueSize;
  return rc;
}

int32_t Win32Registry::SetValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                                uint32_t size) noexcept {
  return RegSetValueExA(ToHkey(key), name, 0, type, data, size);
}

int32_t Win32Registry::EnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLength,
                                 uint32_t* type, uint8_t* data, uint32_t* dataSize) noexcept {
  if (nameLength == nullptr) return kRegInvalidParameter;
  // On entry the length is the buffer size with room for the terminator; on return it excludes the
  // terminator. A name "Path" read into 16 bytes turns 16 into 4, so callers reset it before each
  // call.
  DWORD length = *nameLength;
  DWORD valueType = 0;
  DWORD valueSize = dataSize != nullptr ? *dataSize : 0;
  const LONG rc = RegEnumValueA(ToHkey(key), index, name, &length, nullptr, &valueType, data,
                                dataSize != nullptr ? &valueSize : nullptr);
  *nameLength = length;
  if (type != nullptr) *type = valueType;
  if (dataSize != nullptr) *dataSize = valueSize;
  return rc;
}

int32_t Win32Registry::EnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLength) noexcept {
  if (nameLength == nullptr) return kRegInvalidParameter;
  DWORD length = *nameLength;
  const LONG rc = RegEnumKeyExA(ToHkey(key), index, name, &length, nullptr, nullptr, nullptr, nullptr);
  *nameLength = length;
  return rc;
}

int32_t Win32Registry::DeleteValue(RegKey key, const char* name) noexcept {
  return RegDeleteValueA(ToHkey(key), name);
}

int32_t Win32Registry::DeleteKey(RegKey parent, const char* subPath) noexcept {
  return RegDeleteKeyA(ToHkey(parent), subPath);
}

// RegDeleteTreeA does not exist on every system the module loads on, so the subtree is removed
// key by key.
int32_t Win32Registry::DeleteTree(RegKey parent, const char* subPath) noexcept {
  // An empty path would open the parent itself, and all the parent's subkeys would be deleted.
  if (subPath == nullptr || *subPath == '\0') return kRegInvalidParameter;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(ToHkey(parent), subPath, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE,
                          &key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = DeleteSubkeys(key);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return rc;
  // The key is empty and its handle closed by now, so it can be removed by name through the
  // parent.
  return RegDeleteKeyA(ToHkey(parent), subPath);
}

}  // namespace fx::platform
