// The module's resources (REGISTRY scripts, the type library), from the attached module image.
#include "linux_registration_runtime.h"
#include "module_image.h"

namespace fx::platform {
namespace {

constexpr int32_t kErrorResourceTypeNotFound = 1813;
constexpr int32_t kErrorResourceNameNotFound = 1814;

}  // namespace

HRESULT LinuxRegistrationRuntime::FindModuleResource(const char* type, uint32_t id, const uint8_t** data,
                                                     uint32_t* size) noexcept {
  if (data == nullptr || size == nullptr) return E_POINTER;
  *data = nullptr;
  *size = 0;
  const ModuleImage& image = AttachedModuleImage();
  const ModuleResource* r = FindImageResource(image, type, id);
  if (r == nullptr) {
    return HresultFromWin32(HasImageResourceType(image, type) ? kErrorResourceNameNotFound
                                                              : kErrorResourceTypeNotFound);
  }
  *data = r->data;
  *size = r->size;
  return S_OK;
}

}  // namespace fx::platform
