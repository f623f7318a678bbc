// A fixture with the registry, environment and version fakes installed, and the process-wide root
// state put back before and after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_environment.h"
#include "fake_registry.h"
#include "linux_memory_registry.h"
#include "platform/services.h"
#include "settings/registry_root.h"

namespace fx::settings::testing {

using Bytes = std::vector<uint8_t>;
using platform::RegKey;

// The variable of index 4, the one ReadRootDword takes its root from.
inline constexpr char kRootVariable[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4";

// Lowest byte first, whatever the host's byte order: 0x01020304 becomes {4, 3, 2, 1}.
inline Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The terminating zero belongs to the stored data, so "ab" takes three bytes. Tests near the
// four-byte limit depend on this.
inline Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// A version record that GetOsCode classifies as `code`; code 0 is a failing query.
inline platform::OsVersion VersionFor(int code) {
  switch (code) {
    case 1: return {0, 3, 10, 0};
    case 2: return {1, 4, 0, 0};
    case 3: return {1, 4, 10, 0};
    case 4: return {2, 3, 51, 0};
    case 5: return {2, 4, 0, 0};
    case 6: return {2, 5, 0, 0};
    case 9: return {1, 4, 90, 0};
    case 10: return {2, 5, 1, 0};
    default: return {2, 2, 0, 0};
  }
}

// The code under test reaches `registry_`, which records calls, can be told to fail them and works
// on `memory_`. The helpers below use `memory_` directly, so preparing and checking a test leaves
// no trace in the recorded calls.
class SettingsTest : public ::testing::Test {
 protected:
  // The cached root outlives a test object, so a root frozen by one test would otherwise answer in
  // the next.
  SettingsTest() { ResetRegistryRootForTesting(); }
  ~SettingsTest() override { ResetRegistryRootForTesting(); }
  // Runs after the test body has returned, when the body's local key objects have already been
  // destroyed and must have closed their handles.
  void TearDown() override { EXPECT_EQ(registry_.OpenHandleCount(), 0u) << "every key that was opened is closed"; }

  void SetOsCode(int code) {
    if (code == 0) {
      version_.Fail();
    } else {
      version_.Set(VersionFor(code));
    }
  }

  // Direct access to the registry behind the fake; neither recorded nor subject to failures.
  void Put(RegKey root, const std::string& path, const std::string& name, uint32_t type, const Bytes& data) {
    // A failed ASSERT leaves this helper but not the test that called it, which goes on without
    // the value.
    RegKey key = 0;
    ASSERT_EQ(memory_.CreateKey(root, path.c_str(), 0, platform::kKeyAllAccess, &key), platform::kRegOk);
    ASSERT_EQ(memory_.SetValue(key, name.c_str(), type, data.data(), static_cast<uint32_t>(data.size())),
              platform::kRegOk);
    memory_.CloseKey(key);
  }
  void PutDword(RegKey root, const std::string& path, const std::string& name, uint32_t value) {
    Put(root, path, name, platform::kRegDword, Le32(value));
  }
  void MakeKey(RegKey root, const std::string& path) {
    RegKey key = 0;
    ASSERT_EQ(memory_.CreateKey(root, path.c_str(), 0, platform::kKeyAllAccess, &key), platform::kRegOk);
    memory_.CloseKey(key);
  }
  bool KeyExists(RegKey root, const std::string& path) {
    RegKey key = 0;
    if (memory_.OpenKey(root, path.c_str(), platform::kKeyRead, &key) != platform::kRegOk) return false;
    memory_.CloseKey(key);
    return true;
  }
  // A missing key, a missing value and a failed query all give nullopt, so an empty result does
  // not tell them apart.
  std::optional<platform::RegValue> Get(RegKey root, const std::string& path, const std::string& name) {
    RegKey key = 0;
    if (memory_.OpenKey(root, path.c_str(), platform::kKeyRead, &key) != platform::kRegOk) return std::nullopt;
    uint8_t data[1024];
    uint32_t size = sizeof data;
    uint32_t type = 0;
    const int32_t rc = memory_.QueryValue(key, name.c_str(), &type, data, &size);
    memory_.CloseKey(key);
    if (rc != platform::kRegOk) return std::nullopt;
    return platform::RegValue{name, type, Bytes(data, data + size)};
  }
  // Calls through the fake that concern keys below `prefix` (e.g. "HKEY_CURRENT_USER").
  size_t CallsOn(platform::RegOp op, const std::string& prefix) const {
    // Plain text comparison from the start of the path, so the prefix itself counts as well as the
    // keys below it.
    size_t n = 0;
    for (const platform::RegCall& call : registry_.Calls()) {
      if (call.op == op && call.path.compare(0, prefix.size(), prefix) == 0) ++n;
    }
    return n;
  }

  // The order of these members matters: `registry_` works on `memory_`, and `services_` takes
  // pointers to the three fakes. Being last, `services_` is destroyed first, while the objects it
  // points to still exist.
  platform::LinuxMemoryRegistry memory_;
  platform::FakeRegistry registry_{memory_};
  platform::FakeEnvironment env_;
  platform::FakeVersion version_;
  platform::ScopedServices services_{platform::Services{&registry_, &env_, &version_}};
};

}  // namespace fx::settings::testing
