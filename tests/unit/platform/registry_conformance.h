// The behaviour every registry binding shares, as one suite instantiated once per binding:
//
//   INSTANTIATE_TEST_SUITE_P(Memory, RegistryConformance,
//                            ::testing::Values(RegistryBinding{"Memory", [] { return ...; }}),
//                            RegistryBindingName);
//
// The suite works below kConformanceKey in HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT. A binding over a real registry removes that key in its deleter.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace fx::platform::testing {

inline constexpr char kConformanceKey[] = "Software\\FxConformance";

struct RegistryBinding {
  std::string name;
  // A registry in which kConformanceKey does not exist yet.
  std::function<std::shared_ptr<Registry>()> make;
  // What the system's registry leaves open and a binding may settle: whether values enumerate in
  // the order they were first set (the system promises no order), and whether a string stored
  // without its terminator comes back as stored (the system may add one).
  bool keepsValueOrder = true;
  bool keepsUnterminatedStrings = true;
};

inline void PrintTo(const RegistryBinding& binding, std::ostream* os) { *os << binding.name; }

inline std::string RegistryBindingName(const ::testing::TestParamInfo<RegistryBinding>& info) {
  return info.param.name;
}

class RegistryConformance : public ::testing::TestWithParam<RegistryBinding> {
 protected:
  void SetUp() override;
  void TearDown() override;

  Registry& reg() { return *registry_; }
  // Value names as compared: in enumeration order, or sorted for a binding that keeps no order.
  std::vector<std::string> InOrderOf(std::vector<std::string> names) const;
  // Creates (or opens) kConformanceKey\`subPath` under `root` with full access.
  RegKey Create(RegKey root, const std::string& subPath = "");
  // Opens kConformanceKey\`subPath` under `root`; 0 when that fails.
  RegKey Open(RegKey root, const std::string& subPath = "", uint32_t access = kKeyAllAccess);

  std::shared_ptr<Registry> registry_;
  std::vector<RegKey> opened_;  // closed by TearDown
};

}  // namespace fx::platform::testing
