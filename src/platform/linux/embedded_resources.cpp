/*
 * Answers lookups by scanning the embedded tables from the front, so the first of several equal
 * entries wins; the pointers returned refer to the tables themselves.
 */
#include "embedded_resources.h"

#include <strings.h>

namespace fx::platform {

const EmbeddedResource* FindEmbeddedResource(const char* type, uint32_t id) noexcept {
  // strcasecmp needs two real strings, so a null type is a miss.
  if (type == nullptr) return nullptr;
  for (uint32_t i = 0; i < kEmbeddedResourceCount; ++i) {
    const EmbeddedResource& r = kEmbeddedResources[i];
    if (r.id == id && strcasecmp(r.type, type) == 0) return &r;
  }
  return nullptr;
}

bool HasEmbeddedResourceType(const char* type) noexcept {
  if (type == nullptr) return false;
  for (uint32_t i = 0; i < kEmbeddedResourceCount; ++i) {
    if (strcasecmp(kEmbeddedResources[i].type, type) == 0) return true;
  }
  return false;
}

const EmbeddedString* FindEmbeddedString(uint32_t id) noexcept {
  for (uint32_t i = 0; i < kEmbeddedStringCount; ++i) {
    if (kEmbeddedStrings[i].id == id) return &kEmbeddedStrings[i];
  }
  return nullptr;
}

}  // namespace fx::platform
