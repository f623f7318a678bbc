// Shared pieces of the registration tests: an in-memory registry and a scripted registration
// runtime installed as the services, and small readers of the registry.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_registration_runtime.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "fake_registry.h"
#include "registry_dump.h"

namespace fx::server::testing {

// Makes every change of the registry fail with kRegAccessDenied, as without write access to HKCR.
inline void DenyWrites(platform::FakeRegistry& registry) {
  for (const platform::RegOp op : {platform::RegOp::kCreateKey, platform::RegOp::kSetValue, platform::RegOp::kDeleteValue,
                                   platform::RegOp::kDeleteKey, platform::RegOp::kDeleteTree}) {
    registry.AddFailure({op, platform::kRegAccessDenied, "", "", -1, 0, -1});
  }
}

inline constexpr const char* kClassKey = "CLSID\\{3D6A9C41-72B8-4E05-9A1C-5F0E8B27D613}";
inline constexpr const char* kPropPageKey = "CLSID\\{8E41B2D7-0C5A-4F63-B7E9-2A6D14C03F58}";

inline bool KeyExists(platform::Registry& registry, const char* path, platform::RegKey root = platform::kHkeyClassesRoot) {
  platform::RegKey key = 0;
  if (registry.OpenKey(root, path, platform::kKeyRead, &key) != platform::kRegOk) return false;
  registry.CloseKey(key);
  return true;
}

// The string value `name` (null: the default value) of HKCR\<path>; nothing when the key or the
// value is missing or not a string.
inline std::optional<std::string> ReadString(platform::Registry& registry, const char* path, const char* name = nullptr,
                                             platform::RegKey root = platform::kHkeyClassesRoot) {
  platform::RegKey key = 0;
  if (registry.OpenKey(root, path, platform::kKeyRead, &key) != platform::kRegOk) return std::nullopt;
  char data[1024] = {};
  uint32_t size = sizeof data - 1;
  uint32_t type = 0;
  const int32_t rc = registry.QueryValue(key, name, &type, reinterpret_cast<uint8_t*>(data), &size);
  registry.CloseKey(key);
  if (rc != platform::kRegOk || type != platform::kRegSz || size == 0 || data[size - 1] != '\0') return std::nullopt;
  return std::string(data, size - 1);
}

inline void WriteString(platform::Registry& registry, const char* path, const char* name, const char* value) {
  platform::RegKey key = 0;
  ASSERT_EQ(registry.CreateKey(platform::kHkeyClassesRoot, path, 0, platform::kKeyWrite, &key), platform::kRegOk);
  ASSERT_EQ(registry.SetValue(key, name, platform::kRegSz, reinterpret_cast<const uint8_t*>(value),
                              static_cast<uint32_t>(std::char_traits<char>::length(value) + 1)),
            platform::kRegOk);
  registry.CloseKey(key);
}

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() : services_(MakeServices()) {}

  void TearDown() override {
    EXPECT_EQ(registry_.OpenHandleCount(), 0u) << "registry keys left open";
    EXPECT_EQ(runtime_.outstandingReferences, 0) << "category manager or type library not released";
  }

  platform::Services MakeServices() {
    platform::Services s{};
    s.registry = &registry_;
    s.registration = &runtime_;
    return s;
  }

  std::string Dump() { return DumpTree(registry_, platform::kHkeyClassesRoot); }

  platform::FakeRegistry registry_;
  platform::FakeRegistrationRuntime runtime_;
  platform::ScopedServices services_;
};

}  // namespace fx::server::testing
