// The module's resources on Linux, which has no resource section: the registry scripts and the
// string table of resources/tonavex.rc, turned into data at build time (resources/CMakeLists.txt).
#pragma once

#include <cstdint>

namespace fx::platform {

struct EmbeddedResource {
  const char* type;
  uint32_t id;
  const uint8_t* data;  // `size` bytes, followed by a 0 byte that is not counted
  uint32_t size;
};

struct EmbeddedString {
  uint32_t id;
  const uint8_t* text;  // `length` bytes in the ANSI code page, followed by a 0 byte
  uint32_t length;
};

extern const EmbeddedResource kEmbeddedResources[];
extern const uint32_t kEmbeddedResourceCount;
extern const EmbeddedString kEmbeddedStrings[];
extern const uint32_t kEmbeddedStringCount;

// The resource of that type (compared without regard to case) and id; null when there is none.
const EmbeddedResource* FindEmbeddedResource(const char* type, uint32_t id) noexcept;
// True when any resource has that type.
bool HasEmbeddedResourceType(const char* type) noexcept;
// The string with that id; null when there is none.
const EmbeddedString* FindEmbeddedString(uint32_t id) noexcept;

}  // namespace fx::platform
