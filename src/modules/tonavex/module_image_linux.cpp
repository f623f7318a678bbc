// The image of the effect module on Linux: the resources embedded from its resource script and its
// type library ITonavexLib as type_library.h describes it.
#include <array>
#include <cstddef>

#include "embedded_resources.h"
#include "module_image.h"
#include "type_library.h"

namespace fx::platform {
namespace {

constexpr auto kInterfaces = [] {
  std::array<TypeLibraryInterface, std::size(tonavex_typelib::kInterfaces)> interfaces{};
  for (size_t i = 0; i < interfaces.size(); ++i) {
    interfaces[i] = {tonavex_typelib::kInterfaces[i].iid, tonavex_typelib::kInterfaces[i].name};
  }
  return interfaces;
}();

constexpr TypeLibraryFacts kTypeLibrary{tonavex_typelib::kLibId,
                                        tonavex_typelib::kMajorVersion,
                                        tonavex_typelib::kMinorVersion,
                                        tonavex_typelib::kLcid,
                                        tonavex_typelib::kLibFlags,
                                        TONAVEX_TYPELIB_HELP,
                                        kInterfaces.data(),
                                        static_cast<uint32_t>(kInterfaces.size())};

}  // namespace

const ModuleImage& LinuxModuleImage() noexcept {
  static const ModuleImage image{tonavex_resources::kResources, tonavex_resources::kResourceCount,
                                 tonavex_resources::kStrings, tonavex_resources::kStringCount, &kTypeLibrary};
  return image;
}

}  // namespace fx::platform
