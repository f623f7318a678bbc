// The constructor that resolves its own values: the key path from the registry root, "Merit"
// from the settings key, and the row kernel from the processor probe, all through fakes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dmo_test_support.h"
#include "fake_environment.h"
#include "fake_processor.h"
#include "fake_registry.h"
#include "platform/registry.h"
#include "settings/registry_root.h"

namespace fx::dmo::test {
namespace {

// The name under which the root test puts a root into the fake environment. It has to match the
// name the settings code looks up, or the override cases would see the default root.
constexpr char kRootVariable[] = "__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_4";
// CPUID leaf 1 reports MMX in bit 23 of EDX.
constexpr uint32_t kEdxMmx = 1u << 23;

// The object under test, built by the resolving constructor.
class ResolvingDmo : public TestDmo {
 public:
  // The const char* argument matches TestDmo's class-name constructor exactly, so it wins over the
  // one whose first parameter is a bool.
  explicit ResolvingDmo(const char* className) noexcept : TestDmo(className) {}
};

// Installs the fakes as the platform services before a test body runs, so a test prepares
// registry, environment or processor first and then builds a ResolvingDmo, which reads them while
// it is constructed.
class CreateTest : public ::testing::Test {
 protected:
  CreateTest() : scoped_(MakeServices()) {
    // The resolved root outlives a single object, so it is dropped both before and after each
    // test.
    settings::ResetRegistryRootForTesting();
    LoadProcessor(kEdxMmx);
  }
  ~CreateTest() override { settings::ResetRegistryRootForTesting(); }

  platform::Services MakeServices() {
    platform::Services services{};
    services.com = &com;
    services.registry = &registry;
    services.environment = &environment;
    services.version = &version;
    services.processor = &processor;
    services.faultGuard = &guard;
    return services;
  }

  void LoadProcessor(uint32_t edx) {
    processor.SetVendor("GenuineIntel");
    // EAX of leaf 0 is the highest basic leaf, so 1 makes the feature leaf below available; the 0
    // for leaf 0x80000000 offers no extended leaves.
    processor.SetLeaf(0, 1, 0, 0, 0);
    processor.SetLeaf(1, 0x0673, 0, 0, edx);
    processor.SetLeaf(0x80000000u, 0, 0, 0, 0);
  }

  void PutMerit(platform::RegKey hive, const std::string& path, uint32_t merit) {
    platform::RegKey key = 0;
    ASSERT_EQ(registry.CreateKey(hive, path.c_str(), 0, platform::kKeyAllAccess, &key), platform::kRegOk);
    uint8_t data[4];
    std::memcpy(data, &merit, sizeof data);
    ASSERT_EQ(registry.SetValue(key, "Merit", platform::kRegDword, data, sizeof data), platform::kRegOk);
    // Closed here so that a later open-handle count shows only what the object left open.
    registry.CloseKey(key);
  }

  platform::FakeComRuntime com;
  platform::FakeRegistry registry;
  platform::FakeEnvironment environment;
  platform::FakeVersion version{platform::OsVersion{2, 5, 1, 2600}};
  platform::FakeFaultGuard guard;
  platform::FakeProcessor processor{guard};
  // Declared last: the fakes it points to are constructed before it and destroyed after it.
  platform::ScopedServices scoped_;
};

TEST_F(CreateTest, FormsTheKeyPathAndReadsTheMerit) {
  const std::string defaultPath = std::string(settings::kDefaultRegistryRoot) + "\\Tonavex";
  PutMerit(platform::kHkeyLocalMachine, defaultPath, 0x00600800);
  ResolvingDmo dmo("Tonavex");
  ASSERT_TRUE(dmo.Constructed());
  EXPECT_EQ(std::string(dmo.KeyPath()), defaultPath);
  DWORD merit = 0;
  ASSERT_EQ(dmo.GetMerit(&merit), S_OK);
  EXPECT_EQ(merit, 0x00600800u);
  EXPECT_EQ(registry.OpenHandleCount(), 0u) << "no key stays open";
}

TEST_F(CreateTest, AMissingMeritIsZero) {
  ResolvingDmo dmo("Tonavex");
  // Starts nonzero so that the zero must come from GetMerit.
  DWORD merit = 7;
  ASSERT_EQ(dmo.GetMerit(&merit), S_OK);
  EXPECT_EQ(merit, 0u);
}

// A root from the environment names the key whatever its length, up to the longest value the
// variable can hold (259 characters); a longer value does not count, and the default root stays.
TEST_F(CreateTest, TheRootComesFromTheEnvironment) {
  const std::string defaultPath = std::string(settings::kDefaultRegistryRoot) + "\\Tonavex";
  struct Case {
    std::string root;
    std::string expected;
  };
  // The prefix has 19 characters, so 21 more give 40 and 41 more give 60; below, 19 + 200 + 1 + 39
  // gives 259.
  const std::string root40 = "Software\\Elsewhere\\" + std::string(21, 'x');
  const std::string root60 = "Software\\Elsewhere\\" + std::string(41, 'x');
  const std::string root259 = "Software\\Elsewhere\\" + std::string(200, 'x') + "\\" + std::string(39, 'y');
  const std::string root260 = root259 + "z";
  ASSERT_EQ(root259.size(), 259u);
  for (const Case& c : {Case{root40, root40 + "\\Tonavex"}, Case{root60, root60 + "\\Tonavex"},
                        Case{root259, root259 + "\\Tonavex"}, Case{root260, defaultPath}}) {
    SCOPED_TRACE(c.root.size());
    // Without this, a root resolved for the previous case could answer for this one.
    settings::ResetRegistryRootForTesting();
    environment.Set(kRootVariable, c.root);
    ResolvingDmo dmo("Tonavex");
    EXPECT_EQ(std::string(dmo.KeyPath()), c.expected);
    char composed[600];
    // The result excludes the terminating null: a 40-character root plus the 8 of "\Tonavex"
    // returns 48 and needs 49 bytes.
    ASSERT_EQ(settings::ComposeSettingsKeyPath("Tonavex", composed, sizeof composed), c.expected.size());
    EXPECT_EQ(std::string(composed), c.expected) << "the host names the same key";
    EXPECT_EQ(settings::ComposeSettingsKeyPath("Tonavex", composed, c.expected.size()), c.expected.size())
        << "a buffer one byte short is left alone";
  }
}

TEST_F(CreateTest, TheProbeChoosesTheKernel) {
  struct Case {
    const char* what;
    uint32_t edx;
    bool cpuid;
    bool mmx;
  };
  // The last case keeps the MMX bit set, showing that it counts for nothing without CPUID.
  for (const Case c : {Case{"MMX", kEdxMmx, true, true}, Case{"no MMX", 0, true, false},
                       Case{"no CPUID", kEdxMmx, false, false}}) {
    SCOPED_TRACE(c.what);
    LoadProcessor(c.edx);
    processor.SetCpuidPresent(c.cpuid);
    ResolvingDmo dmo("Tonavex");
    EXPECT_EQ(dmo.UsesMmx(), c.mmx);
    // Eight 16-bit pixels fill a 16-byte row, so the 32-byte frame holds two rows and gives two
    // kernel calls.
    dmo.SetGeometry(16, 16, 8, 16, 100);
    BYTE frame[32] = {};
    ASSERT_EQ(dmo.Process(sizeof frame, frame, 0, 0), S_OK);
    ASSERT_EQ(dmo.calls.size(), 2u);
    // UsesMmx gives the choice; the recorded call proves which kernel actually ran.
    EXPECT_EQ(dmo.calls[0].mmx, c.mmx);
  }
}

}  // namespace
}  // namespace fx::dmo::test
