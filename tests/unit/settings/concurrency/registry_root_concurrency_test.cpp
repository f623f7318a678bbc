// Objects created on several threads at once race for the first fill of the registry root. Run
// under ThreadSanitizer by the linux-tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "settings/registry_root.h"
#include "settings/settings_key.h"
#include "settings_fixture.h"

namespace fx::settings::testing {
namespace {

class RegistryRootConcurrencyTest : public SettingsTest {};

TEST_F(RegistryRootConcurrencyTest, ThreadsRacingTheFirstFillAllSeeOneCompleteRoot) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  SetOsCode(10);
  // A long root makes a half-copied cache visible; only the full root holds the value.
  const std::string root = "Software\\" + std::string(200, 'r');
  PutDword(platform::kHkeyLocalMachine, root, "CPUCHECK", 42);
  PutDword(platform::kHkeyLocalMachine, kDefaultRegistryRoot, "CPUCHECK", 1);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ResetRegistryRootForTesting();
    env_.Set(kRootVariable, root);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> wrongValue{0};
    std::atomic<int> wrongRoot{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
          // Some threads go through the fill, the others read the root as the base object does.
          if ((t + i) % 2 == 0) {
            if (ReadRootDword("CPUCHECK", 0, false) != 42u) wrongValue.fetch_add(1);
          } else {
            char buffer[260];
            const int32_t rc = ResolveRegistryRoot(4, buffer, 259, true);
            if (rc != 0 || root != buffer) wrongRoot.fetch_add(1);
          }
          CSettingsKey key((root + "\\Tonavex").c_str(), platform::kKeyAllAccess);
          uint32_t value = 0;
          key.ReadDwordKeep("Scale", value);
        }
      });
    }
    while (ready.load() != kThreads) std::this_thread::yield();
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongValue.load(), 0);
    EXPECT_EQ(wrongRoot.load(), 0);
    // The root is frozen now.
    env_.Set(kRootVariable, "Software\\Elsewhere");
    EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 42u);
  }
}

}  // namespace
}  // namespace fx::settings::testing
