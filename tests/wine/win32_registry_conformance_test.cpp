// The registry conformance suite over the Win32 binding, on the system's registry of the Wine
// prefix. The suite's key is removed from the three hives before each test and after it.
#include <memory>

#include "registry_conformance.h"
#include "win32_services.h"

namespace fx::platform::testing {
namespace {

void RemoveConformanceKeys(Registry& registry) {
  for (const RegKey root : {kHkeyCurrentUser, kHkeyLocalMachine, kHkeyClassesRoot}) {
    registry.DeleteTree(root, kConformanceKey);
  }
}

std::shared_ptr<Registry> MakeWin32Registry() {
  auto registry = std::make_shared<Win32Registry>();
  RemoveConformanceKeys(*registry);
  return std::shared_ptr<Registry>(registry.get(), [registry](Registry*) { RemoveConformanceKeys(*registry); });
}

INSTANTIATE_TEST_SUITE_P(Win32, RegistryConformance,
                         ::testing::Values(RegistryBinding{"System", &MakeWin32Registry, false, false}),
                         RegistryBindingName);

}  // namespace
}  // namespace fx::platform::testing
