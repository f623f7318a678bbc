// What a Linux module carries where a Windows module has its resource section and its type
// library: the REGISTRY and TYPELIB resources, the string table and the facts of the type library
// that registration writes. The module hands its image to the registration services when it is
// loaded (AttachModuleImage); with none attached they answer as for a module without resources.
#pragma once

#include <cstdint>

#include "tonavex/com_base.h"

namespace fx::platform {

struct ModuleResource {
  const char* type;
  uint32_t id;
  const uint8_t* data;  // `size` bytes, followed by a 0 byte that is not counted
  uint32_t size;
};

struct ModuleString {
  uint32_t id;
  const uint8_t* text;  // `length` bytes in the ANSI code page, followed by a 0 byte
  uint32_t length;
};

// An interface the type library describes that registration lists under HKCR\Interface, with the
// automation marshaler.
struct TypeLibraryInterface {
  const IID* iid;
  const char* name;
};

// The attributes of the module's type library and what its registration writes besides them.
struct TypeLibraryFacts {
  const GUID* libid;
  uint16_t majorVersion;
  uint16_t minorVersion;
  uint32_t lcid;
  uint16_t flags;
  const char* helpString;
  const TypeLibraryInterface* interfaces;
  uint32_t interfaceCount;
};

// Any part may be empty: no resources, no strings, or no type library (null).
struct ModuleImage {
  const ModuleResource* resources;
  uint32_t resourceCount;
  const ModuleString* strings;
  uint32_t stringCount;
  const TypeLibraryFacts* typeLibrary;
};

// Makes `image` the resources, strings and type library of the module the binding serves; null
// detaches it. The image must outlive its attachment. Held in a plain word, so that it may be
// cleared while the process unloads the module, after the binding's objects are gone.
void AttachModuleImage(const ModuleImage* image) noexcept;
// The attached image, or an empty one.
const ModuleImage& AttachedModuleImage() noexcept;

// The image of the module this binding is linked into. Every Linux module defines it beside its
// class table; the module's entry points attach it at process attach.
const ModuleImage& LinuxModuleImage() noexcept;

// The resource of that type (compared without regard to case) and id; null when there is none.
const ModuleResource* FindImageResource(const ModuleImage& image, const char* type, uint32_t id) noexcept;
// True when any resource of the image has that type.
bool HasImageResourceType(const ModuleImage& image, const char* type) noexcept;
// The string with that id; null when there is none.
const ModuleString* FindImageString(const ModuleImage& image, uint32_t id) noexcept;

}  // namespace fx::platform
