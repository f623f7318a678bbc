#include "module_image.h"

#include <strings.h>

#include <atomic>

namespace fx::platform {
namespace {

constexpr ModuleImage kNoImage{nullptr, 0, nullptr, 0, nullptr};
constinit std::atomic<const ModuleImage*> g_attachedImage{nullptr};

}  // namespace

void AttachModuleImage(const ModuleImage* image) noexcept { g_attachedImage.store(image, std::memory_order_release); }

const ModuleImage& AttachedModuleImage() noexcept {
  const ModuleImage* image = g_attachedImage.load(std::memory_order_acquire);
  return image != nullptr ? *image : kNoImage;
}

const ModuleResource* FindImageResource(const ModuleImage& image, const char* type, uint32_t id) noexcept {
  if (type == nullptr) return nullptr;
  for (uint32_t i = 0; i < image.resourceCount; ++i) {
    const ModuleResource& r = image.resources[i];
    if (r.id == id && strcasecmp(r.type, type) == 0) return &r;
  }
  return nullptr;
}

bool HasImageResourceType(const ModuleImage& image, const char* type) noexcept {
  if (type == nullptr) return false;
  for (uint32_t i = 0; i < image.resourceCount; ++i) {
    if (strcasecmp(image.resources[i].type, type) == 0) return true;
  }
  return false;
}

const ModuleString* FindImageString(const ModuleImage& image, uint32_t id) noexcept {
  for (uint32_t i = 0; i < image.stringCount; ++i) {
    if (image.strings[i].id == id) return &image.strings[i];
  }
  return nullptr;
}

}  // namespace fx::platform
