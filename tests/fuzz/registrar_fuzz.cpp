// Fuzz target "registrar": the registry-script parser and applier on any script, registering or
// unregistering, over an in-memory registry that already holds a few keys. Beyond the sanitizers:
// a script refused as malformed writes nothing, no call leaves a key handle open, and registering
// a script that registered once gives the same registry again.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "linux_memory_registry.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "server/registrar.h"

namespace {

using fx::platform::RegNode;
using fx::platform::TreeRegistry;

// One fuzz input becomes a mode byte and a script, and that script is applied two or three times
// to the same in-memory registry unless the first call refuses it as malformed. Snapshots copy the
// three hives whole, so a stray write anywhere in them shows up in a comparison. The registry must
// be installed through ScopedServices before the first call, because ApplyRegistryScript is not
// handed one.
constexpr fx::platform::RegKey kRoots[] = {fx::platform::kHkeyClassesRoot, fx::platform::kHkeyCurrentUser,
                                           fx::platform::kHkeyLocalMachine};

struct Snapshot {
  RegNode hives[3];
  bool operator==(const Snapshot& other) const {
    return hives[0] == other.hives[0] && hives[1] == other.hives[1] && hives[2] == other.hives[2];
  }
};

Snapshot Take(TreeRegistry& registry) {
  Snapshot snapshot;
  for (int i = 0; i < 3; ++i) {
    fx::fuzz::Check(registry.ReadHiveTree(kRoots[i], &snapshot.hives[i]) == 0, "hive cannot be read");
  }
  return snapshot;
}

void Preload(TreeRegistry& registry) {
  const char* keys[][2] = {{"CLSID\\{3D6A9C41-72B8-4E05-9A1C-5F0E8B27D613}\\Extra", "x"},
                           {"CLSID\\{00000000-0000-0000-0000-000000000001}", "other class"},
                           {"Tonavex.Old", "old"}};
  for (const auto& entry : keys) {
    fx::platform::RegKey key = 0;
    // A key that cannot be created is skipped, and the run goes on with the others.
    if (registry.CreateKey(fx::platform::kHkeyClassesRoot, entry[0], 0, fx::platform::kKeyAllAccess, &key) != 0) {
      continue;
    }
    const std::string value = entry[1];
    // The size counts the terminating zero, so "old" is stored as 4 bytes.
    registry.SetValue(key, "", fx::platform::kRegSz, reinterpret_cast<const uint8_t*>(value.c_str()),
                      static_cast<uint32_t>(value.size() + 1));
    registry.CloseKey(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fx::platform::LinuxMemoryRegistry registry;
  fx::platform::Services services{};
  services.registry = &registry;
  fx::platform::ScopedServices scoped(services);

  fx::fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  // Bit 0 asks for the preloaded keys and bit 1 makes the first call unregister: mode 3
  // unregisters over existing keys, mode 0 registers into an empty registry.
  if (mode & 1) Preload(registry);
  const bool registerFirst = (mode & 2) == 0;
  // Empty input keeps both the offset and the length at 0; without the test, size - 1 would wrap
  // around.
  const std::string script(reinterpret_cast<const char*>(data) + (size != 0 ? 1 : 0), size != 0 ? size - 1 : 0);
  const fx::server::RegistrarReplacement replacements[] = {{"Module", "/opt/it''s here/libtonavex.so"},
                                                           {"Other", "{x}"}};

  const Snapshot before = Take(registry);
  const HRESULT first = fx::server::ApplyRegistryScript(script.data(), script.size(), registerFirst, replacements);
  fx::fuzz::Check(registry.OpenHandleCount() == 0, "the applier left key handles open");
  if (first == fx::server::kScriptSyntaxError) {
    fx::fuzz::Check(Take(registry) == before, "a refused script changed the registry");
    return 0;
  }
  // Only S_OK leads to the repeat, since a run that failed part way says nothing about a second
  // one.
  if (registerFirst && first == S_OK) {
    const Snapshot once = Take(registry);
    const HRESULT again = fx::server::ApplyRegistryScript(script.data(), script.size(), true, replacements);
    fx::fuzz::Check(again == S_OK, "registering a second time failed");
    fx::fuzz::Check(Take(registry) == once, "registering a second time gave another registry");
  }
  // The opposite direction runs on whatever the earlier calls left, so after a registration it
  // meets the script's own keys.
  fx::server::ApplyRegistryScript(script.data(), script.size(), !registerFirst, replacements);
  fx::fuzz::Check(registry.OpenHandleCount() == 0, "the applier left key handles open");
  return 0;
}
