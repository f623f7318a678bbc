// The registry conformance suite over the Linux bindings: the in-memory registry, the test layer
// over it, and the file-backed store.
#include <memory>

#include "fake_registry.h"
#include "linux_file_registry.h"
#include "linux_memory_registry.h"
#include "registry_conformance.h"
#include "temp_dir.h"

namespace fx::platform::testing {
namespace {

// The file store in a temporary directory that goes with it.
struct FileStore {
  TempDir dir;
  LinuxFileRegistry registry{dir.path() + "/store"};
};

INSTANTIATE_TEST_SUITE_P(
    Linux, RegistryConformance,
    ::testing::Values(RegistryBinding{"Memory", [] { return std::make_shared<LinuxMemoryRegistry>(); }},
                      RegistryBinding{"Fake", [] { return std::make_shared<FakeRegistry>(); }},
                      RegistryBinding{"File",
                                      [] {
                                        auto store = std::make_shared<FileStore>();
                                        return std::shared_ptr<Registry>(store, &store->registry);
                                      }}),
    RegistryBindingName);

}  // namespace
}  // namespace fx::platform::testing
