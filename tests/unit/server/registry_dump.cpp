/*
 * Turns a registry tree into text by walking it depth first: the line of a key, then its values,
 * then its subkeys. Enumeration order is kept as it comes, so two dumps are comparable only if the
 * registry enumerates in a stable order.
 */
#include "registry_dump.h"

#include <string>

namespace fx::server::testing {

using platform::RegKey;

namespace {

void DumpKey(platform::Registry& registry, RegKey key, const std::string& path, std::string* out) {
  *out += path + "\n";
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t nameLength = sizeof name;
    uint8_t data[2048];
    uint32_t dataSize = sizeof data;
    uint32_t type = 0;
    // The sizes are reset on each round because the call overwrites them. Any result other than
    // kRegOk ends the list.
    if (registry.EnumValue(key, i, name, &nameLength, &type, data, &dataSize) != platform::kRegOk) break;
    *out += path + " : " + name + " = " + std::to_string(type) + ":";
    if (type == platform::kRegSz) {
      // Drops one closing null, if present: four bytes "abc\0" print as abc.
      const uint32_t length = dataSize > 0 && data[dataSize - 1] == 0 ? dataSize - 1 : dataSize;
      out->append(reinterpret_cast<const char*>(data), length);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      for (uint32_t b = 0; b < dataSize; ++b) {
        out->push_back(kHex[data[b] >> 4]);
        out->push_back(kHex[data[b] & 15]);
      }
    }
    *out += "\n";
  }
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t nameLength = sizeof name;
    if (registry.EnumKey(key, i, name, &nameLength) != platform::kRegOk) break;
    RegKey child = 0;
    // A key that cannot be opened gets no line, and the walk goes on with the next.
    if (registry.OpenKey(key, name, platform::kKeyRead, &child) != platform::kRegOk) continue;
    DumpKey(registry, child, path + "\\" + name, out);
    registry.CloseKey(child);
  }
}

}  // namespace

std::string DumpTree(platform::Registry& registry, RegKey root) {
  std::string out;
  DumpKey(registry, root, "ROOT", &out);
  return out;
}

}  // namespace fx::server::testing
