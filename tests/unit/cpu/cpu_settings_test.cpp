// The probe as the base object runs it: "CPUCHECK" under the registry root and the
// operating-system code come from the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "cpu/cpu_info.h"
#include "fake_environment.h"
#include "fake_registry.h"
#include "platform/registry.h"
#include "settings/registry_root.h"
#include "simulated_machine.h"

namespace fx::cpu {
namespace {

// One way of configuring the probe from outside, with the feature word it must lead to.
struct SettingsCase {
  const char* name;
  platform::RegKey hive;  // 0: no "CPUCHECK" value
  uint32_t check;
  platform::OsVersion os;
  uint32_t expected;
  bool walks;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

constexpr platform::OsVersion kXp = {2, 5, 1, 2600};
constexpr platform::OsVersion k2000 = {2, 5, 0, 2195};

// The machine reports SSE as absent, so a row loses SSE and MMXEXT (0x703F to 0x7039) only if the
// operating system is really asked: bit 30 has to be read from the registry and the version has to
// be XP. The same check word on 2000 changes nothing. The HTT rows show that the value is found in
// either hive.
const SettingsCase kSettingsCases[] = {
    {"NoValue", 0, 0, kXp, 0x703F, true},
    {"HttForcedOffInTheUserHive", platform::kHkeyCurrentUser, 0x00800000, kXp, 0x700F, false},
    {"HttForcedOffInTheMachineHive", platform::kHkeyLocalMachine, 0x00800000, kXp, 0x700F, false},
    {"OsAskedOnXp", platform::kHkeyLocalMachine, 0x40000000, kXp, 0x7039, true},
    {"OsNotAskedOn2000", platform::kHkeyLocalMachine, 0x40000000, k2000, 0x703F, true},
};

class ProbeSettings : public ::testing::TestWithParam<SettingsCase> {
 protected:
  // The registry root is state outside the fixture, so it is reset on both sides of each test to
  // keep one test from affecting another.
  void SetUp() override { settings::ResetRegistryRootForTesting(); }
  void TearDown() override { settings::ResetRegistryRootForTesting(); }
};

TEST_P(ProbeSettings, CheckWordAndOsCodeComeFromTheSettings) {
  const SettingsCase& c = GetParam();
  platform::FakeRegistry registry;
  platform::FakeEnvironment environment;
  platform::FakeVersion version(c.os);
  platform::Services services = platform::GetServices();
  services.registry = &registry;
  services.environment = &environment;
  services.version = &version;
  // The fakes are declared before this object and so outlive the time they are installed.
  platform::ScopedServices installed(services);

  if (c.hive != 0) {
    platform::RegKey key = 0;
    ASSERT_EQ(registry.CreateKey(c.hive, settings::kDefaultRegistryRoot, 0, platform::kKeyAllAccess, &key),
              platform::kRegOk);
    uint8_t data[4];
    // The registry takes the DWORD as raw bytes, so the check word is copied in the machine's own
    // byte order.
    std::memcpy(data, &c.check, sizeof data);
    ASSERT_EQ(registry.SetValue(key, "CPUCHECK", platform::kRegDword, data, sizeof data), platform::kRegOk);
    registry.CloseKey(key);
  }

  // Must come after the registry, environment and version fakes are installed: it copies the
  // current services and replaces only the processor and the fault guard.
  testing::SimulatedMachine machine;
  testing::Load(machine.processor, testing::kIntelP4Ht);
  machine.processor.SetProcessors({0, 1});
  machine.processor.SetFeaturePresent(platform::kFeatureSseInstructions, false);

  // The default constructor takes no check word or code, so both have to come from the services
  // installed above.
  const CCpuInfo info;

  EXPECT_EQ(info.features, c.expected) << std::hex << info.features;
  EXPECT_EQ(machine.processor.AffinityCalls().empty(), !c.walks);
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeSettings, ::testing::ValuesIn(kSettingsCases),
                         testing::CaseName<SettingsCase>);

}  // namespace
}  // namespace fx::cpu
